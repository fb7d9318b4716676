#include <Vex/types/VexType.h>

#include <map>

namespace Vex {
namespace {

/// Never destroyed: a static destructor of the host may still look a type up.
std::map<Name, Ptr<VexType const>>& typeTree() {
  static auto* const tree = new std::map<Name, Ptr<VexType const>>;
  return *tree;
}

}  // namespace

VexType::VexType(Name name, VexType* baseType)
    : name_(std::move(name)),
      baseType_(baseType),
      scope_(make<VexAttr>(VexAttr::Definition{.name = name_, .type = this})) {}

VexType const* VexType::typeNode(Name const& qualifiedName) {
  auto const found = typeTree().find(qualifiedName);
  return found == typeTree().end() ? nullptr : found->second.ptr();
}

void VexType::typeNodeIs(VexType const* type, Name const& qualifiedName) {
  typeTree()[qualifiedName] = type;
}

bool VexType::isA(VexType const* other) const noexcept {
  for (VexType const* level = this; level; level = level->baseType_) {
    if (level == other) return true;
  }
  return false;
}

void VexType::typeFlagIs(VexTypeFlags flag, bool set) {
  if (((typeFlags_ & flag) != 0) == set) return;
  typeFlags_ ^= flag;
  typeFlagsDoEmbeddedWriteConstraints();
}

void VexType::attributeQEnq(Ptr<VexAttr> const& attr) {
  std::erase_if(attributeQ_, [&](auto const& queued) { return queued->name() == attr->name(); });
  attributeQ_.emplace_back(attr);
}

Ptr<Entity> VexType::newEntity(Name const& /*name*/, Dir* /*dir*/) const { return nullptr; }

Ptr<Entity> VexType::newEntity(Ptr<NboAttrLog::In> const& /*in*/, NotifieeFlags /*flags*/,
                               unsigned /*mode*/, PtrInterface* /*channel*/) const {
  return nullptr;
}

void VexType::childAttrLogIs(Ptr<VexAttr const> const& attr, Ptr<PtrInterface> const& child,
                             Ptr<NboAttrLog::Out> const& out) const {
  if (baseType_) baseType_->childAttrLogIs(attr, child, out);
}

VexType* PtrInterface::_fwkType() {
  static VexType* const type = newPermanentType<VexType>("Vex::PtrInterface");
  return type;
}

VexType* Entity::_fwkType() {
  static VexType* const type = newPermanentType<VexType>("Vex::Entity", PtrInterface::_fwkType());
  return type;
}

}  // namespace Vex
