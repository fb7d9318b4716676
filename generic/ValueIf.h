/// \file
/// The wrappers of the value types and enumerations, and the factories that make them.

#pragma once

#include <Vex/generic/ValueIf.h>

#include <type_traits>
#include <utility>

#include "generic/Arguments.h"
#include "types/ValueType.h"

namespace EntityMib {
namespace Generic {

template <class T>
class ValueIf final : public Vex::ValueIf<T> {
 public:
  using Vex::ValueIf<T>::ValueIf;

  Vex::Ptr<GenericIf> attributeOp(GenericIf::AttributeOp const& op,
                                  Vex::Ptr<GenericIf const> const& index,
                                  Vex::Ptr<GenericIf> const& value) override {
    this->requirePermitted(op);
    auto const& table = static_cast<Types::ValueType<T> const*>(this->type())->table();
    for (Model::Field const& field : table.fields) {
      if (field.id != op.attributeId) continue;
      if (index) GenericIf::throwBadIndexAttrException(field.name);
      if (op.opId != GenericIf::AttributeOp::get) {
        GenericIf::throwOpNotSupportedException(field.name, op.opId);
      }
      return wrapKey(field.get(&this->val()), field.type, this->isConst());
    }
    return Vex::ValueIf<T>::attributeOp(op, index, value);
  }
};

/// Has one attribute, which answers every operation with a copy that is not const. Its name is
/// "value"; every other name, and every identifier's name, is the type's, whose enumerators are
/// its attributes.
template <class T>
class EnumerationIf final : public Vex::ValueIf<T> {
 public:
  using Vex::ValueIf<T>::ValueIf;

  Vex::AttributeId attributeId(Vex::String8 name) const override {
    return name == valueName ? valueId : Vex::ValueIf<T>::attributeId(std::move(name));
  }

  Vex::Ptr<GenericIf> attributeOp(GenericIf::AttributeOp const& op,
                                  Vex::Ptr<GenericIf const> const& /*index*/,
                                  Vex::Ptr<GenericIf> const& /*value*/) override {
    Vex::VexType const& type = *this->type();
    if (op.attributeId != valueId) GenericIf::throwUnknownAttrException(type.name().text());
    return Vex::make<EnumerationIf>(type, this->val(), false);
  }

 private:
  static constexpr char const* valueName = "value";
  static constexpr Vex::AttributeId valueId = 1;
};

}  // namespace Generic

namespace Types {

template <class T>
Vex::Ptr<Vex::GenericIf> ValueType<T>::wrap(T value, bool isConst) const {
  return Vex::make<Generic::ValueIf<T>>(*this, std::move(value), isConst);
}

template <class T>
Vex::Ptr<Vex::GenericIf> ValueType<T>::genericIf(Vex::GenericIf const* args,
                                                 bool /*isConst*/) const {
  using Stored = std::remove_cvref_t<decltype(T().value())>;
  Generic::Arguments arguments(args);
  if (arguments.empty()) return wrap(T(), false);
  Model::Field const& field = table_.fields.front();
  T value(*static_cast<Stored const*>(arguments.next({field.name, field.type})));
  arguments.finish(table_.name);
  return wrap(std::move(value), false);
}

template <class T>
Vex::Ptr<Vex::GenericIf> EnumerationType<T>::wrap(T value, bool isConst) const {
  return Vex::make<Generic::EnumerationIf<T>>(*this, value, isConst);
}

}  // namespace Types
}  // namespace EntityMib
