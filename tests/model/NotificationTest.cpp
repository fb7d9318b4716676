/*
 * Checks how a change is told to the notifiees of an entity: in order of registration, in one pass
 * for each change. Reactions throw, unregister, rebind or release notifiees, or drop the entity
 * while a pass is under way, and the journal shows who was still told. Later tests take away the
 * memory that a long pass needs and check that notifiees without a place in it hear of a failure
 * instead.
 */
#include <functional>
#include <vector>

#include "tests/model/Fixture.h"

namespace EntityMib {
namespace {

class Pass : public Observed {
 protected:
  Vex::Ptr<Port> port = lone<Port>();
  // The order of these members is the order of registration, and so that of the expected lines.
  Vex::Ptr<Recorder<Port>> first = record(port, "first");
  Vex::Ptr<Recorder<Port>> second = record(port, "second");
  Vex::Ptr<Recorder<Port>> third = record(port, "third");
};

TEST_F(Pass, GoesOnAfterACallbackThrows) {
  // Throws an int, so the pass has to cope with more than standard exceptions. The reaction runs
  // in every callback, hence again in `onZeroReferences`, under identifier 0x5.
  second->reaction = [] { throw 42; };
  port->roleIs("a");
  // Sends the callback for lost references while the test still holds the port.
  port->zeroReferencesIs(false);
  EXPECT_EQ(told(), (Lines{"first.onRole", "second.onRole", "second.exception 0x202",
                           "third.onRole", "first.onZeroReferences", "second.onZeroReferences",
                           "second.exception 0x5", "third.onZeroReferences"}));
}

TEST_F(Pass, EndsWithTheChangeMadeWhenTheExceptionHandlerThrows) {
  second->reaction = throwFromCallback;
  second->rethrows = true;
  EXPECT_THROW(port->roleIs("a"), std::runtime_error);
  EXPECT_EQ(told(), (Lines{"first.onRole", "second.onRole", "second.exception 0x202"}));
  EXPECT_EQ(port->role(), "a");
  EXPECT_EQ(port->version(), 1U);
  // One reference each: the pass has let go of the entity and the notifiees as the exception left
  // it.
  EXPECT_EQ(second->references() + third->references() + port->references(), 3U);
}

TEST_F(Pass, TellsThoseRegisteredWhenItBegan) {
  Vex::Ptr<Recorder<Port>> late;
  first->reaction = [&] {
    // Being unregistered midway does not take `second` out of the running pass, and `late` has to
    // wait for the next one.
    second->isRegisteredNotifieeIs(false);
    if (!late) late = record(port, "late");
  };
  port->roleIs("a");
  EXPECT_EQ(told(), (Lines{"first.onRole", "second.onRole", "third.onRole"}));
  port->roleIs("b");
  EXPECT_EQ(told(), (Lines{"first.onRole", "third.onRole", "late.onRole"}));
}

TEST_F(Pass, SkipsANotifieeBoundElsewhereSinceItBegan) {
  // Told, it would read the attribute of the entity that it is bound to now, or of none.
  Vex::Ptr<Port> const other = lone<Port>();
  first->reaction = [&] {
    // Binding elsewhere, unlike unregistering, does end its part in the running pass.
    second->notifierIs(other);
    third->notifierIs(nullptr);
  };
  port->roleIs("a");
  EXPECT_EQ(told(), (Lines{"first.onRole"}));
  other->roleIs("b");
  EXPECT_EQ(told(), (Lines{"second.onRole"}));
}

TEST_F(Pass, SkipsANotifieeThatItsOwnerHasLetGo) {
  first->reaction = [&] {
    // Releases the recorder whose reaction is running, so the pass has to hold it until the
    // callback returns. `second`, released before its turn, is not told.
    first = nullptr;
    second = nullptr;
  };
  port->roleIs("a");
  port->roleIs("b");
  EXPECT_EQ(told(), (Lines{"first.onRole", "third.onRole", "third.onRole"}));
}

TEST_F(Pass, ANestedChangeIsToldInFullFirst) {
  // The reaction runs again in `second.onLabel`, but sets the label that is already there. That
  // tells nobody, which ends the recursion.
  second->reaction = [&] { port->labelIs("nested"); };
  port->roleIs("a");
  EXPECT_EQ(told(), (Lines{"first.onRole", "second.onRole", "first.onLabel", "second.onLabel",
                           "third.onLabel", "third.onRole"}));
}

TEST_F(Pass, HoldsTheEntityUntilAllAreTold) {
  // The pass holds the port from here on, so `third` is still told before the teardown begins.
  first->reaction = [&] { port = nullptr; };
  port->roleIs("a");
  EXPECT_EQ(told(),
            (Lines{"first.onRole", "second.onRole", "third.onRole", "first.onZeroReferences",
                   "second.onZeroReferences", "third.onZeroReferences"}));
}

using Notifiees = Observed;

TEST_F(Notifiees, OneToldAloneIsHeldWithTheEntityUntilItsExceptionIsHandled) {
  auto port = lone<Port>();
  auto alone = record(port, "alone");
  alone->reaction = [&] {
    // Gives up the recorder and the port and then throws; both have to last until the handler has
    // been called on the recorder.
    alone = nullptr;
    port = nullptr;
    throw 42;
  };
  // A plain reference holds nothing, so `roleIs` itself must keep the entity alive.
  Port& target = *port;
  target.roleIs("a");
  EXPECT_EQ(told(), (Lines{"alone.onRole", "alone.exception 0x202"}));
}

TEST_F(Notifiees, HearTheLevelsOfTheirOwnClassOnly) {
  auto const card = lone<Card>();
  auto const base = Support::observe<Recorder<PhysicalEntity>>(card, journal, "base");
  // `Xcvr` shares its levels with `Card` down to `Fru`, so it hears the label and the alias.
  // Identifier 0x282 is `sensor` in one and `lane` in the other, so it must not hear that.
  auto const sibling = Support::observe<Recorder<Xcvr>>(card, journal, "sibling");
  auto const derived = Support::observe<Recorder<FixedSystem>>(card, journal, "derived");
  card->labelIs("a");
  card->aliasIs("a");
  card->sensorNotify(1);
  EXPECT_EQ(told(), (Lines{"base.onLabel", "sibling.onLabel", "derived.onLabel", "sibling.onAlias",
                           "derived.onAlias", "derived.onSensor 1"}));
  EXPECT_EQ(base->notifier(), card);
  // The typed notifier is null where the card is not of the recorder's own class, although
  // callbacks of the shared levels arrive.
  EXPECT_FALSE(sibling->notifier());
  EXPECT_FALSE(derived->notifier());
}

TEST_F(Notifiees, TakeAnEntityOfAnotherRootClassAsNone) {
  auto const port = lone<Port>();
  auto const status = lone<Status>();
  auto const recorder = record(port);
  // `Status` shares no model class with `Port`, so this leaves the recorder bound to nothing, and
  // it no longer hears the port either.
  recorder->notifierIs(status);
  port->roleIs("a");
  status->zeroReferencesIs(true);
  EXPECT_EQ(told(), Lines());
  EXPECT_EQ(recorder->vexNotifierEntity(), nullptr);
}

struct Counter : Port::Notifiee {
  explicit Counter(int& shared) : next(shared) {}
  // Takes the next number from the counter that the notifiees share, so `place` shows the order in
  // which they were told.
  void onRole() override { place = ++next; }
  void onNotificationException(Vex::AttributeId /*id*/) override { ++failures; }

  int& next;
  int place = 0;
  int failures = 0;
};

TEST_F(Notifiees, AFewCostNoAllocationAndManyAreAllToldInOrder) {
  auto const port = lone<Port>();
  Vex::String8 const role = "role";
  std::vector<Vex::Ptr<Counter>> counters;
  int next = 0;
  for (int count = 1; count <= 40; ++count) {
    counters.push_back(Support::observe<Counter>(port, next));
    next = 0;
    Support::HeapWatch const heap;
    // Alternates between two values so that each turn is a change. `role` is made beforehand,
    // which keeps its text out of the watched allocations.
    port->roleIs(count % 2 == 1 ? role : "");
    // Up to 8 notifiees must be told without allocating; beyond that a pass may allocate but has
    // to free it all.
    EXPECT_TRUE(count > 8 || heap.allocations() == 0);
    EXPECT_EQ(heap.liveBlocks(), 0);
    int place = 0;
    for (auto const& counter : counters) ASSERT_EQ(counter->place, ++place);
  }

  // Without the memory for a pass of its own, the change is stored and told to those that fit in
  // the pass, in order, and each of the rest hears that its notification failed.
  next = 0;
  for (auto const& counter : counters) counter->place = 0;
  {
    Support::FailingAllocation const failing;
    // The last turn, with count 40, left the role empty, so this is a change again.
    EXPECT_NO_THROW(port->roleIs(role));
  }
  EXPECT_EQ(port->role(), "role");
  int place = 0;
  for (auto const& counter : counters) {
    // `place` goes up only for a notifiee that is told, so it stops at 16 and the remaining 24 are
    // expected to have failed.
    bool const told = place < 16;
    EXPECT_EQ(counter->place, told ? ++place : 0) << "a notifiee of the rest is told";
    EXPECT_EQ(counter->failures, told ? 0 : 1);
    EXPECT_EQ(counter->references(), 1U);
  }
}

TEST_F(Notifiees, WithoutMemoryForThePassOneThatTheRestBindElsewhereIsNotTold) {
  // Each of the rest hears that its notification failed before any of those that fit is told; the
  // first of the rest binds the first of those, or one after it, to another port.
  struct Rebinder : Port::Notifiee {
    void onRole() override { toldOf.push_back(notifier()); }
    void onNotificationException(Vex::AttributeId /*id*/) override {
      if (failure) failure();
    }
    std::vector<Vex::Ptr<Port>> toldOf;
    std::function<void()> failure;
  };
  // Tries the first notifiee of the pass and one further in.
  for (std::size_t const moved : {0, 5}) {
    SCOPED_TRACE(moved);
    auto const port = lone<Port>();
    auto const other = lone<Port>();
    std::vector<Vex::Ptr<Rebinder>> notifiees;
    for (int count = 0; count < 20; ++count) notifiees.push_back(Support::observe<Rebinder>(port));
    // Places 0 to 15 fit in the pass, so 16 is the first to hear of the failure, before 0 or 5 has
    // had its turn.
    notifiees[16]->failure = [&] { notifiees[moved]->notifierIs(other); };
    {
      Support::FailingAllocation const failing;
      port->roleIs("role");
    }
    EXPECT_TRUE(notifiees[moved]->toldOf.empty());
    // The last one that fits is still told, and by the port that changed.
    EXPECT_EQ(notifiees[15]->toldOf, std::vector<Vex::Ptr<Port>>{port});
  }
}

TEST_F(Notifiees, WithoutMemoryForThePassTheRestLeftOutAllHearOfItThoughOneIsBoundElsewhere) {
  // The first of those left out binds the next one elsewhere, or to none, as it hears of the
  // failure; the ones after it still hear of it, and the one bound away does not.
  struct Hearer : Port::Notifiee {
    void onNotificationException(Vex::AttributeId /*id*/) override {
      ++failures;
      if (failure) failure();
    }
    int failures = 0;
    std::function<void()> failure;
  };
  auto const other = lone<Port>();
  for (Vex::Ptr<Port> const& to : {other, Vex::Ptr<Port>()}) {
    SCOPED_TRACE(to ? "another port" : "none");
    auto const port = lone<Port>();
    // Already bound to `other`, this one would hear of a failure if the walk followed notifiee 17
    // into the list of its new entity.
    auto const othersOwn = Support::observe<Hearer>(other);
    std::vector<Vex::Ptr<Hearer>> notifiees;
    for (int count = 0; count < 20; ++count) notifiees.push_back(Support::observe<Hearer>(port));
    notifiees[16]->failure = [&] { notifiees[17]->notifierIs(to); };
    {
      Support::FailingAllocation const failing;
      port->roleIs("role");
    }
    EXPECT_EQ(othersOwn->failures, 0);
    EXPECT_EQ(notifiees[17]->failures, 0);
    // Those after the one bound away are each reached exactly once.
    EXPECT_EQ(notifiees[18]->failures, 1);
    EXPECT_EQ(notifiees[19]->failures, 1);
  }
}

}  // namespace
}  // namespace EntityMib
