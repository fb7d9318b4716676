/// \file
/// The rows of the model's tables as the type registry describes attributes.

#pragma once

#include <Vex/types/VexType.h>

#include "model/Class.h"
#include "model/ValueClass.h"

namespace EntityMib::Types {

using Definition = Vex::VexAttr::Definition;

/// The owner's scope must hold the inherited attributes already.
Definition definitionOf(Model::Attribute const& attribute);
Definition definitionOf(Model::Field const& field);
Definition enumeratorDefinition(Model::Enumeration const& enumeration, U32 value);

/// The attributes that no class declares: every entity has the first, and every member of a
/// collection the second.
Definition attrLogInterfaceDefinition();
Definition keyDefinition(Model::Class const& member);

}  // namespace EntityMib::Types
