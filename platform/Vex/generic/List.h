#pragma once

#include <Vex/generic/GenericIf.h>

#include <utility>
#include <vector>

namespace Vex {

/// Arguments by position. A copy shares the values, which may be null.
struct VEX_EXPORT GenericIf::List : std::vector<Ptr<GenericIf>> {
  using vector::vector;

  static VexType* _fwkType();
};

/// A list as one generic value. Its text form does not say the types, so nothing reads it back.
class VEX_EXPORT GenericIf::List_ final : public GenericIf {
 public:
  explicit List_(List list = {}, bool isConst = false)
      : GenericIf(*List::_fwkType(), isConst, &list_), list_(std::move(list)) {}

  String8 strRep() const override;

  using GenericIf::clone;
  Ptr<GenericIf> clone() override { return make<List_>(list_, isConst()); }

 private:
  List list_;
};

}  // namespace Vex
