#include <EntityMib/FlowOutState.h>

#include <Vex/log/Scheduler.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "model/Class.h"
#include "stream/adapter/Walk.h"

namespace EntityMib {

/// Most states are made by the announcement of a child, for everything, which takes a copy of the
/// table's words and no walk over the attributes.
FlowOutState::FlowOutState(Model::Class const& table, Vex::AttributeId startAttribute) noexcept
    : table_(table) {
  if (startAttribute == everything) {
    pendingAll();
  } else {
    pendingFrom(startAttribute);
  }
}

void FlowOutState::pendingAll() noexcept {
  static_assert(Model::maxLevels == maxLevels);
  std::copy_n(table_.allPending, maxLevels, pending_.begin());
}

/// Out of line, so that a state made for everything saves no registers for the walk.
[[gnu::noinline]] void FlowOutState::pendingFrom(Vex::AttributeId startAttribute) noexcept {
  if (startAttribute == nothing) return;
  Stream::forEachAttribute(table_, [&](Model::Attribute const& attribute) {
    pendingIs(attribute, static_cast<U32>(startAttribute) <= static_cast<U32>(attribute.id));
  });
}

/// Asked before and after every pass. The pending words come first, folded two at a time without a
/// branch: a state that owes anything mostly owes attributes.
bool FlowOutState::hasDirtyAttributes() const {
  static_assert(maxLevels % 2 == 0);
  std::uint64_t pending = 0;
  for (std::size_t depth = 0; depth < maxLevels; depth += 2) {
    std::uint64_t pair = 0;
    std::memcpy(&pair, &pending_[depth], sizeof pair);
    pending |= pair;
  }
  return pending != 0 || FlowOut::hasDirtyAttributes() || !dirtyKeys_.empty() || hasUnresolved();
}

void FlowOutState::restart() {
  FlowOut::restart();
  if (bookmarkInTransaction()) pendingAbortIs(bookmark_->first);
  bookmark_.reset();
  pendingAll();
}

bool FlowOutState::inTransaction() const noexcept {
  return FlowOut::inTransaction() || bookmarkInTransaction();
}

/// A bookmark in a collection that is still pending lies between a begin and an end marker.
bool FlowOutState::bookmarkInTransaction() const noexcept {
  return bookmark_ && pending(*table_.attribute(bookmark_->first));
}

/// A change may name another target, so it waits for nothing yet.
void FlowOutState::dirtyKeyIs(Vex::AttributeId id, Key const& key, bool value) {
  noteDirtyKey(id, key, value);
}

void FlowOutState::addedKeyIs(Vex::AttributeId id, Key const& key) {
  if (DirtyKey* const added = noteDirtyKey(id, key, true)) added->unseen = true;
}

FlowOutState::DirtyKey* FlowOutState::noteDirtyKey(Vex::AttributeId id, Key const& key,
                                                   bool value) {
  if (!dirtyKeyCountOf(id)) dirtyKeyCounts_.emplace_back(id, 0);
  auto const [at, added] = dirtyKeys_.try_emplace({id, key}, DirtyKey{value, round_});
  at->second.value = value;
  endWait(at->second);
  wake();
  if (!added) return nullptr;
  ++*dirtyKeyCountOf(id);
  return &at->second;
}

bool FlowOutState::unseenKey(Vex::AttributeId id, Key const& key) const noexcept {
  if (dirtyKeys_.empty()) return false;
  auto const at = dirtyKeys_.find({id, key});
  return at != dirtyKeys_.end() && at->second.unseen;
}

void FlowOutState::keySeenIs(Vex::AttributeId id, Key const& key) noexcept {
  if (dirtyKeys_.empty()) return;
  if (auto const at = dirtyKeys_.find({id, key}); at != dirtyKeys_.end()) at->second.unseen = false;
}

void FlowOutState::keyHeldAheadIs(Vex::AttributeId id, Key const& key) {
  noteDirtyKey(id, key, true);
  DirtyKey& held = dirtyKeys_.find({id, key})->second;
  held.unseen = false;
  held.heldAhead = true;
}

bool FlowOutState::keyHeldAhead(Vex::AttributeId id, Key const& key) const noexcept {
  if (dirtyKeys_.empty()) return false;
  auto const at = dirtyKeys_.find({id, key});
  return at != dirtyKeys_.end() && at->second.heldAhead;
}

void FlowOutState::keysHeldAheadDel(Vex::AttributeId id) noexcept {
  auto at = dirtyKeys_.lower_bound({id, Key()});
  while (at != dirtyKeys_.end() && at->first.first == id) {
    if (!at->second.heldAhead) {
      ++at;
      continue;
    }
    endWait(at->second);
    --*dirtyKeyCountOf(id);
    at = dirtyKeys_.erase(at);
  }
}

bool FlowOutState::eraseDirtyKey(Vex::AttributeId id, Key const& key) noexcept {
  auto const entry = dirtyKeys_.extract({id, key});
  if (!entry) return false;
  --*dirtyKeyCountOf(id);
  endWait(entry.mapped());
  return entry.mapped().value;
}

std::uint32_t FlowOutState::dirtyKeyCount(Vex::AttributeId id) const noexcept {
  auto const at = std::ranges::find(dirtyKeyCounts_, id, &DirtyKeyCount::first);
  return at != dirtyKeyCounts_.end() ? at->second : 0;
}

std::uint32_t* FlowOutState::dirtyKeyCountOf(Vex::AttributeId id) noexcept {
  auto const at = std::ranges::find(dirtyKeyCounts_, id, &DirtyKeyCount::first);
  return at != dirtyKeyCounts_.end() ? &at->second : nullptr;
}

void FlowOutState::resendIs(Model::Attribute const& attribute) {
  bool const underWay = bookmarkInTransaction() && bookmark(attribute.id);
  if (underWay) pendingAbortIs(attribute.id);
  bookmarkDel(attribute.id);
  auto const first = dirtyKeys_.lower_bound({attribute.id, Key()});
  auto const last = dirtyKeys_.lower_bound({attribute.id + 1, Key()});
  std::for_each(first, last, [&](auto& entry) { endWait(entry.second); });
  dirtyKeys_.erase(first, last);
  if (std::uint32_t* const count = dirtyKeyCountOf(attribute.id)) *count = 0;
  pendingIs(attribute, true);
}

void FlowOutState::postponeKey(Vex::AttributeId id, Key const& key) noexcept {
  if (auto const at = dirtyKeys_.find({id, key}); at != dirtyKeys_.end()) at->second.round = round_;
}

std::optional<Key> FlowOutState::firstDueKey(Vex::AttributeId id, Key const& from) const {
  auto at = dirtyKeys_.lower_bound({id, from});
  for (; at != dirtyKeys_.end() && at->first.first == id; ++at) {
    if (at->second.round != round_ && !at->second.awaited) return at->first.second;
  }
  return std::nullopt;
}

void FlowOutState::awaitAnnouncement(Vex::AttributeId id, Key const& key,
                                     Vex::Entity const& target) {
  stalledIs(true);
  auto const at = dirtyKeys_.find({id, key});
  // A key that is not owed on its own is owed with all of the attribute, whose wait ends only with
  // the announcement.
  if (at == dirtyKeys_.end()) {
    Vex::NboAttrLog::Scheduler::await(*this, target);
    return;
  }
  DirtyKey& dirty = at->second;
  if (dirty.awaited == &target) return;
  endWait(dirty);
  // The key waits even if the scheduler lacks the memory to note its wait, which then ends only
  // with all of the state's.
  dirty.awaited = &target;
  ++awaitingKeys_;
  dirty.waitNoted = Vex::NboAttrLog::Scheduler::await(*this, target);
}

void FlowOutState::endWait(DirtyKey& dirty) noexcept {
  Vex::Entity const* const target = std::exchange(dirty.awaited, nullptr);
  if (!target) return;
  --awaitingKeys_;
  if (std::exchange(dirty.waitNoted, false)) {
    Vex::NboAttrLog::Scheduler::awaitEnded(*this, *target);
  }
}

void FlowOutState::announced(Vex::Entity const* target) noexcept {
  for (auto& [entry, dirty] : dirtyKeys_) {
    if (!awaiting()) return;
    if (dirty.awaited && (!target || dirty.awaited == target)) {
      dirty.awaited = nullptr;
      dirty.waitNoted = false;
      --awaitingKeys_;
    }
  }
}

}  // namespace EntityMib
