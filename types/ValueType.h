/// \file
/// The descriptors of the value types and enumerations. generic/ defines their factories.

#pragma once

#include <Vex/generic/ValueIf.h>

#include "model/Enumeration.h"
#include "model/ValueClass.h"

namespace EntityMib::Types {

// Ties the descriptor of T to its model table, whose name the base class receives.
template <class T>
class ValueType final : public Vex::ValueType<T> {
 public:
  explicit ValueType(Model::ValueClass const& table)
      : Vex::ValueType<T>(table.name), table_(table) {}

  Model::ValueClass const& table() const noexcept { return table_; }

  using Vex::ValueType<T>::genericIf;
  // Overriding one genericIf would hide the base class's other overloads, so the using-declaration
  // above brings them back.
  Vex::Ptr<Vex::GenericIf> genericIf(Vex::GenericIf const* args, bool isConst) const override;

 private:
  Vex::Ptr<Vex::GenericIf> wrap(T value, bool isConst) const override;

  // Held by reference, so the table must outlive this descriptor.
  Model::ValueClass const& table_;
};

template <class T>
class EnumerationType final : public Vex::ValueType<T> {
 public:
  // Passes on just the table's name; unlike ValueType, it stores no reference to the table.
  explicit EnumerationType(Model::Enumeration const& table) : Vex::ValueType<T>(table.name) {}

 private:
  Vex::Ptr<Vex::GenericIf> wrap(T value, bool isConst) const override;
};

}  // namespace EntityMib::Types
