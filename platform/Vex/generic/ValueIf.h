#pragma once

#include <Vex/generic/GenericIf.h>
#include <Vex/text/Text.h>

#include <utility>

namespace Vex {

/// The wrapper of a copy of a `T`.
template <class T>
class VEX_EXPORT ValueIf : public GenericIf {
 public:
  /// `type` must be the descriptor of `T`.
  ValueIf(VexType const& type, T value, bool isConst) noexcept
      : GenericIf(type, isConst, &value_), value_(std::move(value)) {
    isRegisteredNotifieeIs(true);
  }

  T const& val() const noexcept { return value_; }
  /// Replaces the copy, even in a const wrapper.
  void valIs(T value) noexcept { value_ = std::move(value); }

  String8 strRep() const override { return valueToStrep(value_); }

  using GenericIf::clone;
  Ptr<GenericIf> clone() override {
    return type()->genericIf(static_cast<void const*>(&value_), isConst());
  }

  Ptr<GenericIf> attributeOp(AttributeOp const& op, Ptr<GenericIf const> const& index = {},
                             Ptr<GenericIf> const& value = {}) override {
    requirePermitted(op);
    if (op.attributeId != 0 || op.opId != AttributeOp::equal) {
      return GenericIf::attributeOp(op, index, value);
    }
    if (!index) throwTypeException("vexOpArg");
    bool const equal = value_ == *static_cast<T const*>(index->voidPtrIs(type()));
    return Builtin<bool>::_fwkType()->genericIf(&equal, isConst());
  }

 private:
  T value_;
};

/// The descriptor of a `T` that can be copied, compared, printed and parsed.
template <class T>
class ValueType : public VexType {
 public:
  using VexType::genericIf;
  using VexType::VexType;

  Ptr<GenericIf> genericIf(void const* value, bool isConst) const final {
    return wrap(value ? *static_cast<T const*>(value) : T(), isConst);
  }

  Ptr<GenericIf> genericIf(String8 const& text, bool isConst) const final {
    return wrap(strepToValue<T>(text), isConst);
  }

 protected:
  virtual Ptr<GenericIf> wrap(T value, bool isConst) const {
    return make<ValueIf<T>>(*this, std::move(value), isConst);
  }
};

/// Makes the descriptor of a value type of the platform's own, which no registration describes.
template <class T>
VexType* newBuiltinType(char const* name) {
  VexType* const type = newPermanentType<ValueType<T>>(name);
  type->sizeIs(sizeof(T));
  type->isValueIs(true);
  type->hasGenericIfSupportIs(true);
  return type;
}

}  // namespace Vex
