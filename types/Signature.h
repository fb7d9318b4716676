/// \file
/// What an attribute or constructor takes and gives, in the terms of the type registry.

#pragma once

#include <Vex/types/VexType.h>

#include <array>
#include <vector>

#include "model/Class.h"

namespace EntityMib::Types {

/// How many of `Model::Type` stand for one type each.
inline constexpr std::size_t plainTypeCount = static_cast<std::size_t>(Model::Type::enumeration);

Vex::VexType* fetchDescriptor(Model::Type type);

/// The descriptor of a type that is neither an enumeration nor an entity class. Every generic
/// request asks for one, so each is fetched only once.
inline Vex::VexType* descriptorOf(Model::Type type) {
  static constinit std::array<Vex::VexType*, plainTypeCount> fetched{};
  Vex::VexType*& descriptor = fetched[static_cast<std::size_t>(type)];
  if (!descriptor) [[unlikely]] {
    descriptor = fetchDescriptor(type);
  }
  return descriptor;
}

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
