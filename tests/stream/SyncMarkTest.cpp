// The sync-mode record that tells the peer that its copy of a root is whole.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/stream/Changes.h"
#include "tests/stream/Dump.h"
#include "tests/stream/HostAdapters.h"
#include "tests/stream/Inventory.h"
#include "tests/stream/Receiver.h"
#include "tests/stream/Records.h"
#include "tests/stream/Wiretap.h"
#include "tests/support/Heap.h"

namespace {

using namespace EntityMib;
using namespace Support;
using Lines = std::vector<std::string>;

bool marked(Link const& link, Vex::Name const& root) {
  Vex::Ptr<Vex::Dir::Entry> const entry = link.directory->entry(root);
  return entry && entry->status() == Vex::Dir::Entry::Status::synchronized;
}

/// Carries what the server sends, `piece` bytes at a time, until the root is marked; the server
/// must not fall silent first.
void carryUntilMarked(Link const& link, Vex::Name const& root,
                      std::size_t piece = std::string::npos) {
  while (!marked(link, root)) {
    ASSERT_FALSE(link.server->idle()) << "the mark never comes";
    link.client->receive(link.server.take(piece));
  }
}

TEST(SyncMark, TheCopyIsMarkedWholeOnceAllOfItHasArrived) {
  for (std::size_t const slack : {0, 100, 100000}) {
    SCOPED_TRACE(slack);
    Vex::Ptr<Status> const original = populatedInventory();
    Link const link;
    link.server.slackIs(slack);
    link.server->mirror(original);
    carryUntilMarked(link, "inventory", 3);
    EXPECT_EQ(Dump(*link.directory->entity<Status>("inventory")).text, Dump(*original).text);
    EXPECT_TRUE(link.server->idle());
  }
}

TEST(SyncMark, IsTakenBackWhileTheRootIsSentAgain) {
  Vex::Ptr<Status> const original = populatedInventory();
  Link const link;
  link.mirror(original);
  ASSERT_TRUE(marked(link, "inventory"));
  link.server.slackIs(0);
  link.server->mirror(original);
  link.client->receive(link.server.take());
  EXPECT_FALSE(marked(link, "inventory"));
  link.drain();
  EXPECT_TRUE(marked(link, "inventory"));
}

TEST(SyncMark, OfARootMovedToAnotherLineComesThereOnlyOnceItsCopyIsWhole) {
  // The host moves the adapter of a root whose send is under way on line A to line B, and offers
  // the root there. Neither A's send, as A runs or ends, nor A's end, which lets go of A's
  // sends, may give B's peer a mark before its copy is whole.
  enum class Ending { open, runs, closed, destroyed, peerGone };
  for (Ending const ending :
       {Ending::open, Ending::runs, Ending::closed, Ending::destroyed, Ending::peerGone}) {
    SCOPED_TRACE(static_cast<int>(ending));
    Vex::Ptr<Status> const original = populatedInventory();
    original->chassis()->descriptionIs(std::string(20000, 'd'));
    auto a = std::make_unique<Link>();
    Link const b;
    a->server.slackIs(0);
    a->server->mirror(original);
    Vex::Ptr<Vex::StreamAdapter> const adapter = original->vexNboAttrLogSa(a->server->out());
    adapter->doRemountSelf(b.server->out());
    b.server.block();
    b.server->mirror(original);
    if (ending == Ending::runs) a->client->receive(a->server.take());
    if (ending == Ending::closed) a->server->close();
    if (ending == Ending::destroyed) a.reset();
    if (ending == Ending::peerGone) a->server->receiveEnd();
    b.server.slackIs(0);
    carryUntilMarked(b, "inventory", 64);
    EXPECT_EQ(Dump(*b.directory->entity<Status>("inventory")).text, Dump(*original).text);
  }
}

TEST(SyncMark, OfAnOfferAgainComesAfterItRepairsTheCopy) {
  // This end's write to a port below the root's child is refused by the peer and stays here,
  // until the peer offers its tree again, which writes all of it: the mark comes after that.
  Vex::Ptr<CardSlot> const slot = Vex::make<CardSlot>(1, 0, "Unit");
  Vex::Ptr<Card> const card = slot->cardIs(1, 0, "Unit");
  for (U32 key = 1; key < 4; ++key) card->portIs(1, key, "Unit");
  Link const link(Vex::make<Vex::Dir>(), Vex::AdapterFlag::readOnlyProxy, {});
  Vex::Ptr<CardSlot> const copy = link.mirror(slot);
  copy->card()->port(2)->descriptionIs("astray");
  link.drain();
  ASSERT_NE(Dump(*copy).text, Dump(*slot).text);
  link.server->mirror(slot);
  link.server.slackIs(0);
  bool taken = false;
  while (!(taken && marked(link, ""))) {
    ASSERT_FALSE(link.server->idle());
    link.client->receive(link.server.take(1));
    taken = taken || !marked(link, "");
  }
  EXPECT_EQ(Dump(*copy).text, Dump(*slot).text);
}

/// A card whose cage comes to name, under `keys`, a port that the card and the peer have let go of,
/// and which is offered again: the mark of that send is on its way before the peer's report that it
/// holds no such port.
struct EntriesOfALetGoPort {
  explicit EntriesOfALetGoPort(std::vector<U32> const& keys) {
    port->roleIs(std::string(50, 'r'));
    link.mirror(card);
    card->portDel(1);
    link.drain();
    for (U32 const key : keys) cage->portIs(key, port);
    link.server->mirror(card);
    link.client->receive(link.server.take());
  }

  Vex::Ptr<Card> const card = Vex::make<Card>(1, 0, "Unit");
  Vex::Ptr<Port> const port = card->portIs(1, 1, "Unit");
  Vex::Ptr<XcvrSlot> const cage = card->xcvrSlotIs(1, 1, "Unit");
  Link const link;
};

TEST(SyncMark, WaitsForAnEntryThatThePeerHasAskedForAgain) {
  // The peer lets go of a port that has left its card, since nothing there refers to it. A cage
  // then refers to it, once or twice, and the card is offered again: the mark of that send is on
  // its way before the peer's report that it holds no such port. The mark comes again after the
  // port, or, if the cage goes before this end hears the report, as the peer hears that. An answer
  // to the first of two entries sends the cage's entries again, between markers.
  struct Case {
    bool cageGoes;
    std::vector<U32> keys;
  };
  for (auto const& [cageGoes, keys] : {Case{false, {1}}, Case{true, {1}}, Case{false, {1, 3}}}) {
    SCOPED_TRACE(testing::Message() << cageGoes << keys.size());
    EntriesOfALetGoPort const offered(keys);
    Card& card = *offered.card;
    Link const& link = offered.link;
    EXPECT_FALSE(marked(link, ""));
    if (cageGoes) {
      card.xcvrSlotDel(1);
      link.client->receive(link.server.take());
      EXPECT_TRUE(marked(link, ""));
    }
    link.server.slackIs(0);
    while (!marked(link, "")) {
      ASSERT_FALSE(link.server->idle() && link.client->idle());
      link.server->receive(link.client.take());
      link.client->receive(link.server.take(1));
    }
    EXPECT_EQ(Dump(*link.directory->entity<Card>("")).text, Dump(card).text);
    link.drain();
    EXPECT_TRUE(marked(link, ""));
    EXPECT_EQ(Dump(*link.directory->entity<Card>("")).text, Dump(card).text);
  }
}

TEST(SyncMark, ComesAgainOnceAnEntryThatThePeerAskedForHasChangedSince) {
  // As above, the mark of the card's send is on its way before the peer's report that it holds no
  // such port. Before this end hears the report, the cage's entry comes to name a port that the
  // card holds, or goes. The peer's copy is then whole, and is marked so once all is carried.
  for (bool const entryGoes : {false, true}) {
    SCOPED_TRACE(entryGoes);
    EntriesOfALetGoPort const offered({1});
    Vex::Ptr<Card> const& card = offered.card;
    Link const& link = offered.link;
    ASSERT_FALSE(marked(link, ""));
    std::string const report = link.client.take();
    ASSERT_NE(report, "");
    if (entryGoes) {
      offered.cage->portDel(1);
    } else {
      offered.cage->portIs(1, card->portIs(2, 2, "Unit"));
    }
    link.client->receive(link.server.take());
    link.server->receive(report);
    link.drain();
    EXPECT_TRUE(marked(link, ""));
    EXPECT_EQ(Dump(*link.directory->entity<Card>("")).text, Dump(*card).text);
  }
}

TEST(SyncMark, ComesAgainForAReportThatARewriteOfTheEntryHasOvertaken) {
  // The peer lets go of two ports that leave the card. The cage's key 3 comes to name the first,
  // and the card is offered again; then keys 1 and 3 come to name the second. The peer reports
  // each entry, and the change has overtaken the report of the first port, which this end answers
  // with a mark. The report of key 1 starts the second port afresh, and a resend of the cage writes
  // key 3 again, naming the port anew, before the report of key 3 arrives: that one has been
  // overtaken as well, by a write that no mark has followed yet, so the mark comes again.
  Vex::Ptr<Card> const card = Vex::make<Card>(1, 0, "Unit");
  Vex::Ptr<Port> const first = card->portIs(1, 1, "Unit");
  Vex::Ptr<Port> const second = card->portIs(1, 2, "Unit");
  Vex::Ptr<XcvrSlot> const cage = card->xcvrSlotIs(1, 1, "Unit");
  Link const link;
  link.mirror(card);
  card->portDel(1);
  card->portDel(2);
  link.drain();
  cage->portIs(3, first);
  link.server->mirror(card);
  link.client->receive(link.server.take());
  std::string const overtaken = link.client.take();
  cage->portIs(1, second);
  cage->portIs(3, second);
  link.client->receive(link.server.take());
  std::string reports = link.client.take();
  link.server->receive(overtaken);
  link.client->receive(link.server.take());
  ASSERT_FALSE(marked(link, ""));
  Vex::EntityId const named = adapterOf(second, link.server)->entityId();
  while (adapterOf(second, link.server)->entityId() == named && !reports.empty()) {
    link.server->receive(reports.substr(0, 1));
    reports.erase(0, 1);
  }
  link.client->receive(link.server.take());
  adapterOf(cage, link.server)->doThis();
  link.client->receive(link.server.take());
  ASSERT_FALSE(reports.empty());
  link.server->receive(reports);
  link.drain();
  EXPECT_TRUE(marked(link, ""));
  EXPECT_EQ(Dump(*link.directory->entity<Card>("")).text, Dump(*card).text);
  EXPECT_EQ(link.server.errors, Lines{});
  EXPECT_EQ(link.client.errors, Lines{});
}

/// Hands the server the reports a byte at a time until it has one to act on; returns the rest.
std::string reportTheFirst(Link const& link, std::string reports) {
  while (link.server->idle() && !reports.empty()) {
    link.server->receive(reports.substr(0, 1));
    reports.erase(0, 1);
  }
  return reports;
}

/// Lets the peer go of the card's ports 1, 2, ..., has the cage of each key come to refer to the
/// port of that key, and offers the card again: the copy's mark waits for the entries, whose
/// reports are returned.
std::string referToLetGoPortsAndOfferAgain(Link const& link, Vex::Ptr<Card> const& card,
                                           std::vector<Vex::Ptr<Port>> const& ports) {
  for (U32 key = 1; key <= ports.size(); ++key) card->portDel(key);
  link.drain();
  for (U32 key = 1; key <= ports.size(); ++key) card->xcvrSlot(key)->portIs(1, ports[key - 1]);
  link.server->mirror(card);
  link.client->receive(link.server.take());
  EXPECT_FALSE(marked(link, ""));
  return link.client.take();
}

TEST(SyncMark, OfOneCopyWaitsForNoEntryThatWasAnsweredBeforeItsLastMark) {
  // Two trees each come to refer to a port that the peer has let go of, and are offered again. The
  // first tree's entry is answered and its mark taken while the second's still waits. The first is
  // then offered again with a new cage that refers to another such port, and the cage goes before
  // this end hears the report: no answer will come, and the mark may not wait for one.
  struct Tree {
    Vex::Ptr<Status> status;
    Vex::Ptr<FixedSystem> system;
  };
  std::vector<Tree> trees;
  for (char const* const name : {"a", "b"}) {
    Vex::Ptr<Status> const status = statusFactory(name);
    trees.push_back({status, status->fixedSystemIs(1, 0, "Unit")});
  }
  Link const link;
  // Gives the tree a cage and a port of its own that the peer has let go of; returns the port.
  auto const losePort = [&](Tree const& tree, U32 key) {
    Vex::Ptr<Port> const port = tree.system->portIs(1, key, "Unit");
    tree.system->xcvrSlotIs(1, key, "Unit");
    link.drain();
    tree.system->portDel(key);
    link.drain();
    return port;
  };
  std::vector<Vex::Ptr<Port>> ports;
  for (Tree const& tree : trees) {
    link.mirror(tree.status);
    ports.push_back(losePort(tree, 1));
  }
  // Each cage comes to refer to its port, and each tree is offered again.
  for (std::size_t at = 0; at < trees.size(); ++at) {
    trees[at].system->xcvrSlot(1)->portIs(1, ports[at]);
    link.server->mirror(trees[at].status);
  }
  link.client->receive(link.server.take());
  ASSERT_FALSE(marked(link, "a"));
  ASSERT_FALSE(marked(link, "b"));
  // Only the report of the first tree's entry reaches the peer for now.
  std::string const reports = reportTheFirst(link, link.client.take());
  link.client->receive(link.server.take());
  ASSERT_TRUE(marked(link, "a"));
  ASSERT_FALSE(marked(link, "b"));
  Vex::Ptr<Port> const port = losePort(trees[0], 2);
  trees[0].system->xcvrSlot(2)->portIs(1, port);
  link.server->mirror(trees[0].status);
  link.client->receive(link.server.take());
  EXPECT_FALSE(marked(link, "a"));
  trees[0].system->xcvrSlotDel(2);
  link.client->receive(link.server.take());
  EXPECT_TRUE(marked(link, "a"));
  link.server->receive(reports);
  link.drain();
  EXPECT_TRUE(marked(link, "a"));
  EXPECT_TRUE(marked(link, "b"));
  for (Tree const& tree : trees) {
    EXPECT_EQ(Dump(*link.directory->entity<Status>(tree.status->name())).text,
              Dump(*tree.status).text);
  }
}

TEST(SyncMark, WaitsForAMissingEntryThroughAResendOfItsMapThatTheMarkDoesNotCover) {
  // Two cages come to refer to ports that this end has let go of, and the card is offered again,
  // so that its mark waits; this end asks for both entries. The peer answers the first and marks
  // the tree again, and only then sends the second cage whole, a record at a time: the mark of the
  // answer may come while that cage's entries are between their markers. It is no mark of an entry
  // that the resend has not reached yet.
  Vex::Ptr<Card> const card = Vex::make<Card>(1, 0, "Unit");
  std::vector<Vex::Ptr<Port>> ports;
  std::vector<Vex::Ptr<XcvrSlot>> cages;
  for (U32 key = 1; key < 3; ++key) {
    ports.push_back(card->portIs(1, key, "Unit"));
    ports.back()->roleIs("r");
    cages.push_back(card->xcvrSlotIs(1, key, "Unit"));
  }
  // The second cage has entries enough to be sent over many turns.
  Vex::Ptr<Port> const kept = card->portIs(1, 3, "Unit");
  for (U32 key = 2; key < 40; ++key) cages[1]->portIs(key, kept);
  Link const link;
  Vex::Ptr<Card> const copy = link.mirror(card);
  std::string const all = referToLetGoPortsAndOfferAgain(link, card, ports);
  link.server.slackIs(0);
  std::string const reports = reportTheFirst(link, all);
  adapterOf(cages[1], link.server)->doThis();
  while (!link.server->idle()) {
    link.client->receive(link.server.take());
    if (marked(link, "")) {
      ASSERT_EQ(Dump(*copy).text, Dump(*card).text) << "the copy is marked whole too early";
    }
  }
  link.server->receive(reports);
  link.drain();
  EXPECT_TRUE(marked(link, ""));
  EXPECT_EQ(Dump(*copy).text, Dump(*card).text);
}

TEST(SyncMark, AgainAfterAnAnswerWhileAnotherIsOnItsWayFollowsThisAnswerAndItsTarget) {
  // Two cages come to refer to ports that the peer has let go of, the second port with a long role,
  // and the card is offered again. The peer's reports come one at a time, while this end's output
  // has room or is full: the mark of the first answer is still to leave as the second comes, and
  // may leave only after the second entry and all of its port.
  for (bool const full : {false, true}) {
    SCOPED_TRACE(full);
    Vex::Ptr<Card> const card = Vex::make<Card>(1, 0, "Unit");
    std::vector<Vex::Ptr<Port>> ports;
    for (U32 key = 1; key < 3; ++key) {
      ports.push_back(card->portIs(1, key, "Unit"));
      ports.back()->roleIs(std::string(key == 1 ? 50 : 100000, 'r'));
      card->xcvrSlotIs(1, key, "Unit");
    }
    Link const link;
    Vex::Ptr<Card> const copy = link.mirror(card);
    std::string const reports = referToLetGoPortsAndOfferAgain(link, card, ports);
    if (full) link.server.block();
    link.server->receive(reports.substr(0, reports.size() / 2));
    link.server->receive(reports.substr(reports.size() / 2));
    link.server.unblock();
    link.server.slackIs(0);
    bool more = true;
    while (more) {
      std::string const down = link.server.take(60);
      link.client->receive(down);
      std::string const up = link.client.take();
      link.server->receive(up);
      more = !down.empty() || !up.empty();
      if (marked(link, "")) {
        ASSERT_EQ(Dump(*copy).text, Dump(*card).text) << "marked too early";
      }
    }
    EXPECT_TRUE(marked(link, ""));
    EXPECT_EQ(Dump(*copy).text, Dump(*card).text);
  }
}

TEST(SyncMark, ThatWaitsOnForAnotherEntryIsGivenOnceThatEntryLeavesTheCopy) {
  // Two cages come to refer to ports that this end has let go of, and the card is offered again,
  // so that its mark waits for both entries. The peer answers the first and marks the tree again,
  // and that mark comes while the second entry still keeps it waiting. The second entry then
  // leaves the copy before the peer hears its report: the peer takes the cage out or the entry
  // back, or the host here takes its copy of the cage out. The mark follows the first's answer, and
  // waits for nothing any more.
  enum class Leaves { cageThere, entryThere, cageHere };
  for (Leaves const leaves : {Leaves::cageThere, Leaves::entryThere, Leaves::cageHere}) {
    SCOPED_TRACE(static_cast<int>(leaves));
    Vex::Ptr<Card> const card = Vex::make<Card>(1, 0, "Unit");
    std::vector<Vex::Ptr<Port>> ports;
    std::vector<Vex::Ptr<XcvrSlot>> cages;
    for (U32 key = 1; key < 3; ++key) {
      ports.push_back(card->portIs(1, key, "Unit"));
      cages.push_back(card->xcvrSlotIs(1, key, "Unit"));
    }
    Link const link;
    Vex::Ptr<Card> const copy = link.mirror(card);
    // Only the report of the first entry reaches the peer for now.
    std::string reports = reportTheFirst(link, referToLetGoPortsAndOfferAgain(link, card, ports));
    link.client->receive(link.server.take());
    ASSERT_FALSE(marked(link, ""));
    if (leaves == Leaves::cageHere) {
      copy->xcvrSlotDel(2);
      // The host's next call for output gives the mark.
      reports += link.client.take();
    } else {
      if (leaves == Leaves::cageThere) {
        card->xcvrSlotDel(2);
      } else {
        cages[1]->portDel(1);
      }
      link.client->receive(link.server.take());
    }
    EXPECT_TRUE(marked(link, ""));
    link.server->receive(reports);
    link.drain();
    EXPECT_TRUE(marked(link, ""));
    EXPECT_EQ(Dump(*copy).text, Dump(*card).text);
  }
}

TEST(SyncMark, ThatWaitsIsGivenOnceItsEntriesLeaveWhateverIdentifiersTheirHoldersHave) {
  // Two cages of the peer's card name ports that this end does not hold, so its mark waits. The
  // cage that the peer gave the higher identifier goes, and then the other's entry: the mark waits
  // for nothing any more. The highest identifier of all is the peer's to give too.
  using namespace Wire;
  constexpr std::uint64_t highest = ~std::uint64_t{0};
  for (std::uint64_t const higher : {highest - 4, highest}) {
    SCOPED_TRACE(higher);
    Receiver end({.side = Vex::NboAttrLog::Side::server});
    end.send(root("Card", unit(0), 3) + child(3, 0x284, unit(1), 7) +
             child(3, 0x284, unit(2), higher));
    end.send(record(7, 0x204, u32(1) + u64(11)) + record(higher, 0x204, u32(1) + u64(15)));
    EXPECT_NE(end.take(), "");  // The reports of both.
    end.send(syncMode(3, 1));
    Vex::Ptr<Vex::Dir::Entry> const entry = end.directory->entry("");
    ASSERT_TRUE(entry);
    EXPECT_NE(entry->status(), Vex::Dir::Entry::Status::synchronized);
    end.send(record(3, -0x284, u32(2)));
    EXPECT_NE(entry->status(), Vex::Dir::Entry::Status::synchronized);
    end.send(record(7, -0x204, u32(1)));
    EXPECT_EQ(entry->status(), Vex::Dir::Entry::Status::synchronized);
    EXPECT_EQ(end.take(), "");
  }
}

TEST(SyncMark, ThatWaitsForTheNextAfterAnEntrySentAgainIsGivenOnceTheHolderGoesUnanswered) {
  // The cage comes to refer to a port that this end has let go of, and the card is offered again,
  // so that its mark waits for the entry. Before the peer hears the report, it changes the entry to
  // a port that this end holds, and the mark waits for the peer's next one; then the peer takes the
  // cage out, and the report finds nothing there to answer, so that no mark is to come.
  Vex::Ptr<Card> const card = Vex::make<Card>(1, 0, "Unit");
  Vex::Ptr<Port> const port = card->portIs(1, 1, "Unit");
  Vex::Ptr<Port> const kept = card->portIs(1, 3, "Unit");
  Vex::Ptr<XcvrSlot> const cage = card->xcvrSlotIs(1, 1, "Unit");
  Link const link;
  Vex::Ptr<Card> const copy = link.mirror(card);
  card->portDel(1);
  link.drain();
  cage->portIs(1, port);
  link.server->mirror(card);
  link.client->receive(link.server.take());
  std::string const report = link.client.take();
  ASSERT_FALSE(marked(link, ""));
  cage->portIs(1, kept);
  link.client->receive(link.server.take());
  ASSERT_FALSE(marked(link, ""));
  card->xcvrSlotDel(1);
  link.client->receive(link.server.take());
  link.server->receive(report);
  link.drain();
  EXPECT_TRUE(marked(link, ""));
  EXPECT_EQ(Dump(*copy).text, Dump(*card).text);
}

/// Carries what each end has ready until neither has more, as a host's loop does: an end hears
/// nothing unless bytes arrive.
void carryWhatIsSent(Link const& link) {
  for (int turn = 0; turn < 1000; ++turn) {
    std::string const down = link.server.take();
    if (!down.empty()) link.client->receive(down);
    std::string const up = link.client.take();
    if (!up.empty()) link.server->receive(up);
    if (down.empty() && up.empty()) return;
  }
}

/// A slot's card has a cage that comes to refer to a port that this end has let go of, and the
/// slot is offered again: the copy's mark waits for the entry, which this end has yet to ask for.
struct MissingEntryOfAnOffer {
  explicit MissingEntryOfAnOffer(Vex::NotifieeFlags clientFlags = {})
      : link(Vex::make<Vex::Dir>(), {}, clientFlags) {
    card->portIs(1, 2, "Unit");
    copy = link.mirror(slot);
    card->portDel(1);
    link.drain();
    cage->portIs(1, port);
    link.server->mirror(slot);
    link.client->receive(link.server.take());
  }

  Vex::Ptr<CardSlot> const slot = Vex::make<CardSlot>(1, 0, "Unit");
  Vex::Ptr<Card> const card = slot->cardIs(1, 0, "Unit");
  Vex::Ptr<Port> const port = card->portIs(1, 1, "Unit");
  Vex::Ptr<XcvrSlot> const cage = card->xcvrSlotIs(1, 1, "Unit");
  Link const link;
  Vex::Ptr<CardSlot> copy;
};

TEST(SyncMark, ThatWaitsIsGivenOnceTheHostHereHasDoneAwayWithTheMissingEntry) {
  // Before this end has asked for the entry, its host removes the cage or its card, and keeps it
  // or not, or sets the entry to a port of its own. The copy then equals the peer's once the peer
  // has what the host did, and is to be marked whole without anything more from the peer's host.
  enum class Does { removesCage, removesHeldCage, removesHeldCard, setsEntry };
  for (Does const does :
       {Does::removesCage, Does::removesHeldCage, Does::removesHeldCard, Does::setsEntry}) {
    SCOPED_TRACE(static_cast<int>(does));
    MissingEntryOfAnOffer const offer;
    ASSERT_FALSE(marked(offer.link, ""));
    Vex::Ptr<Card> const copyOfCard = offer.copy->card();
    Vex::Ptr<XcvrSlot> held;
    switch (does) {
      case Does::removesHeldCage: held = copyOfCard->xcvrSlot(1); [[fallthrough]];
      case Does::removesCage: copyOfCard->xcvrSlotDel(1); break;
      case Does::removesHeldCard: offer.copy->cardDel(); break;
      case Does::setsEntry: copyOfCard->xcvrSlot(1)->portIs(1, copyOfCard->port(2)); break;
    }
    carryWhatIsSent(offer.link);
    EXPECT_EQ(Dump(*offer.copy).text, Dump(*offer.slot).text);
    EXPECT_TRUE(marked(offer.link, "")) << "the mark of a whole copy waits for good";
  }
}

TEST(SyncMark, ThatWaitsIsNotGivenForAnEntryThatTheHostHereMayNotWrite) {
  // This end may write nothing: the host's write of the missing entry is refused and never reaches
  // the peer, which is still to send the entry. The copy is marked whole only once it has that.
  MissingEntryOfAnOffer const offer(Vex::AdapterFlag::readOnly);
  ASSERT_FALSE(marked(offer.link, ""));
  Vex::Ptr<Card> const copyOfCard = offer.copy->card();
  copyOfCard->xcvrSlot(1)->portIs(1, copyOfCard->port(2));
  EXPECT_EQ(offer.link.client.errors.size(), 1);
  while (offer.link.carry() != 0) {
    if (marked(offer.link, "")) {
      ASSERT_EQ(Dump(*offer.copy).text, Dump(*offer.slot).text) << "marked whole too early";
    }
  }
  EXPECT_TRUE(marked(offer.link, ""));
  EXPECT_EQ(Dump(*offer.copy).text, Dump(*offer.slot).text);
}

TEST(SyncMark, OfAnAnswerWaitsOnlyForTheEntriesThatAreMissingStill) {
  // While the mark waits, a second cage comes to refer to another port that this end has let go
  // of. The peer answers the first entry and marks the tree again, which waits for the second.
  // The peer then removes the second cage before it hears of that entry, which it will never
  // answer: the mark is given once the cage has gone here, since it came after the first answer.
  MissingEntryOfAnOffer const offer;
  Link const& link = offer.link;
  Vex::Ptr<Port> const other = offer.card->portIs(1, 3, "Unit");
  link.client->receive(link.server.take());
  offer.card->portDel(3);
  link.client->receive(link.server.take());
  offer.card->xcvrSlotIs(1, 2, "Unit")->portIs(1, other);
  link.client->receive(link.server.take());
  std::string const reports = reportTheFirst(link, link.client.take());
  ASSERT_FALSE(reports.empty()) << "the second entry was not asked for apart";
  link.client->receive(link.server.take());
  ASSERT_FALSE(marked(link, ""));
  offer.card->xcvrSlotDel(2);
  link.client->receive(link.server.take());
  EXPECT_TRUE(marked(link, "")) << "the mark waits for an entry that has been answered";
  link.server->receive(reports);
  link.drain();
  EXPECT_TRUE(marked(link, ""));
  EXPECT_EQ(Dump(*offer.copy).text, Dump(*offer.slot).text);
}

TEST(SyncMark, ComesWhileChangesAndNewChildrenKeepComing) {
  Vex::Ptr<Card> const card = Vex::make<Card>(1, 0, "Unit");
  for (U32 key = 0; key < 20; ++key) card->portIs(1, key, "Port")->roleIs(std::string(50, 'r'));
  Link const link;
  link.server.slackIs(0);
  link.server->mirror(card);
  // Each turn changes the alias, which the line cannot carry as often, and now and then adds a
  // sensor.
  for (U32 turn = 100; !marked(link, ""); ++turn) {
    ASSERT_LT(turn, 1000U);
    card->aliasIs(std::string(turn % 50, 'a'));
    if (turn % 4 == 0) card->sensorIs(1, turn, "Sensor")->groupNameIs(std::string(100, 'g'));
    link.client->receive(link.server.take(120));
  }
  Vex::Ptr<Card> const copy = link.directory->entity<Card>("");
  for (U32 key = 0; key < 20; ++key) EXPECT_EQ(copy->port(key)->role(), std::string(50, 'r'));
}

TEST(SyncMark, WaitsForAChildWhoseOutputIsStopped) {
  Vex::Ptr<Card> const card = Vex::make<Card>(1, 0, "Unit");
  Vex::Ptr<Sensor> const sensor = card->sensorIs(1, 1, "Unit");
  sensor->descriptionIs("hot");
  Link const link;
  link.server.slackIs(0);
  link.server->mirror(card);
  while (!sensor->vexNboAttrLogSa(link.server->out())) link.client->receive(link.server.take());
  Vex::Ptr<Vex::StreamAdapter> const stopped = sensor->vexNboAttrLogSa(link.server->out());
  stopped->flagIs(Vex::AdapterFlag::outputStopped, true);
  link.server.unblock();
  link.drain();
  EXPECT_FALSE(marked(link, ""));

  stopped->flagIs(Vex::AdapterFlag::outputStopped, false);
  link.drain();
  EXPECT_TRUE(marked(link, ""));
  EXPECT_EQ(link.directory->entity<Card>("")->sensor(1)->description(), "hot");
}

TEST(SyncMark, WaitsForTheRootWhenADescendantIsMirroredMeanwhile) {
  Vex::Ptr<Status> const original = populatedInventory();
  for (U32 key = 2; key < 20; ++key) {
    original->chassis()
        ->cardSlotIs(1, key, "Unit")
        ->cardIs(1, 0, "Unit")
        ->aliasIs(std::string(300, 'a'));
  }
  for (int const times : {1, 2}) {
    Link const link;
    link.server.slackIs(0);
    link.server->mirror(original);
    for (int piece = 0; piece < 5; ++piece) link.client->receive(link.server.take(30));
    for (int call = 0; call < times; ++call) link.server->mirror(original->chassis());
    carryUntilMarked(link, "inventory", 30);
    EXPECT_EQ(Dump(*link.directory->entity<Status>("inventory")).text, Dump(*original).text)
        << times;
  }
}

/// Keeps the passes of the adapters of the host's that it owns from sending while they are held.
struct Holder : Meddler {
  void meddle(Adapter& /*adapter*/, AdapterSlot slot, std::size_t host) override {
    if (slot == AdapterSlot::pass && holding.at(host)) throw std::runtime_error("not now");
  }
  std::vector<bool> holding = {true, true};
};

/// The tree is not marked while `holder` keeps the adapters of host `index` from sending, and is
/// marked whole once it lets them go.
void expectMarkOnceLetGo(Link const& link, Holder& holder, std::size_t index, Status& original,
                         char const* what) {
  link.drain();
  EXPECT_FALSE(marked(link, "inventory")) << "marked whole without the " << what;
  holder.holding[index] = false;
  link.drain();
  EXPECT_TRUE(marked(link, "inventory"));
  EXPECT_EQ(Dump(*link.directory->entity<Status>("inventory")).text, Dump(original).text);
}

/// A tree offered while the card under its chassis cannot send yet, carried until the chassis has
/// sent its share.
struct CardHeldInASend {
  CardHeldInASend() {
    card->descriptionIs("d");
    hostAdapterIs(*card, link.server->out(), Adapter::dependentMode, holder, 0);
    link.server.slackIs(0);
    link.server->mirror(original);
    auto const announced = [&](Vex::Ptr<Vex::StreamAdapter> const& adapter) {
      return adapter && adapter->standing() != Vex::StreamAdapter::Standing::unannounced;
    };
    while (!announced(adapterOf(card, link.server)) ||
           adapterOf(chassis, link.server)->owesShare()) {
      EXPECT_FALSE(link.server->idle());
      if (link.server->idle()) return;
      link.client->receive(link.server.take());
    }
  }

  /// The tree's mark waits for the card, and comes once it has sent.
  void expectMarkAfterTheCard() {
    expectMarkOnceLetGo(link, holder, 0, *original, "card");
    EXPECT_EQ(link.client.errors, Lines{});
  }

  Vex::Ptr<Status> const original = populatedInventory();
  Vex::Ptr<Chassis> const chassis = original->chassis();
  Vex::Ptr<Card> const card = chassis->cardSlot(1)->card();
  Link const link;
  Holder holder;
};

TEST(SyncMark, OfATreeWaitsForWhatAPartOfferedMeanwhileStartsAgain) {
  // The chassis is offered too: its resend starts the card again as a part of its own send, and
  // the tree's mark still waits for the card.
  CardHeldInASend held;
  held.link.server->mirror(held.chassis);
  held.expectMarkAfterTheCard();
}

TEST(SyncMark, OfATreeWaitsForWhatAPartOfferedMeanwhileStartsAgainWhicheverAllocationFails) {
  // As above; each allocation fails in turn as the chassis is offered and this end carries what
  // follows.
  bool failed = true;
  for (std::int64_t successes = 0; failed; ++successes) {
    SCOPED_TRACE(successes);
    CardHeldInASend held;
    std::string carried;
    carried.reserve(0x100000);  // So that no allocation of the test's own fails.
    {
      HeapWatch const heap;
      FailingAllocation const failing(successes);
      try {
        held.link.server->mirror(held.chassis);
        for (std::string more; !(more = held.link.server.take()).empty();) carried += more;
      } catch (std::bad_alloc const&) {
      }
      failed = heap.allocations() >= successes;
    }
    held.link.client->receive(carried);
    held.expectMarkAfterTheCard();
  }
}

TEST(SyncMark, OfATreeWaitsForAPartThatIsOfferedAgainMeanwhile) {
  // The chassis is offered with a change of the card under it that cannot leave yet, and then the
  // card slot, while the chassis's resend has it still to send: the slot's send waits for the card
  // and the chassis's for the slot's. The slot changes, and the tree is offered, which takes that
  // in; the slot, which cannot send now, is offered again. The tree's mark waits for the slot.
  Vex::Ptr<Status> const original = populatedInventory();
  Vex::Ptr<Chassis> const chassis = original->chassis();
  Vex::Ptr<CardSlot> const slot = chassis->cardSlot(1);
  Vex::Ptr<Card> const card = slot->card();
  Link const link;
  Holder holder;
  holder.holding = {false, false};
  hostAdapterIs(*card, link.server->out(), Adapter::dependentMode, holder, 0);
  hostAdapterIs(*slot, link.server->out(), Adapter::dependentMode, holder, 1);
  link.mirror(original);
  holder.holding[0] = true;
  link.server.block();
  card->descriptionIs("1");
  link.server->mirror(chassis);
  link.server.slackIs(0);
  Vex::Ptr<CardSlot::VexNboAttrLogSa> const slotAdapter = adapterOf(slot, link.server);
  while (!slotAdapter->owesShare()) {
    ASSERT_FALSE(link.server->idle());
    link.client->receive(link.server.take());
  }
  link.server->mirror(slot);
  link.server.unblock();
  link.drain();
  ASSERT_FALSE(slotAdapter->owesShare());
  link.server.block();
  slot->descriptionIs("2");
  link.server->mirror(original);
  holder.holding[1] = true;
  link.server.unblock();
  link.drain();
  link.server->mirror(slot);
  holder.holding[0] = false;
  expectMarkOnceLetGo(link, holder, 1, *original, "slot");
}

TEST(SyncMark, OfARelayWaitsUntilItsOwnCopyIsWhole) {
  Vex::Ptr<Status> const original = populatedInventory();
  Vex::Ptr<Vex::Dir> const mirrors = Vex::make<Vex::Dir>();
  {
    Link const up;
    Link const down(mirrors);
    down.server->mirror(up.mirror(original));
    down.drain();
  }
  // The relay starts again, and offers its copy as soon as it has one.
  Link const up;
  Link const down(mirrors);
  up.server.slackIs(0);
  down.server.slackIs(0);
  up.server->mirror(original);
  while (!up.directory->entry("inventory")) up.client->receive(up.server.take(20));
  down.server->mirror(up.directory->entity<Status>("inventory"));
  // Another tree on the same line, whose output stops with a change owed, holds up nothing.
  Vex::Ptr<Card> const other = Vex::make<Card>(1, 0, "Unit");
  down.server->mirror(other);
  down.drain();
  EXPECT_FALSE(marked(down, "inventory"));
  down.server.block();
  other->aliasIs("a");
  adapterOf(other, down.server)->flagIs(Vex::AdapterFlag::outputStopped, true);
  down.server.slackIs(0);
  // What the relay's copy gains until it is whole is still to go when it is.
  up.drain();
  for (int turn = 0; turn < 10000 && !marked(down, "inventory"); ++turn) {
    down.client->receive(down.server.take(20));
    down.server->receive(down.client.take());
  }
  ASSERT_TRUE(marked(down, "inventory"));
  EXPECT_EQ(Dump(*mirrors->entity<Status>("inventory")).text, Dump(*original).text);
}

/// The far end of a relay resends the root that the relay offers it, as a peer may. That says
/// nothing of the relay's own copy, still filling from upstream, nor of the far copy.
TEST(SyncMark, OfARelayIsNotGivenByTheFarEndResendingTheCopy) {
  Vex::Ptr<Status> const original = populatedInventory();
  Link const up;
  Link const down;
  up.server.slackIs(0);
  up.server->mirror(original);
  while (!up.directory->entity<Status>("inventory")) up.client->receive(up.server.take());
  Vex::Ptr<Status> const copy = up.directory->entity<Status>("inventory");
  down.server->mirror(copy);
  down.drain();
  std::uint64_t const id = adapterOf(copy, down.server)->entityId().value();
  down.server->receive(Wire::syncMode(id, 2) + Wire::syncMode(id, 1));
  down.drain();
  EXPECT_FALSE(marked(up, "inventory"));
  EXPECT_FALSE(marked(down, "inventory"));
  up.drain();
  down.drain();
  EXPECT_TRUE(marked(down, "inventory"));
  EXPECT_EQ(Dump(*down.directory->entity<Status>("inventory")).text, Dump(*original).text);
}

/// The relay's copy and the far copy are whole. The source then sends its tree again, on the same
/// line or, once that has ended and the tree has changed, on a new one that takes the copy over.
/// The far mark is taken back with the relay's, as a peer's is when its source sends again: until
/// the relay's copy is whole, the far copy holds the card slot that the source has removed beside
/// the chassis's new description, which the source never held.
TEST(SyncMark, OfARelayIsTakenBackWhileItsCopyIsSentAgain) {
  for (bool const takenOver : {false, true}) {
    SCOPED_TRACE(takenOver);
    Vex::Ptr<Status> const original = populatedInventory();
    Vex::Ptr<Vex::Dir> const relay = Vex::make<Vex::Dir>();
    auto up = std::make_unique<Link>(relay);
    Link const down;
    down.mirror(up->mirror(original));
    ASSERT_TRUE(marked(*up, "inventory") && marked(down, "inventory"));
    if (takenOver) up->client->receiveEnd();
    original->chassis()->cardSlotDel(1);
    original->chassis()->descriptionIs("changed");
    if (takenOver) up = std::make_unique<Link>(relay);
    up->server.slackIs(0);
    up->server->mirror(original);
    bool takenBack = false;
    while (!up->server->idle() || !up->client->idle()) {
      up->client->receive(up->server.take(5));
      up->server->receive(up->client.take());
      down.drain();
      if (marked(*up, "inventory")) continue;
      takenBack = true;
      ASSERT_FALSE(marked(down, "inventory")) << "before the relay's copy is whole";
    }
    ASSERT_TRUE(takenBack && marked(*up, "inventory"));
    down.drain();
    EXPECT_TRUE(marked(down, "inventory"));
    EXPECT_EQ(Dump(*down.directory->entity<Status>("inventory")).text, Dump(*original).text);
  }
}

/// The same, while one allocation of the relay fails as the announcement of the copy arrives again:
/// the far mark is taken back with the relay's all the same, or the line onward ends, naming the
/// root. A second line onward, which has carried nothing yet, holds no mark to take back, and goes
/// on to mark its copy.
TEST(SyncMark, OfARelayIsTakenBackWhileItsCopyIsSentAgainWhicheverAllocationFails) {
  bool failedAtAll = true;
  for (std::int64_t successes = 0; failedAtAll; ++successes) {
    SCOPED_TRACE(successes);
    Vex::Ptr<Status> const original = populatedInventory();
    Link const up;
    Link const down;
    Link const fresh;
    Vex::Ptr<Status> const copy = up.mirror(original);
    down.mirror(copy);
    fresh.server->mirror(copy);
    original->chassis()->descriptionIs("changed");
    up.server.slackIs(0);
    up.server->mirror(original);
    std::string const announcement = up.server.take();
    {
      HeapWatch const heap;
      FailingAllocation const failing(successes);
      up.client->receive(announcement);
      failedAtAll = heap.allocations() >= successes;
    }
    if (up.client->closed()) continue;
    down.drain();
    if (down.server->closed()) {
      EXPECT_EQ(down.server.closedBecause,
                "the copy of the root 'inventory' may go astray: its source sends it again, which "
                "could not be noted for lack of memory");
    } else if (!marked(up, "inventory")) {
      EXPECT_FALSE(marked(down, "inventory"));
    }
    up.drain();
    for (Link const* line : {&down, &fresh}) {
      line->drain();
      if (line == &down && down.server->closed()) continue;
      EXPECT_FALSE(line->server->closed()) << line->server.closedBecause;
      EXPECT_TRUE(marked(*line, "inventory"));
      EXPECT_EQ(Dump(*line->directory->entity<Status>("inventory")).text, Dump(*original).text);
    }
  }
}

/// The relay's copy comes to name a port that the line on has let go of, while both copies are
/// whole. The far end asks for the port and keeps its mark meanwhile; before the answer leaves, the
/// source sends its tree again. The far mark is taken back all the same.
TEST(SyncMark, OfARelayIsTakenBackWhileTheRelayAnswersTheFarEnd) {
  Vex::Ptr<Status> const original = populatedInventory();
  Link const up;
  Link const down;
  Vex::Ptr<Status> const copy = up.mirror(original);
  down.mirror(copy);
  Vex::Ptr<XcvrSlot> const cage = copy->fixedSystem()->xcvrSlotIs(1, 5, "Unit");
  Vex::Ptr<Port> const port = copy->chassis()->cardSlot(1)->card()->port(1);
  down.drain();
  up.drain();
  copy->chassis()->cardSlot(1)->cardDel();
  down.drain();
  up.drain();
  cage->portIs(1, port);
  up.drain();
  ASSERT_TRUE(marked(up, "inventory"));
  down.client->receive(down.server.take());
  std::string const report = down.client.take();
  ASSERT_NE(report, "");
  down.server->receive(report);
  ASSERT_TRUE(marked(down, "inventory"));
  original->chassis()->descriptionIs("changed");
  up.server.slackIs(0);
  up.server->mirror(original);
  up.client->receive(up.server.take());
  ASSERT_FALSE(marked(up, "inventory"));
  down.drain();
  EXPECT_FALSE(marked(down, "inventory")) << "before the relay's copy is whole";
  up.drain();
  down.drain();
  EXPECT_TRUE(marked(down, "inventory"));
  EXPECT_EQ(Dump(*down.directory->entity<Status>("inventory")).text, Dump(*original).text);
}

/// A relay offers on one line the copies of two cards from two sources, which are not alike and
/// have one name, the empty one, so that the far end's entry of the name holds the later. The
/// source of the earlier sends it again, which takes back no mark of the later's copy, nor the
/// copy.
TEST(SyncMark, OfARelayIsNotTakenBackFromTheLaterRootOfItsNameOnTheLineOn) {
  Vex::Ptr<Card> const earlier = Vex::make<Card>(1, 0, "Unit");
  Vex::Ptr<Card> const later = Vex::make<Card>(2, 0, "Unit");
  earlier->aliasIs("earlier");
  later->aliasIs("later");
  Link const fromEarlier;
  Link const fromLater;
  Link const down;
  down.mirror(fromEarlier.mirror(earlier));
  down.mirror(fromLater.mirror(later));
  ASSERT_EQ(down.directory->entity<Card>("")->alias(), "later");
  fromEarlier.server->mirror(earlier);
  fromEarlier.drain();
  down.drain();
  later->aliasIs("later, changed");
  fromLater.drain();
  down.drain();
  EXPECT_EQ(down.directory->entity<Card>("")->alias(), "later, changed");
  EXPECT_TRUE(marked(down, ""));
}

/// The far mark cannot be taken back for another cause than a lack of memory: the host's slot of
/// the relay's adapter raises, or the host limits the records of the line on to fewer bytes than an
/// announcement takes. Once all is carried, the far copy is taken back and marked again, or the
/// line on has ended with a reason that names the root and that cause.
TEST(SyncMark, OfARelayThatCannotBeTakenBackEndsTheLineOnForItsOwnCause) {
  struct Raising : Meddler {
    void meddle(Adapter& /*adapter*/, AdapterSlot slot, std::size_t /*host*/) override {
      if (armed && slot == AdapterSlot::orphan) throw std::runtime_error("the host raises");
    }
    bool armed = false;
  };
  for (bool const byTheHost : {true, false}) {
    SCOPED_TRACE(byTheHost);
    Vex::Ptr<Status> const original = populatedInventory();
    Link const up;
    Link down;
    Raising host;
    Vex::Ptr<Status> const copy = up.mirror(original);
    hostAdapterIs(*copy, down.server->out(), Adapter::rootMode, host, 0);
    down.mirror(copy);
    original->chassis()->descriptionIs("changed");
    up.server->mirror(original);
    host.armed = byTheHost;
    if (!byTheHost) down.server->out()->recordLimitIs(10);
    up.client->receive(up.server.take());
    host.armed = false;
    down.server->out()->recordLimitIs(SIZE_MAX);
    down.server.errors.clear();
    up.drain();
    down.drain();
    if (!down.server->closed()) {
      EXPECT_TRUE(marked(down, "inventory"));
      EXPECT_EQ(Dump(*down.directory->entity<Status>("inventory")).text, Dump(*original).text);
      continue;
    }
    EXPECT_THAT(down.server.closedBecause, testing::StartsWith("the copy of the root 'inventory'"));
    EXPECT_THAT(down.server.closedBecause,
                testing::HasSubstr(byTheHost ? "the host raises" : "too long"));
    EXPECT_THAT(down.server.closedBecause, testing::Not(testing::HasSubstr("lack of memory")));
  }
}

/// The inventory, with a card of the alias "a" in each of four more card slots.
Vex::Ptr<Status> inventoryWithCards() {
  Vex::Ptr<Status> const original = populatedInventory();
  for (U32 key = 2; key < 6; ++key) {
    original->chassis()->cardSlotIs(1, key, "Unit")->cardIs(1, 0, "Unit")->aliasIs("a");
  }
  return original;
}

/// Carries `up` a record at a time until the relay's copy has a chassis, and returns that.
Vex::Ptr<Chassis> chassisOfCopy(Link const& up) {
  for (;;) {
    Vex::Ptr<Status> const copy = up.directory->entity<Status>("inventory");
    if (copy && copy->chassis()) return copy->chassis();
    up.client->receive(up.server.take());
  }
}

/// A relay that takes its copy of `original`, which it keeps alive, over `up` a record at a time,
/// into `mirrors`, and offers the copy's chassis on `down` as soon as it has one; `closing` closes
/// `up` first.
struct PartOffered {
  explicit PartOffered(Vex::Ptr<Status> const& source, bool closing = false) : original(source) {
    up.server.slackIs(0);
    down.server.slackIs(0);
    up.server->mirror(original);
    part = chassisOfCopy(up);
    if (closing) up.client->close();
    down.server->mirror(part);
  }

  Vex::Ptr<Status> const original;
  Vex::Ptr<Vex::Dir> const mirrors = Vex::make<Vex::Dir>();
  Link const up{mirrors};
  Link const down;
  Vex::Ptr<Chassis> part;
};

/// Whether a copy of the chassis holds the cards that `inventoryWithCards` adds.
bool holdsTheCards(Chassis const& chassis) {
  for (U32 key = 2; key < 6; ++key) {
    Vex::Ptr<CardSlot> const slot = chassis.cardSlot(key);
    if (!slot || !slot->card() || slot->card()->alias() != "a") return false;
  }
  return true;
}

/// A relay offers a part of its copy, the chassis, while the copy is still filling. The far copy is
/// marked whole once it holds what the original's chassis does, and no sooner.
TEST(SyncMark, OfAPartOfARelaysCopyWaitsUntilTheCopyIsWhole) {
  PartOffered const relay(inventoryWithCards());
  Link const& up = relay.up;
  Link const& down = relay.down;
  down.drain();
  EXPECT_FALSE(marked(down, ""));
  up.drain();
  while (!marked(down, "") && !down.server->idle()) down.client->receive(down.server.take());
  ASSERT_TRUE(marked(down, ""));
  EXPECT_TRUE(holdsTheCards(*down.directory->entity<Chassis>("")));
}

/// The port outside every tree that the first cage of the first card of the copy of the inventory
/// that `up` brings names, which the copy holds as a referent; null until it has come.
Vex::Ptr<Port> referentAt(Link const& up) {
  Vex::Ptr<Status> const copy = up.directory->entity<Status>("inventory");
  Vex::Ptr<Chassis> const chassis = copy ? copy->chassis() : nullptr;
  Vex::Ptr<CardSlot> const slot = chassis ? chassis->cardSlot(1) : nullptr;
  Vex::Ptr<Card> const card = slot ? slot->card() : nullptr;
  Vex::Ptr<XcvrSlot> const cage = card ? card->xcvrSlot(1) : nullptr;
  return cage ? cage->port(2) : nullptr;
}

/// Carries all: the mark of `tree` waits while `stopped` holds back what it owes, and comes with
/// the copy whole once the stop is lifted.
void expectMarkOnceTheStopIsLifted(Link const& link, Status& tree, Vex::StreamAdapter& stopped) {
  link.drain();
  EXPECT_FALSE(marked(link, tree.name()));
  stopped.flagIs(Vex::AdapterFlag::outputStopped, false);
  link.drain();
  EXPECT_TRUE(marked(link, tree.name()));
  EXPECT_EQ(Dump(*link.directory->entity<Status>(tree.name())).text, Dump(tree).text);
}

/// Offers `tree` again, with the line unblocked, while what `owing` owes waits with its output
/// stopped; the mark waits for it if `waits`, and comes once the stop is lifted.
void offerAgainWhileStopped(Link const& link, Status& tree, Vex::Entity& owing, bool waits) {
  Vex::Ptr<Vex::StreamAdapter> const stopped = owing.vexNboAttrLogSa(link.server->out());
  stopped->flagIs(Vex::AdapterFlag::outputStopped, true);
  link.server->mirror(Vex::Ptr<Status>(&tree));
  link.server.unblock();
  link.drain();
  EXPECT_EQ(marked(link, tree.name()), !waits);
  stopped->flagIs(Vex::AdapterFlag::outputStopped, false);
  link.drain();
  EXPECT_TRUE(marked(link, tree.name()));
}

/// A root that an entry of another tree on the line names is sent as no referent, but belongs to
/// that tree as a referent does: the tree's mark follows what the root owes, here held back by a
/// stop. A root that nothing names holds up nothing.
TEST(SyncMark, OfATreeFollowsWhatARootThatItNamesOwes) {
  for (bool const named : {true, false}) {
    SCOPED_TRACE(named);
    Link const link;
    Vex::Ptr<Status> const status = statusFactory("inventory");
    auto const port = Vex::make<Port>(1, 2, "Unit");
    auto const card =
        status->chassisIs(1, 0, "Unit")->cardSlotIs(1, 1, "Unit")->cardIs(1, 0, "Unit");
    if (named) card->xcvrSlotIs(1, 1, "Unit")->portIs(1, port);
    link.server->mirror(port);
    link.server->mirror(status);
    link.drain();
    ASSERT_TRUE(marked(link, "inventory") && marked(link, port->name()));
    // The new role is owed as the tree is offered again.
    link.server.block();
    port->roleIs("new role");
    offerAgainWhileStopped(link, *status, *port, named);
    EXPECT_EQ(link.directory->entity<Port>(port->name())->role(), "new role");
  }
}

/// The same, whichever tree names the root first, and whether or not a send of that tree is under
/// way.
TEST(SyncMark, OfATreeFollowsANamedRootWhicheverTreeNamedItFirst) {
  for (bool const otherFirst : {false, true}) {
    SCOPED_TRACE(otherFirst);
    Link const link;
    Vex::Ptr<Status> const other = statusFactory("aux");
    Vex::Ptr<Status> const status = statusFactory("inventory");
    auto const port = Vex::make<Port>(1, 2, "Unit");
    auto const cageOf = [](Status& root) {
      return root.chassisIs(1, 0, "Unit")
          ->cardSlotIs(1, 1, "Unit")
          ->cardIs(1, 0, "Unit")
          ->xcvrSlotIs(1, 1, "Unit");
    };
    auto const otherCage = cageOf(*other);
    auto const cage = cageOf(*status);
    link.server->mirror(port);
    link.server->mirror(other);
    link.server->mirror(status);
    link.drain();
    ASSERT_TRUE(marked(link, "inventory") && marked(link, "aux") && marked(link, port->name()));
    link.server.block();
    if (otherFirst) otherCage->portIs(1, port);
    cage->portIs(1, port);
    port->roleIs("new role");
    offerAgainWhileStopped(link, *status, *port, true);
  }
}

/// Carries a few bytes at a time until the copy of `source` is marked again, and then says whether
/// it holds all that `source` holds.
void expectWholeAtItsNextMark(Link const& link, Status& source) {
  for (int turn = 0; marked(link, source.name()); ++turn) {
    ASSERT_LT(turn, 100000) << "the mark is never taken back";
    link.client->receive(link.server.take(3));
    link.server->receive(link.client.take());
  }
  for (int turn = 0; !marked(link, source.name()); ++turn) {
    ASSERT_LT(turn, 100000) << "the mark never comes";
    link.client->receive(link.server.take(3));
    link.server->receive(link.client.take());
  }
  EXPECT_EQ(Dump(*link.directory->entity<Status>(source.name())).text, Dump(source).text);
}

Vex::Ptr<Card> cardOf(Status& root) {
  return root.chassisIs(1, 0, "Unit")->cardSlotIs(1, 1, "Unit")->cardIs(1, 0, "Unit");
}

/// A cage of the tree names a port of another tree of the line: a root of its own, or a card's port
/// in aux. The tree is offered again while the port, or a tag set below it, owes a change whose
/// output is stopped, and the mark waits until that has arrived.
TEST(SyncMark, OfATreeFollowsWhatAnEntityOfAnotherTreeThatItNamesOwesWithAllBelowIt) {
  for (bool const portOfAux : {false, true}) {
    for (bool const below : {false, true}) {
      SCOPED_TRACE(std::string(portOfAux ? "aux's port" : "a root") + (below ? ", its tags" : ""));
      Link const link;
      Vex::Ptr<Status> const aux = statusFactory("aux");
      Vex::Ptr<Status> const status = statusFactory("inventory");
      Vex::Ptr<Port> const port =
          portOfAux ? cardOf(*aux)->portIs(1, 2, "Unit").ptr() : Vex::make<Port>(1, 2, "Unit");
      Vex::Ptr<DefaultTags> const tags = port->defaultChildTagsIs("t");
      cardOf(*status)->xcvrSlotIs(1, 1, "Unit")->portIs(1, port);
      link.server->mirror(portOfAux ? Vex::Ptr<Vex::Entity>(aux) : Vex::Ptr<Vex::Entity>(port));
      link.server->mirror(status);
      link.drain();
      ASSERT_TRUE(marked(link, "inventory"));
      link.server.block();
      if (below) {
        tags->tagIs(Tag("new"));
        offerAgainWhileStopped(link, *status, *tags, true);
      } else {
        port->roleIs("new role");
        offerAgainWhileStopped(link, *status, *port, true);
      }
      EXPECT_EQ(Dump(*link.directory->entity<Status>("inventory")).text, Dump(*status).text);
    }
  }
}

/// The same at a first offer, from the source or from a relay whose copies are whole, carried a
/// few bytes at a time: the copy holds at its mark what the port of aux held, whichever tree is
/// offered first.
TEST(SyncMark, OfATreeThatNamesAPortOfAnotherTreeComesOnceThePortIsWhole) {
  for (bool const relayed : {false, true}) {
    for (bool const auxFirst : {true, false}) {
      SCOPED_TRACE(std::string(relayed ? "relayed" : "from the source") +
                   (auxFirst ? ", aux first" : ", aux last"));
      Vex::Ptr<Status> const aux = statusFactory("aux");
      Vex::Ptr<Port> const port = aux->chassisIs(1, 0, "Unit")
                                      ->cardSlotIs(1, 1, "Unit")
                                      ->cardIs(1, 0, "Unit")
                                      ->portIs(1, 5, "Unit");
      port->roleIs(std::string(3000, 'r'));
      Vex::Ptr<Status> const status = statusFactory("inventory");
      status->chassisIs(1, 0, "Unit")
          ->cardSlotIs(1, 1, "Unit")
          ->cardIs(1, 0, "Unit")
          ->xcvrSlotIs(1, 1, "Unit")
          ->portIs(1, port);
      Link const up;
      Link const down;
      Vex::Ptr<Status> offeredAux = aux;
      Vex::Ptr<Status> offered = status;
      if (relayed) {
        offeredAux = up.mirror(aux);
        offered = up.mirror(status);
        ASSERT_TRUE(marked(up, "aux") && marked(up, "inventory"));
      }
      down.server.slackIs(0);
      if (auxFirst) down.server->mirror(offeredAux);
      down.server->mirror(offered);
      if (!auxFirst) down.server->mirror(offeredAux);
      for (int turn = 0; !marked(down, "inventory"); ++turn) {
        ASSERT_LT(turn, 100000);
        down.client->receive(down.server.take(3));
        down.server->receive(down.client.take());
      }
      EXPECT_EQ(Dump(*down.directory->entity<Status>("inventory")).text, Dump(*offered).text);
    }
  }
}

/// The same after the host lets go of the adapter of aux's port, which the peer knows as aux's
/// child: the cage's entry, owed again, announces the port afresh in aux's tree, and names it
/// across trees again. The tree is offered again twice, each time after a new long role.
TEST(SyncMark, OfATreeFollowsAnEntityOfAnotherTreeThatItNamesAfterTheHostLetsGoOfItsAdapter) {
  Link const link;
  Vex::Ptr<Status> const aux = statusFactory("aux");
  Vex::Ptr<Status> const status = statusFactory("inventory");
  Vex::Ptr<Port> const port = cardOf(*aux)->portIs(1, 2, "Unit");
  cardOf(*status)->xcvrSlotIs(1, 1, "Unit")->portIs(1, port);
  link.server->mirror(aux);
  link.server->mirror(status);
  link.drain();
  ASSERT_TRUE(marked(link, "inventory"));
  ASSERT_TRUE(port->vexNboAttrLogSaDel(link.server->out()));
  link.server.slackIs(0);
  for (char const letter : {'r', 's'}) {
    SCOPED_TRACE(letter);
    port->roleIs(std::string(3000, letter));
    link.server->mirror(status);
    expectWholeAtItsNextMark(link, *status);
  }
}

/// A send of the tree is held open by a root port that another cage names, whose output is
/// stopped, when the cage comes to name aux's port, below which a tag set owes a change that is
/// stopped too. Before any mark is given, the host may let go of the adapter of aux's port. Either
/// way the mark waits for the tag set, since the copy names the port.
TEST(SyncMark, OfATreeWaitsForWhatLayBelowANamedEntityWhoseAdapterTheHostLetsGoOfMeanwhile) {
  for (bool const letGo : {false, true}) {
    SCOPED_TRACE(letGo ? "let go" : "kept");
    Link const link;
    Vex::Ptr<Status> const aux = statusFactory("aux");
    Vex::Ptr<Status> const status = statusFactory("inventory");
    Vex::Ptr<Port> const port = cardOf(*aux)->portIs(1, 2, "Unit");
    Vex::Ptr<DefaultTags> const tags = port->defaultChildTagsIs("t");
    Vex::Ptr<Port> const root = Vex::make<Port>(1, 7, "Unit");
    Vex::Ptr<XcvrSlot> const cage = cardOf(*status)->xcvrSlotIs(1, 1, "Unit");
    cardOf(*status)->xcvrSlotIs(1, 2, "Unit")->portIs(1, root);
    link.server->mirror(aux);
    link.server->mirror(root);
    link.server->mirror(status);
    link.drain();
    ASSERT_TRUE(marked(link, "inventory"));
    link.server.block();
    root->roleIs("held");
    Vex::Ptr<Vex::StreamAdapter> const held = root->vexNboAttrLogSa(link.server->out());
    held->flagIs(Vex::AdapterFlag::outputStopped, true);
    link.server->mirror(status);
    link.server.unblock();
    link.drain();
    ASSERT_FALSE(marked(link, "inventory"));
    link.server.block();
    tags->tagIs(Tag("new"));
    Vex::Ptr<Vex::StreamAdapter> const stopped = tags->vexNboAttrLogSa(link.server->out());
    stopped->flagIs(Vex::AdapterFlag::outputStopped, true);
    cage->portIs(1, port);
    link.server.unblock();
    link.drain();
    if (letGo) {
      ASSERT_TRUE(port->vexNboAttrLogSaDel(link.server->out()));
    }
    held->flagIs(Vex::AdapterFlag::outputStopped, false);
    expectMarkOnceTheStopIsLifted(link, *status, *stopped);
  }
}

/// The source's cage names a port outside every tree, which the relay's copy holds as a referent.
/// The relay offers that port on as a root as soon as the port has been announced, before its
/// contents have come. The far copy is marked whole once it holds them, and no sooner: the relay
/// does not know which of the copies that the line brings refer to the port, and one that does not
/// may be whole already.
TEST(SyncMark, OfAReferentOfARelaysCopyOfferedAsARootWaitsUntilTheCopyIsWhole) {
  for (bool const otherCopyWhole : {false, true}) {
    SCOPED_TRACE(otherCopyWhole ? "beside a whole copy" : "alone");
    std::string const role(3 * Vex::NboAttrLog::Out::longestChunk, 'r');
    Vex::Ptr<Status> const original = populatedInventory();
    Vex::Ptr<Port> const outside = original->chassis()->cardSlot(1)->card()->xcvrSlot(1)->port(2);
    outside->roleIs(role);
    outside->defaultChildTagsIs("t")->tagIs(Tag("x"));
    Link const up;
    Link const down;
    Vex::Ptr<Status> const aux = statusFactory("aux");
    if (otherCopyWhole) {
      up.server->mirror(aux);
      carryUntilMarked(up, "aux");
    }
    up.server.slackIs(0);
    up.server->mirror(original);
    while (!referentAt(up)) up.client->receive(up.server.take(1));
    down.server->mirror(referentAt(up));
    down.drain();
    EXPECT_FALSE(marked(down, ""));
    up.drain();
    carryUntilMarked(down, "");
    Vex::Ptr<Port> const far = down.directory->entity<Port>("");
    EXPECT_EQ(far->role(), role);
    EXPECT_TRUE(far->defaultChildTags("t"));
  }
}

/// The same, drawn: the port's text and tags, another copy on the line that is whole first, still
/// filling or brought after the offer, which may come again, the room of each line, the pieces in
/// which each carries, and when the relay offers the port. Whenever the far copy is marked, the
/// relay's copies that the line had brought at the offer are whole, and the far port holds what the
/// relay's does; and the mark comes.
TEST(SyncMark, OfAReferentOfARelaysCopyOfferedAsARootIsNeverEarlyWhateverTheOrder) {
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    Dice dice(seed);
    Vex::Ptr<Status> const original = populatedInventory();
    Vex::Ptr<Port> const outside = original->chassis()->cardSlot(1)->card()->xcvrSlot(1)->port(2);
    outside->roleIs(std::string(dice.below(3 * Vex::NboAttrLog::Out::longestChunk), 'r'));
    if (dice.oneIn(2)) outside->defaultChildTagsIs("t")->tagIs(Tag("x"));
    Link const up;
    Link const down;
    Vex::Ptr<Status> const aux = statusFactory("aux");
    aux->chassisIs(1, 0, "")->descriptionIs(std::string(dice.below(20000), 'a'));
    enum class Aux { none, wholeFirst, filling, afterOffer };
    Aux const other =
        dice.among(std::array{Aux::none, Aux::wholeFirst, Aux::filling, Aux::afterOffer});
    if (other == Aux::wholeFirst) {
      up.server->mirror(aux);
      carryUntilMarked(up, "aux");
    }
    std::array<std::size_t, 4> const pieces{1, 7, 100, std::string::npos};
    up.server.slackIs(dice.among(std::array<std::size_t, 3>{0, 100, 100000}));
    down.server.slackIs(dice.among(std::array<std::size_t, 3>{0, 100, 100000}));
    up.server->mirror(original);
    if (other == Aux::filling) up.server->mirror(aux);
    while (!referentAt(up)) up.client->receive(up.server.take(dice.among(pieces)));
    for (std::uint32_t more = dice.among(std::array<std::uint32_t, 3>{0, 3, 50}); more > 0; --more)
      up.client->receive(up.server.take(dice.among(pieces)));
    Vex::Ptr<Port> const relayed = referentAt(up);
    down.server->mirror(relayed);
    if (other == Aux::afterOffer) {
      up.server->mirror(aux);
      if (dice.oneIn(2)) down.server->mirror(relayed);
    }
    for (int turn = 0; !marked(down, ""); ++turn) {
      ASSERT_LT(turn, 100000) << "the mark never comes";
      Link const& link = dice.oneIn(2) ? up : down;
      link.client->receive(link.server.take(dice.among(pieces)));
    }
    EXPECT_TRUE(marked(up, "inventory"));
    EXPECT_TRUE(other == Aux::none || other == Aux::afterOffer || marked(up, "aux"));
    Vex::Ptr<Port> const far = down.directory->entity<Port>("");
    ASSERT_TRUE(far);
    EXPECT_EQ(far->role(), relayed->role());
    EXPECT_EQ(far->defaultChildTags("t") != nullptr, relayed->defaultChildTags("t") != nullptr);
    EXPECT_EQ(relayed->role(), outside->role());
  }
}

/// A relay whose copy of `original` refers to a port outside every tree, with a long text, which
/// the line up brings as a referent; the relay offers the port on as soon as it has been announced,
/// before its contents have come. If `auxFirst`, the line has brought `aux` whole before.
struct ReferentOffered {
  explicit ReferentOffered(bool auxFirst) {
    outside->roleIs(role);
    if (auxFirst) up.mirror(aux);
    up.server.slackIs(0);
    up.server->mirror(original);
    while (!(relayed = referentAt(up))) up.client->receive(up.server.take(1));
    down.server->mirror(relayed);
    down.drain();
  }
  /// Whether the far copy of the port is marked whole, after `down` has carried all it has.
  bool farMarked() const {
    down.drain();
    Vex::Ptr<Vex::Dir::Entry> const entry = down.directory->entry("");
    return entry && entry->status() == Vex::Dir::Entry::Status::synchronized;
  }
  std::size_t farRoleSize() const {
    Vex::Ptr<Port> const far = down.directory->entity<Port>("");
    return far ? far->role().view().size() : 0;
  }

  std::string const role = std::string(3 * Vex::NboAttrLog::Out::longestChunk, 'r');
  Vex::Ptr<Status> const original = populatedInventory();
  Vex::Ptr<Port> const outside = original->chassis()->cardSlot(1)->card()->xcvrSlot(1)->port(2);
  Vex::Ptr<Status> const aux = statusFactory("aux");
  Link const up;
  Link const down;
  Vex::Ptr<Port> relayed;
};

/// Both lines hold their entities weakly. The source's cage lets go of the port before the copy is
/// whole, so that the relay's port goes while its send on the far line still waits for the copy;
/// then the copy's mark arrives, before the far line has run.
TEST(SyncMark, OfAReferentThatGoesBeforeItsCopyIsWholeIsLeftAlone) {
  Vex::NotifieeFlags const weak(Vex::AdapterFlag::weakReference);
  Vex::Ptr<Status> const original = populatedInventory();
  Vex::Ptr<XcvrSlot> const cage = original->chassis()->cardSlot(1)->card()->xcvrSlot(1);
  cage->port(2)->roleIs(std::string(3 * Vex::NboAttrLog::Out::longestChunk, 'r'));
  Link const up(Vex::make<Vex::Dir>(), {}, weak);
  Link const down(Vex::make<Vex::Dir>(), weak);
  up.server.slackIs(0);
  up.server->mirror(original);
  while (!referentAt(up)) up.client->receive(up.server.take(1));
  down.server->mirror(referentAt(up));
  cage->portDel(2);
  up.drain();
  ASSERT_TRUE(marked(up, "inventory"));
  ASSERT_FALSE(referentAt(up));
  down.drain();
}

/// The relay's host takes the copy that refers to the port out of its directory, or enters it anew
/// there or in another, while the port's contents are still to come, and the line also brings
/// another copy, which is whole. A root offered on the far line then looks at the marks. The far
/// copy of the port is never marked whole before it holds the port's contents.
TEST(SyncMark, OfAReferentWhoseCopyLeavesItsDirectoryIsNeverEarly) {
  enum class Then { leaves, enteredAnew, enteredElsewhere };
  for (Then const then : {Then::leaves, Then::enteredAnew, Then::enteredElsewhere}) {
    SCOPED_TRACE(static_cast<int>(then));
    ReferentOffered const relay(true);
    ASSERT_FALSE(relay.farMarked());
    Vex::Ptr<Vex::Dir> const other = Vex::make<Vex::Dir>();
    Vex::Ptr<Status> const copy = relay.up.directory->entity<Status>("inventory");
    relay.up.directory->entryDel("inventory");
    if (then != Then::leaves) {
      (then == Then::enteredAnew ? relay.up.directory : other)
          ->entryIs(copy, Vex::String8("server"));
    }
    relay.down.server->mirror(statusFactory("other"));
    if (relay.farMarked()) {
      EXPECT_EQ(relay.farRoleSize(), relay.role.size()) << "marked before the port's contents";
    }
    relay.up.drain();
    if (relay.farMarked()) {
      EXPECT_EQ(relay.farRoleSize(), relay.role.size()) << "marked before the port's contents";
    }
  }
}

/// The line then brings another copy too, and the relay offers the port again; the source takes
/// that copy off the line before its mark, so that it is never whole. The copy that refers to the
/// port is, and the port holds its contents: the far copy of the port is to be marked whole.
TEST(SyncMark, OfAReferentIsNotHeldForGoodByAnotherCopyThatIsNeverWhole) {
  ReferentOffered const relay(false);
  relay.aux->chassisIs(1, 0, "")->descriptionIs(std::string(1000, 'a'));
  relay.up.server->mirror(relay.aux);
  while (!relay.up.directory->entry("aux")) relay.up.client->receive(relay.up.server.take(1));
  relay.down.server->mirror(relay.relayed);
  relay.aux->vexNboAttrLogSaDel(relay.up.server->out());
  relay.up.drain();
  ASSERT_NE(relay.up.directory->entry("aux")->status(), Vex::Dir::Entry::Status::synchronized);
  ASSERT_EQ(relay.up.directory->entry("inventory")->status(),
            Vex::Dir::Entry::Status::synchronized);
  ASSERT_EQ(relay.relayed->role(), relay.role);
  EXPECT_TRUE(relay.farMarked()) << "held for good by a copy that does not refer to the port";
  EXPECT_EQ(relay.farRoleSize(), relay.role.size());
}

/// The relay's host takes a copy that does not refer to the port out of its directory once that
/// copy is whole. The copy that refers to the port becomes whole, and the port holds its contents:
/// the far copy of the port is to be marked whole.
TEST(SyncMark, OfAReferentIsNotHeldForGoodByAWholeCopyThatLeavesItsDirectory) {
  ReferentOffered const relay(true);
  relay.up.directory->entryDel("aux");
  relay.up.drain();
  ASSERT_TRUE(marked(relay.up, "inventory"));
  ASSERT_EQ(relay.relayed->role(), relay.role);
  EXPECT_TRUE(relay.farMarked()) << "held for good by a copy that has left its directory whole";
  EXPECT_EQ(relay.farRoleSize(), relay.role.size());
}

/// The relay's copy that refers to the port, and the port, have come whole, while the line on has
/// carried nothing; then the line that brought them closes. The relay offers the cage of its copy
/// too. Both far copies are to be marked whole, as the relay's copies were whole.
TEST(SyncMark, OfAReferentWholeBeforeItsLineClosesIsNotHeldForGood) {
  ReferentOffered const relay(false);
  Vex::Ptr<XcvrSlot> const cage =
      relay.up.directory->entity<Status>("inventory")->chassis()->cardSlot(1)->card()->xcvrSlot(1);
  Link const beside;
  beside.server->mirror(cage);
  relay.up.drain();
  ASSERT_TRUE(marked(relay.up, "inventory"));
  ASSERT_EQ(relay.relayed->role(), relay.role);
  relay.up.client->close();
  beside.drain();
  EXPECT_TRUE(marked(beside, cage->name())) << "the cage is held for good";
  EXPECT_TRUE(relay.farMarked()) << "the port is held for good";
}

/// The relay mirrors a tree of its own to a peer, which offers it no root, and the peer's host
/// makes the relay's cage name a port outside every tree, which the line brings as a referent. The
/// relay offers the port on once its contents have come: the far copy of the port is to be marked
/// whole.
TEST(SyncMark, OfAReferentOfALineThatBringsNoCopyIsNotHeldForGood) {
  std::string const role(3 * Vex::NboAttrLog::Out::longestChunk, 'r');
  Vex::Ptr<Vex::Dir> const peerDirectory = Vex::make<Vex::Dir>();
  Vex::Ptr<Vex::Dir> const relayDirectory = Vex::make<Vex::Dir>();
  End peer(
      {.side = Vex::NboAttrLog::Side::server, .peerName = "relay", .directory = peerDirectory});
  End relay(
      {.side = Vex::NboAttrLog::Side::client, .peerName = "peer", .directory = relayDirectory});
  auto const carry = [&] {
    while (true) {
      std::string const toPeer = relay.take();
      peer->receive(toPeer);
      std::string const toRelay = peer.take();
      relay->receive(toRelay);
      if (toPeer.empty() && toRelay.empty()) return;
    }
  };
  Vex::Ptr<Status> const own = populatedInventory();
  relay->mirror(own);
  carry();
  Vex::Ptr<Status> const copy = peerDirectory->entity<Status>("inventory");
  ASSERT_TRUE(copy);
  Vex::Ptr<Port> const outside = Vex::make<Port>(1, 3, "Unit");
  outside->roleIs(role);
  copy->chassis()->cardSlot(1)->card()->xcvrSlot(1)->portIs(2, outside);
  carry();
  Vex::Ptr<Port> const relayed = own->chassis()->cardSlot(1)->card()->xcvrSlot(1)->port(2);
  ASSERT_TRUE(relayed);
  ASSERT_NE(relayed, outside);
  ASSERT_EQ(relayed->role().view().size(), role.size());
  ASSERT_TRUE(relay.errors.empty() && peer.errors.empty());
  Link const down;
  down.server->mirror(relayed);
  down.drain();
  EXPECT_TRUE(marked(down, "")) << "held for good";
}

/// The relay offers the chassis of its copy while the copy fills. The line that brings the copy is
/// closed, before or after that, and a new line from the same peer takes the copy over and fills
/// it. The far copy of the chassis is to be marked whole, once it holds what the original's does.
TEST(SyncMark, OfAPartComesFromTheConnectionThatTakesItsCopyOver) {
  Vex::Ptr<Status> const original = inventoryWithCards();
  // Whether the old line is closed before the part is offered, and how many records the line on
  // carries before the new line comes; -1 for all it has.
  for (auto const& [closedFirst, downFirst] :
       {std::pair{false, -1}, {false, 1}, {false, 4}, {true, -1}, {true, 4}}) {
    SCOPED_TRACE(testing::Message() << closedFirst << " " << downFirst);
    PartOffered const relay(original, closedFirst);
    Link const& down = relay.down;
    Vex::Ptr<Vex::Dir> const& mirrors = relay.mirrors;
    if (downFirst < 0) down.drain();
    for (int record = 0; record < downFirst; ++record) down.client->receive(down.server.take());
    ASSERT_FALSE(marked(down, ""));
    Link const again(mirrors);
    again.server->mirror(original);
    again.drain();
    ASSERT_TRUE(relay.up.client->closed());
    ASSERT_TRUE(marked(again, "inventory"));
    ASSERT_EQ(mirrors->entity<Status>("inventory")->chassis(), relay.part);
    while (!marked(down, "") && !down.server->idle()) down.client->receive(down.server.take());
    EXPECT_TRUE(marked(down, "")) << "the far copy of the part is never marked whole";
    EXPECT_TRUE(holdsTheCards(*down.directory->entity<Chassis>("")));
  }
}

/// The relay's host enters its copy anew, in its directory or in another, while a part of the copy
/// is mirrored on; another root's send on the same line then looks at the marks. The far copy of
/// the part is never marked whole before it holds what the original's part does.
TEST(SyncMark, OfAPartWhoseCopyIsEnteredAnewIsNeverEarly) {
  for (bool const elsewhere : {false, true}) {
    SCOPED_TRACE(elsewhere);
    PartOffered const relay(inventoryWithCards());
    Link const& down = relay.down;
    Vex::Ptr<Vex::Dir> const other = Vex::make<Vex::Dir>();
    down.drain();
    Vex::Ptr<Status> const copy = relay.mirrors->entity<Status>("inventory");
    relay.mirrors->entryDel("inventory");
    (elsewhere ? other : relay.mirrors)->entryIs(copy, Vex::String8("server"));
    relay.up.drain();
    ASSERT_TRUE(holdsTheCards(*relay.part));
    down.server->mirror(populatedInventory());
    while (!marked(down, "") && !down.server->idle()) down.client->receive(down.server.take());
    if (marked(down, "")) {
      EXPECT_TRUE(holdsTheCards(*down.directory->entity<Chassis>("")));
    }
  }
}

/// The relay's copy is whole. Far peers connect, take its chassis, and go, one after another, while
/// the line that brings the copy stays open. What the relay keeps must not grow with them.
TEST(SyncMark, OfPartsKeepsNothingOfTheSendsThatHaveEnded) {
  Vex::Ptr<Status> const original = populatedInventory();
  Link const up;
  Vex::Ptr<Status> const copy = up.mirror(original);
  ASSERT_TRUE(marked(up, "inventory"));
  auto const visit = [&] {
    Link const down;
    down.server->mirror(copy->chassis());
    down.drain();
    EXPECT_TRUE(marked(down, ""));
  };
  for (int turn = 0; turn < 5; ++turn) visit();  // Warms up what is made once.
  HeapWatch const heap;
  for (int turn = 0; turn < 100; ++turn) visit();
  EXPECT_LE(heap.liveBytes(), 0) << "blocks: " << heap.liveBlocks();
  int adapters = 0;  // The line that brings the copy has one.
  Vex::StreamAdapter::find(*copy->chassis(), [&](Vex::StreamAdapter const&) {
    ++adapters;
    return false;
  });
  EXPECT_EQ(adapters, 1) << "adapters of closed lines that the chassis still notifies";
}

/// The relay's copy is whole. It offers the chassis of its copy on a line, and the host takes the
/// chassis out of the copy and keeps it before its mark has left, or after; then the line closes.
/// Nothing of that line is to stay: no adapter of it, nor its send in the copy's entry.
TEST(SyncMark, OfAPartThatHasLeftItsCopyKeepsNothingOfItsClosedLine) {
  for (bool const leavesFirst : {true, false}) {
    SCOPED_TRACE(leavesFirst);
    Vex::Ptr<Status> const original = populatedInventory();
    Link const up;
    Vex::Ptr<Status> const copy = up.mirror(original);
    ASSERT_EQ(up.directory->entry("inventory")->status(), Vex::Dir::Entry::Status::synchronized);
    Vex::Ptr<Chassis> const part = copy->chassis();
    Vex::StreamAdapter const* upAdapter = nullptr;
    Vex::StreamAdapter::find(*part, [&](Vex::StreamAdapter const& adapter) {
      upAdapter = &adapter;
      return true;
    });
    {
      Link const down;
      down.server->mirror(part);
      if (!leavesFirst) down.drain();
      copy->chassisDel();
      down.drain();
    }
    int others = 0;  // Adapters of the part that are not the line up's.
    Vex::StreamAdapter::find(*part, [&](Vex::StreamAdapter const& adapter) {
      others += &adapter != upAdapter;
      return false;
    });
    EXPECT_EQ(others, 0) << "an adapter of the closed line still notifies the part";
    EXPECT_EQ(up.directory->entry("inventory")->waiting().size(), 0U);
  }
}

/// The line on to the far end accepts the far end's roots into the directory that holds the
/// relay's copy, as the options allow, and gives the far end a name of its own or that of the
/// copy's peer. The far end resends the root that the relay offers it, which starts with announcing
/// it again. The copy came whole from upstream, and stays marked so: only the connection that
/// brings it speaks of it.
TEST(SyncMark, OfARelaysCopyStaysWhenTheFarEndAnnouncesItAgain) {
  for (char const* const farName : {"far", "server"}) {
    SCOPED_TRACE(farName);
    Vex::Ptr<Status> const original = populatedInventory();
    Vex::Ptr<Vex::Dir> const mirrors = Vex::make<Vex::Dir>();
    Link const up(mirrors);
    Vex::Ptr<Status> const copy = up.mirror(original);
    ASSERT_TRUE(marked(up, "inventory"));
    Vex::Ptr<Vex::Dir> const farDirectory = Vex::make<Vex::Dir>();
    End const relay(
        {.side = Vex::NboAttrLog::Side::server, .peerName = farName, .directory = mirrors});
    End const far(
        {.side = Vex::NboAttrLog::Side::client, .peerName = "relay", .directory = farDirectory});
    auto const drain = [&] {
      while (relay->output().size() + far->output().size() != 0) {
        far->receive(relay.take());
        relay->receive(far.take());
      }
    };
    relay->mirror(copy);
    drain();
    far->mirror(farDirectory->entity<Status>("inventory"));
    drain();
    EXPECT_TRUE(marked(up, "inventory"));
    EXPECT_EQ(relay.closedBecause, "");
    EXPECT_FALSE(up.client->closed());
    // So a mirror that starts now is marked whole in its turn.
    Link const later;
    later.server->mirror(copy);
    later.drain();
    EXPECT_TRUE(marked(later, "inventory"));
  }
}

std::string aliasIn(Vex::Ptr<Chassis> const& chassis, U32 key) {
  Vex::Ptr<CardSlot> const slot = chassis->cardSlot(key);
  return slot && slot->card() ? std::string(slot->card()->alias().view()) : "none";
}

std::string descriptionIn(Vex::Ptr<Card> const& card, U32 key) {
  Vex::Ptr<Sensor> const sensor = card->sensor(key);
  return sensor ? std::string(sensor->description().view()) : "none";
}

/// Two parts of the relay's copy, each offered on a line of its own while the copy fills, one of
/// them twice; memory runs out at some point of the rest of the copy's way. A far copy that is
/// marked holds what the relay's part holds in the end, once the rest has come; once the relay's
/// copy is marked, so are both.
TEST(SyncMark, OfPartsOnSeveralLinesIsNeverEarlyWhicheverAllocationFails) {
  Vex::Ptr<Status> const original = inventoryWithCards();
  for (U32 key = 2; key < 6; ++key) {
    original->fixedSystem()->sensorIs(1, key, "Unit")->descriptionIs("d");
  }
  for (std::int64_t successes = 0; successes < 3000; successes += 7) {
    SCOPED_TRACE(successes);
    Link const up;
    Link const down1;
    Link const down2;
    up.server.slackIs(0);
    down1.server.slackIs(0);
    up.server->mirror(original);
    Vex::Ptr<Chassis> chassis;
    Vex::Ptr<Card> card;
    while (!chassis || !card) {
      up.client->receive(up.server.take());
      Vex::Ptr<Status> const copy = up.directory->entity<Status>("inventory");
      chassis = copy ? copy->chassis() : nullptr;
      card = copy ? copy->fixedSystem() : nullptr;
    }
    down1.server->mirror(chassis);
    down2.server->mirror(card);
    down1.drain();
    down1.server->mirror(chassis);
    down2.drain();
    {
      FailingAllocation const failing(successes);
      try {
        up.drain();
      } catch (std::bad_alloc const&) {  // The test's own copy of the bytes.
      }
    }
    up.drain();
    bool const whole = marked(up, "inventory");
    for (int turn = 0; turn < 100000 && !(marked(down1, "") && marked(down2, "")); ++turn) {
      if (!down1.server->idle()) down1.client->receive(down1.server.take());
      if (!down2.server->idle()) down2.client->receive(down2.server.take());
      if (down1.server->idle() && down2.server->idle()) break;
    }
    if (whole) {
      EXPECT_TRUE(marked(down1, "") && marked(down2, ""));
    }
    if (marked(down1, "")) {
      for (U32 key = 2; key < 6; ++key) {
        EXPECT_EQ(aliasIn(down1.directory->entity<Chassis>(""), key), aliasIn(chassis, key)) << key;
      }
    }
    if (marked(down2, "")) {
      for (U32 key = 2; key < 6; ++key) {
        EXPECT_EQ(descriptionIn(down2.directory->entity<Card>(""), key), descriptionIn(card, key))
            << key;
      }
    }
    if (HasFailure()) break;
  }
}

/// The chassis of the relay's copy is offered on while the copy fills, and then its line goes, or
/// the relay's host removes the chassis from the copy and lets go of it. The rest of the copy
/// arrives; nothing is to be touched that has gone (for the address sanitizer).
TEST(SyncMark, OfAPartWhoseLineOrPartHasGoneIsLeftAlone) {
  for (bool const lineGoes : {true, false}) {
    SCOPED_TRACE(lineGoes);
    Vex::Ptr<Status> const original = populatedInventory();
    Link const up;
    auto down = std::make_unique<Link>();
    up.server.slackIs(0);
    up.server->mirror(original);
    Vex::Ptr<Status> copy;
    while (!copy || !copy->chassis()) {
      up.client->receive(up.server.take());
      copy = up.directory->entity<Status>("inventory");
    }
    down->server->mirror(copy->chassis());
    down->drain();
    if (lineGoes) {
      down.reset();
    } else {
      copy->chassisDel();
    }
    up.drain();
    EXPECT_TRUE(marked(up, "inventory"));
    if (down) {
      down->drain();
      EXPECT_FALSE(marked(*down, "")) << "a part that has left its copy is never whole";
    }
  }
}

/// Offers the relay's copy on `down` once `up` has brought the relay this many records, and lets
/// the copy have the rest once `down` has carried this many of its own, one at a time. Returns the
/// dump of the far copy when it is marked whole.
std::string farCopyWhenMarked(Vex::Ptr<Status> const& original, int upFirst, int downFirst) {
  Link const up;
  Link const down;
  up.server.slackIs(0);
  down.server.slackIs(0);
  up.server->mirror(original);
  for (int record = 0; record < upFirst; ++record) up.client->receive(up.server.take());
  down.server->mirror(up.directory->entity<Status>("inventory"));
  for (int record = 0; record < downFirst; ++record) down.client->receive(down.server.take());
  up.drain();
  while (!marked(down, "inventory") && !down.server->idle()) {
    down.client->receive(down.server.take());
  }
  return marked(down, "inventory") ? Dump(*down.directory->entity<Status>("inventory")).text
                                   : "never marked";
}

TEST(SyncMark, OfARelayFollowsWhatItsCopyReceivedAfterThePassWentBy) {
  Vex::Ptr<Status> const original = populatedInventory();
  std::string const whole = Dump(*original).text;
  // With one record the copy holds the root alone, and with two or three its fixed system as well,
  // without its values.
  for (int const upFirst : {1, 2, 3}) {
    for (int downFirst = 0; downFirst < 10; ++downFirst) {
      SCOPED_TRACE(testing::Message() << upFirst << " " << downFirst);
      EXPECT_EQ(farCopyWhenMarked(original, upFirst, downFirst), whole);
    }
  }
}

/// Carries what `link` sends up to the sync mode of its first root, which it keeps back and
/// returns.
std::string allButTheMark(Link const& link) {
  std::string const mark = Wire::syncMode(5, 1);
  for (std::string bytes; !link.server->idle();) {
    bytes = link.server.take();
    link.client->receive(bytes.substr(0, bytes.find(mark)));
    if (bytes.ends_with(mark)) return mark;
  }
  return "";
}

TEST(SyncMark, OfEachRelayedRootWaitsForTheReferentThatItsTreeRefersTo) {
  for (bool const inventoryFirst : {true, false}) {
    SCOPED_TRACE(inventoryFirst);
    Vex::Ptr<Status> const inventory = populatedInventory();
    Vex::Ptr<Status> const aux = statusFactory("aux");
    Vex::Ptr<Port> const outside = Vex::make<Port>(1, 2, "Unit");
    outside->serialNumIs("serial");
    outside->roleIs("role");
    aux->fixedSystemIs(1, 0, "Unit")->xcvrSlotIs(1, 1, "Unit")->portIs(1, outside);
    // The relay brings each root over a line of its own, and offers both on one.
    Vex::Ptr<Vex::Dir> const mirrors = Vex::make<Vex::Dir>();
    Link const fromInventory(mirrors);
    Link const fromAux(mirrors);
    Link const down;
    fromInventory.server.slackIs(0);
    fromAux.server.slackIs(0);
    fromInventory.server->mirror(inventory);
    fromAux.server->mirror(aux);
    fromInventory.client->receive(fromInventory.server.take());
    auto const relayedPort = [&] {
      Vex::Ptr<Status> const copy = mirrors->entity<Status>("aux");
      Vex::Ptr<Card> const card = copy ? copy->fixedSystem() : nullptr;
      Vex::Ptr<XcvrSlot> const slot = card ? card->xcvrSlot(1) : nullptr;
      return slot ? slot->port(1) : nullptr;
    };
    while (!relayedPort()) fromAux.client->receive(fromAux.server.take());
    down.server->mirror(mirrors->entity<Status>("inventory"));
    down.server->mirror(mirrors->entity<Status>("aux"));
    down.drain();
    // All but the marks reach the relay's copies while the line on is blocked: the port's values
    // after the inventory's rest. Then both roots are marked there.
    down.server.block();
    std::string const inventoryMark = allButTheMark(fromInventory);
    std::string const auxMark = allButTheMark(fromAux);
    ASSERT_EQ(relayedPort()->role(), "role");
    fromInventory.client->receive(inventoryFirst ? inventoryMark : "");
    fromAux.client->receive(auxMark);
    fromInventory.client->receive(inventoryFirst ? "" : inventoryMark);
    ASSERT_TRUE(marked(fromInventory, "inventory") && marked(fromAux, "aux"));
    down.server.slackIs(0);
    std::string inventoryWhenMarked;
    std::string portWhenMarked;
    while (inventoryWhenMarked.empty() || portWhenMarked.empty()) {
      ASSERT_FALSE(down.server->idle());
      down.client->receive(down.server.take());
      if (inventoryWhenMarked.empty() && marked(down, "inventory")) {
        inventoryWhenMarked = Dump(*down.directory->entity<Status>("inventory")).text;
      }
      if (portWhenMarked.empty() && marked(down, "aux")) {
        Vex::Ptr<Port> const port =
            down.directory->entity<Status>("aux")->fixedSystem()->xcvrSlot(1)->port(1);
        portWhenMarked = std::string((port->serialNum() + " " + port->role()).view());
      }
    }
    EXPECT_EQ(inventoryWhenMarked, Dump(*inventory).text);
    EXPECT_EQ(portWhenMarked, "serial role");
  }
}

TEST(SyncMark, WaitsForAChangeOwedByAReferentThatAnotherTreeMadeKnown) {
  Vex::Ptr<Port> const outside = Vex::make<Port>(1, 2, "Unit");
  Vex::Ptr<Status> const first = statusFactory("first");
  first->fixedSystemIs(1, 0, "Unit")->xcvrSlotIs(1, 1, "Unit")->portIs(1, outside);
  Vex::Ptr<Status> const second = statusFactory("second");
  second->fixedSystemIs(1, 0, "Unit")->xcvrSlotIs(1, 1, "Unit")->portIs(1, outside);
  Link const link;
  link.mirror(first);
  // The port's change waits for room, and then cannot leave, when the second tree is offered.
  link.server.block();
  outside->roleIs("role");
  Vex::Ptr<Port::VexNboAttrLogSa> const stopped = adapterOf(outside, link.server);
  ASSERT_TRUE(stopped->flowOut());
  stopped->flagIs(Vex::AdapterFlag::outputStopped, true);
  link.server->mirror(second);
  link.server.unblock();
  link.drain();
  EXPECT_FALSE(marked(link, "second"));

  stopped->flagIs(Vex::AdapterFlag::outputStopped, false);
  link.drain();
  EXPECT_TRUE(marked(link, "second"));
  EXPECT_EQ(link.directory->entity<Status>("second")->fixedSystem()->xcvrSlot(1)->port(1)->role(),
            "role");
}

/// Carries what the server sends, as it comes, until it falls silent; a tree that is marked on the
/// way must be whole.
void carryCheckingMarks(Link const& link, std::vector<Vex::Ptr<Status>> const& trees) {
  while (!link.server->idle()) {
    link.client->receive(link.server.take());
    for (Vex::Ptr<Status> const& tree : trees) {
      if (marked(link, tree->name())) {
        ASSERT_EQ(Dump(*link.directory->entity<Status>(tree->name())).text, Dump(*tree).text)
            << tree->name().text().view() << " is marked whole too early";
      }
    }
  }
  for (Vex::Ptr<Status> const& tree : trees) EXPECT_TRUE(marked(link, tree->name()));
}

/// Two trees whose cages refer to one port outside both, which has tags of its own to send.
struct SharedReferent {
  SharedReferent() {
    for (int at = 0; at < 100; ++at) tags->tagIs(Tag("t" + std::to_string(at)));
    for (char const* const name : {"first", "second"}) {
      trees.push_back(statusFactory(name));
      trees.back()->fixedSystemIs(1, 0, "Unit")->xcvrSlotIs(1, 1, "Unit");
    }
  }
  XcvrSlot& cage(std::size_t tree) const { return *trees[tree]->fixedSystem()->xcvrSlot(1); }

  Vex::Ptr<Port> const port = Vex::make<Port>(1, 2, "Unit");
  Vex::Ptr<DefaultTags> const tags = port->defaultChildTagsIs("d");
  std::vector<Vex::Ptr<Status>> trees;
  Link const link;
};

TEST(SyncMark, OfEachTreeFollowsAReferentThatAnotherTreesSendAnnounced) {
  // Both trees are offered at once. The cage of the one offered first announces the port, whose
  // tags follow it; the other cage's entry then names the port, and its tree's mark follows the
  // port and its tags too.
  for (std::size_t const first : {0, 1}) {
    SCOPED_TRACE(first);
    SharedReferent const shared;
    for (std::size_t tree = 0; tree < 2; ++tree) shared.cage(tree).portIs(1, shared.port);
    shared.link.server.slackIs(0);
    shared.link.server->mirror(shared.trees[first]);
    shared.link.server->mirror(shared.trees[1 - first]);
    carryCheckingMarks(shared.link, shared.trees);
  }
}

TEST(SyncMark, AgainAfterAnAnswerFollowsTheTargetsChildrenThatAnotherAnswerAnnounced) {
  // The port has left the first tree, and the peer has let go of it. Both cages come to refer to
  // it, and the trees are offered again. The second tree has another cage whose entry is answered
  // first, so that the send of its mark is under way when the second cage's entry is answered:
  // by then the first cage's answer has announced the port afresh, and its tags are on their way.
  SharedReferent shared;
  Link const& link = shared.link;
  Status& first = *shared.trees[0];
  Status& second = *shared.trees[1];
  first.fixedSystem()->portIs(1, 2, "Unit")->defaultChildTagsIs("d")->tagIs(Tag("t0"));
  Vex::Ptr<Port> const port = first.fixedSystem()->port(2);
  Vex::Ptr<Port> const other = second.fixedSystem()->portIs(1, 3, "Unit");
  Vex::Ptr<XcvrSlot> const otherCage = second.fixedSystem()->xcvrSlotIs(1, 3, "Unit");
  for (Vex::Ptr<Status> const& tree : shared.trees) link.mirror(tree);
  for (int at = 1; at < 100; ++at)
    port->defaultChildTags("d")->tagIs(Tag("t" + std::to_string(at)));
  link.drain();
  first.fixedSystem()->portDel(2);
  second.fixedSystem()->portDel(3);
  link.drain();
  for (std::size_t tree = 0; tree < 2; ++tree) shared.cage(tree).portIs(1, port);
  otherCage->portIs(1, other);
  for (Vex::Ptr<Status> const& tree : shared.trees) link.server->mirror(tree);
  link.client->receive(link.server.take());
  ASSERT_FALSE(marked(link, "first") || marked(link, "second"));
  // The reports, each of one record, by the cage that they come from.
  std::map<Vex::EntityId, std::string> reports;
  for (std::string rest = link.client.take(); !rest.empty();) {
    std::string const report = rest.substr(0, static_cast<unsigned char>(rest[0]) + 1);
    rest.erase(0, report.size());
    reports[Vex::EntityId(static_cast<unsigned char>(report[2]))] = report;
  }
  auto const reportOf = [&](XcvrSlot& cage) {
    return reports.at(adapterOf(Vex::Ptr<XcvrSlot>(&cage), link.server)->entityId());
  };
  std::string const ofFirst = reportOf(shared.cage(0));
  std::string const ofSecond = reportOf(shared.cage(1));
  link.server.slackIs(0);
  link.server->receive(reportOf(*otherCage));
  link.server->receive(ofFirst);
  Vex::EntityId const forgotten = adapterOf(port, link.server)->entityId();
  while (adapterOf(port, link.server)->entityId() == forgotten ||
         !adapterOf(port->defaultChildTags("d"), link.server)) {
    ASSERT_FALSE(link.server->idle());
    link.client->receive(link.server.take());
  }
  link.server->receive(ofSecond);
  carryCheckingMarks(link, shared.trees);
}

TEST(SyncMark,
     AgainAfterAnAnswerOnceTheSendHasEndedFollowsAReferentThatAnotherEntryNamedMeanwhile) {
  // The peer has let go of a port that has left the tree; the first cage comes to refer to it and
  // the tree is offered again, whose mark leaves before the peer's report comes. Meanwhile the
  // second cage comes to name a port that the peer has never had, whose tags follow it.
  Vex::Ptr<Status> const tree = statusFactory("first");
  FixedSystem& system = *tree->fixedSystemIs(1, 0, "Unit");
  Vex::Ptr<XcvrSlot> const cage = system.xcvrSlotIs(1, 1, "Unit");
  Vex::Ptr<XcvrSlot> const otherCage = system.xcvrSlotIs(1, 2, "Unit");
  Vex::Ptr<Port> const port = system.portIs(1, 2, "Unit");
  Vex::Ptr<Port> const newcomer = Vex::make<Port>(1, 3, "Unit");
  for (int at = 0; at < 100; ++at) {
    newcomer->defaultChildTagsIs("d")->tagIs(Tag("t" + std::to_string(at)));
  }
  Link const link;
  link.mirror(tree);
  system.portDel(2);
  link.drain();
  cage->portIs(1, port);
  link.server->mirror(tree);
  link.client->receive(link.server.take());
  ASSERT_TRUE(link.server->idle());
  std::string const report = link.client.take();
  ASSERT_NE(report, "");
  ASSERT_FALSE(marked(link, "first"));
  link.server.slackIs(0);
  otherCage->portIs(1, newcomer);
  link.server->receive(report);
  carryCheckingMarks(link, {tree});
}

/// A tree offered a record at a time, whose card stops sending once it has been announced, so that
/// the cage's entries name a twin of its port, and the cage sends its share. Once the card goes on,
/// it announces the port in the twin's place, and every entry is sent again. The cage's adapter is
/// the host's if `meddler` is set.
struct PortAnnouncedAfresh {
  explicit PortAnnouncedAfresh(Meddler* meddler = nullptr) {
    for (U32 key = 1; key <= 20; ++key) cage->portIs(key, port);
    if (meddler) hostAdapterIs(*cage, link.server->out(), Adapter::dependentMode, *meddler, 0);
    link.server.slackIs(0);
    link.server->mirror(status);
    carryUntil([&] { return adapterOf(card, link.server) != nullptr; });
    adapterOf(card, link.server)->flagIs(Vex::AdapterFlag::outputStopped, true);
    carryUntil([&] { return adapterOf(port, link.server) != nullptr; });
  }
  template <class Done>
  void carryUntil(Done done) const {
    while (!done()) {
      ASSERT_FALSE(link.server->idle());
      link.client->receive(link.server.take());
    }
  }
  /// Unless the host has let go of the line or of the card's adapter.
  void cardGoesOn() const {
    auto const adapter = link.server.connection ? adapterOf(card, link.server) : nullptr;
    if (adapter) adapter->flagIs(Vex::AdapterFlag::outputStopped, false);
  }

  Vex::Ptr<Status> const status = statusFactory("s");
  Vex::Ptr<Chassis> const chassis = status->chassisIs(1, 1, "");
  Vex::Ptr<XcvrSlot> cage = chassis->cardSlotIs(1, 0, "")->cardIs(1, 1, "")->xcvrSlotIs(1, 1, "");
  Vex::Ptr<Card> const card = chassis->cardSlotIs(1, 1, "")->cardIs(1, 1, "");
  Vex::Ptr<Port> const port = card->portIs(1, 1, "");
  Link link;
};

TEST(SyncMark, FollowsTheEntriesThatNameAPortAnnouncedAfresh) {
  // The mark comes after the last entry that is sent again.
  PortAnnouncedAfresh const tree;
  tree.cardGoesOn();
  carryCheckingMarks(tree.link, {tree.status});
}

TEST(SyncMark, FollowsTheEntriesThatNameAPortAnnouncedAfreshWhicheverAllocationFails) {
  // Each allocation fails in turn as the card goes on, announces the port, and the cage's entries
  // are owed again. The host hears of it, and the copy is marked once it is whole, and no sooner.
  bool failed = true;
  for (std::int64_t successes = 0; failed; ++successes) {
    SCOPED_TRACE(successes);
    PortAnnouncedAfresh const tree;
    Link const& link = tree.link;
    std::string carried;
    carried.reserve(0x10000);  // So that no allocation of the test's own fails.
    {
      HeapWatch const heap;
      FailingAllocation const failing(successes);
      try {
        tree.cardGoesOn();
        while (!link.server->idle()) carried += link.server.take();
      } catch (std::bad_alloc const&) {
      }
      failed = heap.allocations() >= successes;
    }
    link.client->receive(carried);
    carryCheckingMarks(link, {tree.status});
    EXPECT_EQ(link.client.errors, Lines{});
  }
}

/// What the host does in the state slot of one entity's adapter, once armed.
struct ActingHost : Meddler {
  void meddle(Adapter& adapter, AdapterSlot slot, std::size_t /*host*/) override {
    if (!actor || slot != at || adapter.notifierEntity() != actor) return;
    actor = nullptr;
    deed();
  }
  AdapterSlot at = AdapterSlot::state;
  EntityBase const* actor = nullptr;
  std::function<void()> deed;
};

TEST(SyncMark, OfAPortAnnouncedAfreshLetsTheHostActAsAnEntryNamingItIsOwedAgain) {
  // The host acts as the cage's state is made to owe its entries again, while the port is announced
  // afresh: by the card's pass, by the card's descriptor that the host asks out of a pass once the
  // cage has sent its entries, or as a root that the host offers. Nothing that the host let go of
  // is touched (for the sanitizers), neither the host nor the peer hears of an error, and a line
  // that stays open converges.
  enum class Road { pass, descriptor, offer };
  using Deed = std::function<void(PortAnnouncedAfresh&)>;
  std::pair<char const*, Deed> const deeds[] = {
      {"close", [](PortAnnouncedAfresh& tree) { tree.link.server->close(); }},
      {"let go of the connection",
       [](PortAnnouncedAfresh& tree) { tree.link.server.connection = nullptr; }},
      {"take the output",
       [](PortAnnouncedAfresh& tree) { tree.link.client->receive(tree.link.server.take()); }},
      {"offer the port", [](PortAnnouncedAfresh& tree) { tree.link.server->mirror(tree.port); }},
      {"offer the tree", [](PortAnnouncedAfresh& tree) { tree.link.server->mirror(tree.status); }},
      {"let go of the card's adapter",
       [](PortAnnouncedAfresh& tree) { tree.card->vexNboAttrLogSaDel(tree.link.server->out()); }},
      {"let go of the port's adapter",
       [](PortAnnouncedAfresh& tree) { tree.port->vexNboAttrLogSaDel(tree.link.server->out()); }},
      {"let go of the cage's adapter",
       [](PortAnnouncedAfresh& tree) { tree.cage->vexNboAttrLogSaDel(tree.link.server->out()); }},
      {"let go of the root's adapter",
       [](PortAnnouncedAfresh& tree) { tree.status->vexNboAttrLogSaDel(tree.link.server->out()); }},
      {"remove the port", [](PortAnnouncedAfresh& tree) { tree.card->portDel(1); }},
      {"remove the card", [](PortAnnouncedAfresh& tree) { tree.chassis->cardSlot(1)->cardDel(); }},
      {"let go of the cage",
       [](PortAnnouncedAfresh& tree) {
         tree.chassis->cardSlot(0)->card()->xcvrSlotDel(1);
         tree.cage = nullptr;
       }},
      {"drop the entries",
       [](PortAnnouncedAfresh& tree) {
         for (U32 key = 1; key <= 20; ++key) tree.cage->portDel(key);
       }},
      {"add a port", [](PortAnnouncedAfresh& tree) { tree.card->portIs(2, 2, ""); }},
  };
  Vex::Ptr<Vex::VexAttr const> ports;
  for (auto const& attribute : Card::_fwkType()->attributeQ()) {
    if (attribute->name() == "port") ports = attribute;
  }
  for (Road const road : {Road::pass, Road::descriptor, Road::offer}) {
    for (auto const& [name, deed] : deeds) {
      SCOPED_TRACE(testing::Message() << name << " on road " << static_cast<int>(road));
      ActingHost host;
      PortAnnouncedAfresh tree(&host);
      Link& link = tree.link;
      if (road != Road::pass) {
        tree.carryUntil([&] { return !adapterOf(tree.cage, link.server)->flowOut(); });
      }
      host.actor = tree.cage.ptr();
      host.deed = [&, act = deed] { act(tree); };
      // The host's own calls hold what they call.
      Vex::Ptr<Vex::NboAttrLog::Connection> const held = link.server.connection;
      if (road == Road::descriptor) Card::_fwkType()->childAttrLogIs(ports, tree.port, held->out());
      if (road == Road::offer) held->mirror(tree.port);
      tree.cardGoesOn();
      // A port that the card's descriptor announces while the card is stopped takes the stop with
      // the card's flags, which ends as the card's does, or once the card no longer carries it.
      for (int turn = 0; turn < 1000 && link.server.connection && !link.server->idle(); ++turn) {
        Vex::Ptr<Vex::NboAttrLog::Connection> const server = link.server.connection;
        std::string const bytes(server->output());
        server->sentIs(bytes.size());
        link.client->receive(bytes);
        if (link.server.connection) link.server->receive(link.client.take());
      }
      EXPECT_EQ(host.actor, nullptr);
      EXPECT_EQ(link.server.errors, Lines{});
      if (std::string_view(name) == "close") {
        EXPECT_TRUE(link.server->closed());
      }
      if (!link.server.connection || link.server->closed()) continue;
      EXPECT_TRUE(link.server->idle());
      EXPECT_EQ(link.client.errors, Lines{});
      // Letting go of an adapter ends the mirror without a word.
      Vex::Ptr<Status> const copy = link.directory->entity<Status>("s");
      if (copy && std::string_view(name).find("adapter") == std::string_view::npos) {
        EXPECT_EQ(Dump(*copy).text, Dump(*tree.status).text);
      }
    }
  }
}

TEST(SyncMark, IsNotHeldUpByAnAdapterThatThePeerDoesNotKnow) {
  Vex::Ptr<Card> const card = Vex::make<Card>(1, 0, "Unit");
  Vex::Ptr<Port> const outside = Vex::make<Port>(1, 2, "Unit");
  Link const link;
  // As one whose announcement has failed for lack of memory, and that is then asked to send all.
  Vex::Ptr<Vex::StreamAdapter> const unknown = outside->vexNboAttrLogSaIs(
      {}, Vex::StreamAdapter::dependentMode, link.server->out(), nullptr);
  unknown->vexOnInit();
  unknown->doThis();
  ASSERT_TRUE(unknown->flowOut());
  link.server->mirror(card);
  link.drain();
  EXPECT_TRUE(marked(link, ""));
}

TEST(SyncMark, OfARelayWaitsForAChildThatHasLeftTheTreeAndIsStillReferredTo) {
  Vex::Ptr<Status> const original = populatedInventory();
  Vex::Ptr<Card> const card = original->chassis()->cardSlot(1)->card();
  Vex::Ptr<Port> const port = card->port(1);
  Link const up;
  Link const down;
  up.server.slackIs(0);
  up.server->mirror(original);
  auto const relayedCard = [&] {
    Vex::Ptr<Status> const copy = up.directory->entity<Status>("inventory");
    Vex::Ptr<Chassis> const chassis = copy ? copy->chassis() : nullptr;
    Vex::Ptr<CardSlot> const slot = chassis ? chassis->cardSlot(1) : nullptr;
    return slot ? slot->card() : nullptr;
  };
  auto const referred = [](Vex::Ptr<Card> const& copy) {
    Vex::Ptr<XcvrSlot> const cage = copy ? copy->xcvrSlot(1) : nullptr;
    return cage ? cage->port(1) : nullptr;
  };
  while (!referred(relayedCard())) up.client->receive(up.server.take());
  down.server->mirror(up.directory->entity<Status>("inventory"));
  down.drain();
  // The line on knows the port as the card's child. The port leaves the card while the cage still
  // refers to it, and changes; the line on owes that change, and cannot send it, when the relay's
  // copy becomes whole.
  down.server.block();
  card->portDel(1);
  port->roleIs("role");
  while (referred(relayedCard())->role() != "role") up.client->receive(up.server.take());
  ASSERT_FALSE(marked(up, "inventory"));
  Vex::Ptr<Port::VexNboAttrLogSa> const stopped = adapterOf(referred(relayedCard()), down.server);
  stopped->flagIs(Vex::AdapterFlag::outputStopped, true);
  up.drain();
  ASSERT_TRUE(marked(up, "inventory"));
  down.server.unblock();
  down.drain();
  EXPECT_FALSE(marked(down, "inventory"));

  stopped->flagIs(Vex::AdapterFlag::outputStopped, false);
  down.drain();
  EXPECT_TRUE(marked(down, "inventory"));
  Vex::Ptr<Card> const far =
      down.directory->entity<Status>("inventory")->chassis()->cardSlot(1)->card();
  EXPECT_FALSE(far->port(1));
  EXPECT_EQ(referred(far)->role(), "role");
}

/// A relay whose copy has all of the original but its mark, which `mark` holds back, and which has
/// offered that copy on, down a line that has carried all it was sent.
struct RelayMark : testing::Test {
  RelayMark() {
    up.server.slackIs(0);
    up.server->mirror(original);
    mark = allButTheMark(up);
    copy = up.directory->entity<Status>("inventory");
    down.server->mirror(copy);
    down.drain();
  }

  Vex::Ptr<Status> const original = populatedInventory();
  Link const up;
  Link const down;
  std::string mark;
  Vex::Ptr<Status> copy;
};

TEST_F(RelayMark, WaitsForAChangeToItsCopyThatCouldNotBeNoted) {
  // The relay's copy changes while memory is short, which leaves the line on owing a change that it
  // has no state for. Then the copy is marked whole.
  down.server.block();
  {
    FailingAllocation const failing;
    copy->nextPhysicalIndexIs(7);
  }
  EXPECT_EQ(down.server.errors, Lines{"std::bad_alloc"});
  up.client->receive(mark);
  ASSERT_TRUE(marked(up, "inventory"));
  down.server.slackIs(0);
  carryUntilMarked(down, "inventory");
  EXPECT_EQ(down.directory->entity<Status>("inventory")->nextPhysicalIndex(), PhysicalIndex(7));
}

TEST_F(RelayMark, WaitsForAChildThatTheLineOnLetGoOfAndItsCopyStillRefersTo) {
  // Before the relay's copy is whole, its card goes, and a new cage refers to the card's port. The
  // line on is told of the card's removal first, and lets go of its copy of the port, which nothing
  // there refers to.
  down.server.block();
  Vex::Ptr<Port> const port = copy->chassis()->cardSlot(1)->card()->port(1);
  copy->chassis()->cardSlot(1)->cardDel();
  copy->fixedSystem()->xcvrSlotIs(1, 5, "Unit")->portIs(1, port);
  up.client->receive(mark);
  ASSERT_TRUE(marked(up, "inventory"));
  down.server.slackIs(0);
  for (int turn = 0; turn < 10000 && !marked(down, "inventory"); ++turn) {
    down.client->receive(down.server.take());
    down.server->receive(down.client.take());
  }
  ASSERT_TRUE(marked(down, "inventory"));
  EXPECT_EQ(Dump(*down.directory->entity<Status>("inventory")).text, Dump(*copy).text);
}

TEST_F(RelayMark, WaitsForAnEntryThatTheLineOnHasAskedForAgain) {
  // A cage that the line on holds whole comes to refer to a port that has left its card since, and
  // that the line on has let go of. The relay's mark leaves before the line on has asked for it.
  Vex::Ptr<XcvrSlot> const cage = copy->fixedSystem()->xcvrSlotIs(1, 5, "Unit");
  Vex::Ptr<Port> const port = copy->chassis()->cardSlot(1)->card()->port(1);
  down.drain();
  copy->chassis()->cardSlot(1)->cardDel();
  down.drain();
  cage->portIs(1, port);
  up.client->receive(mark);
  ASSERT_TRUE(marked(up, "inventory"));
  down.client->receive(down.server.take());
  EXPECT_FALSE(marked(down, "inventory"));
  down.drain();
  EXPECT_TRUE(marked(down, "inventory"));
  EXPECT_EQ(Dump(*down.directory->entity<Status>("inventory")).text, Dump(*copy).text);
}

TEST_F(RelayMark, FollowsTheEntriesThatAFailedPassLeftBehindTheWalksPlace) {
  // The line on owes entries of the relay's copy, and sends them one at a time.
  Vex::Ptr<Chassis> const chassis = copy->chassis();
  down.server.block();
  for (char const key : std::string_view("bcdefghi")) {
    chassis->deviationIs(std::string(1, key), true);
  }
  down.server.slackIs(0);
  for (int turn = 0; turn < 6; ++turn) down.client->receive(down.server.take());
  // Entries behind the walk's place change meanwhile, and the pass that goes on fails.
  down.server.block();
  for (char const key : std::string_view("ABCDEFGHIJKLMNOP")) {
    chassis->deviationIs(std::string(1, key), true);
  }
  down.server.slackIs(0);
  down.server->out()->recordLimitIs(1);
  down.client->receive(down.server.take());
  down.server->out()->recordLimitIs(SIZE_MAX);
  ASSERT_EQ(down.server.errors.size(), 1U);
  // The relay's copy becomes whole, and its mark follows all of those entries.
  up.client->receive(mark);
  ASSERT_TRUE(marked(up, "inventory"));
  down.server.slackIs(30);
  carryUntilMarked(down, "inventory", 1);
  EXPECT_EQ(Dump(*down.directory->entity<Status>("inventory")).text, Dump(*copy).text);
}

/// A port of the tree, or the one outside it that a cage refers to.
Vex::Ptr<Port> portOf(Status& status, bool outside) {
  Vex::Ptr<Card> const card = status.chassis()->cardSlot(1)->card();
  return outside ? card->xcvrSlot(1)->port(2) : card->port(1);
}

TEST(SyncMark, OfARelayFollowsATextThatReplacedOneHalfSentOn) {
  std::string const longText(3 * Vex::NboAttrLog::Out::longestChunk, 'a');
  // A port of the tree fares as one outside it, which the line on knows as a referent.
  for (bool const outside : {false, true}) {
    SCOPED_TRACE(outside);
    Vex::Ptr<Status> const original = populatedInventory();
    Link const up;
    Link const down;
    up.server.slackIs(0);
    up.server->mirror(original);
    std::string const mark = allButTheMark(up);
    Vex::Ptr<Status> const copy = up.directory->entity<Status>("inventory");
    down.server->mirror(copy);
    down.drain();
    // The line on starts a long text as soon as the relay's copy takes it. Before the rest has
    // left, a short one takes its place in the copy, and then the copy is marked whole.
    portOf(*original, outside)->roleIs(longText);
    up.drain();
    ASSERT_TRUE(adapterOf(portOf(*copy, outside), down.server)->flowOut());
    portOf(*original, outside)->roleIs("short");
    up.drain();
    up.client->receive(mark);
    ASSERT_TRUE(marked(up, "inventory"));
    down.server.slackIs(0);
    carryUntilMarked(down, "inventory");
    Vex::String8 const role = portOf(*down.directory->entity<Status>("inventory"), outside)->role();
    EXPECT_EQ(role.view().substr(0, 10), "short");
  }
}

// A text longer than the line's room that the host keeps changing while it leaves, a piece at a
// time, and each time before it has left: the pass sends the text that it has started to its end,
// and its cycle sends the adapter's share, so that frequent changes cannot keep the mark from
// coming.
TEST(SyncMark, ComesWhileALongTextKeepsChanging) {
  std::size_t const length = 2 * Vex::NboAttrLog::Out::defaultCapacity;
  Vex::Ptr<Card> const card = Vex::make<Card>(1, 2, "t");
  card->descriptionIs(std::string(length, 'a'));
  Link const link;
  link.server.slackIs(0);
  link.server->mirror(card);
  for (int turn = 0; !marked(link, card->name()); ++turn) {
    ASSERT_LT(turn, 20000) << "the mark never comes";
    if (turn % 50 == 49)
      card->descriptionIs(std::string(length, static_cast<char>('b' + turn % 7)));
    link.client->receive(link.server.take(4096));
  }
}

TEST(SyncMark, OfARelayIsNeverEarlyWhicheverAllocationFailsAsItsCopyBecomesWhole) {
  Vex::Ptr<Status> const original = populatedInventory();
  bool failed = true;
  for (std::int64_t successes = 0; failed; ++successes) {
    SCOPED_TRACE(successes);
    Link const up;
    Link const down;
    up.server.slackIs(0);
    down.server.slackIs(0);
    up.server->mirror(original);
    up.client->receive(up.server.take());
    Vex::Ptr<Status> const copy = up.directory->entity<Status>("inventory");
    down.server->mirror(copy);
    for (int record = 0; record < 5; ++record) down.client->receive(down.server.take());
    down.server.block();
    std::string const mark = allButTheMark(up);
    {
      HeapWatch const heap;
      FailingAllocation const failing(successes);
      up.client->receive(mark);
      failed = heap.allocations() >= successes;
    }
    // A copy that cannot be marked ends the line that brings it, which the relay hears.
    EXPECT_EQ(marked(up, "inventory"), !up.client->closed());
    EXPECT_THAT(up.client.errors, testing::IsEmpty());
    down.server.slackIs(0);
    while (!marked(down, "inventory") && !down.server->idle()) {
      down.client->receive(down.server.take());
    }
    EXPECT_EQ(marked(down, "inventory"), marked(up, "inventory"));
    if (marked(down, "inventory")) {
      EXPECT_EQ(Dump(*down.directory->entity<Status>("inventory")).text, Dump(*copy).text);
    }
  }
}

/// Offers `root` while the allocation after the first `successes` fails. Returns whether the offer
/// raised, and whether an allocation failed.
template <class T>
std::pair<bool, bool> offerFailing(Link const& link, Vex::Ptr<T> const& root,
                                   std::int64_t successes) {
  HeapWatch const heap;
  FailingAllocation const failing(successes);
  bool raised = false;
  try {
    link.server->mirror(root);
  } catch (std::bad_alloc const&) {
    raised = true;
  }
  return {raised, heap.allocations() >= successes};
}

TEST(SyncMark, OfAnOfferThatFailsForLackOfMemoryIsNeverLost) {
  // Each allocation fails in turn as the host offers a tree for the first time or again. An offer
  // that raises leaves the peer as it was, or its copy comes whole and is marked all the same.
  for (bool const again : {false, true}) {
    bool failed = true;
    for (std::int64_t successes = 0; failed; ++successes) {
      SCOPED_TRACE(testing::Message() << again << " " << successes);
      Vex::Ptr<Status> const original = populatedInventory();
      Link const link;
      if (again) link.mirror(original);
      original->chassis()->aliasIs("changed");
      auto const [raised, failing] = offerFailing(link, original, successes);
      failed = failing;
      link.drain();
      Vex::Ptr<Status> const copy = link.directory->entity<Status>("inventory");
      ASSERT_TRUE(copy || raised);
      if (!copy) continue;
      EXPECT_TRUE(marked(link, "inventory"));
      EXPECT_EQ(Dump(*copy).text, Dump(*original).text);
      EXPECT_EQ(link.client.errors, Lines{});
    }
  }
}

TEST(SyncMark, OfAPortOfferedWhileThePeerHoldsItAsAReferentIsNeverLostForLackOfMemory) {
  // The peer holds the port outside its copy of the tree that refers to it, so the offer starts it
  // afresh as it announces it. Each allocation fails in turn: an offer that raises leaves the peer
  // as it was, or its copy of the port comes whole and is marked all the same.
  bool failed = true;
  for (std::int64_t successes = 0; failed; ++successes) {
    SCOPED_TRACE(successes);
    Vex::Ptr<Status> const tree = statusFactory("inventory");
    Vex::Ptr<Port> const port = Vex::make<Port>(1, 2, "Unit");
    tree->fixedSystemIs(1, 0, "Unit")->xcvrSlotIs(1, 1, "Unit")->portIs(1, port);
    Link const link;
    link.mirror(tree);
    port->roleIs("changed");
    auto const [raised, failing] = offerFailing(link, port, successes);
    failed = failing;
    link.drain();
    Vex::Ptr<Port> const copy = link.directory->entity<Port>(port->name());
    ASSERT_TRUE(copy || raised);
    if (!copy) continue;
    EXPECT_TRUE(marked(link, port->name()));
    EXPECT_EQ(copy->role(), "changed");
    EXPECT_EQ(link.client.errors, Lines{});
  }
}

TEST(SyncMark, NeverComesForARelayCopyThatLeavesItsDirectory) {
  Link const up;
  Link const down;
  up.server.slackIs(0);
  up.server->mirror(populatedInventory());
  while (!up.directory->entry("inventory")) up.client->receive(up.server.take(20));
  Vex::Ptr<Status> const copy = up.directory->entity<Status>("inventory");
  down.server->mirror(copy);
  down.drain();
  up.client->receiveEnd();
  up.directory->entryDel("inventory");
  Vex::Ptr<Card> const card = Vex::make<Card>(1, 0, "Unit");
  down.server->mirror(card);
  down.drain();
  EXPECT_TRUE(marked(down, ""));
  EXPECT_FALSE(marked(down, "inventory"));
}

/// A source marks the relay's copy again and again, a few bytes each time, while the line onward
/// reads nothing and owes a change of each card of another tree: the far copy is marked once the
/// line reads again.
TEST(SyncMark, OfASourceAgainAndAgainReachesTheFarCopyWhileItsLineOnwardOwesMuchElse) {
  Receiver relay;
  Vex::Ptr<Card> const copy = relay.root<Card>("Card");
  relay.send(Wire::syncMode(5, 1));
  Vex::Ptr<Status> const other = statusFactory("other");
  Vex::Ptr<Chassis> const chassis = other->chassisIs(1, 0, "Unit");
  for (U32 slot = 1; slot <= 100; ++slot) chassis->cardSlotIs(1, slot, "Unit")->cardIs(1, 0, "");
  Link const onward;
  onward.server->mirror(other);
  onward.drain();
  onward.server.block();
  for (U32 slot = 1; slot <= 100; ++slot) chassis->cardSlot(slot)->card()->aliasIs("a");
  onward.server->mirror(copy);
  (void)onward.server->output();
  for (int mark = 0; mark < 200; ++mark) relay.send(Wire::syncMode(5, 1));
  onward.server.unblock();
  onward.drain();
  EXPECT_TRUE(marked(onward, ""));
}

/// A source offers its tree again and again on a line with little room, whose peer reads a few
/// bytes at a time, directly or through a relay that mirrors its copy on as soon as it has one.
/// Once every line has gone quiet, the last copy is marked whole and equals the tree.
TEST(SyncMark, OfATreeOfferedAgainAndAgainOnALineWithLittleRoomReachesTheLastCopy) {
  for (bool const relayed : {false, true}) {
    for (int const offers : {2, 3, 7}) {
      for (std::size_t const slack : {0, 40, 400}) {
        for (std::size_t const piece : {1, 30}) {
          SCOPED_TRACE(testing::Message()
                       << relayed << " " << offers << " " << slack << " " << piece);
          Vex::Ptr<Status> const original = populatedInventory();
          Vex::Ptr<Vex::Dir> const relay = Vex::make<Vex::Dir>();
          Link const up(relay);
          Link const down;
          up.server.slackIs(slack);
          down.server.slackIs(slack);
          bool onward = false;
          auto const carry = [&] {
            up.client->receive(up.server.take(piece));
            up.server->receive(up.client.take());
            if (relayed && !onward && relay->entity<Status>("inventory")) {
              down.server->mirror(relay->entity<Status>("inventory"));
              onward = true;
            }
            down.client->receive(down.server.take(piece));
            down.server->receive(down.client.take());
          };
          for (int offer = 0; offer < offers; ++offer) {
            up.server->mirror(original);
            for (int turn = 0; turn < offer; ++turn) carry();
          }
          while (!(up.server->idle() && up.client->idle() && down.server->idle())) carry();
          Link const& last = relayed ? down : up;
          ASSERT_TRUE(marked(last, "inventory"));
          EXPECT_EQ(Dump(*last.directory->entity<Status>("inventory")).text, Dump(*original).text);
        }
      }
    }
  }
}

/// The host takes the adapter of its tree's root off the line, with the send of the tree under way
/// or after it, and may hold on to the adapter, which a send under way holds too; then it offers
/// the tree again. The offer puts the root back on the line, and the copy is marked whole.
TEST(SyncMark, OfATreeOfferedAgainAfterTheHostTookItsRootOffTheLineComes) {
  Wirex::EthAddr const mac({2, 0, 0x5e, 0x10, 0, 1});
  // Of the send, nothing has left, the root's copy has reached the peer, or all of it has.
  for (int const carried : {0, 1, 2}) {
    for (bool const held : {false, true}) {
      // Meanwhile the host, or the peer, may change the root, whose record passes it by here.
      for (char const meanwhile : {' ', 'h', 'p'}) {
        if (carried == 0 && meanwhile == 'p') continue;
        SCOPED_TRACE(testing::Message() << carried << held << meanwhile);
        Vex::Ptr<Status> const original = populatedInventory();
        Link const link;
        link.server.slackIs(0);
        link.server->mirror(original);
        while (carried > 0 && !link.directory->entity<Status>("inventory")) {
          link.client->receive(link.server.take(40));
        }
        link.server.unblock();
        if (carried == 2) link.drain();
        Vex::Ptr<Vex::StreamAdapter> taken = original->vexNboAttrLogSaDel(link.server->out());
        ASSERT_TRUE(taken);
        if (!held) taken = nullptr;
        if (meanwhile == 'h') original->systemMacAddrIs(mac);
        if (meanwhile == 'p') link.directory->entity<Status>("inventory")->systemMacAddrIs(mac);
        link.server->receive(link.client.take());
        link.server->mirror(original);
        link.drain();
        EXPECT_TRUE(marked(link, "inventory"));
        EXPECT_EQ(Dump(*link.directory->entity<Status>("inventory")).text, Dump(*original).text);
        original->chassis()->cardSlot(1)->card()->aliasIs("later");
        link.drain();
        EXPECT_EQ(
            link.directory->entity<Status>("inventory")->chassis()->cardSlot(1)->card()->alias(),
            "later");
        EXPECT_EQ(link.server.errors, Lines{});
        EXPECT_EQ(link.client.errors, Lines{});
      }
    }
  }
}

/// As above, with the send under way and the adapter held; each allocation fails in turn as the
/// tree is offered again. The host hears of the failure and offers the tree once more, and the
/// copy is marked whole.
TEST(SyncMark, OfATreeOfferedAgainAfterTheHostTookItsRootOffTheLineComesWhicheverAllocationFails) {
  bool failed = true;
  for (std::int64_t successes = 0; failed; ++successes) {
    SCOPED_TRACE(successes);
    Vex::Ptr<Status> const original = populatedInventory();
    Link const link;
    link.server.slackIs(0);
    link.server->mirror(original);
    while (!link.directory->entity<Status>("inventory")) {
      link.client->receive(link.server.take(40));
    }
    link.server.unblock();
    Vex::Ptr<Vex::StreamAdapter> const taken = original->vexNboAttrLogSaDel(link.server->out());
    bool thrown = false;
    {
      HeapWatch const heap;
      FailingAllocation const failing(successes);
      try {
        link.server->mirror(original);
      } catch (std::bad_alloc const&) {
        thrown = true;
      }
      failed = heap.allocations() >= successes;
    }
    if (thrown) link.server->mirror(original);
    link.drain();
    EXPECT_TRUE(marked(link, "inventory"));
    EXPECT_EQ(Dump(*link.directory->entity<Status>("inventory")).text, Dump(*original).text);
    original->chassis()->cardSlot(1)->card()->aliasIs("later");
    link.drain();
    EXPECT_EQ(Dump(*link.directory->entity<Status>("inventory")).text, Dump(*original).text);
    EXPECT_EQ(link.client.errors, Lines{});
    if (testing::Test::HasFailure()) return;
  }
}

/// The host takes the adapter of its tree's root off the line and offers a tree that looks alike,
/// whose copy the peer's entry of the name then holds; then it offers the first tree again. The
/// peer gives the first the copy, so the second is mirrored no more, and the host is told, as if
/// it had never been off the line.
TEST(SyncMark, OfATreeOfferedAgainAfterALookalikeTookItsCopyTakesTheCopyBack) {
  for (bool const drained : {false, true}) {
    SCOPED_TRACE(drained);
    Vex::Ptr<Status> const first = populatedInventory();
    Vex::Ptr<Status> const second = populatedInventory();
    Link const link;
    link.mirror(first);
    Vex::Ptr<Vex::StreamAdapter> const taken = first->vexNboAttrLogSaDel(link.server->out());
    link.server->mirror(second);
    if (drained) link.drain();
    link.server->mirror(first);
    link.drain();
    second->chassis()->cardSlot(1)->card()->aliasIs("second");
    first->chassis()->cardSlot(1)->card()->aliasIs("first");
    link.drain();
    EXPECT_TRUE(marked(link, "inventory"));
    EXPECT_EQ(Dump(*link.directory->entity<Status>("inventory")).text, Dump(*first).text);
    EXPECT_EQ(link.server.errors, Lines{"the root '/inventory' is mirrored no more: a later root "
                                        "that looks alike takes its copy over"});
    EXPECT_EQ(link.client.errors, Lines{});
  }
}

/// The copy of `tree` at the peer is marked whole and equals the tree, no part of it has become a
/// root of its own there, and what either end then writes to `card`, and to its copy, reaches the
/// other end.
void expectWholeAndBothWays(Link const& link, Status& tree, Card& card) {
  link.drain();
  std::size_t roots = 0;
  for (auto const& entry : link.directory->entryRange()) roots += entry ? 1 : 0;
  EXPECT_EQ(roots, 1U);
  Vex::Ptr<Status> const copy = link.directory->entity<Status>(tree.name());
  ASSERT_TRUE(copy);
  EXPECT_TRUE(marked(link, tree.name()));
  EXPECT_EQ(Dump(*copy).text, Dump(tree).text);
  card.aliasIs("from the host");
  Vex::Ptr<Card> const copied = copy->chassis()->cardSlot(1)->card();
  ASSERT_TRUE(copied);
  copied->descriptionIs("from the peer");
  link.drain();
  EXPECT_EQ(copied->alias(), "from the host");
  EXPECT_EQ(card.description(), "from the peer");
  EXPECT_EQ(link.server.errors, Lines{});
  EXPECT_EQ(link.client.errors, Lines{});
}

/// The host takes the adapter of a card of its tree off the line and holds on to it, with the send
/// of the tree under way or after it; then it offers the card, as a part, or the whole tree again.
/// The offer puts the card back on the line: entered no more, it would read nothing, and every
/// change that the peer made to its copy would be lost in silence.
TEST(SyncMark, OfATreeOfferedAgainAfterTheHostTookAChildOffTheLineComesAndHearsThePeer) {
  for (bool const drained : {false, true}) {
    for (bool const whole : {false, true}) {
      SCOPED_TRACE(testing::Message() << drained << whole);
      Vex::Ptr<Status> const original = populatedInventory();
      Vex::Ptr<Card> const card = original->chassis()->cardSlot(1)->card();
      Link const link;
      link.server.slackIs(0);
      link.server->mirror(original);
      while (!adapterOf(card, link.server) || !adapterOf(card->port(1), link.server)) {
        ASSERT_FALSE(link.server->idle());
        link.client->receive(link.server.take());
      }
      link.server.unblock();
      if (drained) link.drain();
      ASSERT_EQ(marked(link, "inventory"), drained);
      Vex::Ptr<Vex::StreamAdapter> const taken = card->vexNboAttrLogSaDel(link.server->out());
      ASSERT_TRUE(taken);
      card->labelIs("while off the line");
      if (whole) {
        link.server->mirror(original);
      } else {
        link.server->mirror(card);
      }
      expectWholeAndBothWays(link, *original, *card);
    }
  }
}

/// Offers `offered` on `link` and takes all that follows while each allocation after the first
/// `successes` fails, then hands it to the peer; the host, which hears of a failed offer, offers
/// once more. False once no allocation has failed.
bool offerWhileAllocationsFail(Link const& link, Vex::Ptr<Vex::Entity> const& offered,
                               std::int64_t successes) {
  std::string carried;
  carried.reserve(0x100000);  // So that no allocation of the test's own fails.
  bool thrown = false;
  bool failed = false;
  {
    HeapWatch const heap;
    FailingAllocation const failing(successes);
    try {
      link.server->mirror(offered);
      for (std::string more; !(more = link.server.take()).empty();) carried += more;
    } catch (std::bad_alloc const&) {
      thrown = true;
    }
    failed = heap.allocations() >= successes;
  }
  link.client->receive(carried);
  if (thrown) link.server->mirror(offered);
  return failed;
}

/// The cage comes to name aux's port, whose change waits while its output is stopped, and the tree
/// is offered again while each allocation fails in turn; the host offers again after a failure. The
/// mark waits for the change all the same.
TEST(SyncMark, OfATreeThatComesToNameAnEntityOfAnotherTreeWaitsWhicheverAllocationFails) {
  bool failed = true;
  for (std::int64_t successes = 0; failed; ++successes) {
    SCOPED_TRACE(successes);
    Link const link;
    Vex::Ptr<Status> const aux = statusFactory("aux");
    Vex::Ptr<Status> const status = statusFactory("inventory");
    Vex::Ptr<Port> const port = cardOf(*aux)->portIs(1, 2, "Unit");
    Vex::Ptr<XcvrSlot> const cage = cardOf(*status)->xcvrSlotIs(1, 1, "Unit");
    link.server->mirror(aux);
    link.server->mirror(status);
    link.drain();
    ASSERT_TRUE(marked(link, "inventory"));
    link.server.block();
    cage->portIs(1, port);
    port->roleIs("new role");
    Vex::Ptr<Vex::StreamAdapter> const stopped = port->vexNboAttrLogSa(link.server->out());
    stopped->flagIs(Vex::AdapterFlag::outputStopped, true);
    link.server.unblock();
    failed = offerWhileAllocationsFail(link, status, successes);
    expectMarkOnceTheStopIsLifted(link, *status, *stopped);
    if (testing::Test::HasFailure()) return;
  }
}

/// As above, with the send of the tree under way; each allocation fails in turn as the card or the
/// tree is offered and this end carries what follows. The host hears of a failure and offers once
/// more, and the copy is marked whole and hears the peer.
TEST(SyncMark, OfATreeOfferedAgainAfterTheHostTookAChildOffTheLineComesWhicheverAllocationFails) {
  for (bool const whole : {false, true}) {
    bool failed = true;
    for (std::int64_t successes = 0; failed; ++successes) {
      SCOPED_TRACE(testing::Message() << whole << ' ' << successes);
      Vex::Ptr<Status> const original = populatedInventory();
      Vex::Ptr<Card> const card = original->chassis()->cardSlot(1)->card();
      Link const link;
      link.server.slackIs(0);
      link.server->mirror(original);
      while (!adapterOf(card, link.server) || !adapterOf(card->port(1), link.server)) {
        ASSERT_FALSE(link.server->idle());
        link.client->receive(link.server.take());
      }
      link.server.unblock();
      Vex::Ptr<Vex::StreamAdapter> const taken = card->vexNboAttrLogSaDel(link.server->out());
      ASSERT_TRUE(taken);
      Vex::Ptr<Vex::Entity> const offered = whole ? Vex::Ptr<Vex::Entity>(original) : card;
      failed = offerWhileAllocationsFail(link, offered, successes);
      link.drain();
      Vex::Ptr<Status> const copy = link.directory->entity<Status>("inventory");
      ASSERT_TRUE(copy);
      EXPECT_TRUE(marked(link, "inventory"));
      EXPECT_EQ(Dump(*copy).text, Dump(*original).text);
      Vex::Ptr<Card> const copied = copy->chassis()->cardSlot(1)->card();
      ASSERT_TRUE(copied);
      copied->descriptionIs("from the peer");
      link.drain();
      EXPECT_EQ(card->description(), "from the peer");
      // A failure of a flow-out run is told, and made up for.
      for (std::string const& error : link.server.errors) EXPECT_EQ(error, "std::bad_alloc");
      EXPECT_EQ(link.client.errors, Lines{});
      if (testing::Test::HasFailure()) return;
    }
  }
}

/// The host offers a card of its tree as a part, takes the card's adapter off the line and holds
/// on to it, and offers the card again while the send of the first offer, which has announced it,
/// is still under way, its contents waiting for room or not. The second offer announces nothing,
/// but must put the card back on the line all the same, as it does a root: otherwise the card
/// reads nothing, and every change that the peer makes to its copy is lost in silence while the
/// copy is marked whole.
TEST(SyncMark, OfAPartOfferedAgainWhileItsSendIsUnderWayAfterTheHostTookItOffTheLineHearsThePeer) {
  for (bool const blocked : {false, true}) {
    SCOPED_TRACE(blocked);
    Vex::Ptr<Status> const original = populatedInventory();
    Vex::Ptr<Card> const card = original->chassis()->cardSlot(1)->card();
    Link const link;
    link.mirror(original);
    if (blocked) link.server.block();
    link.server->mirror(card);
    Vex::Ptr<Vex::StreamAdapter> const taken = card->vexNboAttrLogSaDel(link.server->out());
    ASSERT_TRUE(taken);
    link.server->mirror(card);
    link.server.unblock();
    expectWholeAndBothWays(link, *original, *card);
  }
}

/// Runs `deed` in the first call of the orphan slot of an adapter, before the library's part.
struct OfferingHost : Meddler {
  void meddle(Adapter& /*adapter*/, AdapterSlot slot, std::size_t /*host*/) override {
    if (slot == AdapterSlot::orphan && deed) std::exchange(deed, nullptr)();
  }
  std::function<void()> deed;
};

/// The host gives the root of its tree an adapter of its own, entered in the demultiplexer as a
/// host does before it offers the tree, and takes it off the line before the root has ever been
/// announced, holding on to it; or it does so as the offer announces the root, from the slot of
/// its adapter, holding on to it or not. Then it offers the tree. The offer enters the root again,
/// and the copy is marked whole.
TEST(SyncMark, OfATreeOfferedAfterTheHostTookItsEnteredRootOffTheLineComes) {
  for (bool const inSlot : {false, true}) {
    for (bool const held : {false, true}) {
      if (!inSlot && !held) continue;  // The offer makes an adapter of its own.
      SCOPED_TRACE(testing::Message() << inSlot << held);
      Vex::Ptr<Status> const original = populatedInventory();
      Link const link;
      OfferingHost host;
      hostAdapterIs(*original, link.server->out(), Adapter::rootMode, host, 0);
      Vex::Ptr<Vex::StreamAdapter> kept;
      auto const takeOff = [&] {
        Vex::Ptr<Vex::StreamAdapter> const taken = original->vexNboAttrLogSaDel(link.server->out());
        ASSERT_TRUE(taken);
        if (held) kept = taken;
      };
      if (inSlot) {
        host.deed = [&] {
          takeOff();
          link.server->mirror(original);
        };
      } else {
        takeOff();
      }
      link.server->mirror(original);
      expectWholeAndBothWays(link, *original, *original->chassis()->cardSlot(1)->card());
    }
  }
}

/// A source marks the relay's copy, changes a child whose adapter onward owes nothing, and marks it
/// again, all before the line onward is given a pass: the second mark finds something new to walk.
TEST(SyncMark, OfARelayFollowsAChangeBetweenTwoMarksOfItsSource) {
  Receiver relay;
  Vex::Ptr<Card> const copy = relay.root<Card>("Card");
  relay.send(Wire::child(5, 0x284, unit(1), 9));
  Link const onward;
  onward.server->mirror(copy);
  onward.drain();
  ASSERT_FALSE(marked(onward, ""));
  onward.server.block();
  relay.send(Wire::syncMode(5, 1) + Wire::string(9, 0x106, "x") + Wire::syncMode(5, 1));
  ASSERT_EQ(copy->xcvrSlot(1)->label(), "x");
  onward.server.unblock();
  while (!marked(onward, "")) {
    ASSERT_FALSE(onward.server->idle()) << "the mark never comes";
    onward.client->receive(onward.server.take(1));
  }
  EXPECT_EQ(onward.directory->entity<Card>("")->xcvrSlot(1)->label(), "x");
}

TEST(SyncMark, LeavesWhatTheReceiverHasAddedAndNotYetSent) {
  Vex::Ptr<Card> const card = Vex::make<Card>(1, 0, "Unit");
  card->sensorIs(1, 1, "Unit");
  Link const link;
  link.server->mirror(card);
  std::string const bytes = link.server.take();
  std::size_t const markSize = 9;
  ASSERT_EQ(describeRecords(bytes.substr(bytes.size() - markSize)), Lines{"5 87 00 00 00 01"});
  link.client->receive(bytes.substr(0, bytes.size() - markSize));
  Vex::Ptr<Card> const copy = link.directory->entity<Card>("");
  link.client.block();
  copy->sensorIs(1, 7, "Unit");
  link.client->receive(bytes.substr(bytes.size() - markSize));
  EXPECT_TRUE(marked(link, ""));
  link.client.unblock();
  link.drain();
  EXPECT_TRUE(copy->sensor(7));
  EXPECT_TRUE(card->sensor(7));
}

TEST(SyncMark, RemovesWhatAPeerDroppedBeforeAnotherConnection) {
  Receiver first;
  auto const card = first.root<Card>("Card");
  first.send(Wire::child(5, 0x283, unit(1), 9) + Wire::child(5, 0x283, unit(2), 13));
  first->close();

  Receiver again({.side = Vex::NboAttrLog::Side::client, .directory = first.directory});
  EXPECT_EQ(again.root<Card>("Card"), card);
  again.send(Wire::syncMode(5, 2) + Wire::child(5, 0x283, unit(1), 9) + Wire::syncMode(5, 1));
  EXPECT_TRUE(card->port(1));
  EXPECT_FALSE(card->port(2));
}

TEST(SyncMark, OfAnEarlierSendWaitsForTheNextOne) {
  Vex::Ptr<Card> const card = Vex::make<Card>(1, 0, "Unit");
  for (U32 key = 1; key < 10; ++key) card->sensorIs(1, key, "Unit");
  Link const link;
  link.server.slackIs(0);
  link.server->mirror(card);
  Vex::Ptr<Card::VexNboAttrLogSa> const root = adapterOf(card, link.server);
  while (root->flowOut()) link.client->receive(link.server.take());
  root->flagIs(Vex::AdapterFlag::outputStopped, true);
  link.drain();
  ASSERT_FALSE(marked(link, ""));

  link.server->mirror(card);
  root->flagIs(Vex::AdapterFlag::outputStopped, false);
  while (!link.server->idle()) {
    link.client->receive(link.server.take());
    EXPECT_TRUE(!marked(link, "") || !root->flowOut());
  }
  EXPECT_TRUE(marked(link, ""));
}

/// Whether the record stream ends a resend of one of the root's collections with its sync mode.
bool endsAResendWithTheMark(Lines const& lines) {
  std::set<std::string> open;
  for (std::string const& line : lines) {
    std::string const attribute = line.substr(0, line.find(' ', 2));
    if (line.ends_with(" begin")) open.insert(attribute);
    if (line.ends_with(" end") || line.ends_with(" abort")) open.erase(attribute);
    if (line.starts_with("5 87 ") && !open.empty()) return true;
  }
  return false;
}

TEST(SyncMark, NeverEndsAResendOfTheRootsCollections) {
  for (std::size_t const length : {20000, 50000, 100000}) {
    for (std::size_t const slack : {0, 20, 60}) {
      SCOPED_TRACE(testing::Message() << length << " " << slack);
      // The last share to leave is a referent's, which a resend of the root does not restart.
      Vex::Ptr<Card> const card = Vex::make<Card>(1, 0, "Unit");
      Vex::Ptr<Port> const outside = Vex::make<Port>(1, 0, "Unit");
      outside->serialNumIs(std::string(length, 's'));
      card->xcvrSlotIs(1, 1, "Unit")->portIs(0, outside);
      for (U32 key = 1; key < 20; ++key) card->sensorIs(1, key, "Unit");
      Link const link;
      link.server.slackIs(slack);
      link.server->mirror(card);
      Lines lines;
      auto const take = [&] {
        Lines const more = describeRecords(link.server.take());
        lines.insert(lines.end(), more.begin(), more.end());
      };
      Vex::Ptr<Card::VexNboAttrLogSa> const root = adapterOf(card, link.server);
      while (root->flowOut()) take();
      // The root has sent its share, and what it sends now is no part of it.
      root->doThis();
      while (!link.server->idle()) take();
      EXPECT_FALSE(endsAResendWithTheMark(lines));
      EXPECT_EQ(std::ranges::count(lines, "5 87 00 00 00 01"), 1);
    }
  }
}

/// A read-only peer reports entries of a cage that it has never been sent, each under a key of its
/// own. The cage's tree is marked again, but nothing of the reports is kept.
TEST(SyncMark, AgainForReportsOfEntriesThatAreGoneKeepsNothing) {
  Vex::Ptr<Card> const card = Vex::make<Card>(1, 0, "Unit");
  Vex::Ptr<XcvrSlot> const cage = card->xcvrSlotIs(1, 1, "Unit");
  Link const link(Vex::make<Vex::Dir>(), Vex::AdapterFlag::readOnlyProxy,
                  Vex::AdapterFlag::readOnly);
  link.mirror(card);
  std::uint64_t const referrer = adapterOf(cage, link.server)->entityId().value();
  auto const report = [&](U32 key) {
    link.server->receive(Wire::unresolved(referrer, 0x204, Wire::u32(key), 7));
    link.client->receive(link.server.take());
  };
  for (U32 key = 0; key < 5; ++key) report(key);  // Warms up what is made once.
  HeapWatch const heap;
  for (U32 key = 100; key < 1100; ++key) report(key);
  EXPECT_LE(heap.liveBytes(), 0) << "blocks: " << heap.liveBlocks();
  EXPECT_TRUE(marked(link, ""));
  EXPECT_EQ(link.server.errors, Lines{});
}

TEST(SyncMark, ThatWaitsKeepsNothingOfCagesThatHaveGone) {
  // A writing peer's cage names a port that this end does not hold, and the mark of the card waits
  // for it. Other cages then come, each naming such a port, and go before the next mark.
  Receiver end;
  end.root("Card");
  Wire::Bytes const missing = Wire::u32(1) + Wire::u64(0x100001);
  end.send(Wire::child(5, 0x284, unit(1), 9) + Wire::record(9, 0x204, missing) +
           Wire::syncMode(5, 1));
  end.take();
  auto const round = [&](std::uint64_t at) {
    std::uint64_t const cage = 13 + 4 * at;
    end.send(Wire::child(5, 0x284, unit(2), cage) + Wire::record(cage, 0x204, missing));
    end.take();
    end.send(Wire::record(5, -0x284, Wire::u32(2)) + Wire::syncMode(5, 1));
  };
  for (std::uint64_t at = 0; at < 10; ++at) round(at);
  HeapWatch const heap;
  for (std::uint64_t at = 10; at < 1010; ++at) round(at);
  EXPECT_LE(heap.liveBytes(), 0) << "blocks: " << heap.liveBlocks();
  EXPECT_FALSE(end.directory->entry("")->status() == Vex::Dir::Entry::Status::synchronized);
}

TEST(SyncMark, ThatWaitsIsNotGivenByAMarkerOfATypeThatNamesNone) {
  // A writing peer's cage names a port that this end does not hold, and the mark of the card waits
  // for it. A marker of another type than begin, abort and end means nothing: the end marker that
  // follows ends no resend, and the entry is missing still until the peer sends it.
  for (unsigned const type : {3, 7, 0xff}) {
    SCOPED_TRACE(type);
    Receiver end;
    end.root("Card");
    end.send(Wire::child(5, 0x283, unit(1), 9) + Wire::child(5, 0x284, unit(1), 13) +
             Wire::record(13, 0x204, Wire::u32(1) + Wire::u64(0x100001)) + Wire::syncMode(5, 1));
    end.take();
    auto const synchronized = [&] {
      return end.directory->entry("")->status() == Vex::Dir::Entry::Status::synchronized;
    };
    end.send(Wire::marker(13, 0x204, type) + Wire::endMarker(13, 0x204));
    EXPECT_FALSE(synchronized());
    end.send(Wire::record(13, 0x204, Wire::u32(1) + Wire::u64(9)) + Wire::syncMode(5, 1));
    EXPECT_TRUE(synchronized());
  }
}

TEST(SyncMark, KeepsNothingOfCagesThatHaveGoneOnceTheirEntriesHaveCome) {
  // A writing peer's cage names a port that this end does not hold; the peer answers with a port
  // of the card and marks the card whole, and the cage goes. Then the next cage comes.
  Receiver end;
  end.root("Card");
  end.send(Wire::child(5, 0x283, unit(1), 9) + Wire::syncMode(5, 1));
  auto const round = [&](std::uint64_t at) {
    std::uint64_t const cage = 13 + 4 * at;
    end.send(Wire::child(5, 0x284, unit(2), cage) +
             Wire::record(cage, 0x204, Wire::u32(1) + Wire::u64(0x100001)));
    ASSERT_NE(end.take(), "");
    end.send(Wire::record(cage, 0x204, Wire::u32(1) + Wire::u64(9)) + Wire::syncMode(5, 1));
    ASSERT_TRUE(end.directory->entry("")->status() == Vex::Dir::Entry::Status::synchronized);
    end.send(Wire::record(5, -0x284, Wire::u32(2)));
  };
  for (std::uint64_t at = 0; at < 10; ++at) round(at);
  HeapWatch const heap;
  for (std::uint64_t at = 10; at < 1010; ++at) round(at);
  EXPECT_LE(heap.liveBytes(), 0) << "blocks: " << heap.liveBlocks();
}

TEST(SyncMark, IsNeverSentBackForATreeThatThePeerOffers) {
  // The host here points a cage of its copy at a port that the peer removes meanwhile. The peer
  // asks for the entry, and is sent it again with the port; but only the peer says when a copy of
  // its tree is whole.
  Vex::Ptr<Card> const card = Vex::make<Card>(1, 0, "Unit");
  card->portIs(1, 1, "Unit");
  card->xcvrSlotIs(1, 1, "Unit");
  Link const link;
  Vex::Ptr<Card> const copy = link.mirror(card);
  std::string const root = std::to_string(adapterOf(card, link.server)->entityId().value());
  card->portDel(1);
  copy->xcvrSlot(1)->portIs(1, copy->port(1));
  Lines up;
  while (true) {
    link.client->receive(link.server.take());
    std::string const bytes = link.client.take();
    if (bytes.empty()) break;
    for (std::string const& line : describeRecords(bytes)) up.push_back(line);
    link.server->receive(bytes);
  }
  EXPECT_THAT(up, testing::Contains(testing::StartsWith("referent")));
  EXPECT_THAT(up, testing::Not(testing::Contains(testing::StartsWith(root + " 87"))));
  EXPECT_EQ(Dump(*copy).text, Dump(*card).text);
}

TEST(SyncMark, ThatWaitsIsNotTakenForTheNextCopyThatTakesTheRootsPlace) {
  // The mark of a card's copy waits for an entry that the peer has asked for. The card then goes,
  // and another of the same identity is offered in its place, under an identifier of its own: its
  // copy is whole no sooner than its own mark comes.
  Vex::Ptr<Card> first = Vex::make<Card>(1, 0, "Unit");
  Vex::Ptr<Port> const port = first->portIs(1, 1, "Unit");
  first->xcvrSlotIs(1, 1, "Unit");
  Link const link;
  link.mirror(first);
  first->portDel(1);
  link.drain();
  first->xcvrSlot(1)->portIs(1, port);
  link.server->mirror(first);
  link.client->receive(link.server.take());
  ASSERT_FALSE(marked(link, ""));
  first = nullptr;
  Vex::Ptr<Card> const second = Vex::make<Card>(1, 0, "Unit");
  for (U32 key = 1; key < 5; ++key) second->sensorIs(1, key, "Unit")->descriptionIs("d");
  link.server.slackIs(0);
  link.server->mirror(second);
  while (!link.server->idle()) {
    link.client->receive(link.server.take());
    if (marked(link, "")) break;
  }
  EXPECT_TRUE(link.server->idle()) << "marked before the copy has all of the card";
  EXPECT_TRUE(marked(link, ""));
  EXPECT_EQ(Dump(*link.directory->entity<Card>("")).text, Dump(*second).text);
}

TEST(SyncMark, ThatWaitsForAnEntryWhichNoAnswerCanBringIsGivenOnceTheHostRemovesIt) {
  // This end lets go of its copy of a port that the peer offers as a root, and a cage of another
  // tree comes to refer to the port. The peer sends no root as a referent, so the tree's next mark
  // waits, until the host here removes the cage from the copy.
  Vex::Ptr<Port> const port = Vex::make<Port>(1, 2, "Unit");
  Vex::Ptr<Status> const status = statusFactory("s");
  Vex::Ptr<XcvrSlot> const cage = status->fixedSystemIs(1, 0, "Unit")->xcvrSlotIs(1, 1, "Unit");
  Link const link;
  link.mirror(port);
  Vex::Ptr<Status> const copy = link.mirror(status);
  link.directory->entryDel("");
  link.drain();
  cage->portIs(1, port);
  link.server->mirror(status);
  link.drain();
  ASSERT_FALSE(marked(link, "s"));
  copy->fixedSystem()->xcvrSlotDel(1);
  // The peer hears of the removal, and has nothing to say.
  link.server->receive(link.client.take());
  EXPECT_TRUE(link.server->idle());
  EXPECT_TRUE(marked(link, "s"));
  EXPECT_EQ(link.server.errors, Lines{});
  EXPECT_EQ(link.client.errors, Lines{});
}

/// A card's cage comes to refer to a port that has left the card, which the peer has let go of, and
/// the card is offered again. The card's and the cage's adapters are the host's, and hand each of
/// their slots to `act`.
struct AskingHost : Meddler {
  explicit AskingHost(std::vector<U32> const& keys = {1}, Vex::NotifieeFlags serverFlags = {})
      : link(Vex::make<Vex::Dir>(), serverFlags) {
    port->roleIs(std::string(50, 'r'));
    hostAdapterIs(*card, link.server->out(), Adapter::rootMode, *this, 0);
    hostAdapterIs(*cage, link.server->out(), Adapter::dependentMode, *this, 0);
    link.mirror(card);
    card->portDel(1);
    link.drain();
    for (U32 const key : keys) cage->portIs(key, port);
    link.server->mirror(card);
  }

  void meddle(Adapter& adapter, AdapterSlot slot, std::size_t /*host*/) override {
    if (act) act(adapter, slot);
  }

  /// Carries all until neither end has more to say. Nothing changes meanwhile, so while the line is
  /// open the copy may be marked whole only as the card is.
  void drain() const {
    while (link.carry() != 0) {
      if (!ended() && marked(link, "")) {
        ASSERT_EQ(Dump(*link.directory->entity<Card>("")).text, Dump(*card).text);
      }
    }
  }
  /// True if the copy is marked whole; it must then be as the card is.
  bool whole() const {
    if (!marked(link, "")) return false;
    EXPECT_EQ(Dump(*link.directory->entity<Card>("")).text, Dump(*card).text);
    return true;
  }
  /// True if a connection has ended, with a reason.
  bool ended() const {
    for (End const* end : {&link.server, &link.client}) {
      if ((*end)->closed()) {
        EXPECT_NE(end->closedBecause, "");
        return true;
      }
    }
    return false;
  }

  Vex::Ptr<Card> card = Vex::make<Card>(1, 0, "Unit");
  Vex::Ptr<Port> const port = card->portIs(1, 1, "Unit");
  Vex::Ptr<XcvrSlot> const cage = card->xcvrSlotIs(1, 1, "Unit");
  Link const link;
  std::function<void(Adapter&, AdapterSlot)> act;
};

/// The peer has taken the mark of the card's send before it has asked for the entry, and holds it
/// back.
struct AskedAgain : testing::Test, AskingHost {
  AskedAgain() { link.client->receive(link.server.take()); }

  /// The override of `raising` of the adapter of `entity` raises the first time that it runs.
  void raisesOnceFor(EntityBase const* entity, AdapterSlot raising = AdapterSlot::state) {
    act = [this, entity, raising](Adapter& adapter, AdapterSlot slot) {
      if (slot == raising && adapter.notifierEntity() == entity && raised++ == 0) {
        throw std::runtime_error("the slot raises");
      }
    };
  }
  /// Once all has been carried, the host has heard of the error, and the copy is whole.
  void expectHeardAndWhole() const {
    ASSERT_GT(raised, 0);
    EXPECT_EQ(link.server.errors, Lines{"the slot raises"});
    EXPECT_TRUE(whole() || ended());
  }

  int raised = 0;
};

TEST_F(AskedAgain, TheMarkComesAgainWhateverTheRootsStateOverrideRaises) {
  ASSERT_FALSE(marked(link, ""));
  raisesOnceFor(card.ptr());
  link.drain();
  expectHeardAndWhole();
}

// The entry that answers the report waits for room, and the cage's state override raises as it is
// made: the cage is owed whole, and the mark after it.
TEST_F(AskedAgain, TheMarkComesAfterTheEntryWhateverTheCagesStateOverrideRaises) {
  raisesOnceFor(cage.ptr());
  link.server.block();
  link.server->receive(link.client.take());
  link.server.unblock();
  drain();
  expectHeardAndWhole();
}

// The cage's writer slot, through which the entry answers the report, raises before the writer
// runs: the entry is owed still, and the mark after it.
TEST_F(AskedAgain, TheMarkComesAfterTheEntryWhateverTheCagesWriterSlotRaisesAsItAnswers) {
  raisesOnceFor(cage.ptr(), AdapterSlot::writer);
  drain();
  expectHeardAndWhole();
}

// Nothing else holds the card, so it goes as its state is made to mark it again; nothing is to be
// touched that has gone (for the sanitizers).
TEST_F(AskedAgain, TheRootsStateOverrideMayLetGoOfTheRootAsItIsMarkedAgain) {
  int calls = 0;
  act = [&](Adapter& adapter, AdapterSlot slot) {
    if (slot == AdapterSlot::state && card && adapter.notifierEntity() == card.ptr()) {
      ++calls;
      card = nullptr;
    }
  };
  link.drain();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(link.server.errors, Lines{});
}

/// How a host calls its end from a slot of its adapters, once `prepare` has made the call sensible.
struct Reentry {
  char const* what;
  Vex::NotifieeFlags serverFlags;
  std::function<void(AskingHost&)> prepare;
  std::function<void(AskingHost&)> reenter;
};

TEST(SyncMark, IsNeverEarlyNorLostWhenTheHostCallsItsEndFromASlot) {
  // The card and its cage owe changes that wait for room when the host calls its end from the
  // `at`-th slot of their adapters that runs from then on: inside a pass or out of one, or inside a
  // delivery. It gives its end the peer's report of the missing entry, or offers the card again
  // once the peer's copy has gone astray. Once the copy's mark has been taken back, it comes again
  // once the copy is whole, and no sooner.
  std::string report;
  Reentry const reentries[] = {
      {"report",
       {},
       [&](AskingHost& host) {
         host.link.client->receive(host.link.server.take());
         report = host.link.client.take();
       },
       [&](AskingHost& host) { host.link.server->receive(report); }},
      {"carry",
       {},
       [](AskingHost& host) { host.link.client->receive(host.link.server.take()); },
       [](AskingHost& host) { host.link.client->receive(host.link.server.take()); }},
      {"mirror", Vex::AdapterFlag::readOnlyProxy,
       [](AskingHost& host) {
         host.link.drain();
         host.link.directory->entity<Card>("")->descriptionIs("astray");
         host.link.drain();
       },
       [](AskingHost& host) { host.link.server->mirror(host.card); }},
  };
  for (Reentry const& reentry : reentries) {
    for (std::size_t const slack : {0, 100000}) {
      for (int at = 0;; ++at) {
        SCOPED_TRACE(testing::Message() << reentry.what << " " << slack << " " << at);
        AskingHost host({1}, reentry.serverFlags);
        reentry.prepare(host);
        Link const& link = host.link;
        std::size_t const heard = link.server.errors.size();
        link.server.block();
        host.card->aliasIs("changed");
        host.cage->descriptionIs("changed");
        host.cage->slotTypeIs("changed");
        link.server.slackIs(slack);
        int calls = 0;
        host.act = [&](Adapter& /*adapter*/, AdapterSlot /*slot*/) {
          if (calls++ == at) reentry.reenter(host);
        };
        bool taken = false;
        for (int turn = 0; turn < 100000; ++turn) {
          std::string const down = link.server.take(1);
          link.client->receive(down);
          std::string const up = link.client.take();
          link.server->receive(up);
          // A host that has taken the output from a slot has left its end owing the rest.
          if (down.empty() && up.empty() && link.server->idle() && link.client->idle()) break;
          taken = taken || !marked(link, "");
          if (taken && marked(link, "")) {
            ASSERT_EQ(Dump(*link.directory->entity<Card>("")).text, Dump(*host.card).text)
                << "marked whole too early";
          }
        }
        host.act = nullptr;
        if (calls <= at) break;
        EXPECT_TRUE(taken);
        EXPECT_TRUE(host.whole());
        EXPECT_FALSE(host.ended());
        EXPECT_EQ(link.server.errors.size(), heard);
        EXPECT_EQ(link.client.errors, Lines{});
        if (testing::Test::HasFailure()) return;
      }
    }
  }
}

TEST(SyncMark, ComesWhenTheHostCarriesTheOfferFromTheRootsAnnouncement) {
  // As `mirror` announces the root, the host's slot carries what its end has to send to the peer:
  // the root's pass may send all that it owes before the offer's send has taken it in. An offer
  // again repairs a copy that the peer's host has changed, which this end does not take, and whose
  // mark the announcement takes back: it is marked again once it is whole, and no sooner.
  struct Carrier : Meddler {
    explicit Carrier(Link const& carried) : link(carried) {}
    void meddle(Adapter& /*adapter*/, AdapterSlot slot, std::size_t /*host*/) override {
      // After the library's part of the announcement.
      if (slot == AdapterSlot::orphan && ++calls == 2) link.client->receive(link.server.take());
    }
    Link const& link;
    int calls = 0;
  };
  for (bool const again : {false, true}) {
    for (bool const populated : {false, true}) {
      for (std::size_t const slack : {std::size_t{0}, std::size_t{400}, std::string::npos}) {
        SCOPED_TRACE(testing::Message() << again << populated << " " << slack);
        Vex::Ptr<Status> const status =
            populated ? populatedInventory() : statusFactory("inventory");
        Link const link(Vex::make<Vex::Dir>(), Vex::AdapterFlag::readOnlyProxy, {});
        Carrier carrier(link);
        hostAdapterIs(*status, link.server->out(), Adapter::rootMode, carrier, 0);
        if (again) {
          Vex::Ptr<Status> const copy = link.mirror(status);
          copy->nextPhysicalIndexIs(7);
          if (populated) copy->chassis()->cardSlot(1)->card()->aliasIs("astray");
          link.drain();
          ASSERT_NE(Dump(*copy).text, Dump(*status).text);
          carrier.calls = 0;
        }
        if (slack != std::string::npos) link.server.slackIs(slack);
        link.server->mirror(status);
        ASSERT_GE(carrier.calls, 2);
        // The slot has carried the announcement, which takes back the mark of the copy.
        for (bool more = true; more; link.client->receive(link.server.take(1))) {
          more = !link.server->idle();
          if (marked(link, "inventory")) {
            ASSERT_EQ(Dump(*link.directory->entity<Status>("inventory")).text, Dump(*status).text)
                << "marked whole too early";
          }
        }
        EXPECT_TRUE(marked(link, "inventory")) << "the mark is lost";
        EXPECT_EQ(Dump(*link.directory->entity<Status>("inventory")).text, Dump(*status).text);
      }
    }
  }
}

/// Each allocation fails in turn as the copy takes the send and asks for the entry, and as the peer
/// answers, with one entry or two. The copy is marked whole once it is, or a line ends.
TEST(SyncMark, OfACopyAskedForAgainIsNeverEarlyNorLostWhicheverAllocationFails) {
  for (std::vector<U32> const& keys : {std::vector<U32>{1}, std::vector<U32>{1, 3}}) {
    bool failed = true;
    for (std::int64_t successes = 0; failed; ++successes) {
      SCOPED_TRACE(testing::Message() << keys.size() << " " << successes);
      AskingHost const host(keys);
      {
        HeapWatch const heap;
        FailingAllocation const failing(successes);
        try {
          host.link.client->receive(host.link.server.take());
          host.drain();
        } catch (std::bad_alloc const&) {  // The test's own copy of the bytes.
        }
        failed = heap.allocations() >= successes;
      }
      host.drain();
      EXPECT_TRUE(host.ended() || host.whole());
      if (testing::Test::HasFailure()) return;
    }
  }
}

/// The host takes the adapter of a card of its tree off the line and lets go of it, once the send
/// of the tree has announced the card, or its children too, or has ended; then it offers the tree
/// or the card, and then maybe a child of the card. The card is announced again in its slot, where
/// the peer takes it for a new card, as it is: offered as a root of its own, it would be a second
/// copy at the peer. Its children come afresh with it: under the identifiers of the peer's old copy
/// of the card, which the peer's host may keep alive, they would be refused, or offered as parts
/// they would be roots of their own.
TEST(SyncMark, OfACardOfferedAfterTheHostLetGoOfItsAdapterComesInItsSlot) {
  enum class Reached { card, children, end };
  enum class Offer { tree, card, cardAfterDrain, cardThenChild };
  for (Reached const reached : {Reached::card, Reached::children, Reached::end}) {
    for (Offer const offer :
         {Offer::tree, Offer::card, Offer::cardAfterDrain, Offer::cardThenChild}) {
      for (bool const copyHeld : {false, true}) {
        SCOPED_TRACE(testing::Message() << int(reached) << int(offer) << copyHeld);
        Vex::Ptr<Status> const original = populatedInventory();
        Vex::Ptr<Card> const card = original->chassis()->cardSlot(1)->card();
        card->port(1)->descriptionIs("of the port");
        card->xcvrSlot(1)->xcvr()->lane(1)->labelIs("of the lane");
        Link const link;
        link.server.slackIs(0);
        link.server->mirror(original);
        while (!adapterOf(card, link.server) ||
               (reached != Reached::card && !adapterOf(card->port(1), link.server))) {
          ASSERT_FALSE(link.server->idle());
          link.client->receive(link.server.take());
        }
        link.server.unblock();
        if (reached == Reached::end) link.drain();
        Vex::Ptr<Status> const copy = link.directory->entity<Status>("inventory");
        ASSERT_TRUE(copy);
        Vex::Ptr<Card> const heldCopy = copyHeld ? copy->chassis()->cardSlot(1)->card() : nullptr;
        ASSERT_TRUE(card->vexNboAttrLogSaDel(link.server->out()));
        card->labelIs("while off the line");
        if (offer == Offer::cardAfterDrain) link.drain();
        link.server->mirror(offer == Offer::tree ? Vex::Ptr<Vex::Entity>(original) : card);
        if (offer == Offer::cardThenChild) link.server->mirror(card->xcvrSlot(1));
        expectWholeAndBothWays(link, *original, *card);
      }
    }
  }
}

/// As above, with the card's port named by a cage on another card, which the host leaves as it is:
/// once the card comes afresh, the peer's entry names the peer's new copy of the port, and not the
/// old one, which it keeps outside the tree. Or the host lets go of the port's adapter, maybe gives
/// it one of its own, and names the port in a new entry: it comes afresh in its place too, and not
/// as a referent, a second copy.
TEST(SyncMark, OfAnEntityWhoseAdapterTheHostLetGoOfIsNamedAgainByTheCagesOfOthers) {
  ActingHost idle;  // Whose adapter does nothing of its own.
  using Deed = std::function<void(CageAndCard const&, Link const&)>;
  std::pair<char const*, Deed> const deeds[] = {
      {"offer the card",
       [](CageAndCard const& tree, Link const& link) {
         tree.card->vexNboAttrLogSaDel(link.server->out());
         link.server->mirror(tree.card);
       }},
      {"offer the tree",
       [](CageAndCard const& tree, Link const& link) {
         tree.card->vexNboAttrLogSaDel(link.server->out());
         link.server->mirror(tree.status);
       }},
      {"name the port",
       [](CageAndCard const& tree, Link const& link) {
         tree.card->port(1)->vexNboAttrLogSaDel(link.server->out());
         tree.slot->portIs(2, tree.card->port(1));
       }},
      {"give the port an adapter and name it",
       [&idle](CageAndCard const& tree, Link const& link) {
         tree.card->port(1)->vexNboAttrLogSaDel(link.server->out());
         hostAdapterIs(*tree.card->port(1), link.server->out(), Adapter::dependentMode, idle, 0);
         tree.slot->portIs(2, tree.card->port(1));
       }},
  };
  for (auto const& [name, deed] : deeds) {
    SCOPED_TRACE(name);
    CageAndCard const tree;
    tree.slot->portIs(1, tree.card->portIs(1, 1, ""));
    Link const link;
    Vex::Ptr<Status> const copy = link.mirror(tree.status);
    deed(tree, link);
    expectWholeAndBothWays(link, *tree.status, *tree.card);
    Vex::Ptr<Port> const copiedPort = copy->chassis()->cardSlot(1)->card()->port(1);
    Vex::Ptr<XcvrSlot> const copiedSlot = copy->chassis()->cardSlot(0)->card()->xcvrSlot(1);
    for (auto const& [key, named] : copiedSlot->portRange()) EXPECT_EQ(named, copiedPort) << key;
    tree.card->port(1)->descriptionIs("after");
    link.drain();
    EXPECT_EQ(copiedPort->description(), "after");
  }
}

/// The host offers a card of its tree while the send of the tree has yet to announce it, or its
/// slot: the card stays a child at the peer, as it would be once the send announced it.
TEST(SyncMark, OfACardOfferedBeforeTheSendOfItsTreeReachesItComesInItsSlot) {
  Vex::Ptr<Status> const original = populatedInventory();
  Vex::Ptr<Card> const card = original->chassis()->cardSlot(1)->card();
  std::vector<Vex::Ptr<Vex::Entity>> const reached{original, original->chassis(),
                                                   original->chassis()->cardSlot(1)};
  for (Vex::Ptr<Vex::Entity> const& last : reached) {
    SCOPED_TRACE(last->fullName().charPtr());
    Link const link;
    link.server.slackIs(0);
    link.server->mirror(original);
    while (!last->vexNboAttrLogSa(link.server->out())) link.client->receive(link.server.take());
    ASSERT_FALSE(adapterOf(card, link.server));
    link.server->mirror(card);
    link.server.unblock();
    expectWholeAndBothWays(link, *original, *card);
  }
}

/// The host lets go of the adapter of a card whose port a cage on another card names, and offers
/// the card or the tree, while each allocation fails in turn. The host hears of the failure and
/// offers once more, and the card comes afresh all the same: the entry names the new copy.
TEST(SyncMark, OfAnEntityWhoseAdapterTheHostLetGoOfStartsAfreshWhicheverAllocationFails) {
  for (bool const whole : {false, true}) {
    bool failed = true;
    for (std::int64_t successes = 0; failed; ++successes) {
      SCOPED_TRACE(testing::Message() << whole << ' ' << successes);
      CageAndCard const tree;
      tree.slot->portIs(1, tree.card->portIs(1, 1, ""));
      Link link;
      Vex::Ptr<Status> const copy = link.mirror(tree.status);
      ASSERT_TRUE(tree.card->vexNboAttrLogSaDel(link.server->out()));
      Vex::Ptr<Vex::Entity> const offered =
          whole ? Vex::Ptr<Vex::Entity>(tree.status) : Vex::Ptr<Vex::Entity>(tree.card);
      failed = offerWhileAllocationsFail(link, offered, successes);
      link.drain();
      // A failure of a flow-out run is told, and made up for.
      for (std::string const& error : link.server.errors) EXPECT_EQ(error, "std::bad_alloc");
      link.server.errors.clear();
      expectWholeAndBothWays(link, *tree.status, *tree.card);
      Vex::Ptr<Port> const copiedPort = copy->chassis()->cardSlot(1)->card()->port(1);
      EXPECT_EQ(copy->chassis()->cardSlot(0)->card()->xcvrSlot(1)->port(1), copiedPort);
      if (testing::Test::HasFailure()) return;
    }
  }
}

/// An entity whose adapter the host has let go of comes afresh on any road: a card that the host
/// has taken out of its tree meanwhile and offers as a root, or a port outside every tree that the
/// host names again. The entries that name them name the new copies, which hear of every change.
TEST(SyncMark, OfAnEntityWhoseAdapterTheHostLetGoOfStartsAfreshOutsideItsTree) {
  for (bool const outside : {false, true}) {
    SCOPED_TRACE(outside);
    CageAndCard const tree;
    Vex::Ptr<Port> const port =
        outside ? Vex::make<Port>(1, 7, "Unit") : Vex::Ptr<Port>(tree.card->portIs(1, 1, ""));
    tree.slot->portIs(1, port);
    Link const link;
    Vex::Ptr<Status> const copy = link.mirror(tree.status);
    if (outside) {
      ASSERT_TRUE(port->vexNboAttrLogSaDel(link.server->out()));
      tree.slot->portIs(2, port);
    } else {
      ASSERT_TRUE(tree.card->vexNboAttrLogSaDel(link.server->out()));
      tree.chassis->cardSlot(1)->cardDel();
      link.drain();
      link.server->mirror(tree.card);
    }
    link.drain();
    port->descriptionIs("after");
    link.drain();
    Vex::Ptr<XcvrSlot> const copiedSlot = copy->chassis()->cardSlot(0)->card()->xcvrSlot(1);
    for (auto const& [key, named] : copiedSlot->portRange()) {
      EXPECT_EQ(named, copiedSlot->port(1)) << key;
      EXPECT_EQ(named->description(), "after") << key;
    }
    EXPECT_EQ(link.server.errors, Lines{});
    EXPECT_EQ(link.client.errors, Lines{});
  }
}

/// The host removes the card whose adapter it let go of in the slot that runs as the card starts
/// afresh, when the cage's entries are owed again: the card is not announced, and the peer's copy
/// loses it.
TEST(SyncMark, OfAnEntityWhoseAdapterTheHostLetGoOfIsNotAnnouncedOnceTheHostRemovesIt) {
  ActingHost host;
  CageAndCard const tree;
  tree.slot->portIs(1, tree.card->portIs(1, 1, ""));
  Link const link;
  hostAdapterIs(*tree.slot, link.server->out(), Adapter::dependentMode, host, 0);
  Vex::Ptr<Status> const copy = link.mirror(tree.status);
  ASSERT_TRUE(tree.card->vexNboAttrLogSaDel(link.server->out()));
  host.actor = tree.slot.ptr();
  host.deed = [&] { tree.chassis->cardSlot(1)->cardDel(); };
  link.server->mirror(tree.card);
  link.drain();
  EXPECT_EQ(host.actor, nullptr);
  EXPECT_EQ(Dump(*copy).text, Dump(*tree.status).text);
  EXPECT_EQ(link.client.errors, Lines{});
}

/// What the host lets go of while the peer knows it leaves nothing on the entity once the line
/// closes, or goes, however often the host does so.
TEST(SyncMark, OfAnEntityWhoseAdapterTheHostLetGoOfLeavesNothingOnItOnceTheLineEnds) {
  auto const notifieesOf = [](Vex::Entity const& entity) {
    std::size_t count = 0;
    for (auto* at = entity.notifiees().first(); at; at = Vex::NotifieeList::next(*at)) ++count;
    return count;
  };
  for (bool const closed : {false, true}) {
    SCOPED_TRACE(closed);
    CageAndCard const tree;
    std::size_t const before = notifieesOf(*tree.card);
    std::vector<std::unique_ptr<Link>> links;
    for (int turn = 0; turn < 10; ++turn) {
      links.push_back(std::make_unique<Link>());
      links.back()->mirror(tree.status);
      ASSERT_TRUE(tree.card->vexNboAttrLogSaDel(links.back()->server->out()));
      if (closed) links.back()->server->close();
    }
    if (!closed) links.clear();
    EXPECT_EQ(notifieesOf(*tree.card), before);
  }
}

/// The host takes the adapter of its root or of a card off the log, holds it, and offers the tree
/// again: the adapter is back on the line, which goes on, and leaves nothing of its time off it on
/// the entity. A root's takes no memory, since the peer names no root in an entry.
TEST(SyncMark, OfAnEntityWhoseAdapterTheHostHeldOffTheLineLeavesNothingOnItOnceItIsBack) {
  auto const notifieesOf = [](Vex::Entity const& entity) {
    std::size_t count = 0;
    for (auto* at = entity.notifiees().first(); at; at = Vex::NotifieeList::next(*at)) ++count;
    return count;
  };
  for (auto const& [root, short_] : {std::pair{false, false}, {true, false}, {true, true}}) {
    SCOPED_TRACE(testing::Message() << root << short_);
    CageAndCard const tree;
    Link const link;
    Vex::Ptr<Status> const copy = link.mirror(tree.status);
    Vex::Entity& entity = root ? static_cast<Vex::Entity&>(*tree.status) : *tree.card;
    std::size_t const before = notifieesOf(entity);
    Vex::Ptr<Vex::StreamAdapter> held;
    {
      std::optional<FailingAllocation> failing;
      if (short_) failing.emplace(0);
      held = entity.vexNboAttrLogSaDel(link.server->out());
    }
    ASSERT_TRUE(held);
    link.server->mirror(tree.status);
    link.drain();
    EXPECT_EQ(entity.vexNboAttrLogSa(link.server->out()), held);
    EXPECT_EQ(notifieesOf(entity), before);
    tree.card->aliasIs("after");
    link.drain();
    EXPECT_EQ(copy->chassis()->cardSlot(1)->card()->alias(), "after");
    EXPECT_EQ(link.server.closedBecause, "");
  }
}

/// The host takes an adapter off the log while memory is short, so that the connection cannot note
/// it: an entry of the peer's that names the entity would bring a second copy, so the line ends,
/// naming the tree. A host's slot that does so in a pass ends it in the run under way, which hands
/// over nothing.
TEST(SyncMark, OfAnEntityWhoseAdapterTheHostTakesOffEndsTheLineIfItCannotBeNoted) {
  for (bool const inPass : {false, true}) {
    SCOPED_TRACE(inPass);
    ActingHost host;
    CageAndCard const tree;
    Link const link;
    hostAdapterIs(*tree.slot, link.server->out(), Adapter::dependentMode, host, 0);
    link.mirror(tree.status);
    auto const letGo = [&] {
      FailingAllocation const failing(0);
      EXPECT_TRUE(tree.card->vexNboAttrLogSaDel(link.server->out()));
    };
    if (inPass) {
      host.at = AdapterSlot::pass;
      host.actor = tree.slot.ptr();
      host.deed = letGo;
      link.server.block();
      tree.slot->portIs(1, tree.card->portIs(1, 1, ""));
      link.server.unblock();
      EXPECT_NE(host.actor, nullptr);
    } else {
      letGo();
    }
    EXPECT_EQ(link.server.take(), "");
    EXPECT_EQ(host.actor, nullptr);
    EXPECT_EQ(link.server.closedBecause,
              "the copy of the root 's' may go astray: the host took an adapter off the log, which "
              "could not be noted for lack of memory");
  }
}

/// A host's slot that does so, in a pass or as a record of the peer is applied, and then writes
/// and asks for the output, is handed nothing: the line ends before any of it reaches the peer.
TEST(SyncMark, OfAnEntityWhoseAdapterTheHostTakesOffHandsOverNothingOnceItCannotBeNoted) {
  for (AdapterSlot const at : {AdapterSlot::pass, AdapterSlot::record}) {
    SCOPED_TRACE(static_cast<int>(at));
    ActingHost host;
    CageAndCard const tree;
    Link const link;
    hostAdapterIs(*tree.slot, link.server->out(), Adapter::dependentMode, host, 0);
    Vex::Ptr<Status> const copy = link.mirror(tree.status);
    ASSERT_TRUE(copy);
    std::string handed;
    host.at = at;
    host.actor = tree.slot.ptr();
    host.deed = [&] {
      {
        FailingAllocation const failing(0);
        EXPECT_TRUE(tree.card->vexNboAttrLogSaDel(link.server->out()));
      }
      tree.chassis->descriptionIs("after");
      handed = link.server.take();
    };
    if (at == AdapterSlot::pass) {
      link.server.block();
      tree.slot->descriptionIs("queued");
      link.server.unblock();
      EXPECT_EQ(link.server.take(), "");
    } else {
      copy->chassis()->cardSlot(0)->card()->xcvrSlot(1)->descriptionIs("up");
      link.server->receive(link.client.take());
    }
    EXPECT_EQ(host.actor, nullptr);
    EXPECT_EQ(handed, "");
    link.drain();
    EXPECT_EQ(link.server.closedBecause,
              "the copy of the root 's' may go astray: the host took an adapter off the log, which "
              "could not be noted for lack of memory");
  }
}

/// The host of a copy lets go of the adapter of a port that it was sent, or of its card's as well,
/// and then names the port in a cage of its own copy; or it lets go of the card's adapter and
/// offers the card or the copy back. The line that brought the copy carries that to the tree's
/// source, which keeps its own card and port in its tree, and an entry that names the port there
/// names the source's own port: what the host there writes to its card still reaches a copy whose
/// adapter is still there.
TEST(SyncMark, OfACopysEntityWhoseAdapterTheHostLetGoOfLeavesTheSourcesTreeAsItIs) {
  enum class LetGo { port, cardAndPort, card };
  using Deed = std::function<void(Link const&, Status&)>;
  auto const cardOf = [](Status& copy) { return copy.chassis()->cardSlot(1)->card(); };
  auto const nameThePort = [&](Link const&, Status& copy) {
    copy.chassis()->cardSlot(0)->card()->xcvrSlot(1)->portIs(3, cardOf(copy)->port(1));
  };
  std::tuple<char const*, LetGo, Deed> const cases[] = {
      {"name the port", LetGo::port, nameThePort},
      {"name the port of the card", LetGo::cardAndPort, nameThePort},
      {"offer the card back", LetGo::card,
       [&](Link const& link, Status& copy) { link.client->mirror(cardOf(copy)); }},
      {"offer the copy back", LetGo::card,
       [](Link const& link, Status& copy) { link.client->mirror(&copy); }},
  };
  for (auto const& [name, letGo, deed] : cases) {
    SCOPED_TRACE(name);
    CageAndCard const tree;
    Vex::Ptr<Port> const port = tree.card->portIs(1, 1, "");
    Link const link;
    Vex::Ptr<Status> const copy = link.mirror(tree.status);
    Vex::Ptr<Card> const copiedCard = cardOf(*copy);
    if (letGo != LetGo::port) {
      ASSERT_TRUE(copiedCard->vexNboAttrLogSaDel(link.client->out()));
    }
    if (letGo != LetGo::card) {
      ASSERT_TRUE(copiedCard->port(1)->vexNboAttrLogSaDel(link.client->out()));
    }
    deed(link, *copy);
    link.drain();
    EXPECT_EQ(tree.chassis->cardSlot(1)->card(), tree.card);
    EXPECT_EQ(tree.card->port(1), port);
    if (tree.slot->port(3)) {
      EXPECT_EQ(tree.slot->port(3), port);
    }
    tree.card->aliasIs("after");
    link.drain();
    if (letGo == LetGo::port) {
      EXPECT_EQ(copiedCard->alias(), "after");
    }
    EXPECT_EQ(link.server.errors, Lines{});
    EXPECT_EQ(link.client.errors, Lines{});
  }
}

/// The same at the source of the tree: its host lets go of the adapter of a port that the peer has
/// added to its copy, and then names the port in a cage, or offers its card. The peer keeps the
/// port that it made in its card.
TEST(SyncMark, OfAnEntityThatThePeerBroughtWhoseAdapterTheHostLetGoOfLeavesThePeersOwnAsItIs) {
  for (bool const offer : {false, true}) {
    SCOPED_TRACE(offer);
    CageAndCard const tree;
    Link const link;
    Vex::Ptr<Status> const copy = link.mirror(tree.status);
    Vex::Ptr<Card> const copiedCard = copy->chassis()->cardSlot(1)->card();
    Vex::Ptr<Port> const peers = copiedCard->portIs(5, 5, "");
    link.drain();
    Vex::Ptr<Port> const arrived = tree.card->port(5);
    ASSERT_TRUE(arrived);
    ASSERT_TRUE(arrived->vexNboAttrLogSaDel(link.server->out()));
    if (offer) {
      link.server->mirror(tree.card);
    } else {
      tree.slot->portIs(3, arrived);
    }
    link.drain();
    EXPECT_EQ(copiedCard->port(5), peers);
    EXPECT_EQ(link.server.errors, Lines{});
    EXPECT_EQ(link.client.errors, Lines{});
  }
}

/// The same for a port outside every tree that a cage of the source names: the host of the copy
/// lets go of the adapter of its referent and names it again. The source's new entry names its own
/// port, whose changes still reach the referent.
TEST(SyncMark, OfACopysReferentWhoseAdapterTheHostLetGoOfNamesTheSourcesOwn) {
  CageAndCard const tree;
  Vex::Ptr<Port> const outside = Vex::make<Port>(1, 7, "Unit");
  tree.slot->portIs(1, outside);
  Link const link;
  Vex::Ptr<Status> const copy = link.mirror(tree.status);
  Vex::Ptr<XcvrSlot> const copiedSlot = copy->chassis()->cardSlot(0)->card()->xcvrSlot(1);
  Vex::Ptr<Port> const referent = copiedSlot->port(1);
  ASSERT_TRUE(referent->vexNboAttrLogSaDel(link.client->out()));
  copiedSlot->portIs(2, referent);
  link.drain();
  EXPECT_EQ(tree.slot->port(2), outside);
  outside->descriptionIs("after");
  link.drain();
  EXPECT_EQ(referent->description(), "after");
  EXPECT_EQ(link.server.errors, Lines{});
  EXPECT_EQ(link.client.errors, Lines{});
}

/// A source whose cage names a port outside every tree, and its copy, each end with a directory of
/// its own, so that the source enters a root that the copy offers back.
struct ReferentBothWays {
  ReferentBothWays() {
    tree.slot->portIs(1, Vex::make<Port>(1, 7, "Unit"));
    server->mirror(tree.status);
    drain();
  }
  void drain() const {
    for (;;) {
      std::string const down = server.take();
      std::string const up = client.take();
      if (down.empty() && up.empty()) return;
      client->receive(down);
      server->receive(up);
    }
  }
  /// The copy of the port.
  Vex::Ptr<Port> referent() const {
    return below->entity<Status>("s")->chassis()->cardSlot(0)->card()->xcvrSlot(1)->port(1);
  }

  CageAndCard const tree;
  Vex::Ptr<Vex::Dir> const above = Vex::make<Vex::Dir>();
  Vex::Ptr<Vex::Dir> const below = Vex::make<Vex::Dir>();
  End server{{.side = Vex::NboAttrLog::Side::server, .peerName = "c", .directory = above}};
  End client{{.side = Vex::NboAttrLog::Side::client, .peerName = "s", .directory = below}};
};

/// The host of a copy offers, as a root, a port outside every tree that the source's cage names,
/// whose adapter it holds or has let go of: either way the source is offered a root, and enters it.
TEST(SyncMark, OfACopysReferentWhoseAdapterTheHostLetGoOfComesAsARootWhenOffered) {
  for (bool const letGo : {false, true}) {
    SCOPED_TRACE(letGo);
    ReferentBothWays const ends;
    auto const& [tree, above, below, server, client] = ends;
    Vex::Ptr<Port> const referent = ends.referent();
    if (letGo) {
      ASSERT_TRUE(referent->vexNboAttrLogSaDel(client->out()));
    }
    client->mirror(referent);
    ends.drain();
    std::size_t roots = 0;
    for (auto const& entry : above->entryRange()) roots += entry ? 1 : 0;
    EXPECT_EQ(roots, 1U);
    EXPECT_FALSE(referent->vexNboAttrLogSa(client->out())->hasUnifiedEntityId());
    EXPECT_EQ(server.errors, Lines{});
    EXPECT_EQ(client.errors, Lines{});
  }
}

/// The same while each allocation fails in turn. The host hears of the failure and offers once
/// more, and the port comes afresh all the same: the source's cage names the root that it entered,
/// as it does when nothing fails.
TEST(SyncMark, OfACopysReferentWhoseAdapterTheHostLetGoOfComesAsARootWhicheverAllocationFails) {
  bool failed = true;
  for (std::int64_t successes = 0; failed; ++successes) {
    SCOPED_TRACE(successes);
    ReferentBothWays const ends;
    auto const& [tree, above, below, server, client] = ends;
    Vex::Ptr<Port> const referent = ends.referent();
    ASSERT_TRUE(referent->vexNboAttrLogSaDel(client->out()));
    std::string carried;
    carried.reserve(0x100000);  // So that no allocation of the test's own fails.
    bool thrown = false;
    {
      HeapWatch const heap;
      FailingAllocation const failing(successes);
      try {
        client->mirror(referent);
        for (std::string more; !(more = client.take()).empty();) carried += more;
      } catch (std::bad_alloc const&) {
        thrown = true;
      }
      failed = heap.allocations() >= successes;
    }
    server->receive(carried);
    if (thrown) client->mirror(referent);
    ends.drain();
    for (std::string const& error : client.errors) EXPECT_EQ(error, "std::bad_alloc");
    Vex::Ptr<Port> const entered = above->entity<Port>(referent->name());
    ASSERT_TRUE(entered);
    EXPECT_EQ(tree.slot->port(1), entered);
    referent->descriptionIs("after");
    ends.drain();
    EXPECT_EQ(tree.slot->port(1)->description(), "after");
    EXPECT_EQ(server.errors, Lines{});
    if (testing::Test::HasFailure()) return;
  }
}

}  // namespace

/// Takes the entity's adapter off the log, and holds it, or lets go of it.
Vex::Ptr<Vex::StreamAdapter> takeOff(Vex::Entity& entity, Adapter::OutPtr const& out, bool held) {
  Vex::Ptr<Vex::StreamAdapter> taken = entity.vexNboAttrLogSaDel(out);
  EXPECT_TRUE(taken);
  return held ? taken : nullptr;
}

/// A source with a port in its card, or none, and its copy on one line: the copy's card, and the
/// cage that can name its ports.
struct CopiedCard {
  explicit CopiedCard(bool withPort)
      : port(withPort ? Vex::Ptr<Port>(tree.card->portIs(1, 1, "")) : Vex::Ptr<Port>()) {}

  CageAndCard const tree;
  Vex::Ptr<Port> const port;
  Link const link;
  Vex::Ptr<Status> const copy = link.mirror(tree.status);
  Vex::Ptr<Card> const copiedCard = copy->chassis()->cardSlot(1)->card();
  Vex::Ptr<XcvrSlot> const copiedSlot = copy->chassis()->cardSlot(0)->card()->xcvrSlot(1);
};

/// The host of a copy takes the adapter of a port off the line, the source's port or one that it
/// added to its card, and holds it or lets go of it; and the source then names the port in a cage.
/// The entry names the copy's own port, not a second copy that the source would have to send; and
/// whatever comes next, each cage of the source names the port of its card, which for the source's
/// own, or one whose adapter the copy holds, is the port that it has.
TEST(SyncMark, OfAnEntityWhoseAdapterTheHostTookOffIsWhatAnEntryOfThePeersNames) {
  enum class Then { nothing, nameIt, offerTheCard, sourceOffersTheCard };
  for (auto const& [copysOwn, held] :
       {std::pair{false, false}, {false, true}, {true, false}, {true, true}}) {
    for (Then const then :
         {Then::nothing, Then::nameIt, Then::offerTheCard, Then::sourceOffersTheCard}) {
      SCOPED_TRACE(testing::Message() << copysOwn << held << static_cast<int>(then));
      CopiedCard const ends(!copysOwn);
      auto const& [tree, sourcesPort, link, copy, copiedCard, copiedSlot] = ends;
      Vex::Ptr<Port> const copiedPort =
          copysOwn ? copiedCard->portIs(1, 1, "") : copiedCard->port(1);
      link.drain();
      Vex::Ptr<Port> const port = copysOwn ? tree.card->port(1) : sourcesPort;
      ASSERT_TRUE(port);
      Vex::Ptr<Vex::StreamAdapter> const taken = takeOff(*copiedPort, link.client->out(), held);
      tree.slot->portIs(3, port);
      link.drain();
      EXPECT_EQ(copiedSlot->port(3), copiedPort);
      if (then == Then::nameIt) copiedSlot->portIs(4, copiedPort);
      if (then == Then::offerTheCard) link.client->mirror(copiedCard);
      if (then == Then::sourceOffersTheCard) link.server->mirror(tree.card);
      link.drain();
      if (!copysOwn || held) {
        EXPECT_EQ(tree.card->port(1), port);
      }
      EXPECT_EQ(tree.slot->port(3), tree.card->port(1));
      if (then == Then::nameIt) {
        EXPECT_EQ(tree.slot->port(4), tree.card->port(1));
      }
      tree.card->port(1)->descriptionIs("after");
      link.drain();
      // Naming the port puts back on the line no adapter that the host holds off it.
      if (then != Then::nothing && !(held && then == Then::nameIt)) {
        EXPECT_EQ(copiedPort->description(), "after");
      }
      EXPECT_EQ(copiedCard->port(1), copiedPort);
      EXPECT_EQ(copiedSlot->port(3), copiedPort);
      EXPECT_EQ(link.server.errors, Lines{});
      EXPECT_EQ(link.client.errors, Lines{});
    }
  }
}

/// The host of a copy takes its card's adapter off the log, and holds it or lets go of it, while
/// the source adds a port to the card and names it in a cage: the copy holds the port outside its
/// tree meanwhile. When the source offers the card again, the card comes back on the line at the
/// copy, not as a second copy, and the port comes into it, where the cage names it.
TEST(SyncMark, OfAPartWhoseAdapterTheCopyTookOffBringsItBackWhenTheSourceOffersItAgain) {
  for (bool const held : {false, true}) {
    SCOPED_TRACE(held);
    CopiedCard const ends(true);
    auto const& [tree, port, link, copy, copiedCard, copiedSlot] = ends;
    // A flag that the card's slot gives its children.
    copy->chassis()
        ->cardSlot(1)
        ->vexNboAttrLogSa(link.client->out())
        ->flagIs(Vex::AdapterFlag::alwaysDefer, true);
    Vex::Ptr<Vex::StreamAdapter> const taken = takeOff(*copiedCard, link.client->out(), held);
    Vex::Ptr<Port> const added = tree.card->portIs(2, 2, "");
    tree.slot->portIs(5, added);
    link.drain();
    link.server->mirror(tree.card);
    link.drain();
    EXPECT_EQ(copy->chassis()->cardSlot(1)->card(), copiedCard);
    EXPECT_TRUE(
        copiedCard->vexNboAttrLogSa(link.client->out())->hasFlag(Vex::AdapterFlag::alwaysDefer));
    EXPECT_TRUE(copiedCard->port(2));
    EXPECT_EQ(copiedSlot->port(5), copiedCard->port(2));
    tree.card->aliasIs("after");
    link.drain();
    EXPECT_EQ(copiedCard->alias(), "after");
    EXPECT_EQ(link.client.errors, Lines{});
    EXPECT_EQ(link.server.errors, Lines{});
  }
}

/// The same announcement of an entity of this end's own, whose adapter the host here took off, is
/// a copy of the peer's: the entity stays off the line, where the host put it.
TEST(SyncMark, OfThisEndsOwnEntityWhoseAdapterTheHostTookOffLeavesItOffTheLine) {
  for (bool const held : {false, true}) {
    SCOPED_TRACE(held);
    CopiedCard const ends(true);
    auto const& [tree, port, link, copy, copiedCard, copiedSlot] = ends;
    Vex::Ptr<Port> const copiedPort = copiedCard->port(1);
    Vex::EntityId const id = port->vexNboAttrLogSa(link.server->out())->entityId();
    Vex::Ptr<Vex::StreamAdapter> const taken = takeOff(*port, link.server->out(), held);
    link.server->receive(Wire::referent("Port", Wire::identity(1, 1, ""), id.value()));
    copiedPort->descriptionIs("peer");
    link.drain();
    EXPECT_EQ(port->description(), "");
    EXPECT_EQ(link.server.errors, Lines{});
    EXPECT_EQ(link.server.closedBecause, "");
  }
}
