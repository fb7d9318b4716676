/// \file
/// Markers: a begin marker marks every member stale, a member that arrives loses the mark, as does
/// an entry that this end writes, and an end marker removes those that still have it.

#include <EntityMib/Adapter.h>
#include <Vex/core/Scope.h>

#include <vector>

#include "stream/adapter/Children.h"
#include "stream/adapter/MissingEntries.h"
#include "stream/adapter/PeerChange.h"
#include "stream/adapter/Walk.h"
#include "stream/reader/Reader.h"

namespace EntityMib {
namespace {

using Member = Vex::PtrInterface;
using Model::Attribute;
using Vex::AdapterFlag;

/// A child's mark is on its adapter, an entry's among the adapter's stale entries.
void markStale(Adapter& adapter, Attribute const& attribute, Member const& member) {
  if (!attribute.instantiating()) {
    return adapter.staleEntries().markIs(attribute.id, attribute.members->keyOf(member));
  }
  Adapter* const own = Stream::childAdapter(adapter, static_cast<EntityBase const&>(member));
  if (!own) return;
  // What an earlier mark held back has left since, or is owed still as this end's own.
  if (!own->hasFlag(AdapterFlag::stale))
    own->staleEntries().heldBackDelAll([](auto, auto const&) {});
  own->flagIs(AdapterFlag::stale, true);
}

/// A child without an adapter here has not come from the peer. `keepOwn` keeps it if this end has
/// still to send it, as its own change.
bool isStale(Adapter& adapter, Attribute const& attribute, Member const& member, bool keepOwn) {
  if (!attribute.instantiating()) {
    return adapter.staleEntries().marked(attribute.id, attribute.members->keyOf(member));
  }
  Adapter const* const own = Stream::childAdapter(adapter, static_cast<EntityBase const&>(member));
  if (own) return own->hasFlag(AdapterFlag::stale);
  FlowOutState const* const state = adapter.state();
  bool const owed = state && (state->pending(attribute) ||
                              state->hasDirtyKey(attribute.id, attribute.members->keyOf(member)));
  return !keepOwn || !owed;
}

/// Out of line, as the sweep is, so that a marker of an empty collection, as most are, takes a
/// short road.
[[gnu::noinline]] void mark(Adapter& adapter, EntityBase const& entity,
                            Attribute const& attribute) {
  auto const markOne = [&](Member const& member) { markStale(adapter, attribute, member); };
  // The marks of a begin marker that no end followed are those of members that are there now, so
  // that one that has gone since, unheard by any writer, leaves none behind.
  if (!attribute.instantiating()) adapter.staleEntries().markDelAll(attribute.id);
  if (attribute.keyed()) return Stream::forEachMember(entity, attribute, markOne);
  if (EntityBase const* const child = attribute.child(entity, {})) markOne(*child);
}

/// Judges only the members that are there now, whatever observers add as they hear of a removal.
[[gnu::noinline]] void sweep(Adapter& adapter, EntityBase& entity, Attribute const& attribute,
                             bool keepOwn) {
  // Entries are stale only if marked; the new adapters of a sync, which sweep at once, have none.
  if (!attribute.instantiating() && adapter.staleEntries().empty()) return;
  std::vector<Vex::Ptr<Member>> stale;
  Stream::forEachMember(entity, attribute, [&](Member& member) {
    if (isStale(adapter, attribute, member, keepOwn)) stale.emplace_back(&member);
  });
  adapter.staleEntries().markDelAll(attribute.id);
  if (stale.empty()) return;
  // What observers do as they hear of a removal may let go of the adapter and the entity. Each
  // stale member goes, whatever they raise.
  Vex::Ptr<Adapter> const heldAdapter(&adapter);
  Vex::Ptr<EntityBase> const heldEntity(&entity);
  Vex::AllSteps removals;
  for (Vex::Ptr<Member>& held : stale) {
    removals([&] {
      Vex::Ptr<Member> const member = std::move(held);
      Key const key = attribute.members->keyOf(*member);
      if (member != attribute.members->find(entity, key)) return;
      Stream::PeerChange const applying(adapter, attribute, key,
                                        Stream::PeerChange::Leaves::nothing);
      attribute.remove(entity, key);
    });
  }
  removals.finish();
}

/// Marks the members at a begin marker, and sweeps those that still have the mark at an end marker.
/// Inline, since the sync takes it for every collection.
VEX_INLINE inline void markOrSweep(Adapter& adapter, EntityBase& owner, Attribute const& attribute,
                                   Adapter::AttrTransactionType type, bool keepOwn) {
  using Type = Adapter::AttrTransactionType;
  // Most collections are empty when a marker comes, and leave nothing to mark or sweep; a mark
  // that an entry has left behind, whatever the marker, names nothing.
  if (attribute.keyed() && attribute.members->count(owner) == 0) {
    if (!adapter.staleEntries().empty()) [[unlikely]]
      adapter.staleEntries().markDelAll(attribute.id);
    return;
  }
  if (type == Type::begin && (attribute.keyed() || attribute.instantiating())) {
    mark(adapter, owner, attribute);
  }
  if (type == Type::end && attribute.keyed()) sweep(adapter, owner, attribute, keepOwn);
}

/// The same, for a begin or end marker while the connection keeps entries of the peer's that it has
/// asked for again, or the adapter owes reports. The peer is about to send every entry, and with it
/// each that it has been told is missing here: one that it leaves out has gone, and a report of it
/// that is still owed tells it nothing. A peer that reads nothing would otherwise be owed one for
/// every key that it has ever sent; unless a mark of the copy waits for the peer's next one after
/// the entry, which only the report brings. The reports are marked as the members are, and an entry
/// that arrives loses the mark.
[[gnu::noinline]] void resend(Adapter& adapter, EntityBase& owner, Attribute const& attribute,
                              Adapter::AttrTransactionType type, bool keepOwn,
                              Vex::NboAttrLog::Demuxer* missing) {
  bool const ended = type == Adapter::AttrTransactionType::end;
  if (missing) missing->entriesResent(adapter, attribute.id, ended);
  FlowOutState* const state = adapter.state();
  auto const* const reports = state ? state->unresolvedOwed() : nullptr;
  auto const reportsOf = [&] { return reports->lower_bound({attribute.id, Key()}); };
  auto const isOf = [&](auto at) {
    return at != reports->end() && at->first.first == attribute.id;
  };
  if (reports && ended) {
    for (auto at = reportsOf(); isOf(at);) {
      Key const& key = at++->first.second;
      if (adapter.staleEntries().marked(attribute.id, key) &&
          !(missing && missing->answerAwaitsMark(adapter, Stream::entryOf(attribute, key)))) {
        state->unresolvedDel(attribute.id, key);
      }
    }
  }
  markOrSweep(adapter, owner, attribute, type, keepOwn);
  // After the members, whose marks start afresh. Marking runs no host code, which might let go of
  // the state.
  if (reports && !ended) {
    for (auto at = reportsOf(); isOf(at); ++at) {
      adapter.staleEntries().markIs(attribute.id, at->first.second);
    }
  }
}

}  // namespace

void Adapter::handleAttrTransaction(Vex::AttributeId id, AttrTransactionType type,
                                    unsigned /*argument*/) {
  Attribute const* const attribute = table_.attribute(id);
  if (!attribute) return;
  // Most markers of a first sync are those of empty collections, which change nothing and come
  // with more records that change nothing: such a one marks and sweeps nothing, nor ends a text
  // half read, which no collection has. Any other may run host code, which may let go of the
  // adapter.
  EntityBase const* const owner = entity();
  if (owner && Stream::Reader::markerChangesNothing(*this, *owner, *attribute)) {
    return Stream::Reader::runAfter(*this);
  }
  transaction(*attribute, type, Sweep::all);
}

void Adapter::transaction(Attribute const& attribute, AttrTransactionType type, Sweep sweeping) {
  // Only a sweep runs host code, and holds what it needs.
  EntityBase* const owner = entity();
  if (!owner || !streamDemuxer()) return;

  if (type == AttrTransactionType::abort || type == AttrTransactionType::end) {
    flowIn().drop(attribute.id);
  }
  Vex::NboAttrLog::Demuxer* const missing = Stream::missingEntriesOf(*this);
  // A marker of another type than these means nothing, and leaves a resend as it is.
  bool const resends = type == AttrTransactionType::begin || type == AttrTransactionType::end;
  bool const keepOwn = sweeping == Sweep::keepingOwn;
  // Reports of entries of this end's own trees are owed too, though no copy here misses them.
  if (resends && (missing || (state() && state()->hasUnresolved()))) [[unlikely]]
    return resend(*this, *owner, attribute, type, keepOwn, missing);
  markOrSweep(*this, *owner, attribute, type, keepOwn);
}

}  // namespace EntityMib
