/*
 * Checks the hash map's iteration order and memory use with a key type whose hashes collide on
 * purpose. One fixed set of keys pins the order down, then random lookups, walks, insertions and
 * removals run side by side with a std::map sorted by the same rule. The last test counts heap
 * blocks, so its watch starts before the map is built.
 */
#include <Vex/core/HashMap.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <vector>

#include "tests/support/Heap.h"

namespace {

static_assert(Vex::bitReverse(1) == 0x80000000 && Vex::bitReverse(6) == 0x60000000 &&
              Vex::bitReverse(0x12345678) == 0x1e6a2c48);

/// Four keys share each hash, so that the order among equal hashes matters.
struct Key {
  std::uint32_t number;

  std::uint32_t hash() const { return number / 4; }
  std::strong_ordering operator<=>(Key const& other) const = default;
};

struct Entry : Vex::PtrInterface {
  explicit Entry(Key entryKey) : key(entryKey) {}
  Key fwkKey() const { return key; }

  Key key;
  Entry* fwkHashNext_ = nullptr;
};

using Map = Vex::HashMap<Entry, Key>;

// The local reference ends on return, so the raw pointer is good only while the map holds the
// entry.
Entry* insert(Map& map, Key key) {
  auto const entry = Vex::make<Entry>(key);
  map.newMemberG(*entry);
  return entry.ptr();
}

TEST(HashMap, WalksInTheOrderOfReversedHashesThenKeys) {
  Map map;
  // The hashes are 3, 3, 2, 1, 0, 4 and 1. Reversed, 4 becomes 0x20000000, 2 becomes 0x40000000
  // and 1 becomes 0x80000000, so 16 comes before 8, and 8 before 4 and 5.
  for (std::uint32_t const number : {13U, 12U, 8U, 4U, 0U, 16U, 5U}) insert(map, {number});
  std::vector<std::uint32_t> walk;
  for (auto const& entry : map) walk.push_back(entry->key.number);
  EXPECT_EQ(walk, (std::vector<std::uint32_t>{0, 16, 8, 4, 5, 12, 13}));
}

// A walk goes on through insertions, removals (also of the member it stands on) and growth.
TEST(HashMap, AgreesWithAnOrderedMapUnderRandomChanges) {
  auto const place = [](Key key) { return std::pair(Vex::bitReverse(key.hash()), key.number); };
  for (unsigned seed = 0; seed < 50; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    Map map;
    std::map<std::pair<std::uint32_t, std::uint32_t>, Entry*> model;
    auto const entryAt = [&](auto found) { return found == model.end() ? nullptr : found->second; };
    Map::Iterator walk;

    for (int step = 0; step < 1000; ++step) {
      // About one step in eight takes the key the walk stands on, so that a removal hits that very
      // member. The first seed draws from 10 keys, the last from 990.
      Key const key = walk && random() % 8 == 0
                          ? walk.key()
                          : Key{static_cast<std::uint32_t>(random() % (10 + seed * 20))};
      ASSERT_EQ(map[key], entryAt(model.find(place(key))));
      ASSERT_EQ(Map::Iterator(&map, key).ptr(), entryAt(model.lower_bound(place(key))));

      if (random() % 2 == 0) {
        // Found by key, since the member that the walk stands on may already be gone from the
        // model.
        Entry* const next = entryAt(walk ? model.upper_bound(place(walk.key())) : model.begin());
        walk = walk ? ++walk : map.begin();
        ASSERT_EQ(walk.ptr(), next);
      } else if (Entry* const member = map[key]) {
        ASSERT_EQ(map.deleteMember(*member), member);
        model.erase(place(key));
      } else {
        model[place(key)] = insert(map, key);
      }
      ASSERT_EQ(map.members(), model.size());
    }
  }
}

TEST(HashMap, AllocatesNothingWhileEmptyAndReleasesAllAtItsEnd) {
  Support::HeapWatch const heap;
  std::optional<Map> map(std::in_place);
  EXPECT_EQ((*map)[{1}], nullptr);
  EXPECT_FALSE(map->begin());
  EXPECT_EQ(heap.allocations(), 0);

  Vex::Ptr<Entry> const survivor = insert(*map, {0});
  for (std::uint32_t number = 1; number < 100; ++number) insert(*map, {number});
  map.reset();
  EXPECT_EQ(heap.liveBlocks(), 1);
  EXPECT_EQ(survivor->fwkHashNext_, nullptr);
}

}  // namespace
