#include "stream/adapter/Children.h"

#include <Vex/log/Demuxer.h>

#include <bit>

#include "stream/adapter/Factories.h"
#include "stream/adapter/Payload.h"

namespace EntityMib {
namespace {

using Vex::AdapterFlag;

/// `found` if it serves the entity's whole class, and else null. Every stream adapter of an entity
/// of this library is made by `vexNboAttrLogSaIs`, and so is an `Adapter`.
Adapter* ofOwnClass(Vex::StreamAdapter* found, EntityBase const& entity) {
  auto* const adapter = static_cast<Adapter*>(found);
  return adapter && adapter->table().isA(entity.vexClass()) ? adapter : nullptr;
}

Vex::Ptr<Adapter> newAdapter(EntityBase& entity, Vex::NotifieeFlags flags, unsigned mode,
                             Adapter::OutPtr const& out, Vex::PtrInterface* channel) {
  Stream::AdapterFactory const factory =
      Stream::adapterFactories[std::countr_zero(entity.vexClass().level)];
  return factory(flags, entity, mode, out, channel);
}

void mergeFlags(Adapter& adapter, Vex::NotifieeFlags flags) noexcept {
  Vex::NotifieeFlags merged = adapter.vex_bitSet();
  merged.notificationFlagsIs(flags);
  adapter.vex_bitSetIs(merged);
}

}  // namespace

Vex::ValidPtr<Vex::StreamAdapter> EntityBase::vexNboAttrLogSaIs(Vex::NotifieeFlags flags,
                                                                unsigned mode,
                                                                Adapter::OutPtr const& out,
                                                                Vex::PtrInterface* channel) {
  if (!out) Vex::throwNullValidPtr();
  Vex::Ptr<Vex::StreamAdapter> const existing = vexNboAttrLogSa(out);
  if (Adapter* const adapter = ofOwnClass(existing.ptr(), *this)) {
    mergeFlags(*adapter, flags);
    return existing;
  }
  if (existing) vexNboAttrLogSaDel(out);
  return newAdapter(*this, flags, mode, out, channel);
}

namespace Stream {

Adapter* childAdapter(Adapter const& parent, EntityBase const& child) {
  return ofOwnClass(parent.adapterOf(child), child);
}

Vex::Ptr<Adapter> announceChild(Adapter& parent, Model::Attribute const& attribute,
                                EntityBase& child, ChildOptions const& options) {
  Adapter::OutPtr const& out = parent.nboAttrLogOut();
  // What a parent was in the middle of would sweep the child's members and swallow its changes.
  Vex::NotifieeFlags const flags =
      options.flags.without(AdapterFlag::suppressEcho | AdapterFlag::changingSyncMode);
  if (!parent.streamDemuxer()) return nullptr;
  Vex::Ptr<Adapter> adapter = childAdapter(parent, child);
  if (adapter) {
    mergeFlags(*adapter, flags);
  } else {
    adapter = newAdapter(child, flags, options.mode, out, options.channel);
  }
  bool const known = adapter->standing() == Adapter::Standing::child;
  if (known && adapter->hasFlag(AdapterFlag::announceOnce) && !options.always) return adapter;
  if (!parent.prepareChild(*adapter)) return adapter;

  Vex::NboAttrLog::Record record(
      *out, {parent.entityId(), attribute.id, Vex::NboAttrLog::Form::childAnnouncement});
  writeIdentity(*out, child);
  *out << adapter->entityId();
  record.commit();
  adapter->announcedAs(Adapter::Standing::child);
  return adapter;
}

void bindChild(Adapter& parent, EntityBase& child, Vex::EntityId id) {
  Vex::NboAttrLog::Demuxer* const demuxer = parent.streamDemuxer();
  if (!demuxer) return;
  // The flags that the child takes from its parent never include the stale mark.
  child
      .vexNboAttrLogSaIs(parent.childFlags(), Adapter::dependentMode, parent.nboAttrLogOut(),
                         parent.msgChannel())
      ->doEntityIdIs(id, *demuxer, Adapter::Standing::child);
}

}  // namespace Stream
}  // namespace EntityMib
