#include <Vex/core/Exception.h>
#include <Vex/types/VexAttr.h>

namespace Vex {

VexAttr::VexAttrIntrospectionFlags::VexAttrIntrospectionFlags(unsigned value) : value_(value) {
  constexpr unsigned allFlags = 0x3f;
  if (value > allFlags) throwRangeException("VexAttrIntrospectionFlags::value > 0x3f not allowed");
}

Ptr<VexAttr> VexAttr::attrIs(Definition definition) {
  Ptr<VexAttr> created = make<VexAttr>(std::move(definition));
  attrDel(created->name());
  attrs_.newMemberG(*created);
  return created;
}

Ptr<VexAttr> VexAttr::attrDel(Name const& name) noexcept {
  VexAttr* const found = attrs_[name];
  return found ? attrs_.deleteMember(*found) : nullptr;
}

}  // namespace Vex
