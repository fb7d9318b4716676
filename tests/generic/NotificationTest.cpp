/*
 * Checks what a listener on a generic wrapper hears when the wrapped entity changes, told at once
 * or through a notification queue. A change passes from the entity's setter to the wrapper, which
 * calls the listener with an attribute id and, for one member of a collection, its key. The
 * fixture's listener writes each call as a line into a journal, and taking the lines empties it,
 * so each expectation covers only what came since the last one. With a queue set, nothing is told
 * until the queue is dispatched. The last tests make allocations fail and count the calls instead.
 */
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include "tests/generic/Wrappers.h"
#include "tests/support/Heap.h"
#include "tests/support/Observer.h"

namespace EntityMib::Testing {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// The wrapper is declared last because its initializer needs the system, and its listener uses the
// journal and the reaction. It is also destroyed first, while those still exist.
class Notification : public testing::Test {
 protected:
  /// Notes what `made` tells, then runs `reaction`.
  Wrapper listenTo(Wrapper made) {
    made->listenerIs([this](Vex::AttributeId id, Vex::Ptr<GenericIf const> const& key) {
      // A line is the id in hexadecimal, then the key if there is one: "283 ParentIndex 7", or
      // "104" alone.
      journal.note(Vex::format("%x", id) + (key ? " " + shown(key) : ""));
      // The reaction is cleared before it runs, so it runs once even if it throws or causes
      // another notification. The line is already noted by then.
      if (reaction) std::exchange(reaction, nullptr)();
    });
    return made;
  }

  // Also returns lines that were told at once before the dispatch, as they are in the same
  // journal.
  Support::Journal::Lines dispatched() {
    queue->dispatch();
    return journal.take();
  }

  Support::Journal journal;
  std::function<void()> reaction;
  Vex::Ptr<Vex::NotificationQueue> queue = Vex::make<Vex::NotificationQueue>();
  Vex::Ptr<FixedSystem> system = newPhysical<FixedSystem>();
  Wrapper wrapper = listenTo(wrap(system));
};

class Deferral : public Notification {
 protected:
  // Only this first wrapper gets the queue. One that a test makes with listenTo tells at once
  // until it is given a queue too.
  Deferral() { wrapper->notificationQueueIs(queue); }
};

TEST_F(Notification, TellsEachChangeOnceWithItsKeyAsConstAsTheWrapper) {
  system->descriptionIs("a");
  // Sets the value it already has, which tells nothing: "104" is expected once.
  system->descriptionIs("a");
  system->portIs(1, 7, "Port");
  system->deviationIs("d", true);
  system->defaultChildTagsIs("n");
  EXPECT_THAT(journal.take(),
              ElementsAre("104", "283 ParentIndex 7", "205 Vex::String 'd'", "107 Vex::Name 'n'"));

  auto const cage = newPhysical<XcvrSlot>();
  // The assignment drops the system's wrapper, so the description set below is heard by nobody.
  wrapper = listenTo(wrap(cage, true));
  cage->portIs(0, newPhysical<Port>());
  cage->xcvrIs(1, 0, "Xcvr");
  system->descriptionIs("b");
  EXPECT_THAT(journal.take(), ElementsAre("204 const U32 0", "202"));
}

TEST_F(Notification, LeavesOutWhatOnlyTheClassOfTheEntityHas) {
  // Wraps the system as a Card. The fan tray slot, told as 303 through a wrapper of the system's
  // own type, is left out here.
  wrapper = listenTo(Card::_fwkType()->genericIf_(system.ptr(), false));
  system->fanTraySlotIs(1, 1, "Bay");
  system->hwEpochIs("e");
  EXPECT_THAT(journal.take(), ElementsAre("291"));
}

TEST_F(Notification, FollowsMutingRebindingAndRevival) {
  auto const other = newPhysical<FixedSystem>();
  wrapper->hasNotificationActiveIs(false);
  system->labelIs("muted");
  wrapper->notifierIs(other);
  other->labelIs("muted");
  wrapper->hasNotificationActiveIs(true);
  system->labelIs("left");
  other->aliasIs("heard");
  wrapper->vexDoZombieReactors(true);
  other->labelIs("zombie");
  wrapper->vexDoZombieReactors(false);
  other->assetIdIs("revived");
  // Only the alias and the asset id are heard. The labels were set while the wrapper was muted,
  // bound elsewhere or a zombie.
  EXPECT_THAT(journal.take(), ElementsAre("202", "203"));
  EXPECT_FALSE(wrapper->hasNotificationActive());
}

TEST_F(Notification, ThatThrowsDisturbsNeitherTheSetterNorOtherListeners) {
  Wrapper const second = listenTo(wrap(system));
  reaction = [] { throw std::runtime_error("listener"); };
  system->labelIs("a");
  // Both listeners share the journal, so two lines show that each was called. The exception does
  // not come out of labelIs, or the test would fail there.
  EXPECT_THAT(journal.take(), ElementsAre("106", "106"));
}

// Tries each of three ways to let go of the entity inside each of five calls. The entity must live
// until the callback returns and be gone once the wrapper is.
TEST_F(Notification, MayDropOrRebindTheWrapperUnderAnyCall) {
  system = nullptr;
  std::function<void()> const reactions[] = {
      [&] { wrapper = nullptr; },
      [&] { wrapper->notifierIs(nullptr); },
      [&] { wrapper->listenerIs(nullptr); },
  };
  std::function<void(GenericIf&)> const calls[] = {
      [](GenericIf& held) {
        held.attributeOp({0x106, Op::set}, {}, text("a"));
      },
      [](GenericIf& held) {
        held.attributeOp({0x283, Op::set}, {}, identity("1", "1"));
      },
      [](GenericIf& held) {
        held.attributeOp({0x283, Op::del}, relPos("2"));
      },
      [](GenericIf& held) {
        held.attributeOp({0x205, Op::del}, text("d"));
      },
      [](GenericIf& held) { held.handleNotification(GenericIf::forcedReplay); },
  };
  for (auto const& letGo : reactions) {
    for (auto const& call : calls) {
      auto card = newPhysical<Card>();
      card->portIs(2, 2, "Port");
      card->deviationIs("d", true);
      // Observes the card without keeping it, so its notifier tells whether the card still exists.
      auto const watch = Support::observeWeakly<Card::Notifiee>(card);
      // Gives up the test's own reference, which leaves the card to the wrapper.
      wrapper = listenTo(wrap(std::exchange(card, nullptr)));
      bool outlivedTheCallback = false;
      reaction = [&] {
        letGo();
        // Read after letting go but still inside the call, when only the running call can be
        // keeping the card.
        outlivedTheCallback = static_cast<bool>(watch->notifier());
      };
      call(*wrapper);
      EXPECT_TRUE(outlivedTheCallback);
      // Needed when the reaction only removed the listener, as the wrapper then still holds the
      // card.
      wrapper = nullptr;
      EXPECT_FALSE(watch->notifier());
    }
  }
}

TEST_F(Deferral, TheReactorTellsAChangeOfAWholeCollectionAtOnce) {
  FixedSystem::Notifiee* reactor = nullptr;
  for (auto* at = system->notifiees().first(); at; at = Vex::NotifieeList::next(*at)) {
    // The system may have other notifiees, so the wrapper's own is found by the raw reactor it
    // reports.
    if (at->vexRawReactor() == wrapper.ptr()) reactor = dynamic_cast<FixedSystem::Notifiee*>(at);
  }
  ASSERT_NE(reactor, nullptr);
  // Called without a key, this tells the collection at once although a queue is set, and leaves
  // nothing waiting.
  reactor->onPort();
  reactor->onDeviation();
  reactor->onDefaultChildTags();
  reactor->onFanTraySlot();
  EXPECT_THAT(journal.take(), ElementsAre("283", "205", "107", "303"));
  EXPECT_THAT(dispatched(), IsEmpty());
}

TEST_F(Deferral, TellsEachAttributeOnceInOrderOfFirstChange) {
  system->labelIs("a");
  system->sensorIs(1, 4, "Sensor");
  system->defaultChildTagsIs("n");
  system->labelIs("b");
  EXPECT_THAT(journal.take(), IsEmpty());
  // The second label change adds no line and does not move the first, which stays ahead of the
  // sensor.
  EXPECT_THAT(dispatched(), ElementsAre("106", "282 ParentIndex 4", "107 Vex::Name 'n'"));
  EXPECT_TRUE(queue->empty());
}

TEST_F(Deferral, TellsACollectionAsAWholeAfterAnyNumberOfChangesButOne) {
  // In a count of eight bits, 256 and 257 changes would look like 0 and 1, and the last would
  // wrongly be told with a key.
  for (int const changes : {2, 256, 257}) {
    for (int change = 0; change < changes; ++change) system->portNotify(1);
    EXPECT_THAT(dispatched(), ElementsAre("283")) << changes;
  }
  // No port was ever made here: the key is told from the notification alone.
  system->portNotify(1);
  EXPECT_THAT(dispatched(), ElementsAre("283 ParentIndex 1"));
}

TEST_F(Deferral, KeepsTheKeyOfAWaitingChangeWhenAnotherIsToldAtOnce) {
  system->portIs(1, 1, "Waits");
  // Taking the queue away does not drop what waits in it. Port 2 is told at once, and port 1
  // follows at the dispatch with its own key.
  wrapper->notificationQueueIs(nullptr);
  system->portIs(2, 2, "Told");
  EXPECT_THAT(dispatched(), ElementsAre("283 ParentIndex 2", "283 ParentIndex 1"));
}

TEST_F(Deferral, LeavesWhatAListenerChangesForTheNextDispatch) {
  system->portIs(1, 1, "Port");
  reaction = [&] { system->portDel(1); };
  EXPECT_THAT(dispatched(), ElementsAre("283 ParentIndex 1"));
  // The removal made by the listener waited for this second dispatch, and is told with the same
  // key as the addition.
  EXPECT_THAT(dispatched(), ElementsAre("283 ParentIndex 1"));
  EXPECT_THAT(dispatched(), IsEmpty());
}

TEST_F(Deferral, LosesNothingToAListenerThatThrowsOrDispatches) {
  system->labelIs("a");
  system->aliasIs("a");
  system->assetIdIs("a");
  reaction = [] { throw std::runtime_error("listener"); };
  // The exception comes out of the dispatch after "106" is noted, and leaves the alias and the
  // asset id waiting.
  EXPECT_THROW(queue->dispatch(), std::runtime_error);
  // The inner dispatch tells what is left, and the outer one then finds nothing to tell twice.
  reaction = [&] { queue->dispatch(); };
  EXPECT_THAT(dispatched(), ElementsAre("106", "202", "203"));
}

TEST_F(Deferral, TellsAWaitingMemberOfAnEntityThatTheWrapperLeavesAsItsCollection) {
  // The member of the first system names none of the other's, which the wrapper is bound to when
  // the change is told: the port collection is told as a whole.
  system->portIs(1, 1, "Port");
  // The label has no key to lose, so it is told the same way after the rebinding.
  system->labelIs("a");
  wrapper->notifierIs(newPhysical<FixedSystem>());
  EXPECT_THAT(dispatched(), ElementsAre("283", "106"));
}

TEST_F(Deferral, TellsAWaitingMemberOfAnEntityThatHasGoneAsItsCollection) {
  system->portIs(1, 1, "Port");
  system->labelIs("a");
  // With a weak wrapper, the next line releases the last strong reference and the system goes
  // while two changes wait.
  wrapper->isWeakReferenceIs(true);
  system = nullptr;
  ASSERT_EQ(entityIn(wrapper), nullptr);
  EXPECT_THAT(dispatched(), ElementsAre("283", "106"));
}

TEST_F(Deferral, ForgetsTheChangesOfAWrapperThatHasGone) {
  system->labelIs("a");
  system->aliasIs("a");
  reaction = [&] { wrapper = nullptr; };
  EXPECT_THAT(dispatched(), ElementsAre("106"));
  // The alias is never told, and only the test's own reference is left: neither the wrapper nor
  // the queue holds on to the system.
  EXPECT_EQ(system->references(), 1U);
}

TEST_F(Deferral, QueuesAnAttributeAgainWhenTheQueueIsReplaced) {
  system->labelIs("a");
  queue = Vex::make<Vex::NotificationQueue>();
  wrapper->notificationQueueIs(queue);
  // The label already waited in the old queue. It must still enter the new one, the only one
  // dispatched below.
  system->labelIs("b");
  EXPECT_THAT(dispatched(), ElementsAre("106"));
}

TEST_F(Deferral, ReplayTellsEveryValueAndTheCollectionsThatWaitOrAllIfForced) {
  auto const cage = newPhysical<XcvrSlot>();
  wrapper = listenTo(wrap(cage));
  wrapper->notificationQueueIs(queue);

  cage->portNotify(3);
  // Each plain value is told, but of the collections only the one that waits, with its key. The
  // collection 107 has no change waiting and is left out.
  wrapper->handleNotification(-1);
  EXPECT_THAT(dispatched(), ElementsAre("104", "106", "182", "183", "202", "203", "204 U32 3"));

  cage->portNotify(3);
  // The forced replay tells both collections, and 204 loses the key of its waiting change.
  wrapper->handleNotification(-2);
  EXPECT_THAT(dispatched(), ElementsAre("104", "106", "107", "182", "183", "202", "203", "204"));

  // None of these ids makes the wrapper tell anything at once, and the queue is not dispatched
  // here.
  for (Vex::AttributeId const id : {0, 0x102, 0x204, 0x999}) wrapper->handleNotification(id);
  EXPECT_THAT(journal.take(), IsEmpty());
}

TEST(Notifications, ALackOfMemoryToTellAChangeWithItsKeyTellsItWithoutOne) {
  enum class Step { toldAtOnce, deferred, dispatched };
  for (Step const step : {Step::toldAtOnce, Step::deferred, Step::dispatched}) {
    SCOPED_TRACE(step == Step::toldAtOnce ? "told at once"
                 : step == Step::deferred ? "deferred"
                                          : "dispatched");
    // Each round lets one more allocation succeed before they fail, until a round needs no more
    // than it is allowed. This puts the failure at each allocation in turn.
    for (std::int64_t successes = 0;; ++successes) {
      auto const system = newPhysical<FixedSystem>();
      Wrapper const wrapper = wrap(system);
      // The listener allocates nothing, so that it fails at none of the allocations.
      int told = 0;
      wrapper->listenerIs([&](Vex::AttributeId id, auto const&) { told += id == 0x282 ? 1 : 0; });
      auto const queue = Vex::make<Vex::NotificationQueue>();
      if (step != Step::toldAtOnce) wrapper->notificationQueueIs(queue);
      bool failed = false;
      try {
        Support::HeapWatch const heap;
        {
          std::optional<Support::FailingAllocation> failing;
          // For the dispatched step the sensor is made with memory to spare, and only the dispatch
          // below is limited.
          if (step != Step::dispatched) failing.emplace(successes);
          system->sensorIs(1, 4, "Sensor");
        }
        Support::FailingAllocation const failing(step == Step::dispatched ? successes : 1 << 30);
        queue->dispatch();
        // Finds a failure that was handled without an exception: more allocations were asked for
        // than could succeed.
        failed = heap.allocations() > successes;
      } catch (std::bad_alloc const&) {
        failed = true;
      }
      // Memory is back, so a change left waiting by the failure is told now.
      queue->dispatch();
      // If the sensor was made, its change is told exactly once. If making it failed, nothing is
      // told.
      EXPECT_EQ(told, system->sensor(4) ? 1 : 0) << "after " << successes << " allocations";
      if (!failed) break;
    }
  }
}

TEST(Notifications, AListenerLeftOutOfAPassForLackOfMemoryHearsTheChangeWithoutItsKey) {
  auto const card = newPhysical<Card>();
  // More wrappers than a pass holds without memory of its own; their listeners allocate nothing.
  std::vector<Wrapper> wrappers(17);
  std::vector<int> told(wrappers.size());
  for (std::size_t each = 0; each < wrappers.size(); ++each) {
    wrappers[each] = wrap(card);
    // The index is captured by value, since each listener must count in its own place after the
    // loop has moved on.
    wrappers[each]->listenerIs(
        [&, each](Vex::AttributeId id, auto const&) { told[each] += id == 0x106 ? 1 : 0; });
  }
  {
    Support::FailingAllocation const failing(0);
    card->labelIs(Vex::String8("new"));
  }
  EXPECT_EQ(card->label(), "new");
  // Each listener hears the change exactly once: none is missed, and none is told again by a
  // second pass.
  EXPECT_EQ(told, std::vector<int>(wrappers.size(), 1));
}

TEST(Notifications, ALackOfMemoryAsSomeAreLeftOutLeavesAListenersOwnFailureInAPassOfItsOwn) {
  // The last of the wrappers of one card is left out of a pass short of memory, and changes
  // another card as it hears; a listener of that card fails on its own the first time.
  auto const card = newPhysical<Card>();
  auto const other = newPhysical<Card>();
  Wrapper const otherWrapper = wrap(other);
  int otherTold = 0;
  otherWrapper->listenerIs([&](Vex::AttributeId id, auto const&) {
    // Throws only the first time. Were this listener taken for one left out for lack of memory, it
    // would be told again and the count would reach 2.
    if (id == 0x106 && ++otherTold == 1) throw std::runtime_error("listener");
  });
  std::vector<Wrapper> wrappers(17);
  for (Wrapper& each : wrappers) each = wrap(card);
  wrappers.back()->listenerIs([&](Vex::AttributeId id, auto const&) {
    if (id == 0x106) other->labelIs(Vex::String8("x"));
  });
  {
    Support::FailingAllocation const failing(0);
    card->labelIs(Vex::String8("new"));
  }
  EXPECT_EQ(other->label(), "x");
  EXPECT_EQ(otherTold, 1);
}

}  // namespace
}  // namespace EntityMib::Testing
