// A `port` entry must end up designating the mirror's own copy of its port.

#include <functional>

#include "tests/stream/Dump.h"
#include "tests/stream/Inventory.h"
#include "tests/stream/Receiver.h"
#include "tests/stream/Records.h"
#include "tests/stream/Wiretap.h"
#include "tests/support/Heap.h"
#include "tests/support/Recorder.h"

namespace {

using namespace EntityMib;
using namespace Support;

/// A slot (identifier 17) on one card, and another card (25) for the ports.
class References : public Wiretap, public CageAndCard {
 public:
  void SetUp() override { copy = mirror(status); }

  Vex::Ptr<XcvrSlot> slotCopy() const { return copy->chassis()->cardSlot(0)->card()->xcvrSlot(1); }
  Vex::Ptr<Card> cardCopy() const { return copy->chassis()->cardSlot(1)->card(); }

  void expectOwnCopy() const {
    EXPECT_TRUE(slotCopy()->port(1));
    EXPECT_EQ(slotCopy()->port(1), cardCopy()->port(1));
    EXPECT_TRUE(server->idle());
  }

  Vex::Ptr<Status> copy;
};

TEST_F(References, AnEntryWaitsForItsPortsAnnouncement) {
  server.block();
  slot->labelIs("a");  // So the slot's pass comes before the card's.
  Vex::Ptr<Port> const port = card->portIs(1, 1, "");
  server.unblock();
  slot->portIs(1, port);
  EXPECT_TRUE(adapter(slot)->flowOut()->stalled());
  EXPECT_EQ(sent("referent"), Lines{});
  expectOwnCopy();
}

/// For a peer that may change nothing, entries come and go while one waits, until the slot's port
/// map is resent whole. The waiting entry still designates the copy's own port.
TEST_F(References, AnEntryThatWaitsSurvivesTheResendOfItsMap) {
  adapter(slot)->flagIs(Vex::NotifieeFlags(0x08), true);
  server.block();
  slot->labelIs("a");
  Vex::Ptr<Port> const port = card->portIs(1, 1, "");
  server.unblock();
  slot->portIs(1, port);
  ASSERT_TRUE(adapter(slot)->flowOut()->stalled());
  server.block();
  for (U32 key = 10; key < 20; ++key) {
    slot->portIs(key, port);
    slot->portDel(key);
  }
  server.unblock();
  EXPECT_EQ(sent("25 -"), Lines{});
  EXPECT_EQ(slotCopy()->portCount(), 1U);
  expectOwnCopy();
}

TEST_F(References, AResendWaitsForAPortThatLiesFurtherOnInTheTree) {
  slot->portIs(1, card->portIs(1, 1, ""));
  for (std::size_t const slack : {0, 100000}) {
    Link const other;
    other.server.slackIs(slack);
    copy = other.mirror(status);
    drain();
    expectOwnCopy();
    EXPECT_EQ(other.server->demuxer()->newEntityId(), Vex::EntityId(37)) << "a twin was made";
  }
}

TEST_F(References, APortOutsideTheTreeIsMirroredForAsLongAsSomethingRefersToIt) {
  Vex::Ptr<Port> const port = lone<Port>();
  port->roleIs("a");
  slot->portIs(1, port);
  slot->portIs(2, port);
  drain();
  EXPECT_EQ(slotCopy()->port(1), slotCopy()->port(2));
  EXPECT_EQ(slotCopy()->port(1)->role(), "a");
  port->roleIs("b");
  drain();
  EXPECT_EQ(slotCopy()->port(1)->role(), "b");

  slot->portDelAll();
  drain();
  EXPECT_EQ(client->demuxer()->reactorCount(), 7U);
  slot->portIs(3, port);
  drain();
  EXPECT_EQ(slotCopy()->port(3)->role(), "b");
}

TEST_F(References, CopyingAnEntryDoesNotWriteItsPort) {
  slot->portIs(1, lone<Port>());
  slot->portIs(2, card->portIs(1, 1, ""));
  drain();
  card->portDel(1);
  drain();
  for (U32 const key : {1, 2}) {
    for (auto const& [writer, copier] : {std::pair(slot, slotCopy()), {slotCopy(), slot}}) {
      Vex::String8 const role = writer->port(key)->role() + "new";
      writer->port(key)->roleIs(role);
      copier->portIs(copier->portCount() + 1, copier->port(key));
      std::string const crossing = client.take();
      step();
      server->receive(crossing);
      drain();
      EXPECT_EQ(copier->port(key)->role(), role);
      EXPECT_EQ(writer->port(writer->portCount())->role(), role);
    }
  }
}

TEST_F(References, AnObserverMayCopyAnEntryBeforeThePortsContentsHaveArrived) {
  Journal journal;
  auto const observer = observe<Recorder<XcvrSlot>>(slotCopy(), journal);
  observer->reaction = [&] { slotCopy()->portIs(2, slotCopy()->port(1)); };
  Vex::Ptr<Port> const port = lone<Port>();
  port->roleIs("a");
  port->defaultChildTagsIs("d");
  slot->portIs(1, port);
  server.slackIs(0);
  drain();
  EXPECT_EQ(slot->port(2), port);
  for (auto const& each : {port, slotCopy()->port(2)}) {
    EXPECT_EQ(each->role(), "a");
    EXPECT_TRUE(each->defaultChildTags("d"));
  }
}

TEST_F(References, APortThatThePeerRemovesWhileItsEntriesTravelComesBackWhole) {
  for (bool const removalWaits : {false, true}) {
    card->portIs(1, 1, "")->defaultChildTagsIs("d");
    drain();
    if (removalWaits) client.block();
    cardCopy()->portDel(1);
    slot->portIs(1, card->port(1));
    slot->portIs(2, card->port(1));
    step();
    client.slackIs(0);
    drain();
    EXPECT_FALSE(card->port(1));
    ASSERT_TRUE(slotCopy()->port(1));
    EXPECT_EQ(slotCopy()->port(1), slotCopy()->port(2));
    EXPECT_TRUE(slotCopy()->port(1)->defaultChildTags("d"));
  }
}

TEST_F(References, AnUnresolvedEntryThatHasChangedSinceIsNotSentAgain) {
  Vex::Ptr<Port> const dropped = lone<Port>();
  slot->portIs(1, dropped);
  slot->portIs(1, card->portIs(1, 1, ""));
  drain();
  slot->portIs(1, dropped);
  slot->portIs(1, card->port(1));
  carry();
  slotCopy()->portDel(1);
  drain();
  EXPECT_FALSE(slot->port(1) || slotCopy()->port(1));
}

TEST_F(References, AnUnresolvedPortThatHasBeenAnnouncedSinceKeepsItsCopy) {
  Vex::Ptr<Status> const other = statusFactory("other");
  Vex::Ptr<Port> const port = other->fixedSystemIs(1, 1, "")->portIs(1, 1, "");
  mirror(other);
  directory->entryDel("other");
  slot->portIs(1, port);
  Vex::Ptr<Port> const portCopy = mirror(other)->fixedSystem()->port(1);
  port->roleIs("a");
  drain();
  EXPECT_EQ(portCopy->role(), "a");
  EXPECT_EQ(slotCopy()->port(1), portCopy);
}

TEST_F(References, AResendKeepsThePeersEntryWhileItWaitsForThePort) {
  slot->portIs(1, card->portIs(1, 1, ""));
  card->descriptionIs(std::string(2000000, 'd'));  // So the slot has many turns before the port.
  drain();
  Journal journal;
  auto const observer = observe<Recorder<XcvrSlot>>(slotCopy(), journal);
  Link const second(directory);
  second.server.slackIs(0);
  second.mirror(status);
  EXPECT_EQ(journal.take(), Lines{});
}

TEST_F(References, AReadOnlyMirrorGetsBackAPortThatItHadDropped) {
  Link const other(Vex::make<Vex::Dir>(), Vex::AdapterFlag::readOnlyProxy,
                   Vex::AdapterFlag::readOnly);
  copy = other.mirror(status);
  Vex::Ptr<Port> const port = lone<Port>();
  port->roleIs("a");
  other.client.block();
  for (int turn = 0; turn < 100; ++turn) {
    slot->portDel(1);
    slot->portIs(1, port);
    other.drain();
  }
  other.client.unblock();
  EXPECT_EQ(describeRecords(other.client->output()).size(), 1U) << "one for the key";
  other.drain();
  EXPECT_EQ(slotCopy()->port(1)->role(), "a");
  EXPECT_EQ(other.server.errors, Lines{});
  EXPECT_EQ(other.client.errors, Lines{});
}

TEST_F(References, APortThatThePeerRefusesIsNotOfferedForEver) {
  End strict({.side = Vex::NboAttrLog::Side::server,
              .flags = Vex::AdapterFlag::readOnlyProxy,
              .readOnlyRemoteOk = [](Vex::Entity&, Vex::AttributeId id) { return id == 0x204; }});
  Link const other;
  strict->mirror(status);
  other.client->receive(strict.take());
  copy = other.directory->entity<Status>("s");
  slotCopy()->portIs(1, lone<Port>());
  strict->receive(other.client.take());
  EXPECT_EQ(strict.errors.size(), 1U);
  EXPECT_EQ(strict.take(), "");
}

/// Fails each allocation in turn of the passes that follow `prepare`.
template <class Prepare>
void expectNoRefusalWhicheverAllocationFails(Prepare prepare) {
  for (std::int64_t successes = 0; successes < 30; ++successes) {
    Link const link;
    auto const card = Wiretap::lone<Card>();
    auto const slot = card->xcvrSlotIs(1, 1, "");
    auto const copy = link.mirror(card);
    prepare(link, *card, *slot);
    link.server.unblock();
    {
      FailingAllocation const failing(successes);
      link.server->output();
    }
    adapterOf(card, link.server)->flagIs(Vex::AdapterFlag::outputStopped, false);
    link.drain();
    ASSERT_EQ(link.client.errors, Wiretap::Lines{}) << successes;
    EXPECT_EQ(copy->xcvrSlot(1)->port(1)->role(), slot->port(1)->role()) << successes;
  }
}

TEST(ReferenceFaults, AHalfSentStringIsNotContinuedOnAPortThatThePeerHasMadeAgain) {
  expectNoRefusalWhicheverAllocationFails([](Link const& link, Card&, XcvrSlot& slot) {
    auto const port = Wiretap::lone<Port>();
    slot.portIs(1, port);
    link.drain();
    slot.portDel(1);
    link.server.block();
    slot.portIs(1, port);
    link.server.unblock();
    port->roleIs(std::string(40000, 'r'));
  });
}

TEST(ReferenceFaults, AnIdentifierThatHasLeftAsAReferentsIsNotGivenToAChild) {
  expectNoRefusalWhicheverAllocationFails([](Link const& link, Card& card, XcvrSlot& slot) {
    link.server.block();
    slot.portIs(1, card.portIs(1, 1, ""));
    card.vexNboAttrLogSa(link.server->out())->flagIs(Vex::AdapterFlag::outputStopped, true);
  });
}

TEST_F(References, APortThatIsRemovedBeforeItsAnnouncementIsNotWaitedFor) {
  server.block();
  slot->portIs(1, card->portIs(1, 1, ""));
  card->portDel(1)->roleIs("a");
  server.unblock();
  drain();
  EXPECT_EQ(slotCopy()->port(1)->role(), "a");
  EXPECT_TRUE(server->idle());
}

TEST_F(References, TwoSlotsNeverWaitForEachOther) {
  Vex::Ptr<XcvrSlot> const other = card->xcvrSlotIs(1, 1, "");
  drain();
  Vex::Ptr<Port> const ports[] = {lone<Port>(), lone<Port>()};
  ports[0]->parentIs(other);
  ports[1]->parentIs(slot);
  slot->portIs(1, ports[0]);
  other->portIs(1, ports[1]);
  drain();
  EXPECT_TRUE(slotCopy()->port(1) && cardCopy()->xcvrSlot(1)->port(1));
}

TEST_F(References, ATwinMadeWhileTheCardCouldNotSendGivesWayToTheRealCopy) {
  server.block();
  Vex::Ptr<Port> const port = card->portIs(1, 1, "");
  port->defaultChildTagsIs("d");
  slot->portIs(1, port);
  server.unblock();
  adapter(card)->flagIs(Vex::AdapterFlag::outputStopped, true);
  drain();
  EXPECT_TRUE(slotCopy()->port(1));

  adapter(card)->flagIs(Vex::AdapterFlag::outputStopped, false);
  drain();
  expectOwnCopy();
  EXPECT_TRUE(cardCopy()->port(1)->defaultChildTags("d"));
}

TEST_F(References, AnEntryFollowsItsPortIntoATreeThatIsMirroredLater) {
  Vex::Ptr<Status> const later = statusFactory("later");
  Vex::Ptr<Card> const box = later->fixedSystemIs(1, 1, "");
  slot->portIs(1, box->portIs(1, 1, ""));
  drain();
  Vex::Ptr<Card> const boxCopy = mirror(box);
  EXPECT_EQ(slotCopy()->port(1), boxCopy->port(1));

  // A root that turns out to lie under another becomes its child.
  Vex::Ptr<Card> const childCopy = mirror(later)->fixedSystem();
  ASSERT_TRUE(childCopy->port(1));
  EXPECT_EQ(slotCopy()->port(1), childCopy->port(1));
}

TEST_F(References, ARemovedChildThatThePeerStillHoldsCanBecomeARoot) {
  slot->portIs(1, card->portIs(1, 1, ""));
  drain();
  Vex::Ptr<Card> const held = cardCopy();
  chassis->cardSlotDel(1);
  Vex::Ptr<Card> const rootCopy = mirror(card);
  ASSERT_TRUE(rootCopy);
  EXPECT_EQ(slotCopy()->port(1), rootCopy->port(1));
}

/// Has the client of `link` report that it holds no copy of the target of entry 1 of `slot`, as the
/// server last named it, so many times. Returns the number of bytes that the server answers with.
std::size_t answerToReports(Link const& link, Vex::Ptr<XcvrSlot> const& slot, int reports) {
  std::size_t answered = 0;
  for (int report = 0; report < reports; ++report) {
    std::uint64_t const target = adapterOf(slot->port(1), link.server)->entityId().value();
    std::uint64_t const referrer = adapterOf(slot, link.server)->entityId().value();
    link.server->receive(Wire::unresolved(referrer, 0x204, Wire::u32(1), target));
    std::string const answer = link.server.take();
    link.client->receive(answer);
    answered += answer.size();
  }
  return answered;
}

/// The answer runs the entry's writer slot, which is the library's own or that of an adapter that
/// the host has made, and which is no change of the entry either way.
TEST_F(References, AReportOfAnUnresolvedEntryIsAnsweredOnceForEachChangeOfTheEntry) {
  for (bool const hostsAdapter : {false, true}) {
    Link const other(Vex::make<Vex::Dir>(), Vex::AdapterFlag::readOnlyProxy,
                     Vex::AdapterFlag::readOnly);
    if (hostsAdapter) {
      Vex::make<XcvrSlot::VexNboAttrLogSa>(Vex::NotifieeFlags(Vex::AdapterFlag::weakReference),
                                           slot, Adapter::dependentMode, other.server->out(),
                                           nullptr)
          ->vexOnInit();
    }
    copy = other.mirror(status);
    for (Vex::Ptr<Port> const& port : {lone<Port>(), lone<Port>()}) {
      port->descriptionIs(std::string(100000, 'd'));
      slot->portIs(1, port);
      other.drain();
      EXPECT_GT(answerToReports(other, slot, 1), 100000U)
          << "the port comes again, whole; host's adapter " << hostsAdapter;
      EXPECT_EQ(answerToReports(other, slot, 20), 0U) << hostsAdapter;
      EXPECT_EQ(slotCopy()->port(1)->description().length(), 100000U) << hostsAdapter;
    }
    EXPECT_EQ(other.server.errors, Lines{});
    EXPECT_EQ(other.client.errors, Lines{});
  }
}

/// Two entries name one port of the tree, and the peer reports both at once, the later key first.
/// Out of a pass the port cannot be announced, so the answers wait for one; each entry then draws
/// the port whole at most once, however often it is reported.
TEST_F(References, ReportsOfTwoEntriesOfOnePortAreAnsweredAtMostOnceForEachEntry) {
  Link const other(Vex::make<Vex::Dir>(), Vex::AdapterFlag::readOnlyProxy,
                   Vex::AdapterFlag::readOnly);
  copy = other.mirror(status);
  Vex::Ptr<Port> const port = card->portIs(1, 1, "");
  port->descriptionIs(std::string(100000, 'd'));
  slot->portIs(1, port);
  slot->portIs(2, port);
  other.drain();
  std::vector<std::size_t> answers;
  for (int round = 0; round < 4; ++round) {
    std::uint64_t const target = adapterOf(port, other.server)->entityId().value();
    std::uint64_t const referrer = adapterOf(slot, other.server)->entityId().value();
    other.server->receive(Wire::unresolved(referrer, 0x204, Wire::u32(2), target) +
                          Wire::unresolved(referrer, 0x204, Wire::u32(1), target));
    std::string const answer = other.server.take();
    other.client->receive(answer);
    answers.push_back(answer.size());
  }
  EXPECT_GT(answers[0], 100000U) << "the port comes again, whole";
  EXPECT_LT(answers[0] + answers[1], 201000U) << "once for each entry";
  // A report that a later write has overtaken brings the tree's mark again, once for each change
  // of the entry, since the peer takes no mark that comes while it misses an entry.
  EXPECT_LT(answers[2], 20U);
  EXPECT_EQ(answers[3], 0U);
  for (U32 key : {1, 2}) EXPECT_EQ(slotCopy()->port(key)->description().length(), 100000U);
  EXPECT_EQ(other.server.errors, Lines{});
  EXPECT_EQ(other.client.errors, Lines{});
}

// The host has taken the port's adapter off the log and holds it, so it keeps its identifier: an
// answer would name it again, and the peer report it again, for ever.
TEST_F(References, AReportOfAPortWhoseAdapterIsOffTheLogIsNotAnsweredWithIt) {
  Vex::Ptr<Port> const port = card->portIs(1, 1, "");
  slot->portIs(1, port);
  drain();
  Vex::Ptr<Vex::StreamAdapter> const held = port->vexNboAttrLogSaDel(server->out());
  ASSERT_TRUE(held);
  EXPECT_EQ(answerToReports(*this, slot, 3), 0U);
}

TEST_F(References, AReportNamingARootLeavesItARoot) {
  Vex::Ptr<Port> const root = lone<Port>();
  Vex::Ptr<Port> const rootCopy = mirror(root);
  slot->portIs(1, root);
  drain();
  std::uint64_t const id = adapter(root)->entityId().value();
  EXPECT_EQ(answerToReports(*this, slot, 3), 0U);
  EXPECT_EQ(adapter(root)->entityId().value(), id);
  EXPECT_EQ(adapter(root)->standing(), Adapter::Standing::root);
  root->roleIs("a");
  drain();
  EXPECT_EQ(rootCopy->role(), "a");
  EXPECT_EQ(slotCopy()->port(1), rootCopy);
}

/// A chassis whose cards each have two ports, and two cages that serve the ports of the next card,
/// which are announced after them.
Vex::Ptr<Status> cardsServingTheNext(U32 cards) {
  Vex::Ptr<Status> const status = statusFactory("s");
  Vex::Ptr<Chassis> const chassis = status->chassisIs(1, 1, "");
  for (U32 card = 0; card < cards; ++card) {
    Vex::Ptr<Card> const each = chassis->cardSlotIs(1, card, "")->cardIs(1, 1, "");
    for (U32 port = 1; port <= 2; ++port) each->portIs(1, port, "");
  }
  for (U32 card = 0; card < cards; ++card) {
    Vex::Ptr<Card> const served = chassis->cardSlot((card + 1) % cards)->card();
    for (U32 cage = 1; cage <= 2; ++cage) {
      chassis->cardSlot(card)->card()->xcvrSlotIs(1, cage, "")->portIs(1, served->port(cage));
    }
  }
  return status;
}

TEST(ReferenceCost, AWaitingEntryWaitsForItsPortsAnnouncementAlone) {
  for (U32 const cards : {50, 100, 200}) {
    Vex::Ptr<Status> const status = cardsServingTheNext(cards);
    Link const link;
    link.server.slackIs(0);
    Vex::Ptr<Status> const copy = link.mirror(status);
    EXPECT_LE(link.server->demuxer()->referenceWaits(), 2 * cards) << cards;

    Vex::Ptr<Chassis> const chassis = copy->chassis();
    for (U32 card = 0; card < cards; ++card) {
      Vex::Ptr<Card> const served = chassis->cardSlot((card + 1) % cards)->card();
      EXPECT_EQ(chassis->cardSlot(card)->card()->xcvrSlot(2)->port(1), served->port(2)) << card;
    }
    EXPECT_EQ(link.client->demuxer()->reactorCount(), 2 + 6 * cards) << "a twin was made";
    EXPECT_TRUE(link.server->idle());
  }
}

TEST(ReferenceCost, EachChangedEntryWaitsForItsOwnPortAlone) {
  for (U32 const cards : {50, 100, 200}) {
    Vex::Ptr<Status> const status = statusFactory("s");
    Vex::Ptr<Chassis> const chassis = status->chassisIs(1, 1, "");
    Vex::Ptr<XcvrSlot> const cage =
        chassis->cardSlotIs(1, 0, "")->cardIs(1, 1, "")->xcvrSlotIs(1, 1, "");
    for (U32 card = 1; card <= cards; ++card) {
      cage->portIs(card, chassis->cardSlotIs(1, card, "")->cardIs(1, 1, "")->portIs(1, 1, ""));
    }
    Link const link;
    Vex::Ptr<Status> const copy = link.mirror(status);
    std::uint64_t const waitsBefore = link.server->demuxer()->referenceWaits();
    link.server.block();
    cage->portIs(1, chassis->cardSlot(2)->card()->port(1));  // So the cage's pass comes first.
    for (U32 card = 1; card <= cards; ++card) {
      cage->portIs(card, chassis->cardSlot(card)->card()->portIs(1, 2, ""));
    }
    link.server.unblock();
    link.drain();
    EXPECT_LE(link.server->demuxer()->referenceWaits() - waitsBefore, cards) << cards;
    for (U32 card = 1; card <= cards; ++card) {
      EXPECT_EQ(copy->chassis()->cardSlot(0)->card()->xcvrSlot(1)->port(card),
                copy->chassis()->cardSlot(card)->card()->port(2))
          << card;
    }
  }
}

/// Each round, a card's port gives way to a new one, which a cage of another card names at once,
/// while the line takes 20 bytes a round. The cage's pass now and then finds the new port not yet
/// announced, and waits for it; the port then goes before its announcement. What the cage's wait
/// costs stays within what it owes. The ports that have gone are held until the end, so that no new
/// one is made where one that has gone lay.
TEST(ReferenceCost, WaitsForPortsThatGoBeforeTheirAnnouncementDoNotPileUpOnASlowLine) {
  CageAndCard tree;
  Link const link;
  Vex::Ptr<Status> const copy = link.mirror(tree.status);
  link.server.slackIs(0);
  std::vector<Vex::Ptr<Port>> gone;
  auto const round = [&](U32 at) {
    tree.slot->slotTypeIs(std::to_string(at));
    gone.push_back(tree.card->port(at - 1));
    tree.card->portDel(at - 1);
    tree.card->portIs(at, at, "")->roleIs(std::string(50, 'r'));
    tree.slot->portIs(1, tree.card->port(at));
    link.client->receive(link.server.take(20));
    link.server->receive(link.client.take());
  };
  U32 at = 1;
  for (; at < 100; ++at) round(at);
  gone = {};
  gone.reserve(3000);
  HeapWatch const heap;
  for (; at < 3000; ++at) round(at);
  gone = {};
  EXPECT_LE(heap.liveBlocks(), 20);
  EXPECT_LE(heap.liveBytes(), 4000);
  EXPECT_GT(link.server->demuxer()->referenceWaits(), 100U) << "the cage did not wait";
  link.server.unblock();
  link.drain();
  EXPECT_EQ(Dump(*copy).text, Dump(*tree.status).text);
  EXPECT_THAT(link.server.errors, testing::IsEmpty());
  EXPECT_THAT(link.client.errors, testing::IsEmpty());
}

/// Two entries of a cage wait for one port while the line is blocked, and the scheduler lacks the
/// memory to note the first one's wait, whichever allocation fails. The first entry changes, which
/// ends its wait, and then the port is announced: no entry waits for it any more.
TEST(ReferenceCost, AnAnnouncementEndsEveryWaitForItWhicheverAllocationFailedAsOneWasNoted) {
  constexpr Vex::AttributeId port = 0x204;
  bool failed = true;
  for (std::int64_t successes = 0; failed; ++successes) {
    SCOPED_TRACE(successes);
    CageAndCard tree;
    Vex::Ptr<Port> const target = tree.card->portIs(1, 1, "");
    Link const link;
    Vex::Ptr<Status> const copy = link.mirror(tree.status);
    link.server.block();
    tree.slot->portIs(1, target);
    tree.slot->portIs(2, target);
    FlowOutState* const state = adapterOf(tree.slot, link.server)->state();
    ASSERT_TRUE(state && state->hasDirtyKey(port, U32(1)) && state->hasDirtyKey(port, U32(2)));
    {
      HeapWatch const heap;
      FailingAllocation const failing(successes);
      state->awaitAnnouncement(port, U32(1), *target);
      failed = heap.allocations() >= successes;
    }
    state->awaitAnnouncement(port, U32(2), *target);
    state->dirtyKeyIs(port, U32(1));
    link.server->demuxer()->scheduler().announced(*target);
    EXPECT_FALSE(state->awaiting()) << "the second entry waits for a port that has come";
    link.server.unblock();
    link.drain();
    EXPECT_EQ(Dump(*copy).text, Dump(*tree.status).text);
  }
}

/// A writing peer that reads nothing sends entries of a cage that name ports this end does not
/// hold, each under a key of its own, and takes each back; or it sends an entry again with a port
/// that the card holds. None of that leaves a report owed here, unless the copy's mark waits for
/// the peer's next one, which only the report brings.
TEST(ReferenceCost, APeerThatReadsNothingIsOwedNoReportOfEntriesThatItHasSentSince) {
  Wire::Bytes const missing = Wire::u64(0x100001);
  {
    Receiver end;
    end.root("Card");
    end.send(Wire::child(5, 0x284, unit(1), 9));
    end.block();
    auto const round = [&](U32 key) {
      end.send(Wire::record(9, 0x204, Wire::u32(key) + missing) +
               Wire::record(9, -0x204, Wire::u32(key)));
    };
    for (U32 key = 0; key < 10; ++key) round(key);  // Warms up what is made once.
    HeapWatch const heap;
    for (U32 key = 10; key < 1010; ++key) round(key);
    EXPECT_LE(heap.liveBytes(), 0) << "blocks: " << heap.liveBlocks();
    end.unblock();
    EXPECT_EQ(describeRecords(end.take()), Wiretap::Lines{});
  }
  for (bool const markWaits : {false, true}) {
    SCOPED_TRACE(markWaits);
    Receiver end;
    end.root("Card");
    end.send(Wire::child(5, 0x283, unit(1), 9) + Wire::child(5, 0x284, unit(1), 13));
    end.block();
    end.send(Wire::record(13, 0x204, Wire::u32(1) + missing));
    if (markWaits) end.send(Wire::syncMode(5, 1));
    end.send(Wire::record(13, 0x204, Wire::u32(1) + Wire::u64(9)) +
             Wire::record(13, -0x204, Wire::u32(1)));
    end.unblock();
    Wiretap::Lines const report{"13 89 00 00 02 04 00 00 00 01 81 80 40"};
    EXPECT_EQ(describeRecords(end.take()), markWaits ? report : Wiretap::Lines{});
    end.send(Wire::syncMode(5, 1));
    EXPECT_EQ(end.directory->entry("")->status(), Vex::Dir::Entry::Status::synchronized);
  }
}

/// The same for entries that the peer leaves out of a resend of the map, which its end marker, or
/// the root's sync mode, then removes here. A report is still owed of an entry that the peer has
/// sent again while the copy's mark waited, since only the report brings the peer's next mark.
TEST(ReferenceCost, APeerThatReadsNothingIsOwedNoReportOfEntriesThatItsResendsLeaveOut) {
  Wire::Bytes const missing = Wire::u64(0x100001);
  struct Resend {
    char const* what;
    Wire::Bytes begin;
    Wire::Bytes end;
  };
  for (Resend const& resend :
       {Resend{"markers", Wire::beginMarker(9, 0x204), Wire::endMarker(9, 0x204)},
        Resend{"sync modes", Wire::syncMode(9, 2), Wire::syncMode(9, 1)}}) {
    SCOPED_TRACE(resend.what);
    Receiver end;
    end.root("Card");
    end.send(Wire::child(5, 0x284, unit(1), 9));
    end.block();
    auto const round = [&](U32 key) {
      end.send(resend.begin + Wire::record(9, 0x204, Wire::u32(key) + missing) + resend.end);
    };
    for (U32 key = 0; key < 10; ++key) round(key);
    HeapWatch const heap;
    for (U32 key = 10; key < 1010; ++key) round(key);
    EXPECT_LE(heap.liveBytes(), 0) << "blocks: " << heap.liveBlocks();
    end.unblock();
    Wiretap::Lines const last{"9 89 00 00 02 04 00 00 03 f1 81 80 40"};
    EXPECT_EQ(describeRecords(end.take()), last);
  }
  Receiver end;
  end.root("Card");
  end.send(Wire::child(5, 0x283, unit(1), 9) + Wire::child(5, 0x284, unit(1), 13));
  end.block();
  end.send(Wire::record(13, 0x204, Wire::u32(1) + missing) + Wire::syncMode(5, 1));
  end.send(Wire::record(13, 0x204, Wire::u32(1) + Wire::u64(9)) + Wire::beginMarker(13, 0x204) +
           Wire::endMarker(13, 0x204));
  end.unblock();
  EXPECT_EQ(describeRecords(end.take()), Wiretap::Lines{"13 89 00 00 02 04 00 00 00 01 81 80 40"});
  EXPECT_NE(end.directory->entry("")->status(), Vex::Dir::Entry::Status::synchronized);
  end.send(Wire::syncMode(5, 1));
  EXPECT_EQ(end.directory->entry("")->status(), Vex::Dir::Entry::Status::synchronized);
}

/// The same for a cage of this end's own tree, of which no copy here misses an entry.
TEST(ReferenceCost, APeerThatReadsNothingIsOwedNoReportOfOwnEntriesThatItsResendsLeaveOut) {
  Receiver end;
  auto const card = Vex::make<Card>(1, 0, "Unit");
  Vex::Ptr<XcvrSlot> const cage = card->xcvrSlotIs(1, 1, "");
  end->mirror(card);
  (void)end.take();
  std::uint64_t const id = end.idOf(cage);
  end.block();
  auto const round = [&](U32 key) {
    end.send(Wire::beginMarker(id, 0x204) +
             Wire::record(id, 0x204, Wire::u32(key) + Wire::u64(0x100001)) +
             Wire::endMarker(id, 0x204));
  };
  for (U32 key = 0; key < 10; ++key) round(key);
  HeapWatch const heap;
  for (U32 key = 10; key < 1010; ++key) round(key);
  EXPECT_LE(heap.liveBytes(), 0) << "blocks: " << heap.liveBlocks();
  end.unblock();
  EXPECT_EQ(describeRecords(end.take()).size(), 1U);
}

/// Whichever allocation fails as an entry names a port outside the tree, the port reaches the peer
/// with the entry: one that was announced for an entry whose record then failed is announced afresh
/// with the entry's next write, and the peer never has to report the entry.
TEST(ReferenceFaults, APortAnnouncedForAnEntryThatFailedComesAgainWithTheEntry) {
  for (std::int64_t successes = 0;; ++successes) {
    SCOPED_TRACE(successes);
    Vex::Ptr<Card> const card = Vex::make<Card>(1, 0, "Unit");
    Vex::Ptr<XcvrSlot> const slot = card->xcvrSlotIs(1, 1, "Unit");
    Vex::Ptr<Port> const port = Vex::make<Port>(1, 2, "Unit");
    port->roleIs("role");
    Link const link;
    Vex::Ptr<Card> const copy = link.mirror(card);
    bool failed = false;
    try {
      HeapWatch const heap;
      FailingAllocation const failing(successes);
      slot->portIs(1, port);
      failed = heap.allocations() >= successes;
    } catch (std::bad_alloc const&) {
      failed = true;
    }
    link.client->receive(link.server.take());
    EXPECT_EQ(link.client.take(), "") << "the peer has reported the entry";
    link.drain();
    Vex::Ptr<Port> const held = copy->xcvrSlot(1)->port(1);
    EXPECT_EQ(bool(held), bool(slot->port(1)));
    if (held) {
      EXPECT_EQ(held->role(), "role");
    }
    EXPECT_EQ(link.client.errors, std::vector<std::string>{});
    if (!failed) break;
  }
}

/// Whichever allocation fails as an entry names a port outside the tree, at once or in a pass, the
/// port's announcement may have left without the entry, and the peer may then take the entry or its
/// slot out before this end hears of it, so that the entry is never written again. The peer keeps a
/// referent for the record that follows it, and must still be sent one, or it would keep the port
/// and its adapter for as long as the line stayed idle. That record stays owed, as any is, while
/// the host limits records to fewer bytes than it takes.
TEST(ReferenceFaults, APortAnnouncedForAnEntryThatFailedIsNotKeptByAPeerThatTakesTheEntryOut) {
  struct Row {
    char const* name;
    bool inPass;
    bool limited;  // The host limits records to a byte as it next asks for output, and no longer.
    std::function<void(Vex::Ptr<Card> const& copy)> takeOut;
  };
  auto const slot = [](Vex::Ptr<Card> const& copy) { copy->xcvrSlotDel(1); };
  auto const entry = [](Vex::Ptr<Card> const& copy) { copy->xcvrSlot(1)->portDel(1); };
  Row const rows[] = {
      {"the slot", false, false, slot},
      {"the slot, in a pass", true, false, slot},
      {"the entry", false, false, entry},
      {"the slot, records limited meanwhile", false, true, slot},
  };
  for (Row const& row : rows) {
    for (std::int64_t successes = 0;; ++successes) {
      SCOPED_TRACE(testing::Message() << row.name << ' ' << successes);
      Vex::Ptr<Card> const card = Vex::make<Card>(1, 0, "Unit");
      card->xcvrSlotIs(1, 1, "Unit");
      Link const link;
      Vex::Ptr<Card> const copy = link.mirror(card);
      if (row.inPass) link.server.block();
      bool failed = false;
      try {
        HeapWatch const heap;
        FailingAllocation const failing(successes);
        card->xcvrSlot(1)->portIs(1, Vex::make<Port>(1, 2, "Unit"));
        link.server.unblock();
        if (row.inPass) link.server->output();
        failed = heap.allocations() >= successes;
      } catch (std::bad_alloc const&) {
        failed = true;
      }
      if (row.limited) {
        link.server->out()->recordLimitIs(1);
        (void)link.server->output();
        link.server->out()->recordLimitIs(SIZE_MAX);
      }
      // The peer has what has left so far, and no more, as it takes the entry out.
      link.server.block();
      link.client->receive(link.server.take());
      link.server.unblock();
      row.takeOut(copy);
      link.server->receive(link.client.take());
      link.drain();
      EXPECT_TRUE(Dump(*copy).text == Dump(*card).text);
      EXPECT_EQ(link.client->demuxer()->reactorCount(), link.server->demuxer()->reactorCount());
      EXPECT_TRUE(link.server->idle());
      EXPECT_EQ(link.client.errors, std::vector<std::string>{});
      if (!failed) break;
    }
  }
}

/// While a tree is sent whole, the entry that announces a port outside it, one never there or a
/// child that has left it, may fail after the announcement. Whichever allocation fails, the port
/// comes afresh with the entry's next write, and the copy is marked whole once the port has
/// arrived.
TEST(ReferenceFaults, APortAnnouncedForAnEntryThatFailsInAFullSendIsPartOfIt) {
  struct Row {
    char const* name;
    std::vector<U32> slots;  // Those whose entry 1 names the port.
    std::function<Vex::Ptr<Port>(Link const&, Vex::Ptr<Card> const&)> prepare;
  };
  std::vector<Row> const rows{
      {"never in the tree",
       {1},
       [](Link const& link, Vex::Ptr<Card> const& card) {
         Vex::Ptr<Port> const port = Vex::make<Port>(1, 2, "Unit");
         port->roleIs("later");
         card->xcvrSlotIs(1, 1, "Unit")->portIs(1, port);
         link.server.block();
         link.server->mirror(card);
         return port;
       }},
      {"left the tree", {1, 5}, [](Link const& link, Vex::Ptr<Card> const& card) {
         Vex::Ptr<Port> const port = card->portIs(1, 1, "Unit");
         card->xcvrSlotIs(1, 1, "Unit")->portIs(1, port);
         link.mirror(card);
         link.server.block();
         link.server->mirror(card);
         card->portDel(1);
         port->roleIs("later");
         card->xcvrSlotIs(1, 5, "Unit")->portIs(1, port);  // A new slot, announced in the send.
         return port;
       }}};
  for (Row const& row : rows) {
    for (std::int64_t successes = 0;; ++successes) {
      SCOPED_TRACE(testing::Message() << row.name << ' ' << successes);
      Vex::Ptr<Card> const card = Vex::make<Card>(1, 0, "Unit");
      Link const link;
      Vex::Ptr<Port> const port = row.prepare(link, card);
      bool failed = false;
      try {
        HeapWatch const heap;
        FailingAllocation const failing(successes);
        link.server.unblock();
        link.server->output();
        failed = heap.allocations() >= successes;
      } catch (std::bad_alloc const&) {
        failed = true;
      }
      link.drain();
      Vex::Ptr<Vex::Dir::Entry> const entry = link.directory->entry("");
      EXPECT_TRUE(entry && entry->status() == Vex::Dir::Entry::Status::synchronized);
      Vex::Ptr<Card> const copy = link.directory->entity<Card>("");
      ASSERT_TRUE(copy);
      EXPECT_FALSE(copy->port(1));
      for (U32 const key : row.slots) {
        Vex::Ptr<Port> const held = copy->xcvrSlot(key)->port(1);
        EXPECT_TRUE(held && held->role() == "later") << key;
      }
      EXPECT_EQ(link.client.errors, std::vector<std::string>{});
      if (!failed) break;
    }
  }
}

}  // namespace
