// Real ends, joined in memory.

#include <gmock/gmock.h>

#include <array>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

#include "tests/stream/Dump.h"
#include "tests/stream/HostAdapters.h"
#include "tests/stream/Inventory.h"
#include "tests/stream/Link.h"
#include "tests/support/Heap.h"
#include "tests/support/Recorder.h"

namespace {

using namespace EntityMib;
using namespace Support;
using testing::ElementsAre;
using testing::IsEmpty;

Vex::Ptr<Card> cardOf(Vex::Ptr<Status> const& status) {
  return status->chassis()->cardSlot(1)->card();
}

/// The dump of a tree or of a part.
std::string dumpOf(Vex::Entity& entity) {
  auto* const status = dynamic_cast<Status*>(&entity);
  return status ? Dump(*status).text : Dump(entity).text;
}

class Mirror : public testing::Test {
 protected:
  ~Mirror() override {
    EXPECT_THAT(link.server.errors, IsEmpty());
    EXPECT_THAT(link.client.errors, IsEmpty());
  }

  void expectEqual(Vex::Ptr<Status> const& other) const {
    EXPECT_EQ(Dump(*other).text, Dump(*original).text);
  }

  Vex::Ptr<Status> const original = populatedInventory();
  Link const link;
  Vex::Ptr<Status> const copy = link.mirror(original);
};

TEST_F(Mirror, SendsAnotherKeyThatACallbackChangesBeforeTheWriterIsTold) {
  // The newest connection hears of a change first, and this one then asks its host.
  End const newer({.side = Vex::NboAttrLog::Side::server,
                   .flags = Vex::AdapterFlag::readOnly,
                   .convertToWritable = [this](Vex::Entity&) {
                     if (!copy->chassis()->deviation("local"))
                       copy->chassis()->deviationIs("local", true);
                     return true;
                   }});
  newer->mirror(copy->chassis());

  original->chassis()->deviationIs("remote", true);
  link.drain();
  EXPECT_TRUE(original->chassis()->deviation("local"));
  expectEqual(copy);
}

TEST(HostSlots, LeaveTheRemovalOfAMemberThatTheyBringBackBeforeAnotherWriterHearsOfItsGoing) {
  // The newest connection hears of a removal first, and its host's adapter, as it makes the state
  // of the change that must wait, puts a member back under the key, of which the writer of the
  // older connection hears before it hears of the removal. Its peer, which reads nothing meanwhile,
  // still holds the first member when the new one goes too.
  struct BringBack : Meddler {
    void meddle(Adapter& /*adapter*/, AdapterSlot slot, std::size_t /*host*/) override {
      if (slot == AdapterSlot::state && act) std::exchange(act, {})();
    }
    std::function<void()> act;
  };
  struct Case {
    char const* what;
    std::function<void(Card&)> remove;
    std::function<void(Card&)> bringBack;
  };
  for (auto const& [what, remove, bringBack] : std::vector<Case>{
           {"an entry", [](Card& card) { card.xcvrSlot(1)->portDel(1); },
            [](Card& card) { card.xcvrSlot(1)->portIs(1, card.portIs(1, 2, "Unit")); }},
           {"a child", [](Card& card) { card.portDel(1); },
            [](Card& card) { card.portIs(1, 1, "Unit"); }}}) {
    SCOPED_TRACE(what);
    Vex::Ptr<Status> const original = populatedInventory();
    Vex::Ptr<Card> const card = cardOf(original);
    Link const link;
    Vex::Ptr<Status> const copy = link.mirror(original);
    // The older connection's writers queue up behind what they owe already, and try nothing.
    link.server.block();
    card->descriptionIs(what);
    card->xcvrSlot(1)->descriptionIs(what);
    BringBack host;
    End const newer({.side = Vex::NboAttrLog::Side::server});
    hostAdapterIs(*card, newer->out(), Adapter::dependentMode, host, 0);
    hostAdapterIs(*card->xcvrSlot(1), newer->out(), Adapter::dependentMode, host, 0);
    newer->mirror(original);
    while (!newer.take().empty()) {
    }
    newer.block();
    host.act = [&card, &bringBack = bringBack] { bringBack(*card); };
    remove(*card);
    ASSERT_FALSE(host.act);
    remove(*card);
    link.server.unblock();
    link.drain();
    EXPECT_EQ(Dump(*copy).text, Dump(*original).text);
    EXPECT_THAT(link.client.errors, IsEmpty());
  }
}

TEST_F(Mirror, BringsAnExistingTreeAndThenChangesBothWaysWithoutEcho) {
  expectEqual(copy);
  EXPECT_EQ(cardOf(copy)->xcvrSlot(1)->port(1), cardOf(copy)->port(1));

  cardOf(original)->xcvrSlot(1)->xcvrIs(2, 0, "New")->serialNumIs("X1");
  original->chassis()->powerSupplySlotDel(1);
  link.client->receive(link.server.take());
  EXPECT_EQ(link.client.take(), "");

  cardOf(copy)->xcvrSlot(1)->xcvr()->assetIdIs("A-7");
  cardOf(copy)->portIs(1, 9, "Port")->roleIs("added by the copy");
  link.server->receive(link.client.take());
  EXPECT_EQ(link.server.take(), "");

  EXPECT_EQ(cardOf(original)->xcvrSlot(1)->xcvr()->assetId(), "A-7");
  expectEqual(copy);
}

TEST_F(Mirror, CarriesAChangeOfOneCopyToItsSiblingAndDownARelay) {
  Link const toSibling;
  Link const onward;
  auto const sibling = toSibling.mirror(original);
  auto const last = onward.mirror(copy);

  U32 key = 2;
  for (auto const& writer : {original, copy, sibling, last}) {
    cardOf(writer)->xcvrSlot(1)->portIs(1, cardOf(writer)->portIs(1, key, "Port"));
    cardOf(writer)->portDel(key - 1);
    while (link.drain() + toSibling.drain() + onward.drain() != 0) {
    }
    EXPECT_TRUE(cardOf(original)->port(key++));
    for (auto const& other : {copy, sibling, last}) expectEqual(other);
  }
}

TEST_F(Mirror, GivesASlowPeerTheLastStateWithoutKeepingTheHistory) {
  auto const card = cardOf(original);
  auto const churn = [&](U32 from, U32 to) {
    for (U32 step = from; step < to; ++step) {
      card->aliasIs(std::to_string(step));
      card->sensorDel(step % 5);
      card->sensorIs(step, step % 5, "Sensor")->groupNameIs(std::to_string(step));
    }
  };
  link.server.slackIs(1000);
  churn(0, 500);
  HeapWatch const heap;
  churn(500, 5000);
  EXPECT_LT(heap.liveBytes(), 1000);

  while (!link.server->idle()) link.client->receive(link.server.take(7));
  expectEqual(copy);
}

/// A host may offer a tree or a part again while the peer reads nothing, to put right a copy that
/// has gone astray. However often it does, the peer is owed one offer, which puts the copy right
/// before its mark. A part may also lie in a tree that the line carries, whose child it stays.
TEST(Offers, MadeAgainWhileThePeerReadsNothingKeepNoMoreThanOne) {
  enum class Offered { tree, part, partInTree };
  for (Offered const kind : {Offered::tree, Offered::part, Offered::partInTree}) {
    SCOPED_TRACE(static_cast<int>(kind));
    bool const part = kind != Offered::tree;
    Vex::Ptr<Status> const original = populatedInventory();
    Vex::Ptr<Card> const card = cardOf(original);
    Vex::Ptr<Vex::Entity> const offered =
        part ? Vex::Ptr<Vex::Entity>(card) : Vex::Ptr<Vex::Entity>(original);
    Link const link;
    if (kind == Offered::partInTree) link.server->mirror(original);
    link.server->mirror(offered);
    link.drain();
    // The peer holds the part as a root only if it lies in no tree that the line carries.
    Vex::Ptr<Vex::Entity> const root =
        kind == Offered::part ? offered : Vex::Ptr<Vex::Entity>(original);
    Vex::Ptr<Vex::Dir::Entry> const entry = link.directory->entry(root->name());
    ASSERT_TRUE(entry);
    Vex::Ptr<Card> const copied = kind == Offered::part
                                      ? Vex::dynamicCast<Card>(entry->entity())
                                      : cardOf(Vex::dynamicCast<Status>(entry->entity()));
    copied->vexNboAttrLogSa(link.client->out())->flagIs(Vex::AdapterFlag::suppressEcho, true);
    copied->descriptionIs("astray");
    link.server.block();
    for (int count = 0; count < 10; ++count) link.server->mirror(offered);
    std::size_t const owed = link.server->out()->pending().size();
    for (int count = 0; count < 1000; ++count) link.server->mirror(offered);
    EXPECT_EQ(link.server->out()->pending().size(), owed);

    link.server.unblock();
    link.drain();
    EXPECT_EQ(entry->status(), Vex::Dir::Entry::Status::synchronized);
    EXPECT_EQ(copied->description(), card->description());
    EXPECT_EQ(dumpOf(*entry->entity()), dumpOf(*root));
    EXPECT_THAT(link.server.errors, IsEmpty());
    EXPECT_THAT(link.client.errors, IsEmpty());
  }
}

/// The peer holds a slot as a root, and its card as a child. While the peer reads nothing, this end
/// offers a port, which takes the peer's entry of the name from the slot, so that the peer lets go
/// of the slot's copy; then the card, which the peer, knowing it no more, enters under that name in
/// turn; then the port again. The peer's entry of the name is to hold the port in the end.
TEST(Offers, OfARootAgainAfterAPartThatThePeerEntersUnderItsNameBringBackTheRoot) {
  Vex::Ptr<CardSlot> const slot = Vex::make<CardSlot>(1, 0, "Unit");
  Vex::Ptr<Card> const card = slot->cardIs(1, 0, "Unit");
  Vex::Ptr<Port> const port = Vex::make<Port>(7, 1, "Other");
  port->roleIs("mine");
  ASSERT_EQ(port->name(), slot->name());
  Link const link;
  link.mirror(slot);
  link.server.block();
  link.server->mirror(port);
  link.server->mirror(card);
  link.server->mirror(port);
  link.server.unblock();
  link.drain();
  Vex::Ptr<Port> const copy = link.directory->entity<Port>(port->name());
  ASSERT_TRUE(copy) << "the peer's entry of the name holds the card";
  EXPECT_EQ(copy->role(), "mine");
  EXPECT_EQ(link.directory->entry(port->name())->status(), Vex::Dir::Entry::Status::synchronized);
}

TEST_F(Mirror, CarriesStringsOfSeveralMegabytesBothWaysAtOnce) {
  std::string text;
  for (int number = 0; text.size() < 5000000; ++number) text += std::to_string(number) + '\0';
  Journal journal;
  auto const observer = observe<Recorder<Card>>(cardOf(copy), journal);
  cardOf(copy)->aliasIs("up" + text);
  cardOf(original)->descriptionIs(text);
  cardOf(original)->serialNumIs("down" + text);
  cardOf(original)->deviationIs(text, true);
  original->chassis()->cardplaneIs(1, 0, text);
  link.drain();

  expectEqual(copy);
  EXPECT_TRUE(cardOf(copy)->description().view() == text);
  EXPECT_EQ(journal.take().size(), 4U);
}

TEST_F(Mirror, AFullSendSettlesAConflictWhileTheHostsHoldWhatTheyMade) {
  auto const theirs = cardOf(original)->xcvrSlot(1)->xcvrIs(2, 0, "Theirs");
  auto const ours = cardOf(copy)->xcvrSlot(1)->xcvrIs(3, 0, "Ours");
  std::string const crossing = link.client.take();
  link.client->receive(link.server.take());
  link.server->receive(crossing);
  ASSERT_NE(Dump(*copy).text, Dump(*original).text);

  link.mirror(original);
  expectEqual(copy);
}

TEST_F(Mirror, ANewConnectionKeepsTheObjectsThatStillExistAndDropsTheRest) {
  auto const card = cardOf(copy);
  auto const port = card->port(1);
  Journal journal;
  auto const observer = observe<Recorder<Card>>(card, journal);
  link.server->close();
  link.client->receiveEnd();

  cardOf(original)->chipDel(1);
  cardOf(original)->sensorIs(1, 4, "Sensor");
  cardOf(original)->xcvrSlot(1)->xcvrDel();
  cardOf(original)->xcvrSlot(1)->portDel(2);
  original->chassis()->deviationDel("a");
  original->fixedSystemDel();
  port->roleIs("set while apart");

  Link const second(link.directory);
  EXPECT_EQ(second.mirror(original), copy);
  expectEqual(copy);
  EXPECT_EQ(cardOf(copy), card);
  EXPECT_EQ(card->port(1), port);
  EXPECT_THAT(journal.take(), ElementsAre("onSensor 4", "onChip 1"));
}

/// The peer gives a root that it is sent the copy of an earlier one of the same connection that
/// looks alike, as cards in different slots may: of one class, name and constructor values. It
/// would drop all that the earlier sends from then on, and the earlier's copy would follow the
/// later, so the earlier is mirrored no more, and the host is told.
TEST(Roots, OfOneConnectionThatLookAlikeLeaveTheCopyToTheLaterAndTellTheHost) {
  Vex::Ptr<Status> const original = populatedInventory();
  Vex::Ptr<Card> const other = original->chassis()->cardSlotIs(1, 2, "Unit")->cardIs(1, 0, "Unit");
  std::array<Vex::Ptr<Status>, 2> const twins = {statusFactory("twin"), statusFactory("twin")};
  for (Vex::Ptr<Status> const& twin : twins) twin->fixedSystemIs(1, 0, "Unit");
  auto const describe = [](Vex::Entity& entity, Vex::String8 const& text) {
    auto* const status = dynamic_cast<Status*>(&entity);
    (status ? *status->fixedSystem() : dynamic_cast<PhysicalEntity&>(entity)).descriptionIs(text);
  };
  struct Case {
    std::array<Vex::Ptr<Vex::Entity>, 2> roots;
    char const* told;
  };
  for (auto const& [roots, told] : std::vector<Case>{
           {{twins[0], twins[1]},
            "the root '/twin' is mirrored no more: a later root that looks alike takes its copy "
            "over"},
           {{cardOf(original), other},
            "the root '/inventory/chassis/cardSlot/1/card' is mirrored no more: a later root that "
            "looks alike takes its copy over"}}) {
    SCOPED_TRACE(told);
    Link const link;
    describe(*roots[0], "first");
    describe(*roots[1], "second");
    for (Vex::Ptr<Vex::Entity> const& root : roots) link.server->mirror(root);
    link.drain();
    EXPECT_THAT(link.server.errors, ElementsAre(told));
    Vex::Ptr<Vex::Entity> const copy = link.directory->entity(roots[1]->name());
    ASSERT_TRUE(copy);
    describe(*roots[0], "first again");
    EXPECT_EQ(link.server.take(), "");
    describe(*roots[1], "second again");
    link.drain();
    EXPECT_EQ(dumpOf(*copy), dumpOf(*roots[1]));
    EXPECT_EQ(link.server->demuxer()->reactorCount(), link.client->demuxer()->reactorCount());
    EXPECT_THAT(link.client.errors, IsEmpty());
  }
}

/// The peer takes a root for the one whose copy its entry of that name holds, which is the last of
/// that name to come, and for no other: a root that looks alike an earlier one is a root apart once
/// another of its name has come between, and a part that lies in a tree that the line carries stays
/// a child there. The earlier root is mirrored on, into the copy that the peer's host holds.
TEST(Roots, ThatThePeerDoesNotTakeForOneAnotherAreMirroredOn) {
  for (bool const between : {true, false}) {
    SCOPED_TRACE(between ? "another between" : "a part in its tree");
    Vex::Ptr<Status> const elsewhere = populatedInventory();
    Vex::Ptr<Card> const first = cardOf(elsewhere);
    Vex::Ptr<Status> const original = populatedInventory();
    Vex::Ptr<Chassis> const chassis = original->chassis();
    Vex::Ptr<Card> const lookalike = cardOf(original);
    Vex::Ptr<Card> const unlike = chassis->cardSlotIs(1, 3, "Unit")->cardIs(2, 0, "Unit");
    std::vector<Vex::Ptr<Vex::Entity>> held;
    Vex::Ptr<Vex::Dir> const directory = Vex::make<Vex::Dir>();
    End const server({.side = Vex::NboAttrLog::Side::server, .peerName = "client"});
    End const client({.side = Vex::NboAttrLog::Side::client,
                      .peerName = "server",
                      .directory = directory,
                      .onRoot = [&](Vex::Ptr<Vex::Entity> const& root) { held.push_back(root); }});
    auto const carry = [&] {
      for (std::string down = server.take(); !down.empty(); down = server.take()) {
        client->receive(down);
        server->receive(client.take());
      }
    };
    server->mirror(first);
    between ? server->mirror(unlike) : server->mirror(original);
    carry();
    server->mirror(lookalike);
    carry();
    first->descriptionIs("first");
    lookalike->descriptionIs("lookalike");
    carry();
    EXPECT_THAT(server.errors, IsEmpty());
    EXPECT_THAT(client.errors, IsEmpty());
    ASSERT_FALSE(held.empty());
    EXPECT_EQ(dumpOf(*held.front()), dumpOf(*first));
  }
}

char const* const takenOver = "a later connection has taken over the root 'inventory'";

TEST_F(Mirror, ANewConnectionClosesTheOneThatStillFeedsItsRoot) {
  Link const elsewhere(link.directory);
  elsewhere.mirror(statusFactory("another root"));
  Link const onward;
  auto const last = onward.mirror(copy);
  auto const card = cardOf(copy);
  cardOf(original)->serialNumIs("stale");
  std::string const delayed = link.server.take();
  cardOf(original)->serialNumIs("current");

  Link const second(link.directory);
  EXPECT_EQ(second.mirror(original), copy);
  EXPECT_EQ(link.client.closedBecause, takenOver);
  EXPECT_EQ(link.client.take(), "");
  link.client->receive(delayed);
  second.drain();
  onward.drain();

  EXPECT_EQ(cardOf(original)->serialNum(), "current");
  EXPECT_EQ(cardOf(copy), card);
  expectEqual(last);
  EXPECT_FALSE(elsewhere.client->closed());
}

TEST_F(Mirror, AnEarlierConnectionDoesNotTakeARootFromALaterOne) {
  Link const earlier(link.directory);
  earlier.server->mirror(original);
  std::string const delayed = earlier.server.take();
  cardOf(original)->serialNumIs("current");
  Link const later(link.directory);
  later.mirror(original);

  earlier.client->receive(delayed);
  later.drain();
  EXPECT_EQ(earlier.client.closedBecause, takenOver);
  EXPECT_THAT(earlier.client.errors, IsEmpty());
  EXPECT_FALSE(later.client->closed());
  EXPECT_EQ(cardOf(copy)->serialNum(), "current");
}

/// The host has taken the adapter of the copy's root off the line that brought it, which still
/// applies all that the peer sends of the rest. A new line of the same peer then brings the root:
/// were the earlier line kept open, each would send on to the peer what the other brought, and a
/// single change would go round for ever.
TEST_F(Mirror, ANewConnectionClosesTheOneThatStillFeedsAPartOfItsRoot) {
  copy->vexNboAttrLogSaDel(link.client->out());
  Link const second(link.directory);
  EXPECT_EQ(second.mirror(original), copy);
  EXPECT_EQ(link.client.closedBecause, takenOver);

  cardOf(original)->descriptionIs("current");
  int turns = 0;
  while (link.carry() + second.carry() != 0 && turns < 100) ++turns;
  EXPECT_LT(turns, 100) << "the change goes round for ever";
  expectEqual(copy);
  EXPECT_EQ(second.directory->entry("inventory")->status(), Vex::Dir::Entry::Status::synchronized);
}

TEST(Takeover, SurvivesWhateverTheHostDoesWhenItIsTold) {
  // The earlier line may still carry the root, or only what lies below it once the host has taken
  // the root's adapter off it, which the later line's reader then finds as it reads a child.
  using Vex::NboAttrLog::Connection;
  using Vex::NboAttrLog::Side;
  for (bool const rootTakenOff : {false, true}) {
    for (int deed = 0; deed < 7; ++deed) {
      SCOPED_TRACE(testing::Message() << "root taken off " << rootTakenOff << ", deed " << deed);
      auto const original = populatedInventory();
      auto const directory = Vex::make<Vex::Dir>();
      std::optional<Link> second;
      std::optional<Link> third;
      Vex::Ptr<Connection> first;
      Vex::Ptr<Status> copy;
      auto const onClosed = [&](Vex::String8 const&) {
        first = nullptr;
        if (deed == 1) directory->entryDel("inventory");
        if (deed == 2) second->client->close();
        if (deed == 3) third.emplace(directory).mirror(original);
        if (deed == 4) copy->chassisDel();
        if (deed == 5) copy->chassis()->cardSlotDel(1);
        if (deed == 6) copy->fixedSystemDel();
      };
      first = Vex::make<Connection>(Vex::NboAttrLog::Options{.side = Side::client,
                                                             .peerName = "server",
                                                             .directory = directory,
                                                             .onClosed = onClosed});
      End const source({.side = Side::server});
      source->mirror(original);
      first->receive(source.take());
      copy = directory->entity<Status>("inventory");
      ASSERT_TRUE(copy);
      if (rootTakenOff) copy->vexNboAttrLogSaDel(first->out());

      second.emplace(directory).mirror(original);
      EXPECT_FALSE(first);
      EXPECT_EQ(second->client->closed(), deed == 2 || deed == 3);
      if (deed == 1 || deed == 2 || deed == 3) continue;
      // What the host removed comes again with the next offer.
      second->server->mirror(original);
      second->drain();
      EXPECT_EQ(Dump(*directory->entity<Status>("inventory")).text, Dump(*original).text);
      EXPECT_THAT(second->client.errors, IsEmpty());
    }
  }
}

TEST(Takeover, ClosesAnEarlierLineThatFeedsOnlyChildrenThatThisEndAnnounced) {
  // The copy's host has written the chassis, so the earlier line holds it under an identifier
  // that this end chose; the peer feeds it all the same.
  Vex::Ptr<Status> const original = statusFactory("inventory");
  Link const link;
  Vex::Ptr<Status> const copy = link.mirror(original);
  copy->chassisIs(1, 0, "Unit")->descriptionIs("from the copy");
  link.drain();
  ASSERT_TRUE(original->chassis());
  copy->vexNboAttrLogSaDel(link.client->out());
  Link const second(link.directory);
  EXPECT_EQ(second.mirror(original), copy);
  EXPECT_EQ(link.client.closedBecause, takenOver);
  original->chassis()->descriptionIs("a");
  int turns = 0;
  while (link.carry() + second.carry() != 0 && turns < 100) ++turns;
  EXPECT_LT(turns, 100) << "the change goes round for ever";
  EXPECT_EQ(Dump(*copy).text, Dump(*original).text);
}

/// The device of a status is a singleton whose reaction, which points `root` at it, tells the
/// observers of `root` before the adapters hear of the device itself. An observer that raises there
/// must keep no adapter from hearing of it, or the reader would leave the new device unbound, drop
/// all that the peer sends of it, and mark the copy whole without it.
TEST(StatusRoot, AnObserverThatRaisesLosesNoneOfTheDeviceThatArrives) {
  Vex::Ptr<Vex::Dir> const directory = Vex::make<Vex::Dir>();
  Journal journal;
  Vex::Ptr<Recorder<EntityMib::Status>> observer;
  End const server({.side = Vex::NboAttrLog::Side::server, .peerName = "client"});
  End client({.side = Vex::NboAttrLog::Side::client,
              .peerName = "server",
              .directory = directory,
              .onRoot = [&](Vex::Ptr<Vex::Entity> const& root) {
                observer = observeWeakly<Recorder<EntityMib::Status>>(root, journal);
                observer->rethrows = true;
                observer->reaction = [&] {
                  if (journal.take() == Journal::Lines{"onRoot"}) throw std::runtime_error("no");
                };
              }});
  Vex::Ptr<EntityMib::Status> const original = statusFactory("s");
  original->fixedSystemIs(1, 1, "")->labelIs("device");
  original->fixedSystem()->sensorIs(1, 1, "")->labelIs("sensor");
  server->mirror(original);
  for (std::size_t moved = 1; moved != 0;) {
    std::string const down = server.take();
    client->receive(down);
    std::string const up = client.take();
    server->receive(up);
    moved = down.size() + up.size();
  }
  EXPECT_EQ(client.errors, Journal::Lines{"no"});
  EXPECT_EQ(client.closedBecause, "");
  auto const copy = directory->entity<EntityMib::Status>("s");
  ASSERT_TRUE(copy);
  EXPECT_EQ(directory->entry("s")->status(), Vex::Dir::Entry::Status::synchronized);
  EXPECT_EQ(Dump(*copy).text, Dump(*original).text);
}

/// Nor may the same observer at a relay, or at the source, keep a mirror from hearing that the
/// device has come or gone.
TEST(StatusRoot, AnObserverThatRaisesKeepsNoMirrorFromHearingOfTheDevice) {
  std::pair<char const*, std::function<void(Vex::Ptr<EntityMib::Status> const&)>> const changes[] =
      {
          {"the device goes", [](auto const& status) { status->fixedSystemDel(); }},
          {"another device comes", [](auto const& status) { status->fixedSystemIs(2, 1, ""); }},
      };
  for (bool const atRelay : {true, false}) {
    for (auto const& [name, change] : changes) {
      SCOPED_TRACE(testing::Message()
                   << name << (atRelay ? " upstream of the relay" : " at the source"));
      Vex::Ptr<EntityMib::Status> const original = statusFactory("s");
      original->fixedSystemIs(1, 1, "")->labelIs("device");
      Link upstream;
      Vex::Ptr<EntityMib::Status> const copy = upstream.mirror(original);
      Link const downstream;
      Vex::Ptr<EntityMib::Status> const mirrored = downstream.mirror(copy);
      Vex::Ptr<EntityMib::Status> const watched = atRelay ? copy : original;
      Journal journal;
      auto const observer = observeWeakly<Recorder<EntityMib::Status>>(watched, journal);
      observer->rethrows = true;
      observer->reaction = [&] {
        if (journal.take() == Journal::Lines{"onRoot"}) throw std::runtime_error("no");
      };
      try {
        change(original);
      } catch (std::runtime_error const&) {
        // The host's own observer has failed its own change, which it hears of.
      }
      upstream.drain();
      downstream.drain();
      upstream.client.errors.clear();
      EXPECT_EQ(Dump(*copy).text, Dump(*watched).text);
      EXPECT_EQ(Dump(*mirrored).text, Dump(*watched).text);
      EXPECT_EQ(downstream.server.errors, Journal::Lines{});
      EXPECT_FALSE(downstream.server->closed());
    }
  }
}

/// The peer lets go of the copy of a root whose send is under way, as its entry takes another root
/// of that name that does not look alike and nothing else keeps the copy. Offered again, the root
/// comes back, though the send has announced it already.
TEST(Roots, OfferedAgainWithinTheirSendAfterThePeerLetGoOfTheirCopyComeBack) {
  Vex::Ptr<Status> const elsewhere = populatedInventory();
  Vex::Ptr<Card> const first = cardOf(elsewhere);
  Vex::Ptr<Status> const original = populatedInventory();
  Vex::Ptr<Card> const unlike = original->chassis()->cardSlotIs(1, 3, "Unit")->cardIs(2, 0, "Unit");
  Vex::Ptr<Vex::Dir> const directory = Vex::make<Vex::Dir>();
  End const server({.side = Vex::NboAttrLog::Side::server, .peerName = "client"});
  End const client(
      {.side = Vex::NboAttrLog::Side::client, .peerName = "server", .directory = directory});
  server.slackIs(0);
  server->mirror(first);
  server->mirror(unlike);
  client->receive(server.take());
  server->receive(client.take());
  server->mirror(first);
  server.unblock();
  for (std::string down = server.take(); !down.empty(); down = server.take()) {
    client->receive(down);
    server->receive(client.take());
  }
  EXPECT_THAT(server.errors, IsEmpty());
  EXPECT_THAT(client.errors, IsEmpty());
  EXPECT_EQ(dumpOf(*directory->entity(first->name())), dumpOf(*first));
}

}  // namespace
