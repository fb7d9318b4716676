/// \file
/// The tables of the value types.

#pragma once

#include <span>

#include "model/Class.h"

namespace EntityMib::Model {

/// An attribute of a value type. None can be set.
struct Field {
  enum class Kind : std::uint8_t {
    stored,  // What the value is made from.
    hash,
    derived,
  };

  char const* name;
  Vex::AttributeId id;
  Kind kind;
  Type type;
  /// The field of the value at that address, as the number or text that it is.
  Key (*get)(void const* value);
};

struct ValueClass {
  char const* name;
  std::size_t size;
  /// By identifier; the stored one is the first.
  std::span<Field const> fields;
};

extern ValueClass const valuePhysicalIndex;
extern ValueClass const valueParentIndex;
extern ValueClass const valueTag;

}  // namespace EntityMib::Model
