#pragma once

#include <Vex/types/VexType.h>

#include "model/Enumeration.h"
#include "model/ValueClass.h"

namespace EntityMib::Types {

/// The descriptor of the value type `T`.
template <class T>
class ValueType final : public Vex::VexType {
 public:
  explicit ValueType(Model::ValueClass const& table) : VexType(table.name), table_(table) {}

  Model::ValueClass const& table() const noexcept { return table_; }

 private:
  Model::ValueClass const& table_;
};

/// The descriptor of the enumeration `T`.
template <class T>
class EnumerationType final : public Vex::VexType {
 public:
  explicit EnumerationType(Model::Enumeration const& table) : VexType(table.name) {}
};

}  // namespace EntityMib::Types
