/// \file
/// What an attribute or constructor takes and gives, in the terms of the type registry.

#pragma once

#include <Vex/types/VexType.h>

#include <vector>

#include "model/Class.h"

namespace EntityMib::Types {

/// The descriptor of a type that is neither an enumeration nor an entity class.
Vex::VexType* descriptorOf(Model::Type type);

/// The descriptor of the attribute's value, or of each of its members.
inline Vex::VexType* descriptorOf(Model::Attribute const& attribute) {
  if (attribute.target) return attribute.target->fwkType();
  return attribute.enumeration ? attribute.enumeration->fwkType() : descriptorOf(attribute.type);
}

struct Parameter {
  char const* name;
  Model::Type type;

  /// The name under which the type is placed in the type tree.
  Vex::Name typeName() const;
};

std::vector<Parameter> constructorParameters(Model::Class const& table);

/// What the key of a keyed attribute is called: after the attribute of a member that holds it, if
/// one does.
char const* keyNameOf(Model::Attribute const& attribute);

}  // namespace EntityMib::Types
