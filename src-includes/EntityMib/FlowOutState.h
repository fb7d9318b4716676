#pragma once

#include <EntityMib/EntityBase.h>
#include <EntityMib/Key.h>
#include <Vex/log/FlowOut.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace EntityMib {

/// Which attributes and members an adapter owes its peer. It grows with what has changed, never
/// with how often. An attribute is pending when its value, or its whole collection, has to be sent.
class VEX_EXPORT FlowOutState : public Vex::NboAttrLog::FlowOut {
 public:
  using AttributeKey = std::pair<Vex::AttributeId, Key>;

  static constexpr std::size_t maxLevels = 6;

  /// The bits of one class level: set for a dirty value, and for a collection that is in step.
  class DirtyBitSet {
   public:
    DirtyBitSet(std::uint32_t& pending, std::uint32_t keyedBits) noexcept
        : pending_(pending), keyedBits_(keyedBits) {}
    std::uint32_t value() const noexcept { return pending_ ^ keyedBits_; }

   protected:
    void pendingIs(std::uint32_t bit, bool pending) noexcept {
      pending_ = pending ? pending_ | bit : pending_ & ~bit;
    }

   private:
    std::uint32_t& pending_;
    std::uint32_t keyedBits_;
  };

  /// Every streamed attribute from `startAttribute` on starts pending.
  FlowOutState(Model::Class const& table, Vex::AttributeId startAttribute) noexcept;

  bool hasDirtyAttributes() const override;
  void restart() override;
  bool inTransaction() const noexcept override;

  /// Templates of `Model::Attribute`, which this header cannot see, so that every writer and every
  /// step of a pass inlines them.
  template <class Attribute>
  bool pending(Attribute const& attribute) const noexcept {
    return (pending_[attribute.depth()] & attribute.streamBit) != 0;
  }
  template <class Attribute>
  void pendingIs(Attribute const& attribute, bool pending) noexcept {
    std::uint32_t& bits = pending_[attribute.depth()];
    bits = pending ? bits | attribute.streamBit : bits & ~attribute.streamBit;
    if (pending) wake();
  }
  /// Whether a resend of the keyed attribute is under way and has yet to reach `key`.
  template <class Attribute>
  bool aheadOfResend(Attribute const& attribute, Key const& key) const noexcept {
    Key const* const place = pending(attribute) ? bookmark(attribute.id) : nullptr;
    return place && attribute.members->precedes(*place, key);
  }

  /// Notes that the member under `key` has changed. The value is only kept.
  void dirtyKeyIs(Vex::AttributeId id, Key const& key, bool value = true);
  /// The same for a member that this end adds while nothing of its key is owed, so that the peer
  /// was last sent the key's absence. If nothing of it leaves, it is owed nothing once it goes.
  void addedKeyIs(Vex::AttributeId id, Key const& key);
  /// Whether the member under `key` is owed as one so added, of which nothing has left since.
  bool unseenKey(Vex::AttributeId id, Key const& key) const noexcept;
  /// Notes that the peer may hold the member under `key`: a record of it may have left, or the
  /// peer has written it.
  void keySeenIs(Vex::AttributeId id, Key const& key) noexcept;
  /// Notes that the peer holds the member under `key`, which the resend under way has yet to reach,
  /// as one that the resend has sent: its end marker would not remove it there, so the member is
  /// owed, and its removal too, until the walk or a record of it has sent it.
  void keyHeldAheadIs(Vex::AttributeId id, Key const& key);
  /// Whether the member under `key` is owed as one so noted.
  bool keyHeldAhead(Vex::AttributeId id, Key const& key) const noexcept;
  /// Forgets the keys of the attribute so noted, for a begin marker that marks them all again.
  void keysHeldAheadDel(Vex::AttributeId id) noexcept;
  bool hasDirtyKeys() const noexcept { return !dirtyKeys_.empty(); }
  bool hasDirtyKey(Vex::AttributeId id, Key const& key) const noexcept {
    return !dirtyKeys_.empty() && dirtyKeys_.contains({id, key});
  }
  /// Returns the value that the key had; false if it was not dirty. Most states have no dirty key.
  bool dirtyKeyDel(Vex::AttributeId id, Key const& key) noexcept {
    return !dirtyKeys_.empty() && eraseDirtyKey(id, key);
  }
  /// How many members of the attribute are owed one by one.
  std::uint32_t dirtyKeyCount(Vex::AttributeId id) const noexcept;

  /// Owes the whole collection in place of its members, to be sent between a begin and an end
  /// marker; a resend that is under way starts again.
  void resendIs(Model::Attribute const& attribute);

  /// Dirty keys leave in rounds. This makes them all due; those that follow wait for the next.
  void roundInc() noexcept { ++round_; }
  /// Leaves a key that is dirty to the next round.
  void postponeKey(Vex::AttributeId id, Key const& key) noexcept;
  /// The first key of the attribute that is due and not below `from`.
  std::optional<Key> dueKeyFrom(Vex::AttributeId id, Key const& from) const {
    return dirtyKeys_.empty() ? std::nullopt : firstDueKey(id, from);
  }

  /// The member under `key` waits for the announcement of `target`, and is not due until then; so
  /// does the state, if the member holds up all else.
  void awaitAnnouncement(Vex::AttributeId id, Key const& key, Vex::Entity const& target);
  /// True while members wait for an announcement.
  bool awaiting() const noexcept { return awaitingKeys_ != 0; }
  void announced(Vex::Entity const* target) noexcept override;

  /// The peer's entries that named no entity known here, which it has still to be told.
  /// Most states have none, and pay one word.
  std::map<AttributeKey, Vex::EntityId>& unresolved() {
    if (!unresolved_) unresolved_ = std::make_unique<std::map<AttributeKey, Vex::EntityId>>();
    wake();
    return *unresolved_;
  }
  bool hasUnresolved() const noexcept { return unresolved_ && !unresolved_->empty(); }
  /// The same, to be looked at; null if there are none.
  std::map<AttributeKey, Vex::EntityId> const* unresolvedOwed() const noexcept {
    return unresolved_.get();
  }
  /// The peer need not be told of the entry under `key` any more.
  void unresolvedDel(Vex::AttributeId id, Key const& key) noexcept {
    if (unresolved_) unresolved_->erase({id, key});
  }

  /// The key at which an interrupted walk over the attribute goes on; null if it has none.
  Key const* bookmark(Vex::AttributeId id) const noexcept {
    return bookmark_ && bookmark_->first == id ? &bookmark_->second : nullptr;
  }
  /// There is one bookmark: the walk that loses it to another starts again.
  void bookmarkIs(Vex::AttributeId id, Key key) noexcept { bookmark_.emplace(id, std::move(key)); }
  void bookmarkDel(Vex::AttributeId id) noexcept {
    if (bookmark(id)) bookmark_.reset();
  }

 protected:
  std::uint32_t& word(std::size_t depth) noexcept { return pending_[depth]; }

 private:
  struct DirtyKey {
    bool value;
    std::uint64_t round;                   // In which it became dirty.
    Vex::Entity const* awaited = nullptr;  // Whose announcement it waits for.
    bool waitNoted = false;                // With the scheduler, which it ends with the key's.
    bool unseen = false;
    bool heldAhead = false;
  };

  /// The key waits for no announcement any more.
  void endWait(DirtyKey& dirty) noexcept;
  /// Every streamed attribute is pending.
  void pendingAll() noexcept;
  /// Those from `startAttribute` on are, and those before it are not; `nothing` changes nothing.
  void pendingFrom(Vex::AttributeId startAttribute) noexcept;
  std::optional<Key> firstDueKey(Vex::AttributeId id, Key const& from) const;
  bool bookmarkInTransaction() const noexcept;

  using DirtyKeyCount = std::pair<Vex::AttributeId, std::uint32_t>;

  /// Null until the attribute has had a dirty key.
  std::uint32_t* dirtyKeyCountOf(Vex::AttributeId id) noexcept;
  /// The key's entry if it was not dirty; else null.
  DirtyKey* noteDirtyKey(Vex::AttributeId id, Key const& key, bool value);
  bool eraseDirtyKey(Vex::AttributeId id, Key const& key) noexcept;

  Model::Class const& table_;
  std::array<std::uint32_t, maxLevels> pending_{};
  std::map<AttributeKey, DirtyKey> dirtyKeys_;
  /// For each attribute that has had dirty keys; a class has few keyed attributes.
  std::vector<DirtyKeyCount> dirtyKeyCounts_;
  std::uint64_t round_ = 0;
  std::size_t awaitingKeys_ = 0;
  std::unique_ptr<std::map<AttributeKey, Vex::EntityId>> unresolved_;
  std::optional<AttributeKey> bookmark_;
};

}  // namespace EntityMib
