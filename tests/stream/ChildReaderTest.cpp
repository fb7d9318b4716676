// Records that create entities: members, singletons, wrapped children and roots.

#include <Vex/core/Scope.h>

#include "tests/stream/Receiver.h"
#include "tests/support/Heap.h"

namespace {

using namespace EntityMib;
using namespace Support;
using namespace Support::Wire;
using testing::ElementsAre;
using Lines = Journal::Lines;
using Vex::NboAttrLog::Side;

// One way to announce the child again, and what must come of it.
struct Arrival {
  char const* what;
  // The constructor values as they are sent: physical index, position and tag.
  Bytes identity;
  std::uint64_t id;
  // Whether the chassis must still hold the very same object afterwards, not just an equal one.
  bool keepsTheObject;
  // How often the callback for this attribute must be heard for the second announcement; 0 if
  // nothing changed.
  std::size_t notifications;
};

/// Announces a child of a chassis again, when it is there as entity 9.
template <class Get>
void expectArrival(Arrival const& arrival, int attribute, char const* callback, Get get) {
  SCOPED_TRACE(arrival.what);
  Receiver const end;
  Journal journal;
  auto const chassis = end.root<Chassis>("Chassis");
  auto const observer = observe<Recorder<Chassis>>(chassis, journal);
  end.send(child(5, attribute, unit(1), 9));
  EXPECT_THAT(journal.take(), ElementsAre(callback));
  auto const before = get(*chassis);

  // The label is addressed to the announced identifier and travels in the same send. It arrives
  // only if the child is bound to that identifier before the next record is read.
  end.send(child(5, attribute, arrival.identity, arrival.id) + string(arrival.id, 0x106, "bound"));
  auto const after = get(*chassis);
  EXPECT_EQ(journal.take(), Lines(arrival.notifications, callback));
  EXPECT_EQ(after == before, arrival.keepsTheObject);
  EXPECT_EQ(identity(after->physicalIndex().value(), after->relPos().value(), after->tag().view()),
            arrival.identity);
  EXPECT_EQ(after->label(), "bound");
  if (arrival.keepsTheObject) {
    EXPECT_EQ(chassis->version(), 2U);
  }
}

// The second case differs from the first in its identifier alone, 13 for 9, and that is enough for
// a new object. Another position is no case here, since it would be another member and not a
// replacement.
TEST(ChildReader, KeepsAMemberOnlyIfItsValuesAndItsIdentifierAreTheSame) {
  for (Arrival const& arrival : std::vector<Arrival>{
           {"repeated", unit(1), 9, true, 0},
           {"deleted and made again", unit(1), 13, false, 2},
           {"another index", identity(2, 1, "Unit"), 13, false, 2},
           {"another tag", identity(1, 1, "Other"), 13, false, 2},
       }) {
    expectArrival(arrival, 0x283, "onCardSlot 1", [](Chassis& it) { return it.cardSlot(1); });
  }
}

// A singleton has no key, so a new position replaces the child instead of adding a second one.
// That case is heard once, not twice.
TEST(ChildReader, KeepsASingletonOnlyIfItsValuesAndItsIdentifierAreTheSame) {
  for (Arrival const& arrival : std::vector<Arrival>{
           {"repeated", unit(1), 9, true, 0},
           {"deleted and made again", unit(1), 13, false, 2},
           {"another position", unit(2), 13, false, 1},
       }) {
    expectArrival(arrival, 0x285, "onCardplane", [](Chassis& it) { return it.cardplane(); });
  }
}

TEST(ChildReader, RemovesAChildAndSkipsTheRecordsThatComeLateForIt) {
  Receiver const end;
  Journal journal;
  auto const status = end.root<Status>("Status");
  // Builds three levels: status 5 holds chassis 9, which holds card slots 13 and 17.
  end.send(child(5, 0x104, unit(0), 9) + child(9, 0x283, unit(1), 13) +
           child(9, 0x283, unit(2), 17));
  EXPECT_EQ(status->root(), status->chassis());

  // A negative attribute removes. Slot 1 goes, while slot 3 and the singleton 0x103 were never
  // there and their removals must pass without an error, leaving one slot of two.
  end.send(record(9, -0x283, u32(1)) + record(9, -0x283, u32(3)) + record(5, -0x103));
  EXPECT_EQ(status->chassis()->cardSlotCount(), 1U);

  // Removing the chassis takes slot 17 with it. What follows is addressed to the chassis, to that
  // slot and to entity 21, which is never made because its parent is gone, and all of it must be
  // skipped.
  end.send(record(5, -0x104) + string(9, 0x106, "late") + child(17, 0x202, unit(0), 21) +
           string(21, 0x106, "late") + endMarker(9, 0x283));
  EXPECT_FALSE(status->root());
  // Only the status is still listened to; a higher count would mean that a removed entity is still
  // bound.
  EXPECT_EQ(end->demuxer()->reactorCount(), 1U);
}

TEST(ChildReader, RefusesABadIdentifierBeforeItCreatesOrReplacesAnything) {
  Receiver end;
  auto const chassis = end.root<Chassis>("Chassis");
  end.send(child(5, 0x283, unit(1), 9) + child(5, 0x283, unit(2), 13));
  std::uint32_t const version = chassis->version();

  // The peer's identifiers in these tests are 5, 9, 13 and so on, in steps of 4. Here 5 is taken
  // by the chassis and 13 by slot 2.
  for (auto const& [id, error] : std::vector<std::pair<std::uint64_t, char const*>>{
           {0, "entity identifier 0 is not valid"},
           {1, "entity identifier 1 is not valid"},
           {16, "entity identifier 16 is not valid"},
           {3, "entity identifier 3 is not the peer's to give"},
           {5, "entity identifier 5 belongs to another entity"},
           {13, "entity identifier 13 belongs to another entity"},
       }) {
    // Each identifier is tried on a repeat of slot 1, a new slot 3, a replacement of slot 1, a
    // singleton and a directory entry.
    for (Bytes const& bytes : {child(5, 0x283, unit(1), id), child(5, 0x283, unit(3), id),
                               child(5, 0x283, identity(2, 1, "Other"), id),
                               child(5, 0x285, unit(0), id), referent("Status", text("top"), id)}) {
      EXPECT_EQ(end.refusal(bytes), error);
    }
  }
  // One comparison covers all 6 * 5 = 30 refusals, as any of them that touched the chassis would
  // have raised its version.
  EXPECT_EQ(chassis->version(), version);
  EXPECT_FALSE(end.directory->entry("top"));
  EXPECT_EQ(end.idOf(chassis->cardSlot(1)), 9U);
  EXPECT_EQ(end.idOf(chassis->cardSlot(2)), 13U);
}

TEST(ChildReader, TakesTheIdentifierOfARemovedChildOnlyForThatSameChild) {
  Receiver end;
  auto const card = end.root<Card>("Card");
  end.send(child(5, 0x283, unit(1), 9));
  auto const held = card->port(1);
  // The port has left the card, but the test still holds it, so records for identifier 9 keep
  // reaching it.
  end.send(record(5, -0x283, u32(1)) + string(9, 0x202, "still mirrored"));
  EXPECT_EQ(held->role(), "still mirrored");

  // Another position or another attribute makes it a different child, for which 9 is still taken.
  for (Bytes const& bytes : {child(5, 0x283, unit(2), 9), child(5, 0x285, unit(1), 9)}) {
    EXPECT_EQ(end.refusal(bytes), "entity identifier 9 belongs to another entity");
  }
  // The same attribute and values are accepted. Identifier 9 moves to the new object, and the one
  // held loses it.
  end.send(child(5, 0x283, unit(1), 9));
  EXPECT_EQ(end.idOf(card->port(1)), 9U);
  EXPECT_EQ(end.idOf(held), 0U);
}

TEST(ChildReader, BindsAReplacementEvenIfTheAdapterHearsNothing) {
  Receiver const end;
  auto const card = end.root<Card>("Card");
  end.send(child(5, 0x283, unit(1), 9));
  // With notifications off the adapter is not told of the new port, so the binding must come from
  // reading the record itself.
  end.adapter(card)->hasNotificationActiveIs(false);
  end.send(child(5, 0x283, identity(2, 1, "Other"), 13));
  EXPECT_EQ(end.idOf(card->port(1)), 13U);
}

TEST(ChildReader, ShowsObserversABoundChildAndWhereItComesFrom) {
  auto const constrainer = Vex::make<Vex::MsgChannel::Constrainer>();
  Vex::MsgChannel::constrainerIs(constrainer);
  // The constrainer is global to the process and must not outlive this test. Declared before the
  // receiver, this runs after the receiver is destroyed.
  Vex::ScopeExit const reset([] { Vex::MsgChannel::constrainerIs(nullptr); });
  Receiver const end;
  Journal journal;
  auto const card = end.root<Card>("Card");
  auto const observer = observe<Recorder<Card>>(card, journal);
  // Runs inside the notification. It notes the identifier being read and whether the card is its
  // parent, "9 1" below, and then writes to the new port.
  observer->reaction = [&] {
    journal.note(constrainer->deserializingEid().value(),
                 constrainer->deserializingInParent() == card.ptr());
    card->port(1)->roleIs("up");
  };

  end.send(child(5, 0x283, unit(1), 9));
  EXPECT_THAT(journal.take(), ElementsAre("onPort 1", "9 1"));
  // The write made during the notification went out under 9, so the port was bound before its
  // observers heard of it.
  EXPECT_EQ(end.take(), string(9, 0x202, "up"));
  // The context is valid only while a record is being read.
  EXPECT_EQ(constrainer->deserializingEid().value(), 0U);
  EXPECT_EQ(constrainer->deserializingInParent(), nullptr);
}

// A wrapped record lists several attributes. Those that the class lacks or that hold no child are
// passed over, and the first that fits decides how the rest is read.
TEST(WrappedChild, IsReadAsTheFirstCandidateThatTheClassHas) {
  Bytes const ignored = u32(0xdeadbeef);
  Bytes const second = ignored + unit(2);  // 17 bytes.
  struct Case {
    char const* what;
    int id;
    Bytes payload;
    char const* heard;
    // The identifier expected for card slot 2, or 0 in the cases that do not make that slot.
    std::uint64_t bound = 0;
  };
  for (auto const& [what, id, payload, heard, bound] : std::vector<Case>{
           {"past a map and a constant", 0x90,
            candidates({0x205, 0x286, 0x283, 0x284}) + second + varint(13), "onCardSlot 2", 13},
           {"whatever its own sign", -0x90, candidates({0x283}) + second + varint(13),
            "onCardSlot 2", 13},
           {"the identifier further on", 0x90, candidates({0x283}, 27) + second + "??" + varint(13),
            "onCardSlot 2", 13},
           {"the identifier further back", 0x90, candidates({0x283}, 8) + u32(0x0d000000) + unit(2),
            "onCardSlot 2", 13},
           {"a list that ends inside its last entry", 0x90,
            u16(6) + u16(0) + u32(0x283) + u16(0) + unit(2) + varint(13), "onCardSlot 2", 13},
           {"a singleton", 0x90, candidates({0x285}) + second + varint(13), "onCardplane"},
           {"a removal", 0x90, candidates({-0x283}, 999) + u32(1), "onCardSlot 1"},
       }) {
    SCOPED_TRACE(what);
    Receiver const end;
    Journal journal;
    auto const chassis = end.root<Chassis>("Chassis");
    // Gives the removal case a slot to remove. The observer comes later, so this arrival is not in
    // the journal.
    end.send(child(5, 0x283, unit(1), 9));
    auto const observer = observe<Recorder<Chassis>>(chassis, journal);
    end.send(record(5, id, payload));
    EXPECT_THAT(journal.take(), ElementsAre(heard));
    EXPECT_EQ(end.idOf(chassis->cardSlot(2)), bound);
  }
}

TEST(WrappedChild, IsNotUnwrappedByAClassWithoutChildren) {
  Receiver end;
  end.root("DefaultTags");
  // Without children there is nothing to unwrap, and 0x90 is reported as 144 like any unknown
  // attribute.
  EXPECT_EQ(end.refusal(record(5, 0x90)), "no record 144 is known for /top");
}

TEST(Factory, BuildsExactlyItsClassFromTheConstructorValuesAlone) {
  for (std::string const type : {"PhysicalEntity",
                                 "Hardware",
                                 "Slot",
                                 "Cardplane",
                                 "Fru",
                                 "Sensor",
                                 "Fan",
                                 "Port",
                                 "Chip",
                                 "StorageDevices",
                                 "FanContainer",
                                 "Lane",
                                 "Xcvr",
                                 "Card",
                                 "Chassis",
                                 "FanTray",
                                 "PowerSupply",
                                 "FixedSystem",
                                 "FanTraySlot",
                                 "XcvrSlot",
                                 "CardSlot",
                                 "PowerSupplySlot",
                                 "DefaultTags",
                                 "Status"}) {
    SCOPED_TRACE(type);
    bool const named = type == "DefaultTags" || type == "Status";
    // The two named classes are built from a name, the others from index, position and tag. The
    // four bytes of "rest" must stay unread, which shows that a factory takes no more than its own
    // values.
    Bytes const bytes = (named ? text("top") : identity(7, 0xffffffff, "Unit")) + "rest";
    auto const in = Vex::make<Vex::NboAttrLog::In>(bytes);
    auto const entity = Vex::VexType::typeNode(Vex::Name(Vex::String8("EntityMib::" + type)))
                            ->newEntity(in, {}, 0, nullptr);
    // The exact type is compared, because a factory that built a base class would still return a
    // usable entity.
    EXPECT_EQ(entity->fwkType()->name(), type.c_str());
    EXPECT_TRUE(entity->hasSoleReference());
    EXPECT_EQ(in->unread(), 4U);
    auto const physical = Vex::dynamicCast<PhysicalEntity>(entity);
    // The expected text is index 7, label "-1" and tag "Unit"; the label comes from position
    // 0xffffffff seen as signed. For the named classes the cast gives null, and that branch does
    // not touch it.
    EXPECT_EQ(named ? entity->name().text()
                    : valueToStrep(physical->physicalIndex()) + physical->label() + physical->tag(),
              named ? "top" : "7-1Unit");
  }
}

TEST(Root, IsEnteredOnceAndShownToTheHostBeforeItsContents) {
  Journal journal;
  auto const onRoot = [&](Vex::Ptr<Vex::Entity> const& it) {
    journal.note(it->fullName(), it->version());
  };
  Receiver const end({.side = Side::client, .onRoot = onRoot});
  Bytes const announcement = root("Status", text("top"), 5);
  // The announcement is repeated after a write. It must neither call the host again nor replace
  // the entity, which would lose the 7.
  end.send(announcement + record(5, 0x107, u32(7)) + announcement);
  EXPECT_THAT(journal.take(), ElementsAre("/top 0"));
  EXPECT_EQ(end.directory->entity<Status>("top")->nextPhysicalIndex(), 7);
}

TEST(Root, TakesThePlaceOfItsOwnPeersEntryAndOfNoOther) {
  Receiver first;
  auto const left = first.root<Status>("Status");
  // This entry is made on this side, not announced by the peer.
  auto const own = first.directory->entryIs(statusFactory("own"))->entity();
  // The closed connection leaves its root in the directory, where the receivers below find it.
  first->close();

  // Same directory but another peer name, so "top" is not its to take over. The write that follows
  // the refused root must not reach the old entity either.
  Receiver const stranger(
      {.side = Side::client, .peerName = "other", .directory = first.directory});
  stranger.send(root("Status", text("top"), 5) + record(5, 0x107, u32(7)));
  EXPECT_EQ(stranger.closedBecause, "the root 'top' is refused: the name 'top' is in use");
  EXPECT_EQ(left->version(), 0U);

  // The peer name is right this time, but "own" never came from a peer.
  Receiver const again({.side = Side::client, .directory = first.directory});
  again.send(root("Status", text("own"), 13));
  EXPECT_EQ(again.closedBecause, "the root 'own' is refused: the name 'own' is in use");
  EXPECT_EQ(first.directory->entity("own"), own);

  // The same peer gets its old object back if the type is the same. Announcing "top" with another
  // type replaces the entry.
  Receiver const last({.side = Side::client, .directory = first.directory});
  EXPECT_EQ(last.root("Status"), left);
  last.send(root("DefaultTags", text("top"), 9));
  EXPECT_TRUE(first.directory->entity<DefaultTags>("top"));
}

// Were the connection to stay open, the peer would go on sending a tree that nobody receives.
TEST(Root, ARefusalEndsTheConnectionWithTheRootAndTheCause) {
  // An announcement cut off after the type. The reason names as much of the root as was read: the
  // type for this alone, the name once text("new") follows, and neither if section 3 comes first.
  Bytes const status = u16(1) + text("EntityMib::Status") + u16(3);
  for (auto const& [bytes, reason] : std::vector<std::pair<Bytes, char const*>>{
           {root("Shelf", unit(0), 5),
            "a root of type 'EntityMib::Shelf' is refused: 'EntityMib::Shelf' is no known entity "
            "type"},
           {root("Tag", text("a"), 5),
            "a root of type 'EntityMib::Tag' is refused: 'EntityMib::Tag' is no known entity type"},
           {root("Status", text("taken"), 5),
            "the root 'taken' is refused: the name 'taken' is in use"},
           {root("Status", text("new"), 8),
            "the root 'new' is refused: entity identifier 8 is not valid"},
           {root("Status", text("new"), 3),
            "the root 'new' is refused: entity identifier 3 is not the peer's to give"},
           {record(1, 0x88, status + text("new")),
            "the root 'new' is refused: a record ends too soon"},
           {record(1, 0x88, status),
            "a root of type 'EntityMib::Status' is refused: a record ends too soon"},
           {record(1, 0x88, u16(3)),
            "a root is refused: the sections of an orphan announcement are out of order"},
       }) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    Receiver end;
    end.directory->entryIs(statusFactory("taken"));
    // Read after "taken" is entered, so that only what the peer sends could change it.
    std::uint32_t const before = end.directory->version();
    // The second root is valid and arrives in the same send, yet it must not be entered once the
    // first is refused.
    end.send(bytes + root("Status", text("later"), 9));
    EXPECT_EQ(end.closedBecause, reason);
    EXPECT_TRUE(end->closed());
    EXPECT_EQ(end.directory->version(), before);
  }
}

TEST(Root, IsRefusedFromAPeerThatMayWriteNothingHoweverLongItsAnnouncement) {
  // The tag makes the announcement longer than the 69000 bytes that are sent, so the refusal has
  // to come without waiting for the end.
  Bytes const longTag = root("Card", identity(1, 0, Bytes(70000, 't')), 5);
  for (Bytes const& bytes : {root("Status", text("top"), 5), longTag.substr(0, 69000)}) {
    Receiver const end({.side = Side::client, .flags = Vex::AdapterFlag::readOnlyProxy});
    end.send(bytes);
    EXPECT_EQ(end.closedBecause,
              "a root is refused: write-update from readonly proxy: (announcement) peerName: "
              "server");
  }
}

TEST(Root, RefusedFromAPeerThatMayWriteNothingWhileMemoryIsShortEndsTheConnection) {
  Bytes const announcement = root("Status", text("top"), 5);
  Receiver end({.side = Side::client, .flags = Vex::AdapterFlag::readOnlyProxy});
  {
    // The bytes and the receiver are made beforehand because they need memory themselves. The
    // scope ends before the checks, which may allocate too.
    FailingAllocation const failing;
    end->receive(announcement);
  }
  EXPECT_TRUE(end->closed());
  EXPECT_FALSE(end.directory->entry("top"));
}

TEST(Root, IsRefusedByAConnectionWithoutADirectory) {
  End const end({.side = Side::client});
  end->receive(root("Status", text("top"), 5));
  EXPECT_EQ(end.closedBecause, "the root 'top' is refused: this connection accepts no root");
  // The refusal is reported once, as the reason for closing, and not as an error as well.
  EXPECT_THAT(end.errors, testing::IsEmpty());
}

}  // namespace
