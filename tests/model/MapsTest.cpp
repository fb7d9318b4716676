/*
 * Checks the attributes that map a key to a plain value or to a port that has its parent
 * elsewhere. The tests compare callbacks and versions to tell a real change from a repeated one,
 * which the returned values alone would often not show.
 */
#include "tests/model/Fixture.h"

namespace EntityMib {
namespace {

using Maps = Observed;

TEST_F(Maps, ATagIsItsOwnKey) {
  auto const tags = lone<DefaultTags>();
  auto const recorder = record(tags);
  recorder->reaction = throwFromCallback;
  tags->tagIs(Tag("hot"));
  // The same tag again changes nothing, so one callback is expected for the two calls.
  tags->tagIs(Tag("hot"));
  EXPECT_EQ(told(), (Lines{"onTag hot", "exception 0x102"}));
  EXPECT_EQ(tags->tag("hot"), Tag("hot"));

  recorder->reaction = nullptr;
  // An empty tag is an entry like others, under the empty key, and makes the count 2.
  tags->tagIs(Tag());
  EXPECT_EQ(tags->tagCount(), 2U);
  // An absent key gives a default tag and no callback. The version ends at 3: two additions and
  // one removal.
  EXPECT_EQ(tags->tagDel("cold"), Tag());
  EXPECT_EQ(tags->tagDel("hot"), Tag("hot"));
  EXPECT_EQ(told(), (Lines{"onTag ", "onTag hot"}));
  EXPECT_EQ(tags->version(), 3U);
}

TEST_F(Maps, AFalseDeviationIsAnEntryAllTheSame) {
  auto const fru = lone<Fru>();
  auto const recorder = record(fru);
  recorder->reaction = [&] { journal.note(fru->deviationCount(), fru->deviation("d")); };
  fru->deviationIs("d", false);
  fru->deviationIs("d", false);
  // The first call returns the stored false and the second the default for a missing key; the
  // callback tells them apart.
  EXPECT_FALSE(fru->deviationDel("d"));
  EXPECT_FALSE(fru->deviationDel("d"));
  EXPECT_EQ(told(), (Lines{"onDeviation d", "1 0", "onDeviation d", "0 0"}));

  fru->newDeviation("d", false);
  fru->deviationIs("d", true);
  EXPECT_TRUE(fru->deviationDel("d"));
  EXPECT_EQ(told(), (Lines{"onDeviation d", "1 1", "onDeviation d", "0 0"}));
  // Two settings and two removals make 4, as `newDeviation` is not counted.
  EXPECT_EQ(fru->version(), 4U);
}

TEST_F(Maps, ThePortMapStoresNoNullAndOwnsNoPort) {
  auto const card = lone<Card>();
  auto const slot = card->xcvrSlotIs(1, 1, "Slot");
  auto const one = card->portIs(2, 1, "Port");
  auto const two = card->portIs(3, 2, "Port");
  auto const recorder = record(slot);

  struct Step {
    Vex::Ptr<Port> port;
    bool changes;
  };
  // Null for an absent key does nothing, the same port again does nothing, another port replaces
  // in one change, and null for a present key removes the entry.
  for (auto const& [port, changes] :
       {Step{nullptr, false}, {one, true}, {one, false}, {two, true}, {nullptr, true}}) {
    std::uint32_t const before = slot->version();
    slot->portIs(9, port);
    EXPECT_EQ(slot->port(9), port);
    EXPECT_EQ(slot->portCount(), port ? 1U : 0U);
    EXPECT_EQ(slot->version() - before, changes ? 1U : 0U);
    EXPECT_EQ(told(), changes ? Lines{"onPort 9"} : Lines());
  }

  slot->portIs(9, one);
  EXPECT_EQ(slot->portDel(9), one);
  EXPECT_EQ(one->parent(), card);
  // The card and `one` hold the port; the map has given up its reference.
  EXPECT_EQ(one->references(), 2U);
}

TEST_F(Maps, ReplacingAPortHoldsTheSlotThroughThatPortsTeardown) {
  auto slot = lone<XcvrSlot>();
  slot->portIs(1, lone<Port>());
  auto const ofSlot = record(slot, "slot");
  auto const ofPort = record(slot->port(1), "port");
  // The map has the only reference to the old port, so replacing it runs this teardown inside
  // `portIs`, where the slot loses its last outside reference too.
  ofPort->reaction = [&] { slot = nullptr; };
  slot->portIs(1, lone<Port>());
  EXPECT_EQ(told(), (Lines{"port.onZeroReferences", "slot.onPort 1", "slot.onZeroReferences"}));
}

TEST_F(Maps, RemovalByIteratorTakesOnlyAnEntryThatIsStillThere) {
  auto const fru = lone<Fru>();
  fru->deviationIs("d", true);
  auto at = fru->deviationIterator();
  EXPECT_FALSE(lone<Fru>()->deviationDel(at));
  EXPECT_TRUE(fru->deviationDel(at));
  // Key and value are as before, but the entry is a new one, and `at` must not remove it.
  fru->deviationIs("d", true);
  EXPECT_EQ(versionStep(fru, [&] { EXPECT_FALSE(fru->deviationDel(at)); }), 0U);
  EXPECT_TRUE(fru->deviation("d"));
}

TEST_F(Maps, RemovalOfAllTellsEachKeyInTheOrderOfTheWalk) {
  auto const fru = lone<Fru>();
  for (char const* key : {"a", "b", "c"}) fru->deviationIs(key, true);
  // Notes the walk in the words of the callback, so that the lines can be compared directly.
  for (auto const& [key, value] : fru->deviationRange()) journal.note("onDeviation", key);
  Lines const walk = told();
  ASSERT_EQ(walk.size(), 3U);

  auto const recorder = record(fru);
  EXPECT_EQ(versionStep(fru, [&] { fru->deviationDelAll(); }), 3U);
  EXPECT_EQ(told(), walk);
}

}  // namespace
}  // namespace EntityMib
