/*
 * Checks what happens when the last reference to an entity goes: onZeroReferences comes first,
 * then the held children are removed with their callbacks, and their parent links are cleared.
 * Recorders watch without keeping the entity alive, so setting the test's pointer to null starts
 * the teardown. Several reactions interfere on purpose, by throwing, creating further children or
 * taking a new reference.
 */
#include <vector>

#include "tests/model/Fixture.h"

namespace EntityMib {
namespace {

class Teardown : public Observed {
 protected:
  // Takes the pointer by reference so that it can release the caller's own reference. Recording
  // starts here, after the children were created, so their creation is absent from the result.
  template <class T>
  Lines toldOnRelease(Vex::Ptr<T>& entity) {
    auto const recorder = record(entity);
    entity = nullptr;
    EXPECT_EQ(recorder->vexNotifierEntity(), nullptr);
    return told();
  }
};

TEST_F(Teardown, RemovesChildrenLevelByLevelInTheOrderOfDeclaration) {
  auto system = lone<FixedSystem>();
  system->defaultChildTagsIs("tags");
  system->deviationIs("never told", true);
  // The children are created in the reverse of the expected removal order. GoesOnWhateverIsThrown
  // creates card slots and cardplane in removal order with the same outcome, so the order of
  // creation does not matter.
  system->storageDevicesIs(1, 1, "");
  system->chipIs(1, 1, "");
  system->xcvrSlotIs(1, 1, "");
  system->portIs(1, 1, "");
  system->sensorIs(1, 1, "");
  system->fanTraySlotIs(1, 1, "");
  system->powerSupplySlotIs(1, 1, "");
  EXPECT_EQ(
      toldOnRelease(system),
      (Lines{"onZeroReferences", "onPowerSupplySlot 1", "onFanTraySlot 1", "onSensor 1", "onPort 1",
             "onXcvrSlot 1", "onChip 1", "onStorageDevices 1", "onDefaultChildTags tags"}));

  auto chassis = lone<Chassis>();
  chassis->cardplaneIs(1, 1, "");
  chassis->fanTraySlotIs(1, 1, "");
  chassis->cardSlotIs(1, 1, "");
  chassis->powerSupplySlotIs(1, 1, "");
  EXPECT_EQ(toldOnRelease(chassis), (Lines{"onZeroReferences", "onPowerSupplySlot 1",
                                           "onCardSlot 1", "onFanTraySlot 1", "onCardplane"}));

  auto status = lone<Status>();
  status->chassisIs(1, 1, "");
  status->fixedSystemIs(1, 1, "");
  // The root is told twice: it falls back from the fixed system to the chassis, then to null.
  EXPECT_EQ(toldOnRelease(status),
            (Lines{"onZeroReferences", "onRoot", "onFixedSystem", "onRoot", "onChassis"}));
}

TEST_F(Teardown, DropsMapEntriesWithoutAWord) {
  auto const card = lone<Card>();
  auto slot = lone<XcvrSlot>();
  // The slot merely refers to a port that belongs to the card, so releasing the slot must leave
  // the port's parent alone.
  slot->portIs(1, card->portIs(1, 1, ""));
  EXPECT_EQ(toldOnRelease(slot), Lines{"onZeroReferences"});
  EXPECT_EQ(card->port(1)->parent(), card);
}

TEST_F(Teardown, EndsEachChildBeforeTheNextRemovalUnlessItIsHeldElsewhere) {
  auto fan = lone<Fan>();
  // The number in a callback line is the second argument, the position: sensorIs(1, 0, "") is
  // reported as "onSensor 0".
  auto const ofSensor = record<Sensor>(fan->sensorIs(1, 0, ""), "sensor");
  auto const survivor = fan->sensorIs(2, 1, "");
  EXPECT_EQ(toldOnRelease(fan),
            (Lines{"onZeroReferences", "onSensor 0", "sensor.onZeroReferences", "onSensor 1"}));
  EXPECT_FALSE(survivor->parent());
  EXPECT_EQ(survivor->references(), 1U);
}

TEST_F(Teardown, NeverShowsALevelThatIsGone) {
  auto card = lone<Card>();
  card->portIs(1, 1, "");
  card->defaultChildTagsIs("tags");
  auto const recorder = record(card);
  // notifier() turns null once the Card part is gone, although the base level still reports its
  // default child tags.
  recorder->reaction = [&] { journal.note(recorder->notifier() ? "a card" : "no card"); };
  card = nullptr;
  EXPECT_EQ(told(), (Lines{"onZeroReferences", "a card", "onPort 1", "a card",
                           "onDefaultChildTags tags", "no card"}));
}

TEST_F(Teardown, GoesOnWhateverIsThrown) {
  auto chassis = lone<Chassis>();
  // These references keep the children alive, so their parent links can be examined after the
  // teardown.
  std::vector<Vex::Ptr<PhysicalEntity>> const children = {
      chassis->cardSlotIs(1, 0, ""), chassis->cardSlotIs(2, 1, ""), chassis->cardplaneIs(3, 0, "")};
  auto const recorder = record(chassis);
  recorder->reaction = throwFromCallback;
  recorder->rethrows = true;
  chassis = nullptr;
  EXPECT_EQ(told(), (Lines{"onZeroReferences", "exception 0x5", "onCardSlot 0", "exception 0x283",
                           "onCardSlot 1", "exception 0x283", "onCardplane", "exception 0x285"}));
  for (auto const& child : children) EXPECT_FALSE(child->parent());
}

TEST_F(Teardown, AChildThatACallbackCreatesLosesItsParentToo) {
  auto chassis = lone<Chassis>();
  chassis->cardplaneIs(1, 0, "");
  std::vector<Vex::Ptr<PhysicalEntity>> late;
  auto const recorder = record(chassis);
  recorder->reaction = [&] {
    auto const dying = recorder->notifier();
    // Waits until both kinds of children are gone, and keeps callbacks raised by the creations
    // below from creating more.
    if (dying->cardplane() || dying->cardSlotCount() != 0) return;
    late.emplace_back(dying->cardSlotIs(2, 0, ""));
    late.emplace_back(dying->cardplaneIs(3, 0, ""));
    late.emplace_back(dying->newCardplane(4, 0, ""));
  };
  chassis = nullptr;
  ASSERT_EQ(late.size(), 3U);
  for (auto const& child : late) {
    EXPECT_FALSE(child->parent());
    EXPECT_EQ(child->references(), 1U);
  }
}

TEST_F(Teardown, SoDoesOneCreatedByTheEndOfSuchAChild) {
  auto xcvr = lone<Xcvr>();
  xcvr->sensorIs(1, 0, "");
  auto const ofXcvr = record(xcvr);
  auto const ofLane = Vex::make<Recorder<Lane>>(journal);
  // A strong reference would keep the lane alive, and its end is what has to trigger the next
  // sensor.
  ofLane->isWeakReferenceIs(true);
  ofLane->isRegisteredNotifieeIs(true);
  Vex::Ptr<Sensor> last;
  ofXcvr->reaction = [&] {
    if (ofXcvr->notifier()->sensorCount() != 0) return;
    // Stops further callbacks from the transceiver, so the lane is created once.
    ofXcvr->isRegisteredNotifieeIs(false);
    ofLane->notifierIs(ofXcvr->notifier()->laneIs(2, 0, ""));
  };
  ofLane->reaction = [&] { last = ofXcvr->notifier()->sensorIs(3, 0, ""); };
  xcvr = nullptr;
  ASSERT_TRUE(last);
  EXPECT_EQ(last->references(), 1U);
  EXPECT_FALSE(last->parent());
}

TEST_F(Teardown, AReferenceSetByTheEndOfItsLastTargetIsReleased) {
  auto status = lone<Status>();
  // The status holds the sole lasting reference to this Fru, so releasing the root ends it. Its
  // reaction then sets another root in the middle of the teardown, which must be released as well.
  status->rootIs(lone<Fru>());
  auto const ofStatus = record(status);
  auto const ofRoot = record(status->root());
  auto const next = lone<Fru>();
  ofRoot->reaction = [&] { ofStatus->notifier()->rootIs(next); };
  status = nullptr;
  EXPECT_EQ(told(), (Lines{"onZeroReferences", "onZeroReferences", "onRoot"}));
  EXPECT_EQ(next->references(), 1U);
}

TEST_F(Teardown, IsCalledOffByANewReferenceTakenOnZeroReferences) {
  auto card = lone<Card>();
  card->portIs(1, 1, "");
  auto const recorder = record(card);
  Vex::Ptr<Card> rescued;
  recorder->reaction = [&] { rescued = recorder->notifier(); };
  card = nullptr;
  EXPECT_EQ(rescued->portCount(), 1U);

  // Without this the second release would be called off like the first.
  recorder->reaction = nullptr;
  rescued = nullptr;
  EXPECT_EQ(told(), (Lines{"onZeroReferences", "onZeroReferences", "onPort 1"}));
}

}  // namespace
}  // namespace EntityMib
