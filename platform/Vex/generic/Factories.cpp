/// \file
/// What the factories of a descriptor do unless its class says otherwise.

#include <Vex/generic/GenericIf.h>

namespace Vex {

Ptr<GenericIf> VexType::genericIf(PtrInterface* object, bool isConst) {
  if (!object) return nullptr;
  VexType const* const type = object->fwkType();
  return (type ? type : PtrInterface::_fwkType())->genericIf_(object, isConst);
}

Ptr<GenericIf> VexType::genericIf(PtrInterface const* object, bool /*isConst*/) {
  return genericIf(const_cast<PtrInterface*>(object), true);
}

Ptr<GenericIf> VexType::genericIf(char const* text, bool isConst) const {
  return genericIf(String8(text), isConst);
}

Ptr<GenericIf> VexType::genericIf(void const* /*value*/, bool /*isConst*/) const {
  GenericIf::throwTypeException(name_.text());
}

Ptr<GenericIf> VexType::genericIf(GenericIf const* /*args*/, bool /*isConst*/) const {
  GenericIf::throwTypeException(name_.text());
}

Ptr<GenericIf> VexType::genericIf(String8 const& /*text*/, bool /*isConst*/) const {
  GenericIf::throwTypeException(name_.text());
}

Ptr<GenericIf> VexType::genericIf_(PtrInterface* /*object*/, bool /*isConst*/) const {
  GenericIf::throwTypeException(name_.text());
}

}  // namespace Vex
