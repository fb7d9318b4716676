#pragma once

#include <Vex/core/Ptr.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <utility>

namespace Vex {

/// The 32 bits of `bits` in reverse order.
constexpr std::uint32_t bitReverse(std::uint32_t bits) noexcept {
  bits = (bits >> 1 & 0x55555555U) | (bits & 0x55555555U) << 1;
  bits = (bits >> 2 & 0x33333333U) | (bits & 0x33333333U) << 2;
  bits = (bits >> 4 & 0x0f0f0f0fU) | (bits & 0x0f0f0f0fU) << 4;
  return __builtin_bswap32(bits);
}

constexpr std::uint32_t hashOf(std::uint32_t key) noexcept { return key; }
template <class Key>
auto hashOf(Key const& key) noexcept -> decltype(key.hash()) {
  return key.hash();
}

/// The bits by which a table of `Entry` shifts its count of buckets as it grows: one, so that it
/// never holds more than twice the buckets that its members fill. A type of few and large tables
/// may take more, save an entity, since each link that a growth cuts changes the entity.
template <class Entry>
inline constexpr std::uint32_t hashMapGrowthBits = 1;

/// An intrusive collection that holds one reference on each member and allocates nothing until it
/// has one. An `Entry` is a counted object with `fwkKey()` and a link `Entry* fwkHashNext_`; one
/// that is shown as another `Value` has `fwkValue()` too.
///
/// Members are ordered by (reversed hash, key), which growth does not disturb, so a walk can resume
/// from the key of a member that has since been removed.
template <class Entry, class Key, class Value = Entry>
class HashMap {
 public:
  using EntryType = Entry;
  using KeyType = Key;
  class IteratorConst;
  using Iterator = IteratorConst;

  HashMap() = default;
  HashMap(HashMap const&) = delete;
  HashMap& operator=(HashMap const&) = delete;
  ~HashMap() {
    if (!table_) return;
    emptyAllBuckets();
    ::operator delete(std::exchange(table_, nullptr));
  }

  std::uint32_t members() const noexcept { return table_ ? table_->members : 0; }

  /// Changes with every insertion and removal.
  std::uint32_t version() const noexcept { return table_ ? table_->version : 0; }

  /// The member with exactly this key, or null.
  Entry* operator[](Key const& key) const noexcept {
    if (!table_) return nullptr;
    Entry* member = table_->bucket(hashOf(key));
    while (member && !(member->fwkKey() == key)) member = member->fwkHashNext_;
    return member;
  }

  /// The member with this key or, if there is none, the first one after its place.
  Entry* startAtHash(Key const& key) const noexcept {
    return firstFrom(key, [&](Entry const& member) { return !precedes(member.fwkKey(), key); });
  }

  /// The member after `current`, which need not be a member any more; the first one after null.
  Entry* findNextG(Entry const* current) const noexcept {
    if (members() == 0) return nullptr;
    if (!current) return table_->bucket(0) ? table_->bucket(0) : findNextBucket(0);
    Key const& key = current->fwkKey();
    return firstFrom(key, [&](Entry const& member) { return precedes(key, member.fwkKey()); });
  }

  /// Inserts `member`. Its key must be absent.
  void newMemberG(Entry& member) {
    if (!table_ || table_->members > table_->mask) grow();
    Key const& key = member.fwkKey();
    std::uint32_t const hash = hashOf(key);
    Entry* previous = nullptr;
    Entry* next = table_->bucket(hash);
    while (next && precedes(next->fwkKey(), key))
      previous = std::exchange(next, next->fwkHashNext_);
    setNext(member, next);
    link(hash, previous, &member);
    member.referencesInc();
    ++table_->members;
    ++table_->version;
  }

  /// Takes `member` out and returns it; null, with nothing changed, if it is not a member.
  Ptr<Entry> deleteMember(Entry& member) noexcept { return deleteMember(member, member.fwkKey()); }
  Ptr<Entry> deleteMember(Entry& member, Key const& key) noexcept {
    if (!table_) return nullptr;
    std::uint32_t const hash = hashOf(key);
    Entry* previous = nullptr;
    for (Entry* at = table_->bucket(hash); at != &member; at = at->fwkHashNext_) {
      if (!at) return nullptr;
      previous = at;
    }
    link(hash, previous, std::exchange(member.fwkHashNext_, nullptr));
    --table_->members;
    ++table_->version;
    Ptr<Entry> removed(&member);
    member.referencesDec();
    return removed;
  }

  /// Releases every member, also those that a release adds, telling `leaving` of each first.
  template <class Action>
  void emptyAllBuckets(Action leaving) noexcept {
    for (std::uint32_t index = 0; members() != 0; ++index) {
      while (Entry* const member = table_->bucket(index)) leaving(*deleteMember(*member));
    }
  }
  void emptyAllBuckets() noexcept {
    emptyAllBuckets([](Entry const&) {});
  }

  /// Whether a walk meets the key `left` before `right`.
  static bool precedes(Key const& left, Key const& right) noexcept {
    std::uint32_t const leftHash = hashOf(left);
    std::uint32_t const differing = leftHash ^ hashOf(right);
    // The lowest bit in which two hashes differ is the highest in which their reversals do.
    return differing != 0 ? (leftHash & differing & (0U - differing)) == 0 : left < right;
  }

  IteratorConst begin() const noexcept { return IteratorConst(this); }
  std::default_sentinel_t end() const noexcept { return {}; }

 private:
  static constexpr std::uint32_t initialBuckets = 4;

  /// The head of one allocation; the buckets follow it. They are stored by plain hash, which makes
  /// a lookup one mask, and walked in the order of their reversed index.
  struct alignas(Entry*) Table {
    std::uint32_t mask;
    std::uint32_t members;
    std::uint32_t version;

    Entry** buckets() noexcept { return reinterpret_cast<Entry**>(this + 1); }
    Entry*& bucket(std::uint32_t hash) noexcept { return buckets()[hash & mask]; }
  };

  /// To an entity, a change of its link is a change like any other.
  static void setNext(Entry& member, Entry* next) noexcept {
    if (std::exchange(member.fwkHashNext_, next) == next) return;
    if constexpr (requires { member.versionInc(); }) member.versionInc();
  }

  void link(std::uint32_t hash, Entry* previous, Entry* member) noexcept {
    if (previous) {
      setNext(*previous, member);
    } else {
      table_->bucket(hash) = member;
    }
  }

  /// The head of the first occupied bucket after the one of `hash`.
  Entry* findNextBucket(std::uint32_t hash) const noexcept {
    std::uint32_t const top = (table_->mask >> 1) + 1;
    std::uint32_t index = hash & table_->mask;
    for (;;) {
      // Adds one to the reversed index, carrying from its top bit down, without reversing it.
      std::uint32_t bit = top;
      for (; (index & bit) != 0; bit >>= 1) index ^= bit;
      if (bit == 0) return nullptr;
      index |= bit;
      if (Entry* const head = table_->bucket(index)) return head;
    }
  }

  template <class Predicate>
  Entry* firstFrom(Key const& key, Predicate qualifies) const noexcept {
    if (members() == 0) return nullptr;
    std::uint32_t const hash = hashOf(key);
    for (Entry* member = table_->bucket(hash); member; member = member->fwkHashNext_) {
      if (qualifies(*member)) return member;
    }
    return findNextBucket(hash);
  }

  /// Grows the table. A chain is in order, so it splits into runs, one for each successor of its
  /// bucket that takes any member: the link at the end of each run is cut. Out of line, since an
  /// insertion seldom grows and would otherwise save registers for it.
  [[gnu::noinline]] void grow() {
    constexpr std::uint32_t growthBits = hashMapGrowthBits<Entry>;
    static_assert(
        growthBits == 1 || !requires(Entry & member) { member.versionInc(); },
        "a table of entities doubles: each link that a growth cuts is a change of its "
        "entity, which the entity's version counts");
    std::uint32_t const before = table_ ? table_->mask + 1 : 0;
    std::uint32_t const after = before == 0 ? initialBuckets : before << growthBits;
    void* const memory = ::operator new (sizeof(Table) + std::size_t{after} * sizeof(void*));
    auto* const table = new (memory) Table{after - 1, members(), version()};
    Entry** const buckets = table->buckets();
    // Only the first table has buckets to clear at once: the rest are cleared with the bucket whose
    // successors they are, as each is split.
    if (before == 0) {
      std::fill_n(buckets, after, nullptr);
      table_ = table;
      return;
    }
    Entry* const* const from = table_->buckets();
    for (std::uint32_t index = 0; index < before; ++index) {
      for (std::uint32_t successor = index; successor < after; successor += before) {
        buckets[successor] = nullptr;
      }
      Entry* previous = nullptr;
      Entry** run = nullptr;
      for (Entry* member = from[index]; member; member = member->fwkHashNext_) {
        Entry*& head = table->bucket(hashOf(member->fwkKey()));
        if (&head != run) {
          if (previous) setNext(*previous, nullptr);
          head = member;
          run = &head;
        }
        previous = member;
      }
    }
    ::operator delete(std::exchange(table_, table));
  }

  Table* table_ = nullptr;
};

/// Stands on one member and keeps it alive. Any change of the collection is allowed meanwhile: the
/// walk goes on with what then follows that member's key. The collection must outlive the iterator.
template <class Entry, class Key, class Value>
class HashMap<Entry, Key, Value>::IteratorConst {
 public:
  explicit IteratorConst(HashMap const* map = nullptr) noexcept
      : map_(map),
        version_(map ? map->version() : 0),
        at_(map ? map->findNextG(nullptr) : nullptr) {}

  /// Stands on the member with `key`, or else on the one after its place.
  IteratorConst(HashMap const* map, Key const& key) noexcept
      : map_(map), version_(map->version()), at_(map->startAtHash(key)) {}

  explicit operator bool() const noexcept { return static_cast<bool>(at_); }
  bool operator==(std::default_sentinel_t /*end*/) const noexcept { return !at_; }

  Entry* ptr() const noexcept { return at_.ptr(); }
  Entry* operator->() const noexcept { return at_.ptr(); }
  Key key() const noexcept { return at_->fwkKey(); }

  /// The member itself, or for a map the pair of its key and value.
  auto operator*() const {
    if constexpr (std::same_as<Entry, Value>) {
      return at_;
    } else {
      return std::pair(key(), at_->fwkValue());
    }
  }

  /// Does nothing at the end.
  void advance() noexcept {
    if (!at_) return;
    if (std::exchange(version_, map_->version()) != map_->version()) {
      at_ = map_->findNextG(at_.ptr());
    } else {
      at_ = at_->fwkHashNext_ ? at_->fwkHashNext_ : map_->findNextBucket(hashOf(at_->fwkKey()));
    }
  }
  IteratorConst& operator++() noexcept {
    advance();
    return *this;
  }

 private:
  HashMap const* map_;
  std::uint32_t version_;
  Ptr<Entry> at_;
};

/// A collection as the range of a `for` loop. It keeps the collection's owner alive.
template <class Map>
class Range {
 public:
  Range(PtrInterface const& owner, Map const& map) noexcept : owner_(&owner), map_(&map) {}

  typename Map::IteratorConst begin() const noexcept { return map_->begin(); }
  std::default_sentinel_t end() const noexcept { return {}; }

 private:
  Ptr<PtrInterface const> owner_;
  Map const* map_;
};

}  // namespace Vex
