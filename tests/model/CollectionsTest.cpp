/*
 * Checks the collections in which an entity keeps its children, mostly with the ports of a card. A
 * recorder writes each callback into the journal of the fixture, and `told` takes the lines out,
 * so each check sees what happened since the one before. Beside the callbacks, the tests follow
 * the version, the parent link and the read counts, which together show whether an operation
 * changed something, merely found it, or was refused. Reactions set on the recorder run inside the
 * callbacks and disturb the operation midway.
 */
#include "tests/model/Fixture.h"

namespace EntityMib {
namespace {

class Collections : public Observed {
 protected:
  // Runs one create, find and remove cycle through member pointers. The parameter types also
  // choose the overload: `portDel`, for one, takes an iterator as well as a key.
  template <class T, class Child>
  void expectCollection(Vex::Ptr<Child> (T::*get)(ParentIndex const&) const,
                        Vex::ValidPtr<Child> (T::*create)(PhysicalIndex, ParentIndex, Vex::String8),
                        Vex::Ptr<Child> (T::*remove)(ParentIndex), std::string const& callback,
                        Vex::AttributeId id) {
    SCOPED_TRACE(typeid(T).name() + callback);
    auto const owner = lone<T>();
    auto const recorder = record(owner);
    std::string const thrown(Vex::format("exception 0x%x", id).view());
    // Both callbacks throw, so the checks below also show that creation and removal are completed
    // in spite of it, and that the handler is given the identifier of this collection.
    recorder->reaction = throwFromCallback;

    Vex::Ptr<Child> const child = (*owner.*create)(10, 3, "Tag");
    EXPECT_EQ((*owner.*get)(3), child);
    EXPECT_EQ(child->parent(), owner);
    EXPECT_EQ((*owner.*remove)(3), child);
    EXPECT_EQ((*owner.*get)(3), nullptr);
    EXPECT_EQ(child->parent(), nullptr);
    // The identifier of the attribute stays with the child after the parent link is cleared.
    EXPECT_EQ(child->parentAttrId(), id);
    EXPECT_EQ(owner->version(), 2U);
    EXPECT_EQ(told(), (Lines{callback + " 3", thrown, callback + " 3", thrown}));
  }

  void addPorts(std::initializer_list<U32> keys) {
    // `newPort` neither raises the version nor tells anyone, so a test starts from version 0 and
    // an empty journal. The key serves as physical index and position alike.
    for (U32 const key : keys) card->newPort(key, key, "Port");
  }

  // The card must be declared before the recorder that is bound to it, as members are initialized
  // in this order.
  Vex::Ptr<Card> card = lone<Card>();
  Vex::Ptr<Recorder<Card>> observer = record(card);
};

TEST_F(Collections, EachCreatesAndRemovesUnderItsOwnIdentifier) {
  // clang-format off
  expectCollection(&Card::sensor, &Card::sensorIs, &Card::sensorDel, "onSensor", 0x282);
  expectCollection(&Card::port, &Card::portIs, &Card::portDel, "onPort", 0x283);
  expectCollection(&Card::xcvrSlot, &Card::xcvrSlotIs, &Card::xcvrSlotDel, "onXcvrSlot", 0x284);
  expectCollection(&Card::chip, &Card::chipIs, &Card::chipDel, "onChip", 0x285);
  expectCollection(&Card::storageDevices, &Card::storageDevicesIs, &Card::storageDevicesDel, "onStorageDevices", 0x286);
  expectCollection(&FanContainer::fan, &FanContainer::fanIs, &FanContainer::fanDel, "onFan", 0x282);
  // One callback name goes with different identifiers: `onSensor` is 0x282 for `Card`, 0x202 here,
  // 0x283 for `Xcvr` and 0x302 for `PowerSupply`.
  expectCollection(&Fan::sensor, &Fan::sensorIs, &Fan::sensorDel, "onSensor", 0x202);
  expectCollection(&Lane::sensor, &Lane::sensorIs, &Lane::sensorDel, "onSensor", 0x282);
  expectCollection(&Xcvr::lane, &Xcvr::laneIs, &Xcvr::laneDel, "onLane", 0x282);
  expectCollection(&Xcvr::sensor, &Xcvr::sensorIs, &Xcvr::sensorDel, "onSensor", 0x283);
  expectCollection(&PowerSupply::sensor, &PowerSupply::sensorIs, &PowerSupply::sensorDel, "onSensor", 0x302);
  expectCollection(&Chassis::powerSupplySlot, &Chassis::powerSupplySlotIs, &Chassis::powerSupplySlotDel, "onPowerSupplySlot", 0x282);
  expectCollection(&Chassis::cardSlot, &Chassis::cardSlotIs, &Chassis::cardSlotDel, "onCardSlot", 0x283);
  expectCollection(&Chassis::fanTraySlot, &Chassis::fanTraySlotIs, &Chassis::fanTraySlotDel, "onFanTraySlot", 0x284);
  expectCollection(&FixedSystem::powerSupplySlot, &FixedSystem::powerSupplySlotIs, &FixedSystem::powerSupplySlotDel, "onPowerSupplySlot", 0x302);
  expectCollection(&FixedSystem::fanTraySlot, &FixedSystem::fanTraySlotIs, &FixedSystem::fanTraySlotDel, "onFanTraySlot", 0x303);
  // clang-format on
}

TEST_F(Collections, ACallbackFindsTheChangeComplete) {
  Vex::Ptr<Port> port;
  observer->reaction = [&] {
    // The port is kept from the first callback, because at the second it can no longer be found in
    // the card.
    if (!port) port = card->port(1);
    journal.note(card->portCount(), port->parent() == card ? "child" : "orphan", card->version());
  };
  card->portIs(10, 1, "Port");
  card->portDel(1);
  EXPECT_EQ(told(), (Lines{"onPort 1", "1 child 1", "onPort 1", "0 orphan 2"}));
}

TEST_F(Collections, ReturningAnExistingChildRaisesTheVersionAndTellsNobody) {
  auto const port = card->newPort(10, 1, "Port");
  EXPECT_EQ(card->version(), 0U);
  // The same values under the same key give back the port that is there; the version still goes
  // from 0 to 1.
  EXPECT_EQ(card->portIs(10, 1, "Port"), port);
  EXPECT_EQ(card->version(), 1U);

  auto const tags = card->newDefaultChildTags("name");
  EXPECT_EQ(card->defaultChildTagsIs("name"), tags);
  EXPECT_EQ(card->version(), 2U);
  EXPECT_EQ(told(), Lines());
}

TEST_F(Collections, OtherValuesUnderAKeyInUseAreRefused) {
  auto const port = card->newPort(10, 1, "Port");
  // Index and tag both differ here, and the message names the index, which shows that it is
  // compared first.
  EXPECT_EQ(raised<Vex::NameInUseException>([&] { card->portIs(11, 1, "Other"); }),
            "Reinstantiating the entity with name '' where constructor parameter attribute "
            "_physicalIndex has a different value of 11 than the current value of 10 not allowed");
  EXPECT_EQ(raised<Vex::NameInUseException>([&] { card->portIs(10, 1, "Other"); }),
            "Reinstantiating the entity with name '' where constructor parameter attribute "
            "_tag has a different value of 'Other' than the current value of 'Port' not allowed");
  EXPECT_EQ(card->port(1), port);
  EXPECT_EQ(card->version(), 0U);
  EXPECT_EQ(told(), Lines());
}

TEST_F(Collections, CountTheReadsThatTheyMake) {
  auto const port = card->portIs(10, 1, "Port");
  EXPECT_EQ(port->readCount(), 1U) << "relPos, as the key";
  card->portIs(10, 1, "Port");
  // The second call finds the port by its key and compares the two other constructor values: 1 + 3
  // = 4.
  EXPECT_EQ(port->readCount(), 4U) << "relPos, physicalIndex and tag";
  EXPECT_EQ(card->readCount(), 0U);
  card->port(1);
  card->port(2);
  // The lookup that finds the port reads its key once; the one that misses adds nothing to it, yet
  // counts as a read of the card.
  EXPECT_EQ(port->readCount(), 5U);
  EXPECT_EQ(card->readCount(), 2U);
}

TEST_F(Collections, AFailedAllocationChangesNothing) {
  // Made ahead of the loop, so that an allocation for the text cannot be the one that fails.
  Vex::String8 const tag = "Port";
  for (int successes = 0; successes < 2; ++successes) {  // The port, the buckets.
    Support::HeapWatch const heap;
    // With 0 the port itself cannot be made. With 1 it is made, the buckets fail, and the port has
    // to be released again.
    Support::FailingAllocation const failing(successes);
    EXPECT_THROW(card->portIs(10, 1, tag), std::bad_alloc);
    EXPECT_EQ(heap.liveBlocks(), 0);
  }
  EXPECT_EQ(card->portCount(), 0U);
  EXPECT_EQ(card->version(), 0U);
  EXPECT_EQ(told(), Lines());
}

TEST_F(Collections, RemovingWhatIsNoMemberChangesNothing) {
  addPorts({1, 5});
  auto stale = card->portIterator();
  EXPECT_EQ(card->portDel(stale)->relPos(), 1);
  // Puts a new port under key 1, so `stale` has a key in use but belongs to the port removed
  // before. `foreign` likewise has key 5, which both cards use. Removal must go by the entry and
  // not by its key.
  addPorts({1});
  auto const otherCard = lone<Card>();
  otherCard->portIs(5, 5, "Port");
  auto foreign = otherCard->portIterator();
  Card::PortMap::Iterator none;
  // Drops the line of the removal above, which is also the one change counted in the version
  // below.
  told();

  EXPECT_FALSE(card->portDel(2));
  EXPECT_FALSE(card->portDel(stale));
  EXPECT_FALSE(card->portDel(foreign));
  EXPECT_FALSE(card->portDel(none));
  EXPECT_FALSE(lone<Card>()->portDel(foreign));
  EXPECT_EQ(card->version(), 1U);
  EXPECT_EQ(told(), Lines());
  EXPECT_TRUE(card->port(1) && card->port(5) && card->portCount() == 2);
  EXPECT_EQ(otherCard->port(5)->parent(), otherCard);
}

TEST_F(Collections, RemovalOfAllTellsEachKeyOnceWhateverACallbackRemoves) {
  addPorts({0, 1, 2, 3, 4, 5});
  // Port 4 goes during the callback for port 0, so its line comes second and the walk does not
  // meet it again. The later calls find no port 4 and do nothing.
  observer->reaction = [&] { card->portDel(4); };
  card->portDelAll();
  card->portDelAll();
  EXPECT_EQ(told(),
            (Lines{"onPort 0", "onPort 4", "onPort 2", "onPort 1", "onPort 5", "onPort 3"}));
  // Six removals make six versions; the second `portDelAll` finds nothing to remove.
  EXPECT_EQ(card->version(), 6U);
}

TEST_F(Collections, AnEscapingExceptionEndsTheRemovalOfAll) {
  addPorts({0, 1, 2});
  observer->reaction = throwFromCallback;
  // Makes the recorder's exception handler throw on, so that the exception leaves `portDelAll`.
  // Port 0 is already out by then, and the other two stay.
  observer->rethrows = true;
  EXPECT_THROW(card->portDelAll(), std::runtime_error);
  EXPECT_FALSE(card->port(0));
  EXPECT_EQ(card->portCount(), 2U);
}

TEST_F(Collections, RemovalOfAllHoldsTheOwner) {
  addPorts({0, 1});
  // Drops the test's last reference during the first callback. The card has to survive until port
  // 1 is told as well, and only then is torn down.
  observer->reaction = [&] { card = nullptr; };
  card->portDelAll();
  EXPECT_EQ(told(), (Lines{"onPort 0", "onPort 1", "onZeroReferences"}));
}

TEST_F(Collections, ARangeHoldsTheOwner) {
  addPorts({1, 2, 3});
  for (Vex::Ptr<Port> const& port : card->portRange()) {
    // From the first step the range alone keeps the card. It ends with the loop, so the teardown
    // and its `onPort` lines follow the three labels.
    card = nullptr;
    journal.note(port->label());
  }
  EXPECT_EQ(told(), (Lines{"2", "1", "3", "onZeroReferences", "onPort 2", "onPort 1", "onPort 3"}));
}

TEST_F(Collections, DefaultChildTagsAreKeyedByName) {
  auto const tags = card->defaultChildTagsIs("sensor");
  EXPECT_EQ(tags->name(), "sensor");
  EXPECT_EQ(tags->parent(), card);
  // Counted from 0x102 for `physicalIndex`, `defaultChildTags` is the sixth attribute of a
  // physical entity: 0x107.
  EXPECT_EQ(tags->parentAttrId(), 0x107);
  EXPECT_EQ(card->defaultChildTags("sensor"), tags);
  EXPECT_EQ(card->defaultChildTagsDel("sensor"), tags);
  EXPECT_FALSE(tags->parent());
  EXPECT_EQ(tags->readCount(), 0U);
  EXPECT_EQ(told(), (Lines{"onDefaultChildTags sensor", "onDefaultChildTags sensor"}));

  // The name is a copy, which outlives its entity.
  std::string const longName(40, 'n');
  card->defaultChildTagsIs(Vex::Name(longName));
  // The entity is held by the temporary that the removal returns and is gone when the statement
  // ends, while the reference keeps the returned name alive.
  auto const& name = card->defaultChildTagsDel(Vex::Name(longName))->name();
  EXPECT_EQ(name.view(), longName);
}

}  // namespace
}  // namespace EntityMib
