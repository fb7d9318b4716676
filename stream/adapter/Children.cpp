#include "stream/adapter/Children.h"

#include <Vex/log/Demuxer.h>

#include <bit>

#include "stream/adapter/Factories.h"
#include "stream/adapter/Payload.h"

namespace EntityMib {
namespace {

using Vex::AdapterFlag;

/// `found` if it is an adapter of `named` or of a class derived from it, and else null. Every
/// stream adapter of an entity of this library is made by `vexNboAttrLogSaIs`, and so is an
/// `Adapter`.
Adapter* ofClass(Vex::StreamAdapter* found, Model::Class const& named) {
  auto* const adapter = static_cast<Adapter*>(found);
  return adapter && adapter->table().isA(named) ? adapter : nullptr;
}

/// An adapter of `named`, which is the entity's class or a base of it.
Vex::Ptr<Adapter> newAdapter(EntityBase& entity, Model::Class const& named,
                             Vex::NotifieeFlags flags, unsigned mode, Adapter::OutPtr const& out,
                             Vex::PtrInterface* channel) {
  Stream::AdapterFactory const factory = Stream::adapterFactories[std::countr_zero(named.level)];
  return factory(flags, entity, mode, out, channel);
}

/// Beyond the place of a resend under way the peer takes a child that is announced as sent within
/// the resend, whose end marker would leave it there, so its removal is owed. Out of line, since a
/// sync's walk announces nearly every child, and never one ahead of itself.
[[gnu::noinline]] void noteIfAheadOfResend(Adapter const& parent, Model::Attribute const& attribute,
                                           EntityBase const& child) {
  FlowOutState* const state = attribute.keyed() ? parent.state() : nullptr;
  if (state && state->aheadOfResend(attribute, attribute.members->keyOf(child))) {
    state->keyHeldAheadIs(attribute.id, attribute.members->keyOf(child));
  }
}

}  // namespace

namespace Stream {

Vex::ValidPtr<Vex::StreamAdapter> attach(EntityBase& entity, Model::Class const& named,
                                         Vex::NotifieeFlags flags, unsigned mode,
                                         Adapter::OutPtr const& out, Vex::PtrInterface* channel) {
  if (!out) Vex::throwNullValidPtr();
  Vex::Ptr<Vex::StreamAdapter> const existing = entity.vexNboAttrLogSa(out);
  if (Adapter* const adapter = ofClass(existing.ptr(), named)) {
    adapter->callerFlagsIs(flags);
    return existing;
  }
  if (existing) entity.vexNboAttrLogSaDel(out);
  return newAdapter(entity, named, flags, mode, out, channel);
}

Adapter* childAdapter(Adapter const& parent, EntityBase const& child) {
  return ofClass(parent.adapterOf(child), child.vexClass());
}

Vex::Ptr<Adapter> announceChild(Adapter& parent, Model::Attribute const& attribute,
                                EntityBase& child, ChildOptions const& options) {
  Adapter::OutPtr const& out = parent.nboAttrLogOut();
  // What a parent is in the middle of is none of the child's: the echo mark would swallow its first
  // change, and the sync-mode mark would outlast the change of mode.
  Vex::NotifieeFlags const flags =
      options.flags.without(AdapterFlag::suppressEcho | AdapterFlag::changingSyncMode);
  if (!parent.streamDemuxer()) return nullptr;
  Model::Class const& named = child.vexClass();
  Vex::Ptr<Adapter> adapter = ofClass(parent.adapterOf(child), named);
  if (adapter) {
    adapter->callerFlagsIs(flags);
  } else {
    adapter = newAdapter(child, named, flags, options.mode, out, options.channel);
  }
  bool const known = adapter->standing() == Adapter::Standing::child;
  if (known && adapter->hasFlag(AdapterFlag::announceOnce) && !options.always) return adapter;
  if (!parent.prepareChild(*adapter)) return adapter;
  // Noted first, so that a lack of memory leaves the peer as it was. The resend's own walk
  // announces the member at its place.
  if (!options.always) noteIfAheadOfResend(parent, attribute, child);

  Vex::NboAttrLog::Record record(
      *out, {{parent.entityId(), attribute.id, Vex::NboAttrLog::Form::childAnnouncement},
             attribute.idBytes});
  writeIdentity(*out, child, named);
  *out << adapter->entityId();
  record.commit();
  // The peer holds the child from here on, whatever a resend of its own leaves out.
  if (adapter->hasFlag(AdapterFlag::stale)) [[unlikely]] {
    dropHeldBack(*adapter);
    adapter->flagIs(AdapterFlag::stale, false);
  }
  // The peer has the member now, whoever has written it, and is owed its removal.
  if (FlowOutState* const state = parent.state();
      state && state->hasDirtyKeys() && attribute.keyed()) {
    state->keySeenIs(attribute.id, attribute.members->keyOf(child));
  }
  adapter->announcedAs(Adapter::Standing::child);
  return adapter;
}

Vex::Ptr<Adapter> announceOwnChild(Adapter& parent, Model::Attribute const& attribute,
                                   EntityBase& child) {
  // As in a pass: the parent's stale mark would stop the child's output until the peer sent it
  // again, which the peer need never do.
  constexpr Vex::NotifieeFlags inherited = Vex::NotifieeFlags::notificationBitMask().without(
      AdapterFlag::transferMark0 | AdapterFlag::stale);
  ChildOptions options = ChildOptions::inheritedFrom(parent);
  options.flags = parent.passingOn(parent.vex_bitSet() & inherited);
  return announceChild(parent, attribute, child, options);
}

void dropHeldBack(Adapter& adapter) noexcept {
  FlowOutState* const state = adapter.state();
  adapter.staleEntries().heldBackDelAll([&](Vex::AttributeId id, Key const& key) {
    Model::Attribute const* const attribute = adapter.table().attribute(id);
    if (!state || !attribute) return;
    if (attribute->keyed()) {
      state->dirtyKeyDel(id, key);
    } else {
      state->pendingIs(*attribute, false);
    }
  });
}

}  // namespace Stream
}  // namespace EntityMib
