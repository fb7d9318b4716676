/// \file
/// What the platform asks of an entity type for its logs.

#include <algorithm>

#include "stream/adapter/Children.h"
#include "stream/adapter/Payload.h"
#include "types/EntityType.h"

namespace EntityMib::Types {

// The identity is taken from the log before the entity is made, so the input must stand at its
// first item.
Vex::Ptr<Vex::Entity> EntityType::newEntity(Vex::Ptr<Vex::NboAttrLog::In> const& in,
                                            Vex::NotifieeFlags /*flags*/, unsigned /*mode*/,
                                            Vex::PtrInterface* /*channel*/) const {
  return in ? table_.make(Stream::readIdentity(*in, table_)) : nullptr;
}

// Looks the attribute up by name among those that this class itself declares; a null attr matches
// none, and goes to the base like any foreign name.
void EntityType::childAttrLogIs(Vex::Ptr<Vex::VexAttr const> const& attr,
                                Vex::Ptr<Vex::PtrInterface> const& child,
                                Adapter::OutPtr const& out) const {
  auto const attribute = std::ranges::find_if(table_.attributes, [&](Model::Attribute const& own) {
    return attr && own.instantiating() && attr->name() == own.name;
  });
  if (attribute == table_.attributes.end()) return VexType::childAttrLogIs(attr, child, out);

  Vex::Ptr<EntityBase> const member = Vex::dynamicCast<EntityBase>(child);
  Vex::Ptr<Vex::Entity> const parent = member ? member->parent() : nullptr;
  // A child without a parent, or of the wrong class for the attribute, is passed over silently.
  if (!parent || !member->vexClass().isA(*attribute->target)) return;
  Vex::Ptr<Adapter> const parentAdapter = Vex::dynamicCast<Adapter>(parent->vexNboAttrLogSa(out));
  // An adapter made for a base of this class has a table without this attribute, so it cannot
  // announce the child.
  if (!parentAdapter || !parentAdapter->table().isA(table_)) return;

  Stream::announceOwnChild(*parentAdapter, *attribute, *member);
}

}  // namespace EntityMib::Types
