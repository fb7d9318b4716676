// An entity with more observers than a notification pass holds without memory of its own: a
// change of it reaches the peer whichever allocation fails, and no copy stays apart while the line
// is quiet.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/stream/Dump.h"
#include "tests/stream/Link.h"
#include "tests/support/Heap.h"
#include "tests/support/Recorder.h"

namespace {

using namespace EntityMib;
using namespace Support;

/// More observers of one entity than a notification pass holds without memory of its own.
constexpr int manyObservers = 16;

/// Whichever allocation of a host's change fails, and the setter may raise, the change is made
/// and reaches the peer, or is not made at all, while an entity has many observers.
using Change = std::function<void(Card&)>;
std::pair<char const*, Change> const changes[] = {
    {"a value", [](Card& card) { card.maxFanFailuresAllowedIs(3); }},
    {"a string", [](Card& card) { card.labelIs(Vex::String8("new")); }},
    {"a map entry", [](Card& card) { card.deviationIs("new", true); }},
    {"a child", [](Card& card) { card.sensorIs(2, 2, ""); }},
};

/// Makes the change while the allocation after `successes` fails, and returns whether one did. The
/// setter may raise; what it has changed must still reach every peer.
bool changedShortOfMemory(Change const& change, Card& card, std::int64_t successes) {
  try {
    HeapWatch const heap;
    FailingAllocation const failing(successes);
    change(card);
    return heap.allocations() >= successes;
  } catch (std::bad_alloc const&) {
    return true;
  }
}

TEST(ManyObservers, AChangeReachesThePeerWhicheverAllocationFails) {
  for (auto const& [name, change] : changes) {
    for (std::int64_t successes = 0;; ++successes) {
      SCOPED_TRACE(testing::Message() << name << ", allocation " << successes << " fails");
      Link link;
      Vex::Ptr<Status> const status = statusFactory("s");
      Vex::Ptr<Card> const card = status->fixedSystemIs(1, 1, "");
      Vex::Ptr<Status> const copy = link.mirror(status);
      Journal journal;
      std::vector<Vex::Ptr<Recorder<Card>>> observers;
      for (int i = 0; i < manyObservers; ++i) {
        observers.push_back(observeWeakly<Recorder<Card>>(card, journal));
      }
      bool const failed = changedShortOfMemory(change, *card, successes);
      link.drain();
      ASSERT_FALSE(link.server->closed());
      ASSERT_TRUE(link.server->idle());
      bool const apart = Dump(*copy).text != Dump(*status).text;
      EXPECT_FALSE(apart) << "the copy:" << Dump(*copy).text
                          << "\nits source:" << Dump(*status).text
                          << "\nerrors heard: " << testing::PrintToString(link.server.errors);
      if (!failed || apart) break;
    }
  }
}

/// The same with more connections than a pass holds: the adapters that it leaves out for lack of
/// memory send their entity whole.
TEST(ManyObservers, AChangeReachesEveryPeerThoughTheirAdaptersAreMoreThanAPassHolds) {
  constexpr int lines = manyObservers + 4;
  for (auto const& [name, change] : changes) {
    for (std::int64_t successes = 0;; ++successes) {
      SCOPED_TRACE(testing::Message() << name << ", allocation " << successes << " fails");
      Vex::Ptr<Status> const status = statusFactory("s");
      Vex::Ptr<Card> const card = status->fixedSystemIs(1, 1, "");
      std::vector<std::unique_ptr<Link>> links;
      std::vector<Vex::Ptr<Status>> copies;
      for (int i = 0; i < lines; ++i) {
        copies.push_back(links.emplace_back(std::make_unique<Link>())->mirror(status));
      }
      bool const failed = changedShortOfMemory(change, *card, successes);
      for (int i = 0; i < lines; ++i) {
        links[i]->drain();
        EXPECT_EQ(Dump(*copies[i]).text, Dump(*status).text) << "line " << i;
      }
      if (!failed || testing::Test::HasFailure()) break;
    }
  }
}

/// A relay mirrors its copy onward on more lines than a pass holds, so that its own line to the
/// source, the oldest adapter, is left out of the pass that applies the source's change for lack
/// of memory. It does not send that change back, which would cross the source's next one.
TEST(ManyObservers, AnAdapterLeftOutAsItAppliesThePeersChangeSendsItNotBack) {
  constexpr int lines = manyObservers + 4;
  for (std::int64_t successes = 0;; ++successes) {
    SCOPED_TRACE(testing::Message() << "allocation " << successes << " fails");
    Vex::Ptr<Status> const status = statusFactory("s");
    Vex::Ptr<Card> const card = status->fixedSystemIs(1, 1, "");
    auto const relayDirectory = Vex::make<Vex::Dir>();
    Link up(relayDirectory);
    Vex::Ptr<Status> const copy = up.mirror(status);
    std::vector<std::unique_ptr<Link>> onward;
    std::vector<Vex::Ptr<Status>> fars;
    for (int i = 0; i < lines; ++i) {
      fars.push_back(onward.emplace_back(std::make_unique<Link>())->mirror(copy));
    }
    card->labelIs(Vex::String8("a"));
    std::string const bytes = up.server.take();
    bool failed = true;
    {
      HeapWatch const heap;
      FailingAllocation const failing(successes);
      up.client->receive(bytes);
      failed = heap.allocations() >= successes;
    }
    std::string const back = up.client.take();
    card->labelIs(Vex::String8("b"));
    up.server->receive(back);
    up.drain();
    for (auto const& link : onward) link->drain();
    up.drain();
    if (!up.client->closed()) {
      EXPECT_EQ(Dump(*copy).text, Dump(*status).text) << back.size() << " bytes sent back";
      for (int i = 0; i < lines; ++i) EXPECT_EQ(Dump(*fars[i]).text, Dump(*copy).text) << i;
    }
    if (!failed || testing::Test::HasFailure()) break;
  }
}

/// A relay that loses a record of its source's ends that line, and a fresh line brings its copy
/// again; the relay's own mirror of the copy must then be whole as it is marked.
TEST(ManyObservers, ARelaysMirrorIsWholeAsItIsMarkedAfterARecordLostForLackOfMemory) {
  for (std::int64_t successes = 0;; ++successes) {
    SCOPED_TRACE(testing::Message() << "allocation " << successes << " fails");
    Vex::Ptr<Status> const status = statusFactory("s");
    Vex::Ptr<Card> const card = status->fixedSystemIs(1, 1, "");
    auto const relayDirectory = Vex::make<Vex::Dir>();
    auto up = std::make_unique<Link>(relayDirectory);
    Vex::Ptr<Status> const copy = up->mirror(status);
    Link onward;
    Vex::Ptr<Status> const far = onward.mirror(copy);
    Journal journal;
    std::vector<Vex::Ptr<Recorder<Card>>> observers;
    for (int i = 0; i < manyObservers; ++i) {
      observers.push_back(observeWeakly<Recorder<Card>>(copy->fixedSystem(), journal));
    }
    card->maxFanFailuresAllowedIs(3);
    std::string const bytes = up->server.take();
    bool failed = true;
    {
      HeapWatch const heap;
      FailingAllocation const failing(successes);
      up->client->receive(bytes);
      failed = heap.allocations() >= successes;
    }
    onward.drain();
    if (up->client->closed()) {
      // As the host does once a line has ended: a fresh one brings the copy again.
      up->server->close();
      up = std::make_unique<Link>(relayDirectory);
      up->mirror(status);
      onward.drain();
    }
    auto const entry = onward.directory->entry("s");
    bool const marked = entry && entry->status() == Vex::Dir::Entry::Status::synchronized;
    ASSERT_EQ(Dump(*copy).text, Dump(*status).text);
    ASSERT_FALSE(onward.server->closed());
    ASSERT_TRUE(onward.server->idle());
    bool const apart = Dump(*far).text != Dump(*copy).text;
    EXPECT_FALSE(apart) << "the far copy:" << Dump(*far).text
                        << "\nthe relay's:" << Dump(*copy).text << "\nerrors heard onward: "
                        << testing::PrintToString(onward.server.errors);
    EXPECT_FALSE(apart && marked) << "the far copy is marked whole";
    if (!failed || apart) break;
  }
}

}  // namespace
