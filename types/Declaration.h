#pragma once

#include <span>

#include "model/Class.h"
#include "model/ValueClass.h"

namespace EntityMib::Types {

/// One type of the namespace. It has exactly one of the three tables.
struct Declaration {
  char const* qualifiedName;
  Vex::VexType* (*fwkType)();
  Model::Class const* entity = nullptr;
  Model::ValueClass const* value = nullptr;
  Model::Enumeration const* enumeration = nullptr;
  Model::Class const* nestedIn = nullptr;
};

/// The nested types, then the others in order of declaration, so each after its base.
extern std::span<Declaration const> const declarations;

}  // namespace EntityMib::Types
