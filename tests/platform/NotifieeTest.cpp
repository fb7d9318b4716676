/*
 * Checks in which order a notifier tells its listeners, and how registration, muting, weak
 * references and reactors change that list. A fixture offers two notifiers and a journal.
 * Listeners and owners note their letter when told, and pass() sends one notification and joins
 * the letters, so an expected value such as "21abc" is the order of the list. Reference counts are
 * checked too, since a strong listener keeps its notifier alive.
 */
#include <Vex/entity/Dir.h>
#include <Vex/entity/Reactor.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/Observer.h"

namespace {

using Support::Journal;
using Vex::Ptr;

struct Listener : Vex::Entity::NotifieeConst {
  Listener(Journal& shared, char const* own) : journal(shared), text(own) {}
  void onVersion() override {
    journal.note(text);
    // Runs in the middle of a pass, so a test can drop a later listener before its turn comes.
    if (reaction) reaction();
  }

  Journal& journal;
  char const* text;
  std::function<void()> reaction;
};

/// Listens through a reactor, as stream adapters and generic wrappers do.
class Owner : public Vex::ReactorOwner {
 public:
  struct Relay : Vex::Reactor<Vex::Entity::NotifieeConst> {
    void onVersion() override { relay(1); }
  };

  Owner(Ptr<Vex::Entity> const& entity, Journal& journal, char const* text, bool streams)
      : Owner(Vex::newReactor<Relay>(), entity, journal, text, streams) {}
  /// With a reactor that `Vex::makeWithReactor` has made.
  Owner(ReactorRef reactor, Ptr<Vex::Entity> const& entity, Journal& journal, char const* text,
        bool streams)
      : journal_(journal), text_(text), streams_(streams) {
    observe(entity.ptr(), std::move(reactor));
  }
  bool isStreamAdapter() const override { return streams_; }
  void doNotification(Vex::AttributeId /*id*/, void* /*key*/) override { journal_.note(text_); }

 private:
  Journal& journal_;
  char const* text_;
  bool streams_;
};

class Notifiee : public testing::Test {
 protected:
  Ptr<Listener> listen(char const* text) {
    return Support::observe<Listener>(entity, journal, text);
  }

  /// The texts of those that a pass tells, in order.
  std::string pass(Ptr<Vex::Entity> const& notifier) {
    notifier->notify(
        1, 0, [](auto& told) { static_cast<Vex::Entity::NotifieeConst&>(told).onVersion(); });
    std::string order;
    // Taking the notes also empties the journal, so a pass shows nothing of an earlier one.
    for (std::string const& text : journal.take()) order += text;
    return order;
  }

  Journal journal;
  Ptr<Vex::Entity> entity = Vex::make<Vex::Dir>("entity");
  Ptr<Vex::Entity> other = Vex::make<Vex::Dir>("other");
};

TEST_F(Notifiee, StreamAdaptersComeFirstNewestFirstThenTheRestAsRegistered) {
  auto const a = listen("a");
  auto const one = Vex::make<Owner>(entity, journal, "1", true);
  auto const b = Vex::make<Owner>(entity, journal, "b", false);
  auto const two = Vex::make<Owner>(entity, journal, "2", true);
  auto const c = listen("c");
  EXPECT_EQ(pass(entity), "21abc");

  // Registering again, or naming the same notifier again, must not move the listener.
  a->isRegisteredNotifieeIs(true);
  a->notifierIs(entity);
  EXPECT_EQ(pass(entity), "21abc");

  // Muting takes a listener out of the list, and unmuting puts it in as if it were new: a plain
  // one goes to the end, a stream adapter to the front, hence 12bca instead of 21abc.
  a->hasNotificationActiveIs(false);
  one->hasNotificationActiveIs(false);
  EXPECT_EQ(pass(entity), "2bc");
  a->hasNotificationActiveIs(true);
  one->hasNotificationActiveIs(true);
  EXPECT_EQ(pass(entity), "12bca");
}

TEST_F(Notifiee, LeavesTheListFromAnyPlaceEvenWhenMarkedForDeletion) {
  for (std::size_t leaving = 0; leaving < 3; ++leaving) {
    Ptr<Listener> listeners[] = {listen("a"), listen("b"), listen("c")};
    listeners[leaving]->vexMarkedForDeletionIs(true);
    // Drops the last reference, so the listener leaves the list as it ends. With leaving at 1 the
    // pass reads acd.
    listeners[leaving] = nullptr;
    auto const last = listen("d");
    EXPECT_EQ(pass(entity), std::string("abcd").erase(leaving, 1));
  }
  EXPECT_EQ(entity->notifiees().first(), nullptr);
  EXPECT_EQ(entity->references(), 1U);
}

TEST_F(Notifiee, UnmutingRegistersOnlyOneThatWasRegistered) {
  auto const listener = listen("a");
  listener->isRegisteredNotifieeIs(false);
  listener->hasNotificationActiveIs(false);
  listener->hasNotificationActiveIs(true);
  EXPECT_EQ(pass(entity), "");
  EXPECT_EQ(listener->vex_bitSet().value(), 0x4000000U);

  listener->isRegisteredNotifieeIs(true);
  listener->hasNotificationActiveIs(false);
  // A second mute must not wipe out the memory of having been registered, or the unmute below
  // would leave the listener out.
  listener->hasNotificationActiveIs(false);
  listener->hasNotificationActiveIs(true);
  EXPECT_EQ(pass(entity), "a");
  EXPECT_EQ(listener->vex_bitSet().value(), 0x4080000U);
}

TEST_F(Notifiee, ASubclassSeesEachRegistrationAndMayNameItself) {
  struct Noting : Listener {
    using Listener::Listener;
    void isRegisteredNotifieeIs(bool registered) const noexcept override {
      journal.note(registered ? "+" : "-");
      Listener::isRegisteredNotifieeIs(registered);
    }
    Vex::String8 name() const override { return "noting " + Listener::name(); }
  };
  auto const noting = Support::observe<Noting>(entity, journal, "a");
  journal.take();
  Vex::PtrInterface::NotifieeConst const& base = *noting;
  base.isRegisteredNotifieeIs(false);
  noting->hasNotificationActiveIs(false);
  noting->hasNotificationActiveIs(true);
  // The direct call gives the first minus. Muting and unmuting add one more and no plus, since the
  // listener was no longer registered.
  EXPECT_EQ(journal.take(), (std::vector<std::string>{"-", "-"}));
  EXPECT_EQ(base.name(), "noting entity");
  EXPECT_EQ(base.vexReactor(), noting);
}

TEST_F(Notifiee, WhereItStandsFollowsTheReactorThatItNames) {
  struct Standing : Listener {
    using Listener::Listener;
    using Any = Vex::PtrInterface::NotifieeConst;
    Ptr<Any> vexReactor() const override { return stream; }
    Ptr<Any> stream;
  };
  auto const a = listen("a");
  auto const b = Support::observe<Standing>(other, journal, "b");
  b->stream = Vex::make<Owner>(other, journal, "", true);
  // The move to another notifier picks the place afresh: b joins after a, yet is told first
  // because the reactor it names is a stream adapter.
  b->notifierIs(entity);
  EXPECT_EQ(pass(entity), "ba");
}

TEST_F(Notifiee, TakesItsRegistrationFromNotifierToNotifierAndCountsThemUnlessWeak) {
  for (bool const weak : {false, true}) {
    auto const listener = Vex::make<Listener>(journal, "a");
    // A registration made before there is a notifier is kept, and takes effect once notifierIs
    // names one.
    listener->isRegisteredNotifieeIs(true);
    listener->isWeakReferenceIs(weak);
    EXPECT_EQ(listener->name(), "");
    listener->notifierIs(entity);
    EXPECT_EQ(pass(entity), "a");

    listener->notifierIs(other);
    EXPECT_EQ(pass(entity), "");
    EXPECT_EQ(pass(other), "a");
    EXPECT_EQ(listener->name(), "other");
    EXPECT_EQ(entity->references(), 1U);
    EXPECT_EQ(other->references(), weak ? 1U : 2U);
    // Changing the flag while a notifier is set adjusts the count at once: a strong listener
    // turned weak takes it from 2 to 1, a weak one turned strong from 1 to 2.
    listener->isWeakReferenceIs(!weak);
    EXPECT_EQ(other->references(), weak ? 2U : 1U);
  }
  EXPECT_EQ(other->references(), 1U);
}

TEST_F(Notifiee, AWeakOneLosesItsNotifierAlsoWhenMutedOrUnregistered) {
  Ptr<Listener> const listeners[] = {listen("a"), listen("b"), listen("c")};
  listeners[1]->hasNotificationActiveIs(false);
  listeners[2]->isRegisteredNotifieeIs(false);
  // All three must be weak before the entity is dropped, or a strong one would keep it alive.
  for (auto const& listener : listeners) listener->isWeakReferenceIs(true);
  entity = nullptr;

  for (auto const& listener : listeners) {
    EXPECT_EQ(listener->vexNotifierEntity(), nullptr);
    EXPECT_EQ(listener->references(), 1U);
    listener->hasNotificationActiveIs(true);
    listener->notifierIs(other);
  }
  // The muted b is back after its unmute, while c stays out because it was unregistered, not
  // muted.
  EXPECT_EQ(pass(other), "ab");
}

TEST_F(Notifiee, AReactorFollowsItsOwnerAndEndsWithIt) {
  auto const first = Support::observe<Listener>(other, journal, "a");
  auto owner = Vex::make<Owner>(entity, journal, "o", false);
  owner->notifierIs(other);
  EXPECT_EQ(pass(entity), "");
  EXPECT_EQ(pass(other), "ao");

  owner->vexDoZombieReactors(true);
  EXPECT_EQ(pass(other), "a");
  owner->vexDoZombieReactors(false);
  EXPECT_EQ(pass(other), "ao");

  // The first listener is told before the owner, whose end takes its reactor off the list before
  // the pass gets there.
  first->reaction = [&] { owner = nullptr; };
  EXPECT_EQ(pass(other), "a");
  EXPECT_EQ(other->references(), 2U);
}

TEST_F(Notifiee, AReactorThatSharesItsOwnersAllocationOutlivesTheOwnerWhileItIsHeld) {
  auto const first = listen("a");
  auto owner = Vex::makeWithReactor<Owner, Owner::Relay>(entity, journal, "o", false);
  Ptr<Vex::PtrInterface::NotifieeConst> reactor;
  // makeWithReactor returns only the owner, so the reactor is picked out of the entity's list by
  // its type.
  for (auto* at = entity->notifiees().first(); at; at = Vex::NotifieeList::next(*at)) {
    if (dynamic_cast<Owner::Relay*>(at)) reactor = at;
  }
  ASSERT_EQ(reactor->vexRawReactor(), owner.ptr());
  first->reaction = [&] { owner = nullptr; };
  EXPECT_EQ(pass(entity), "a");
  first->reaction = nullptr;

  // An owner of the same size would take the memory of the first if it had been released.
  auto const next = Vex::makeWithReactor<Owner, Owner::Relay>(entity, journal, "n", false);
  EXPECT_EQ(pass(entity), "an");
  // The owner has ended although its memory is still held through the reactor, so the reactor must
  // have let go of both the owner and the entity.
  EXPECT_EQ(reactor->vexRawReactor(), nullptr);
  EXPECT_EQ(reactor->vexNotifierEntity(), nullptr);
  EXPECT_EQ(reactor->references(), 1U);
  EXPECT_EQ(entity->references(), 3U);  // The test's, the listener's and the second owner's.
}

}  // namespace
