#include <EntityMib/FlowOutState.h>

#include <Vex/log/Scheduler.h>

#include <algorithm>
#include <utility>

#include "model/Class.h"
#include "stream/adapter/Walk.h"

namespace EntityMib {

FlowOutState::FlowOutState(Model::Class const& table, Vex::AttributeId startAttribute) noexcept
    : table_(table) {
  pendingFrom(startAttribute);
}

void FlowOutState::pendingFrom(Vex::AttributeId startAttribute) noexcept {
  if (startAttribute == everything) {
    for (Model::Class const* level : table_.lineage) pending_[level->depth()] = level->streamBits;
  } else if (startAttribute != nothing) {
    Stream::forEachAttribute(table_, [&](Model::Attribute const& attribute) {
      pendingIs(attribute, static_cast<U32>(startAttribute) <= static_cast<U32>(attribute.id));
    });
  }
}

bool FlowOutState::hasDirtyAttributes() const {
  return FlowOut::hasDirtyAttributes() || !dirtyKeys_.empty() || hasUnresolved() ||
         std::ranges::any_of(pending_, [](std::uint32_t bits) { return bits != 0; });
}

void FlowOutState::restart() {
  FlowOut::restart();
  if (bookmarkInTransaction()) pendingAbortIs(bookmark_->first);
  bookmark_.reset();
  pendingFrom(everything);
}

bool FlowOutState::inTransaction() const noexcept {
  return FlowOut::inTransaction() || bookmarkInTransaction();
}

/// A bookmark in a collection that is still pending lies between a begin and an end marker.
bool FlowOutState::bookmarkInTransaction() const noexcept {
  return bookmark_ && pending(*table_.attribute(bookmark_->first));
}

bool FlowOutState::pending(Model::Attribute const& attribute) const noexcept {
  return (pending_[attribute.depth()] & attribute.streamBit) != 0;
}

void FlowOutState::pendingIs(Model::Attribute const& attribute, bool pending) noexcept {
  std::uint32_t& bits = pending_[attribute.depth()];
  bits = pending ? bits | attribute.streamBit : bits & ~attribute.streamBit;
  if (pending) wake();
}

/// A change may name another target, so it waits for nothing yet.
void FlowOutState::dirtyKeyIs(Vex::AttributeId id, Key const& key, bool value) {
  DirtyKey& dirty = dirtyKeys_.try_emplace({id, key}, DirtyKey{value, round_}).first->second;
  dirty.value = value;
  if (std::exchange(dirty.awaited, nullptr)) --awaitingKeys_;
  wake();
}

bool FlowOutState::dirtyKeyDel(Vex::AttributeId id, Key const& key) noexcept {
  if (dirtyKeys_.empty()) return false;
  auto const entry = dirtyKeys_.extract({id, key});
  if (entry && entry.mapped().awaited) --awaitingKeys_;
  return entry && entry.mapped().value;
}

void FlowOutState::postponeKey(Vex::AttributeId id, Key const& key) noexcept {
  if (auto const at = dirtyKeys_.find({id, key}); at != dirtyKeys_.end()) at->second.round = round_;
}

std::optional<Key> FlowOutState::dueKeyFrom(Vex::AttributeId id, Key const& from) const {
  auto at = dirtyKeys_.lower_bound({id, from});
  for (; at != dirtyKeys_.end() && at->first.first == id; ++at) {
    if (at->second.round != round_ && !at->second.awaited) return at->first.second;
  }
  return std::nullopt;
}

void FlowOutState::awaitAnnouncement(Vex::AttributeId id, Key const& key,
                                     Vex::Entity const& target) {
  stalledIs(true);
  if (auto const at = dirtyKeys_.find({id, key}); at != dirtyKeys_.end() && !at->second.awaited) {
    at->second.awaited = &target;
    ++awaitingKeys_;
  }
  Vex::NboAttrLog::Scheduler::await(*this, target);
}

void FlowOutState::announced(Vex::Entity const* target) noexcept {
  for (auto& [entry, dirty] : dirtyKeys_) {
    if (!awaiting()) return;
    if (dirty.awaited && (!target || dirty.awaited == target)) {
      dirty.awaited = nullptr;
      --awaitingKeys_;
    }
  }
}

}  // namespace EntityMib
