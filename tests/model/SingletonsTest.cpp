/*
 * Checks owners that hold at most one child of a kind, from creation through replacement to
 * removal. A create call with the values of the present child returns that child, while different
 * values put a new child in its place. The tests compare the journal with the versions and parent
 * links, also when a callback throws, drops the owner or memory runs out.
 */
#include "tests/model/Fixture.h"

namespace EntityMib {
namespace {

class Singletons : public Observed {
 protected:
  template <class T, class Child>
  void expectSingleton(Vex::Ptr<Child> (T::*get)() const,
                       Vex::ValidPtr<Child> (T::*create)(PhysicalIndex, ParentIndex, Vex::String8),
                       Vex::Ptr<Child> (T::*remove)(), std::string const& callback,
                       Vex::AttributeId id) {
    SCOPED_TRACE(callback);
    auto const owner = lone<T>();
    auto const recorder = record(owner);
    std::string const thrown(Vex::format("exception 0x%x", id).view());
    // Notes whether the owner holds the child at the moment of the callback: already there after a
    // creation, already gone after a removal.
    recorder->reaction = [&] {
      journal.note((*owner.*get)() ? "held" : "empty");
      throwFromCallback();
    };

    Vex::Ptr<Child> const child = (*owner.*create)(10, 3, "Tag");
    EXPECT_EQ(child->parent(), owner);
    EXPECT_EQ((*owner.*remove)(), child);
    // Removing from an empty owner returns null and neither tells nor counts, which is why the
    // version below is 2.
    EXPECT_EQ((*owner.*remove)(), nullptr);
    EXPECT_EQ(child->parent(), nullptr);
    EXPECT_EQ(child->parentAttrId(), id);
    EXPECT_EQ(owner->version(), 2U);
    EXPECT_EQ(told(), (Lines{callback, "held", thrown, callback, "empty", thrown}));
  }

  // Declared before the observer, because members are initialized in this order and record needs
  // the slot.
  Vex::Ptr<CardSlot> slot = lone<CardSlot>();
  Vex::Ptr<Recorder<CardSlot>> observer = record(slot);
};

TEST_F(Singletons, EachCreatesAndRemovesUnderItsOwnIdentifier) {
  // clang-format off
  expectSingleton(&FanTraySlot::fanTray, &FanTraySlot::fanTrayIs, &FanTraySlot::fanTrayDel, "onFanTray", 0x202);
  expectSingleton(&XcvrSlot::xcvr, &XcvrSlot::xcvrIs, &XcvrSlot::xcvrDel, "onXcvr", 0x202);
  expectSingleton(&CardSlot::card, &CardSlot::cardIs, &CardSlot::cardDel, "onCard", 0x202);
  expectSingleton(&PowerSupplySlot::powerSupply, &PowerSupplySlot::powerSupplyIs, &PowerSupplySlot::powerSupplyDel, "onPowerSupply", 0x202);
  expectSingleton(&Chassis::cardplane, &Chassis::cardplaneIs, &Chassis::cardplaneDel, "onCardplane", 0x285);
  // clang-format on
}

TEST_F(Singletons, TheSameValuesReturnTheChildAndRaiseTheVersion) {
  auto const card = slot->cardIs(1, 2, "Card");
  EXPECT_EQ(slot->cardIs(1, 2, "Card"), card);
  EXPECT_EQ(slot->version(), 2U);
  // One comparison reads the index, the position and the tag, hence three reads.
  EXPECT_EQ(card->readCount(), 3U);
  EXPECT_EQ(told(), Lines{"onCard"});
}

TEST_F(Singletons, AnyOtherValueReplacesTheChild) {
  struct Values {
    U32 physicalIndex;
    U32 relPos;
    char const* tag;
  };
  slot->cardIs(1, 1, "a");
  // Starting from (1, 1, "a"), the rounds change the index, then the position, then the tag. The
  // old child is read three times whichever value differs.
  for (Values const& values : {Values{2, 1, "a"}, {2, 2, "a"}, {2, 2, "b"}}) {
    told();
    auto const old = slot->card();
    EXPECT_EQ(
        versionStep(slot, [&] { slot->cardIs(values.physicalIndex, values.relPos, values.tag); }),
        2U);
    EXPECT_NE(slot->card(), old);
    EXPECT_FALSE(old->parent());
    EXPECT_EQ(old->readCount(), 3U);
    EXPECT_EQ(told(), Lines{"onCard"});
  }
}

TEST_F(Singletons, TheReplacedChildEndsBeforeAnyoneIsToldAndMayTakeTheOwnerWithIt) {
  auto const ofCard = record<Card>(slot->cardIs(1, 1, "old"), "card");
  // Drops the last outside reference to the slot in the middle of cardIs. The call still installs
  // and reports the new card; then the slot ends and removes it, which gives the second onCard.
  ofCard->reaction = [&] { slot = nullptr; };
  told();
  auto const card = slot->cardIs(1, 1, "new");
  EXPECT_EQ(told(), (Lines{"card.onZeroReferences", "onCard", "onZeroReferences", "onCard"}));
  EXPECT_FALSE(card->parent());
}

TEST_F(Singletons, AFailedReplacementLeavesTheChildInPlace) {
  auto const card = slot->cardIs(1, 1, "");
  std::uint32_t const version = slot->version();
  {
    // Confined to its own block, so that the expectations below can allocate again.
    Support::FailingAllocation const failing;
    EXPECT_THROW(slot->cardIs(2, 2, ""), std::bad_alloc);
  }
  EXPECT_EQ(slot->version(), version);
  EXPECT_EQ(slot->card(), card);
  EXPECT_EQ(card->parent(), slot);
  EXPECT_EQ(told(), Lines{"onCard"});
}

TEST_F(Singletons, AChildThatIsNotHeldStillLosesItsParent) {
  auto const card = slot->newCard(1, 1, "Card");
  EXPECT_EQ(card->parent(), slot);
  EXPECT_EQ(card->parentAttrId(), 0x202);
  EXPECT_FALSE(slot->card());
  // newCard links the card to the slot without storing it there, so neither the version nor the
  // observer notices.
  EXPECT_EQ(slot->version(), 0U);
  slot = nullptr;
  EXPECT_FALSE(card->parent());
  EXPECT_EQ(told(), Lines{"onZeroReferences"});
}

}  // namespace
}  // namespace EntityMib
