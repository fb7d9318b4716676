/// \file
/// What the platform asks of an entity type for its logs.

#include <algorithm>

#include "stream/adapter/Children.h"
#include "stream/adapter/Payload.h"
#include "types/EntityType.h"

namespace EntityMib::Types {

Vex::Ptr<Vex::Entity> EntityType::newEntity(Vex::Ptr<Vex::NboAttrLog::In> const& in,
                                            Vex::NotifieeFlags /*flags*/, unsigned /*mode*/,
                                            Vex::PtrInterface* /*channel*/) const {
  return in ? table_.make(Stream::readIdentity(*in, table_)) : nullptr;
}

void EntityType::childAttrLogIs(Vex::Ptr<Vex::VexAttr const> const& attr,
                                Vex::Ptr<Vex::PtrInterface> const& child,
                                Adapter::OutPtr const& out) const {
  auto const attribute = std::ranges::find_if(table_.attributes, [&](Model::Attribute const& own) {
    return attr && own.instantiating() && attr->name() == own.name;
  });
  if (attribute == table_.attributes.end()) return VexType::childAttrLogIs(attr, child, out);

  Vex::Ptr<EntityBase> const member = Vex::dynamicCast<EntityBase>(child);
  Vex::Ptr<Vex::Entity> const parent = member ? member->parent() : nullptr;
  if (!parent || !member->vexClass().isA(*attribute->target)) return;
  Vex::Ptr<Adapter> const parentAdapter = Vex::dynamicCast<Adapter>(parent->vexNboAttrLogSa(out));
  if (!parentAdapter || !parentAdapter->table().isA(table_)) return;

  // As in a pass, the child is this end's own: the parent's stale mark would stop its output until
  // the peer sent it again, which the peer need never do.
  constexpr Vex::NotifieeFlags inherited = Vex::NotifieeFlags::notificationBitMask().without(
      Vex::AdapterFlag::transferMark0 | Vex::AdapterFlag::stale);
  Stream::ChildOptions options = Stream::ChildOptions::inheritedFrom(*parentAdapter);
  options.flags = parentAdapter->passingOn(parentAdapter->vex_bitSet() & inherited);
  Stream::announceChild(*parentAdapter, *attribute, *member, options);
  // A member that a resend under way has yet to reach counts at the peer as sent within it, so its
  // end marker would not remove it there, and nothing else would: the resend starts again. Within
  // a pass the resend may be the one that runs, and is left alone.
  FlowOutState* const state = parentAdapter->state();
  if (!state || !attribute->keyed() || parentAdapter->hasFlag(Vex::AdapterFlag::inFlowOutPass)) {
    return;
  }
  Key const* const bookmark = state->pending(*attribute) ? state->bookmark(attribute->id) : nullptr;
  if (bookmark && attribute->members->precedes(*bookmark, attribute->members->keyOf(*member))) {
    state->resendIs(*attribute);
  }
}

}  // namespace EntityMib::Types
