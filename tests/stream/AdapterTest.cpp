// Attaching, finding and ending adapters, and the adapters of children.

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "tests/stream/Inventory.h"
#include "tests/stream/Receiver.h"
#include "tests/stream/Wiretap.h"
#include "tests/support/Errors.h"
#include "tests/support/Heap.h"
#include "tests/support/Recorder.h"

namespace {

using namespace EntityMib;
using namespace Support;
using Flags = Vex::NotifieeFlags;
using AdapterPtr = Vex::Ptr<Vex::StreamAdapter>;
namespace Log = Vex::NboAttrLog;

class Adapters : public Wiretap {
 public:
  AdapterPtr attach(U32 flags, End const& end, Vex::PtrInterface* channel = nullptr) const {
    return card->vexNboAttrLogSaIs(Flags(flags), 0, end->out(), channel);
  }
  static U32 flagsOf(AdapterPtr const& any) { return any->vex_bitSet().value(); }

  /// Asks the descriptor of `Asked` to mirror `child`, which its attribute `name` holds.
  template <class Asked>
  void askDescriptor(char const* name, Vex::Ptr<Vex::Entity> const& child) const {
    Vex::Ptr<Vex::VexAttr const> found;
    for (auto const& attribute : Asked::_fwkType()->attributeQ()) {
      if (attribute->name() == name) found = attribute;
    }
    Asked::_fwkType()->childAttrLogIs(found, child, server->out());
  }

  Vex::Ptr<FixedSystem> card = lone<FixedSystem>();
  Vex::Ptr<Log::Out> const out = server->out();
};

TEST_F(Adapters, AttachingAgainChangesOnlyTheCallersFlags) {
  auto const channel = Vex::make<Vex::MsgChannel::Constrainer::VexEntry>();
  EXPECT_TRUE(card->vexHasAttrLogInterface());
  EXPECT_FALSE(card->vexNboAttrLogSa(out));
  AdapterPtr const first = card->vexNboAttrLogSaIs(Flags(0x204), 7, out, channel.ptr());
  EXPECT_EQ(adapter(card), first);
  EXPECT_EQ(flagsOf(first), 0x4100204U);

  EXPECT_EQ(card->vexNboAttrLogSaIs(Flags(0x1600001), 8, out, nullptr), first);
  EXPECT_EQ(flagsOf(first), 0x4100001U);
  EXPECT_EQ(first->mode(), 7U);
  EXPECT_EQ(first->msgChannel(), channel.ptr());

  EXPECT_EQ(raised<Vex::RangeException>([&] { card->vexNboAttrLogSaIs({}, 0, nullptr, nullptr); }),
            "null ValidPtr");
}

// A host's class that keeps the adapters of its entities where it likes.
class Keeping : public FixedSystem {
 public:
  using FixedSystem::FixedSystem;
  using FixedSystem::vexNboAttrLogSa;
  AdapterPtr vexNboAttrLogSa(Vex::Ptr<Log::Out const> const& out) override {
    ++asked;
    return kept ? kept : FixedSystem::vexNboAttrLogSa(out);
  }
  int asked = 0;
  AdapterPtr kept;
};

TEST_F(Adapters, AnAttachAsksAHostsClassForTheAdapterOfAnEntityThatNothingObserves) {
  auto const entity = Vex::make<Keeping>(3, 2, "t");
  auto const other = Vex::make<FixedSystem>(4, 2, "t");
  entity->kept =
      Vex::make<FixedSystem::VexNboAttrLogSa>(Flags(), other.ptr(), 0, server->out(), nullptr);
  ASSERT_EQ(entity->notifiees().first(), nullptr);
  EXPECT_EQ(entity->vexNboAttrLogSaIs(Flags(), 0, server->out(), nullptr), entity->kept);
  EXPECT_EQ(entity->asked, 1);
  entity->kept = nullptr;
}

TEST_F(Adapters, AnAdapterThatThePeerDoesNotKnowSendsAndOwesNothing) {
  attach(0, server)->vexOnInit();
  card->labelIs("a");
  adapter(card)->doThis();
  EXPECT_EQ(sent(), Lines{});
  EXPECT_TRUE(server->idle());
}

TEST_F(Adapters, AnAttachCalledByTheNameOfABaseClassBuildsTheAdapterOfThatClass) {
  auto const classOf = [](AdapterPtr const& any) -> std::type_info const& {
    Vex::StreamAdapter const& made = *any;
    return typeid(made);
  };
  AdapterPtr const root = card->PhysicalEntity::vexNboAttrLogSaIs(Flags(), 0, out, nullptr);
  EXPECT_EQ(classOf(root), typeid(PhysicalEntity::VexNboAttrLogSa));
  EXPECT_EQ(adapter(card), nullptr);

  // Another class's adapter gives way; one of a derived class serves.
  AdapterPtr const fru = card->Fru::vexNboAttrLogSaIs(Flags(), 0, out, nullptr);
  EXPECT_EQ(classOf(fru), typeid(Fru::VexNboAttrLogSa));
  EXPECT_EQ(card->vexNboAttrLogSa(out), fru);
  EXPECT_EQ(card->Hardware::vexNboAttrLogSaIs(Flags(1), 0, out, nullptr), fru);
  EXPECT_EQ(flagsOf(fru), 0x4100001U);

  AdapterPtr const own = card->vexNboAttrLogSaIs(Flags(), 0, out, nullptr);
  EXPECT_EQ(classOf(own), typeid(FixedSystem::VexNboAttrLogSa));
  EXPECT_EQ(card->Card::vexNboAttrLogSaIs(Flags(), 0, out, nullptr), own);
  EXPECT_EQ(card->PhysicalEntity::vexNboAttrLogSaIs(Flags(), 0, out, nullptr), own);
}

TEST_F(Adapters, AnAdapterOfAnotherClassIsReplaced) {
  Vex::make<Fru::VexNboAttrLogSa>(Flags(), card, 0, out, nullptr)->vexOnInit();
  EXPECT_EQ(server->demuxer()->reactorCount(), 1U);

  AdapterPtr const own = attach(0, server);
  EXPECT_EQ(adapter(card), own);
  EXPECT_EQ(server->demuxer()->reactorCount(), 0U);
}

TEST_F(Adapters, TheLookupGoesPastOtherLogsEvenWithoutADemultiplexer) {
  Vex::Ptr<Log::Out> const bare = Vex::make<Log::Out>();
  AdapterPtr const older = card->vexNboAttrLogSaIs({}, 0, bare, nullptr);
  AdapterPtr const newer = attach(0, server);
  EXPECT_EQ(card->vexNboAttrLogSaIs({}, 0, bare, nullptr), older);
  EXPECT_EQ(card->vexNboAttrLogSa(out), newer);
  EXPECT_FALSE(card->vexNboAttrLogSaDel(bare));
}

TEST_F(Adapters, AnotherOutputOfTheConnectionFindsTheAdapterThatTheDemultiplexerHolds) {
  Vex::Ptr<Log::Out> const second = Vex::make<Log::Out>(out->reverseLog());
  AdapterPtr const own = attach(0x204, server);
  EXPECT_FALSE(card->vexNboAttrLogSa(second));  // It has no identifier yet.
  own->vexOnInit();
  EXPECT_EQ(card->vexNboAttrLogSa(second), own);
  EXPECT_EQ(std::as_const(*card).vexNboAttrLogSa(second), own);
  EXPECT_EQ(card->vexNboAttrLogSaIs(Flags(0x1), 0, second, nullptr), own);
  EXPECT_EQ(flagsOf(own), 0x4100001U);
  EXPECT_EQ(server->demuxer()->reactorCount(), 1U);
}

TEST_F(Adapters, ANullLogFindsThePeersAdapterOrOneWithoutALog) {
  Vex::Ptr<FixedSystem> const copy = mirror(card);
  EXPECT_EQ(copy->vexNboAttrLogSa(nullptr), adapterOf(copy, client));
  EXPECT_FALSE(card->vexNboAttrLogSa(nullptr));

  AdapterPtr const held = adapter(card);
  held->doRemountSelf(nullptr);
  EXPECT_EQ(card->vexNboAttrLogSa(nullptr), held);
}

TEST_F(Adapters, TheChannelLookupFindsAnotherAdapterWithAnIdentifierOnAnOpenConnection) {
  auto const channel = Vex::make<Vex::MsgChannel::Constrainer::VexEntry>();
  End const third({.side = Log::Side::server});
  AdapterPtr const asking = attach(0, server, channel.ptr());
  AdapterPtr const same = attach(0, client, channel.ptr());
  AdapterPtr const none = attach(0, third);
  asking->vexOnInit();
  none->vexOnInit();
  EXPECT_FALSE(card->vexNboAttrLogSaForMsgChannel(asking));
  same->vexOnInit();
  EXPECT_EQ(card->vexNboAttrLogSaForMsgChannel(asking), same);

  EXPECT_FALSE(card->vexNboAttrLogSaForMsgChannel(none));
  same->doEntityIdIs(Vex::EntityId(101), *client->demuxer(), Adapter::Standing::root);
  EXPECT_EQ(card->vexNboAttrLogSaForMsgChannel(none), same);

  card->vexNboAttrLogSaDel(client->out());
  client->close();
  EXPECT_FALSE(card->vexNboAttrLogSaForMsgChannel(asking));
}

TEST_F(Adapters, ADetachedAdapterWritesWhileItIsHeldButReadsNoMore) {
  Vex::Ptr<FixedSystem> const copy = mirror(card);
  AdapterPtr detached = card->vexNboAttrLogSaDel(out);
  EXPECT_EQ(attach(0x40, server), detached);
  card->labelIs("a");
  copy->aliasIs("b");
  drain();
  EXPECT_EQ(copy->label(), "a");
  EXPECT_EQ(card->alias(), "");

  detached = nullptr;
  card->labelIs("c");
  EXPECT_EQ(sent(), Lines{});
  EXPECT_FALSE(card->vexNboAttrLogSaDel(out));
}

TEST_F(Adapters, TheNewestAdapterHearsFirstAndObserversLast) {
  Journal journal;
  auto const observer = observe<Recorder<Card>>(card, journal);
  auto const noting = [&](char const* name) {
    return Log::Options{.side = Log::Side::server, .convertToWritable = [&, name](Vex::Entity&) {
                          journal.note(name);
                          return true;
                        }};
  };
  End const older(noting("older"));
  End const newer(noting("newer"));
  attach(0x44, older)->doSerializeOrphan();
  attach(0x44, newer)->doSerializeOrphan();
  card->labelIs("a");
  EXPECT_EQ(journal.take(), (Lines{"newer", "older", "onLabel"}));
}

TEST_F(Adapters, AMutedOrZombieAdapterSendsNothing) {
  mirror(card);
  AdapterPtr const own = adapter(card);
  own->hasNotificationActiveIs(false);
  card->labelIs("muted");
  own->hasNotificationActiveIs(true);
  card->labelIs("a");

  own->vexDoZombieReactors(true);
  EXPECT_TRUE(own->vexMarkedForDeletion());
  card->labelIs("zombie");
  own->vexDoZombieReactors(false);
  EXPECT_FALSE(own->vexMarkedForDeletion() || own->hasNotificationActive());
  card->labelIs("b");
  EXPECT_EQ(sent(), (Lines{"5 106 00 01 a", "5 106 00 01 b"}));
}

TEST_F(Adapters, AnAdapterFollowsItsNewNotifier) {
  mirror(card);
  auto const own = adapter(card);
  Vex::Ptr<FixedSystem> const other = lone<FixedSystem>();
  own->notifierIs(other);
  card->labelIs("a");
  other->labelIs("b");
  EXPECT_EQ(own->notifier(), other);
  EXPECT_EQ(sent(), Lines{"5 106 00 01 b"});
}

TEST_F(Adapters, AnAdapterGivesItsEntityAsItsOwnClassThroughAnAccessorThatASubclassOverrides) {
  using Own = FixedSystem::VexNboAttrLogSa;
  EXPECT_TRUE((std::is_same_v<decltype(std::declval<Own&>().vexNotifierEntity()), FixedSystem*>));
  EXPECT_TRUE(
      (std::is_same_v<decltype(std::declval<Own const&>().vexNotifierEntity()), FixedSystem*>));
  class Counting : public Own {
   public:
    using Own::Own;
    FixedSystem* vexNotifierEntity() const override {
      ++calls;
      return Own::vexNotifierEntity();
    }
    mutable int calls = 0;
  };
  auto const own = Vex::make<Counting>(Flags(), card, 0, out, nullptr);
  PhysicalEntity::VexNboAttrLogSa& root = *own;
  EXPECT_EQ(std::as_const(root).vexNotifierEntity(), card.ptr());
  EXPECT_EQ(root.vexNotifierEntity(), card.ptr());
  EXPECT_EQ(own->calls, 2);
}

TEST_F(Adapters, OnlyAWeakAdapterLetsItsEntityGo) {
  AdapterPtr strong = attach(0, server);
  AdapterPtr const weak = attach(0x40, client);
  card = nullptr;
  EXPECT_TRUE(weak->vexNotifierEntity());
  strong = nullptr;
  EXPECT_FALSE(weak->vexNotifierEntity());
}

TEST_F(Adapters, AnAdapterThatOutlivesItsEntityDoesNothing) {
  for (bool const muted : {false, true}) {
    Vex::Ptr<Card> doomed = lone<Card>();
    doomed->sensorIs(1, 1, "");
    server->mirror(doomed);
    auto const own = adapter(doomed);
    own->hasNotificationActiveIs(!muted);
    doomed = nullptr;
    EXPECT_FALSE(own->notifier() || own->vexNotifierEntity() || own->flowOut());
    EXPECT_EQ(server->demuxer()->reactorCount(), 0U);
    server.take();

    own->hasNotificationActiveIs(true);
    own->onLabel();
    own->onSensor(1);
    own->vexInstantiateSerialize();
    own->doSerializeOrphan();
    own->doThis();
    EXPECT_EQ(sent(), Lines{});
    EXPECT_TRUE(server->idle());
    own->doRemountSelf(nullptr);
  }
}

TEST_F(Adapters, WhatIsMissingIsSkipped) {
  mirror(card);
  auto const own = adapter(card);
  EXPECT_FALSE(own->portNboAttrLogAdapterIs({}, nullptr, 1, out, nullptr));
  EXPECT_FALSE(own->portNboAttrLogAdapterDel(nullptr));
  EXPECT_FALSE(own->portNboAttrLogAdapterDel(lone<Port>()));
  EXPECT_FALSE(card->vexNboAttrLogSaDel(nullptr));
  EXPECT_FALSE(card->vexNboAttrLogSaForMsgChannel(nullptr));
  EXPECT_EQ(own->handleAttrFlowOut(0x104), 0);
  own->freeResyncState(nullptr);
  own->doNotification(0x282, nullptr);

  Vex::Ptr<Card> const unmirrored = lone<Card>();
  askDescriptor<Card>("port", nullptr);
  askDescriptor<Card>("nothing", card->newPort(1, 1, ""));
  askDescriptor<Card>("port", lone<Port>());
  askDescriptor<Card>("port", card->newChip(1, 1, ""));
  askDescriptor<Card>("port", unmirrored->portIs(1, 1, ""));
  AdapterPtr const unannounced = unmirrored->vexNboAttrLogSaIs({}, 0, out, nullptr);
  askDescriptor<Card>("port", unmirrored->port(1));
  EXPECT_EQ(sent(), Lines{});

  own->doRemountSelf(nullptr);
  EXPECT_FALSE(own->portNboAttrLogAdapterIs({}, card->port(1), 1, out, nullptr));
  own->doSerializeOrphan();
  own->onLabel();
  EXPECT_EQ(sent(), Lines{});
}

TEST_F(Adapters, AChildInheritsTheChannelAndOnlyTheLastingFlags) {
  auto const channel = Vex::make<Vex::MsgChannel::Constrainer::VexEntry>();
  attach(0x1201e09, server, channel.ptr())->doSerializeOrphan();
  drain();
  auto const own = adapter(card->portIs(1, 1, ""));
  drain();
  EXPECT_EQ(flagsOf(own), 0x4100249U);
  EXPECT_EQ(own->mode(), 1U);
  EXPECT_EQ(own->msgChannel(), channel.ptr());
}

TEST_F(Adapters, AKnownChildIsAnnouncedAgainUnlessItsFlagsForbidIt) {
  mirror(card);
  Vex::Ptr<Port> const port = card->newPort(1, 1, "");
  auto const announce = [&](U32 flags) {
    return adapter(card)->portNboAttrLogAdapterIs(Flags(flags), port, 1, client->out(), nullptr);
  };
  AdapterPtr const own = announce(0x2000000);
  EXPECT_EQ(sent("5 "), Lines{"5 283 child 9"});
  EXPECT_EQ(announce(0x2000041), own);
  EXPECT_EQ(flagsOf(own), 0x6100041U);
  EXPECT_EQ(sent(), Lines{});
  EXPECT_EQ(announce(0), own);
  EXPECT_EQ(sent(), Lines{"5 283 child 9"});
  EXPECT_FALSE(adapter(card)->portNboAttrLogAdapter(port));
}

TEST_F(Adapters, AFailedAnnouncementDoesNotCountAsTheOnlyOne) {
  attach(0x2000040, server)->doSerializeOrphan();
  drain();
  out->recordLimitIs(8);
  card->portIs(1, 1, "");
  EXPECT_EQ(takeErrors(), Lines{"a record of 14 bytes is too long"});
  out->recordLimitIs(100);
  EXPECT_EQ(sent("5 "), Lines{"5 283 child 9"});
}

TEST_F(Adapters, ADescriptorAnnouncesAChildOfItsOwnOrOfABaseClass) {
  mirror(card);
  adapter(card)->flagIs(Flags(0x1c00), true);
  askDescriptor<FixedSystem>("fanTraySlot", card->newFanTraySlot(1, 1, ""));
  askDescriptor<FixedSystem>("sensor", card->newSensor(1, 1, ""));
  askDescriptor<Card>("defaultChildTags", card->newDefaultChildTags("d"));
  EXPECT_EQ(sent("5 "), (Lines{"5 303 child 9", "5 282 child 13", "5 107 child 17"}));
  EXPECT_EQ(flagsOf(adapter(card->sensor(1))), 0x4101840U);
}

TEST_F(Adapters, AChildDoesNotKeepWhatItsParentWasInTheMiddleOf) {
  mirror(card);
  Vex::Ptr<Port> const port = card->newPort(1, 1, "");
  port->defaultChildTagsIs("d");
  adapter(card)->flagIs(Flags(0x2002010), true);
  for (char const* role : {"n", "k"}) {  // First it is new, then known.
    askDescriptor<Card>("port", port);
    drain();
    port->roleIs(role);
    EXPECT_EQ(sent(), Lines{std::string("9 202 00 01 ") + role});
    EXPECT_TRUE(port->defaultChildTags("d"));
  }
}

TEST_F(Adapters, AChildThatADescriptorHasAnnouncedIsRemovedAtThePeerToo) {
  // The card has no room as the port comes and goes, so the port would be owed nothing had no
  // record of it left; the descriptor's announcement has.
  Vex::Ptr<FixedSystem> const copy = mirror(card);
  server.block();
  Vex::Ptr<Port> const port = card->portIs(1, 4, "");
  askDescriptor<Card>("port", port);
  card->portDel(4);
  server.unblock();
  drain();
  EXPECT_FALSE(copy->port(4));
  EXPECT_TRUE(server->idle());
}

TEST_F(Adapters, RemountingTakesTheWholeSubtreeOffTheLog) {
  Vex::Ptr<Lane> const lane = card->xcvrSlotIs(1, 1, "")->xcvrIs(1, 1, "")->laneIs(1, 1, "");
  mirror(card);
  AdapterPtr const deepest = adapter(lane);
  AdapterPtr const top = adapter(card);
  Link const other;
  top->doRemountSelf(other.server->out());
  EXPECT_EQ(server->demuxer()->reactorCount(), 0U);
  EXPECT_FALSE(deepest->nboAttrLogOut() || deepest->entityId().assigned());

  lane->labelIs("a");
  card->labelIs("a");
  EXPECT_EQ(sent(), Lines{});
  EXPECT_EQ(other.mirror(card)->xcvrSlot(1)->xcvr()->lane(1)->label(), "a");
  EXPECT_EQ(adapterOf(card, other.server), top);
}

TEST_F(Adapters, UnderTheMarkAChangeOfSyncModeMarksOrSweepsEveryLevel) {
  card->defaultChildTagsIs("d");
  card->deviationIs("k", true);
  card->sensorIs(1, 1, "");
  card->fanTraySlotIs(1, 1, "");
  auto const members = [&] {
    return card->defaultChildTagsCount() + card->deviationCount() + card->sensorCount() +
           card->fanTraySlotCount();
  };
  mirror(card);
  AdapterPtr const own = adapter(card);
  own->syncModeIs(Adapter::SyncMode::resynchronizing);
  EXPECT_EQ(flagsOf(adapter(card->sensor(1))), 0x4100040U);

  own->flagIs(Flags(0x10), true);
  own->syncModeIs(Adapter::SyncMode::resynchronizing);
  EXPECT_EQ(flagsOf(adapter(card->sensor(1))), 0x4100060U);
  EXPECT_EQ(members(), 4U);
  own->syncModeIs(Adapter::SyncMode::synchronized);
  EXPECT_EQ(members(), 0U);
  EXPECT_EQ(flagsOf(own), 0x4100050U);
  EXPECT_EQ(sent(), Lines{});
}

TEST_F(Adapters, AnAdapterBuiltUnderTheMarkSweepsChildrenThatHaveNone) {
  card->defaultChildTagsIs("d");
  card->fanTraySlotIs(1, 1, "");
  attach(0x10, server);
  EXPECT_EQ(card->defaultChildTagsCount() + card->fanTraySlotCount(), 0U);
}

TEST_F(Adapters, TheObserversOfThatSweepMeetAWholeAdapter) {
  for (bool const throws : {false, true}) {
    Journal journal;
    Vex::Ptr<Fan> const fan = lone<Fan>(throws ? 2 : 1);
    fan->sensorIs(1, 1, "");
    auto const observer = observe<Recorder<Fan>>(fan, journal);
    observer->rethrows = true;
    observer->reaction = [&] {
      server->mirror(fan);
      if (throws) Vex::throwRangeException("no");
    };
    EXPECT_EQ(raised<Vex::RangeException>([&] { fan->vexNboAttrLogSaIs(Flags(0x10), 0, out, {}); }),
              throws ? "no" : "(nothing raised)");
    EXPECT_TRUE(adapter(fan));
    EXPECT_EQ(sent("root").size(), 1U);
  }
}

TEST_F(Adapters, AnAdapterThatCannotEnterTheDemultiplexerHasNoIdentifier) {
  AdapterPtr const own = attach(0, server);
  {
    FailingAllocation const failing;
    EXPECT_THROW(own->vexOnInit(), std::bad_alloc);
  }
  EXPECT_FALSE(own->entityId().assigned());
  own->vexOnInit();
  EXPECT_EQ(server->demuxer()->reactor(own->entityId()), own.ptr());
}

TEST_F(Adapters, ARemovedSubtreeAndAClosedConnectionLeaveNothingBehind) {
  auto const addSubtree = [&] {
    Vex::Ptr<Xcvr> const xcvr = card->xcvrSlotIs(1, 1, "")->xcvrIs(1, 1, "");
    drain();
    xcvr->labelIs(std::string(40000, 'x'));
    server.block();
    xcvr->laneIs(1, 1, "");
    server.unblock();
  };
  auto const cycle = [&] {
    addSubtree();
    card->xcvrSlotDel(1);
    drain();
  };
  mirror(card);
  cycle();  // The buffers and tables get their size.
  HeapWatch const heap;
  cycle();
  EXPECT_EQ(heap.liveBlocks(), 0);
  EXPECT_EQ(server->demuxer()->reactorCount(), 1U);

  addSubtree();
  server->close();
  EXPECT_TRUE(server->idle());
  EXPECT_FALSE(card->notifiees().first() || card->xcvrSlot(1)->xcvr()->notifiees().first());
}

TEST(TakenOff, AnAdapterWhoseSendIsUnderWayLeavesNothingBehindOnceItsLineEnds) {
  // The host takes the adapter of a tree that it has just offered off the line, before the peer
  // has read the send, and the line then ends. Once the host lets go of the adapter, nothing of
  // the line is left on the entity, however often that happens.
  enum class Ending { destroyed, closed, peerGone };
  struct Row {
    bool part;  // A card of the tree is offered, not the root.
    Ending ending;
    bool held;  // The host holds the adapter until the line has ended.
  };
  for (auto const& [part, ending, held] : std::vector<Row>{
           {false, Ending::destroyed, false},
           {false, Ending::closed, false},
           {false, Ending::peerGone, true},
           {true, Ending::destroyed, true},
           {true, Ending::closed, false},
       }) {
    SCOPED_TRACE(testing::Message() << part << " " << static_cast<int>(ending) << " " << held);
    Vex::Ptr<Status> const status = statusFactory("inventory");
    Vex::Ptr<Card> const card = status->chassisIs(1, 0, "")->cardSlotIs(2, 1, "")->cardIs(3, 0, "");
    Vex::Ptr<Vex::Entity> const offered = part ? Vex::Ptr<Vex::Entity>(card) : status;
    for (int line = 0; line < 3; ++line) {
      AdapterPtr adapter;
      {
        auto link = std::make_unique<Link>();
        link->server->mirror(offered);
        adapter = offered->vexNboAttrLogSaDel(link->server->out());
        if (!held) adapter = nullptr;
        if (ending == Ending::closed) link->server->close();
        if (ending == Ending::peerGone) link->server->receiveEnd();
      }
      adapter = nullptr;
      EXPECT_FALSE(status->notifiees().first() || card->notifiees().first()) << line;
    }
  }
}

/// A card whose output the host stops, and whose descriptor the host then asks for its port, which
/// a cage on another card names: the port takes the card's flags, the stop among them. The port is
/// known to the peer by then unless it is `fresh`; the host stops its output itself first if
/// `portFirst` is set.
struct CardStoppedWithItsPort : CageAndCard {
  explicit CardStoppedWithItsPort(bool fresh, bool portFirst = false) {
    if (!fresh) addPort();
    copy = link.mirror(status);
    if (portFirst) portStoppedIs(true);
    adapterOf(card, link.server)->flagIs(Vex::AdapterFlag::outputStopped, true);
    if (fresh) addPort();
    Vex::Ptr<Vex::VexAttr const> ports;
    for (auto const& attribute : Card::_fwkType()->attributeQ()) {
      if (attribute->name() == "port") ports = attribute;
    }
    Card::_fwkType()->childAttrLogIs(ports, port, link.server->out());
    link.drain();
  }
  void addPort() {
    port = card->portIs(1, 1, "");
    slot->portIs(1, port);
  }
  /// Unless the host has let go of the card's adapter.
  void cardGoesOn() const {
    if (auto const adapter = adapterOf(card, link.server)) {
      adapter->flagIs(Vex::AdapterFlag::outputStopped, false);
    }
  }
  void portStoppedIs(bool stopped) const {
    adapterOf(port, link.server)->flagIs(Vex::AdapterFlag::outputStopped, stopped);
  }
  /// The peer's copy of the port, as its cage names it.
  Vex::Ptr<Port> portCopy() const {
    return copy->chassis()->cardSlot(0)->card()->xcvrSlot(1)->port(1);
  }

  Link const link;
  Vex::Ptr<Port> port;
  Vex::Ptr<Status> copy;
};

TEST(StopOfAParent, EndsForAChildThatTheParentNoLongerCarries) {
  // Each way in which the card's care of the port ends. The card owes nothing that would announce
  // the port again.
  std::pair<char const*, std::function<void(CardStoppedWithItsPort&)>> const ends[] = {
      {"the card goes on", [](CardStoppedWithItsPort& tree) { tree.cardGoesOn(); }},
      {"the port leaves the card", [](CardStoppedWithItsPort& tree) { tree.card->portDel(1); }},
      {"the card leaves the tree and goes on",
       [](CardStoppedWithItsPort& tree) {
         tree.chassis->cardSlot(1)->cardDel();
         tree.cardGoesOn();
       }},
      {"the host lets go of the card's adapter",
       [](CardStoppedWithItsPort& tree) {
         tree.card->vexNboAttrLogSaDel(tree.link.server->out());
       }},
  };
  for (auto const& [name, end] : ends) {
    for (bool const fresh : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << name << (fresh ? ", of a port that the peer did not know" : ""));
      CardStoppedWithItsPort tree(fresh);
      end(tree);
      tree.port->roleIs("r");
      tree.link.drain();
      EXPECT_EQ(tree.portCopy()->role(), "r");
      tree.cardGoesOn();
      tree.link.drain();
      EXPECT_TRUE(tree.link.server->idle());
      EXPECT_EQ(tree.link.server.errors, Wiretap::Lines{});
      EXPECT_EQ(tree.link.client.errors, Wiretap::Lines{});
    }
  }
}

TEST(StopOfAParent, EndsForAChildThatThePeerAnnouncedMeanwhile) {
  // The host of the copy stops the output of the card's copy, which passes the stop on to the port
  // that the peer adds, and then lets the card go on; a change of the port's copy goes back.
  Link const link;
  Vex::Ptr<Card> const card = Vex::make<Card>(1, 0, "Unit");
  Vex::Ptr<Card> const copy = link.mirror(card);
  adapterOf(copy, link.client)->flagIs(Vex::AdapterFlag::outputStopped, true);
  card->portIs(1, 1, "");
  link.drain();
  adapterOf(copy, link.client)->flagIs(Vex::AdapterFlag::outputStopped, false);
  copy->port(1)->roleIs("r");
  link.drain();
  EXPECT_EQ(card->port(1)->role(), "r");
  EXPECT_TRUE(link.client->idle());
}

TEST(StopOfAParent, DoesNotComeBackToAChildWithTheParentsNextStop) {
  // The port that the peer adds takes the first stop of the card's copy, which then ends. The
  // card's next stop passes on to no child that it carries already, so a change of the port's copy
  // made meanwhile goes back, as that of a port which took no stop would.
  Link const link;
  Vex::Ptr<Card> const card = Vex::make<Card>(1, 0, "Unit");
  Vex::Ptr<Card> const copy = link.mirror(card);
  auto const cardStoppedIs = [&](bool stopped) {
    adapterOf(copy, link.client)->flagIs(Vex::AdapterFlag::outputStopped, stopped);
  };
  cardStoppedIs(true);
  card->portIs(1, 1, "");
  link.drain();
  cardStoppedIs(false);
  cardStoppedIs(true);
  copy->port(1)->roleIs("r");
  link.drain();
  cardStoppedIs(false);
  link.drain();
  EXPECT_EQ(card->port(1)->role(), "r");
  EXPECT_TRUE(link.client->idle());
}

TEST(StopOfAParent, DoesNotComeBackToAChildWithAStopThatAnAttachSets) {
  // The port that the peer adds takes the card's stop. The host attaches the card's adapter again
  // without the stop and then with it, perhaps with the peer's resend of the card in between: the
  // stop set so passes on to no child carried already, and a change of the port leaves.
  for (bool const resent : {true, false}) {
    SCOPED_TRACE(resent ? "with a resend between" : "with nothing between");
    Receiver end;
    Vex::Ptr<Card> const card = end.root<Card>("Card");
    end.adapter(card)->flagIs(Vex::AdapterFlag::outputStopped, true);
    Wire::Bytes const port = Wire::child(5, 0x283, unit(1), 9);
    end.send(port);
    ASSERT_TRUE(end.adapter(card->port(1))->hasFlag(Vex::AdapterFlag::outputStopped));
    auto const attach = [&](Flags flags) {
      card->vexNboAttrLogSaIs(flags, Vex::StreamAdapter::rootMode, end->out(), nullptr);
    };
    attach(Flags());
    if (resent) end.send(Wire::syncMode(5, 2) + port + Wire::syncMode(5, 1));
    attach(Flags(Vex::AdapterFlag::outputStopped));
    card->port(1)->labelIs("x");
    EXPECT_EQ(describeRecords(end.take()), Wiretap::Lines{"9 106 00 01 x"});
  }
}

TEST(StaleMark, DoesNotPassToAChildThatTheHostAnnouncesThroughADescriptor) {
  // The cage's copy is stale while the peer resends the card. A transceiver that the host plugs in
  // meanwhile, and announces through the cage's descriptor, has left as this end's own change, and
  // stays when the resend ends.
  Receiver end;
  Vex::Ptr<Card> const card = end.root<Card>("Card");
  end.send(Wire::child(5, 0x284, unit(1), 9));
  Vex::Ptr<XcvrSlot> const cage = card->xcvrSlot(1);
  end.send(Wire::syncMode(5, 2));
  ASSERT_TRUE(end.adapter(cage)->hasFlag(Vex::AdapterFlag::stale));
  Vex::Ptr<Xcvr> const xcvr = cage->xcvrIs(1, 1, "Unit");
  Vex::Ptr<Vex::VexAttr const> attribute;
  for (auto const& each : XcvrSlot::_fwkType()->attributeQ()) {
    if (each->name() == "xcvr") attribute = each;
  }
  XcvrSlot::_fwkType()->childAttrLogIs(attribute, xcvr, end->out());
  EXPECT_EQ(describeRecords(end.take()).at(0), "9 202 child 3");
  end.send(Wire::child(5, 0x284, unit(1), 9) + Wire::syncMode(5, 1));
  ASSERT_EQ(cage->xcvr(), xcvr);
  xcvr->labelIs("a");
  EXPECT_EQ(describeRecords(end.take()), Wiretap::Lines{"3 106 00 01 a"});
}

TEST(StopOfAParent, LeavesAStopThatTheHostSetsOnTheChildItself) {
  // Before the card passes its stop on, and over it. A stopped writer sends nothing, and owes
  // nothing.
  for (bool const portFirst : {true, false}) {
    SCOPED_TRACE(portFirst);
    CardStoppedWithItsPort const tree(false, portFirst);
    if (!portFirst) tree.portStoppedIs(true);
    tree.card->portDel(1);
    tree.cardGoesOn();
    tree.port->roleIs("r");
    tree.link.drain();
    EXPECT_EQ(tree.portCopy()->role(), "");

    tree.portStoppedIs(false);
    tree.port->roleIs("s");
    tree.link.drain();
    EXPECT_EQ(tree.portCopy()->role(), "s");
    EXPECT_TRUE(tree.link.server->idle());
  }
}

TEST(FlagsOfTheHost, HoldThroughThePeersAnnouncementOfTheChild) {
  // The peer's resend of the slot brings its card again, or that of the card brings a port again:
  // the peer's announcement is none of the parent's here, and leaves each flag that the host has
  // set on the child's adapter. A stopped child sends nothing of a change until the stop is
  // lifted; a child that refuses the peer's changes refuses them still.
  using Vex::AdapterFlag;
  for (AdapterFlag const flag :
       {AdapterFlag::outputStopped, AdapterFlag::readOnlyProxy, AdapterFlag::readOnly,
        AdapterFlag::announceOnce, AdapterFlag::alwaysDefer}) {
    for (bool const port : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << static_cast<unsigned>(flag)
                   << (port ? ", a port of the card" : ", the card of the slot"));
      Receiver end;
      Vex::Ptr<CardSlot> const slot = end.root<CardSlot>("CardSlot");
      Wire::Bytes const card = Wire::child(5, 0x202, unit(0), 9);
      Wire::Bytes const ports = Wire::child(9, 0x283, unit(1), 13);
      end.send(card + ports);
      Vex::Ptr<PhysicalEntity> const child =
          port ? Vex::Ptr<PhysicalEntity>(slot->card()->port(1)) : slot->card();
      ASSERT_TRUE(child);
      end.adapter(child)->flagIs(flag, true);
      std::uint64_t const resent = port ? 9 : 5;
      std::uint64_t const id = resent + 4;
      end.send(Wire::syncMode(resent, 2) + (port ? ports : card + ports) +
               Wire::syncMode(resent, 1));
      EXPECT_TRUE(end.adapter(child)->hasFlag(flag));
      if (flag == AdapterFlag::outputStopped) {
        child->labelIs("muted");
        EXPECT_EQ(end.take(), "");
        end.adapter(child)->flagIs(flag, false);
        child->labelIs("heard");
        EXPECT_EQ(describeRecords(end.take()),
                  Wiretap::Lines{std::to_string(id) + " 106 00 05 heard"});
      }
      if (flag == AdapterFlag::readOnlyProxy) {
        Vex::String8 const label = child->label();
        EXPECT_THAT(end.refusal(Wire::string(id, 0x106, "peer's")),
                    testing::HasSubstr("write-update from readonly proxy"));
        EXPECT_EQ(child->label(), label);
      }
    }
  }
}

TEST(FlagsOfTheHost, HoldThroughThePeersOfferOfTheRootAgain) {
  // The peer's host takes its adapter of the card off the line and offers the card again, which
  // the peer announces under another identifier. The copy stays, and so does each flag that the
  // host has set on the copy's adapter.
  using Vex::AdapterFlag;
  for (AdapterFlag const flag :
       {AdapterFlag::outputStopped, AdapterFlag::readOnlyProxy, AdapterFlag::readOnly,
        AdapterFlag::announceOnce, AdapterFlag::alwaysDefer}) {
    SCOPED_TRACE(static_cast<unsigned>(flag));
    Link const link;
    Vex::Ptr<Card> const card = Vex::make<Card>(1, 0, "Unit");
    Vex::Ptr<Card> const copy = link.mirror(card);
    adapterOf(copy, link.client)->flagIs(flag, true);
    card->vexNboAttrLogSaDel(link.server->out());
    ASSERT_EQ(link.mirror(card), copy);
    EXPECT_TRUE(adapterOf(copy, link.client)->hasFlag(flag));
    Vex::String8 const label = card->label();
    if (flag == AdapterFlag::outputStopped) {
      copy->labelIs("muted");
      link.drain();
      EXPECT_EQ(card->label(), label);
    }
    if (flag == AdapterFlag::readOnlyProxy) {
      card->labelIs("peer's");
      link.drain();
      EXPECT_EQ(copy->label(), label);
      EXPECT_THAT(link.client.errors,
                  testing::Contains(testing::HasSubstr("write-update from readonly proxy")));
    }
  }
}

TEST(FlagsOfTheParent, ReachAChildWhoseAdapterThePeerFirstAnnounces) {
  // The host has made a port of its own that the peer has not been told of, and attached an
  // adapter to it, which it may have entered as a host does before it mirrors, under an identifier
  // that the peer is never told. The peer then adds that port: the adapter is new to the line, and
  // takes what the card gives a child, as an announcement of this end's would give it: the
  // connection's refusal of this end's changes, or the card's stop.
  using Vex::AdapterFlag;
  struct Case {
    char const* name;
    Flags connection;
    bool cardStopped;
    char const* error;
  };
  for (Case const& each :
       {Case{"the connection's read-only flag", Flags(AdapterFlag::readOnly), false, "read-only"},
        Case{"the card's stop", Flags(), true, nullptr}})
    for (bool const entered : {false, true}) {
      SCOPED_TRACE(testing::Message() << each.name << (entered ? ", entered" : ""));
      Receiver end({.side = Vex::NboAttrLog::Side::client, .flags = each.connection});
      Vex::Ptr<Card> const card = end.root<Card>("Card");
      if (each.cardStopped) end.adapter(card)->flagIs(AdapterFlag::outputStopped, true);
      Vex::Ptr<Port> const port = card->portIs(1, 1, "Unit");
      end.errors.clear();  // A read-only end is refused the port.
      ASSERT_EQ(end.take(), "");
      // Held, since the line holds no adapter that has no identifier.
      Vex::Ptr<Vex::StreamAdapter> const attached =
          port->vexNboAttrLogSaIs(Flags(AdapterFlag::weakReference),
                                  Vex::StreamAdapter::dependentMode, end->out(), nullptr);
      if (entered) {
        attached->vexOnInit();
        ASSERT_EQ(attached->standing(), Vex::StreamAdapter::Standing::unannounced);
      }
      end.send(Wire::child(5, 0x283, unit(1), 9));
      ASSERT_EQ(end.idOf(port), 9U);
      port->labelIs("x");
      EXPECT_EQ(describeRecords(end.take()), Wiretap::Lines{});
      if (each.error) {
        EXPECT_THAT(end.errors, testing::ElementsAre(testing::HasSubstr(each.error)));
      }
      end.errors.clear();
    }
}

TEST(Descriptor, LeavesAPortThatItAnnouncesAheadOfAResendOwedItsRemoval) {
  // The card's walk of its ports stops for room. The host then asks the card's descriptor for each
  // port, which the peer takes as sent within the resend, and removes them all: the end marker no
  // longer removes at the peer those that the walk has yet to reach.
  Link const link;
  Vex::Ptr<Status> const status = statusFactory("s");
  Vex::Ptr<Card> const card = status->chassisIs(1, 1, "")->cardSlotIs(1, 1, "")->cardIs(1, 1, "");
  for (U32 key = 1; key <= 8; ++key) card->portIs(1, key, "");
  Vex::Ptr<Vex::VexAttr const> ports;
  for (auto const& attribute : Card::_fwkType()->attributeQ()) {
    if (attribute->name() == "port") ports = attribute;
  }
  link.server.slackIs(0);
  link.server->mirror(status);
  auto const walking = [&] {
    auto const adapter = Vex::dynamicCast<Adapter>(card->vexNboAttrLogSa(link.server->out()));
    return adapter && adapter->state() && adapter->state()->bookmark(ports->id());
  };
  for (int turn = 0; !walking(); ++turn) {
    ASSERT_LT(turn, 1000);
    link.client->receive(link.server.take());
  }
  link.server.unblock();
  std::vector<Vex::Ptr<Port>> held;
  for (U32 key = 1; key <= 8; ++key) held.push_back(card->port(key));
  for (Vex::Ptr<Port> const& port : held) {
    Card::_fwkType()->childAttrLogIs(ports, port, link.server->out());
  }
  for (U32 key = 1; key <= 8; ++key) card->portDel(key);
  link.drain();
  Vex::Ptr<Status> const copy = link.directory->entity<Status>("s");
  ASSERT_TRUE(copy && copy->chassis());
  EXPECT_EQ(copy->chassis()->cardSlot(1)->card()->portCount(), 0U);
  EXPECT_TRUE(link.server->idle());
}

/// A card of eight ports and eight deviations on its way to the peer, and the two ways in which a
/// host announces one of the ports itself.
struct CardOfEight {
  using Road = void (CardOfEight::*)(Vex::Ptr<Port> const& port) const;

  CardOfEight() {
    for (U32 key = 1; key <= 8; ++key) {
      card->portIs(1, key, "");
      card->deviationIs(deviationName(key), true);
    }
  }

  /// A letter for each of the first keys, and a longer name for the rest.
  static Vex::String8 deviationName(U32 key) {
    return key < 26 ? std::string(1, char('a' + key)) : "d" + std::to_string(key);
  }

  /// Mirrors the tree a record at a time until the card's walk of `id` waits for room.
  testing::AssertionResult walkWaitsForRoom(Vex::AttributeId id) const {
    link.server.slackIs(0);
    link.server->mirror(status);
    for (int turn = 0; turn < 1000; ++turn) {
      Adapter const* const adapter = adapterOf(card, link.server).ptr();
      if (adapter && adapter->state() && adapter->state()->bookmark(id)) {
        link.server.unblock();
        return testing::AssertionSuccess();
      }
      link.client->receive(link.server.take());
    }
    return testing::AssertionFailure() << "the walk never began";
  }

  void throughTheDescriptor(Vex::Ptr<Port> const& port) const {
    Vex::Ptr<Vex::VexAttr const> ports;
    for (auto const& attribute : Card::_fwkType()->attributeQ()) {
      if (attribute->name() == "port") ports = attribute;
    }
    Card::_fwkType()->childAttrLogIs(ports, port, link.server->out());
  }
  void throughTheAdapter(Vex::Ptr<Port> const& port) const {
    adapterOf(card, link.server)
        ->portNboAttrLogAdapterIs(Vex::NotifieeFlags(), port, Vex::StreamAdapter::dependentMode,
                                  link.server->out(), nullptr);
  }

  /// Announces each port but `kept` by `road`, and then removes them.
  void announceAndRemoveAllBut(Port const* kept, Road road) const {
    std::vector<Vex::Ptr<Port>> others;
    for (U32 key = 1; key <= 8; ++key) {
      if (card->port(key).ptr() != kept) others.push_back(card->port(key));
    }
    for (Vex::Ptr<Port> const& port : others) (this->*road)(port);
    for (Vex::Ptr<Port> const& port : others) card->portDel(port->relPos());
  }

  Vex::Ptr<Card> copy() const {
    Vex::Ptr<Status> const root = link.directory->entity<Status>("s");
    return root && root->chassis() ? root->chassis()->cardSlot(1)->card() : nullptr;
  }
  std::uint32_t portsOfTheCopy() const { return copy() ? copy()->portCount() : 99; }

  Link const link;
  Vex::Ptr<Status> const status = statusFactory("s");
  Vex::Ptr<Card> const card = status->chassisIs(1, 1, "")->cardSlotIs(1, 1, "")->cardIs(1, 1, "");
};

struct AnnouncementRoad {
  char const* name;
  CardOfEight::Road road;
};
std::vector<AnnouncementRoad> const announcementRoads = {
    {"the card's descriptor", &CardOfEight::throughTheDescriptor},
    {"the card's adapter", &CardOfEight::throughTheAdapter}};

/// A port's adapter that runs `act` once as it makes its state, which the walk of its card's ports
/// does within the card's pass as it announces the port.
class ActingPort : public Port::VexNboAttrLogSa {
 public:
  using Port::VexNboAttrLogSa::VexNboAttrLogSa;
  std::function<void(Port&)>* act = nullptr;

 protected:
  Vex::Ptr<Vex::NboAttrLog::FlowOut> flowOutIs(Vex::AttributeId start) override {
    Vex::Ptr<Vex::NboAttrLog::FlowOut> state = Port::VexNboAttrLogSa::flowOutIs(start);
    if (act && *act) std::exchange(*act, nullptr)(static_cast<Port&>(*notifierEntity()));
    return state;
  }
};

TEST(ChildAnnouncement, AheadOfTheRunningWalkLeavesTheRemovalOfThePortOwed) {
  // The first port that the card's walk announces makes its state, and the host announces there the
  // others, which the walk has yet to reach, and removes them: the peer takes them as sent within
  // the walk, so its end marker no longer removes them there.
  for (auto const& [name, road] : announcementRoads) {
    SCOPED_TRACE(name);
    CardOfEight const tree;
    std::function<void(Port&)> act = [&, road = road](Port& first) {
      ASSERT_TRUE(adapterOf(tree.card, tree.link.server)->hasFlag(Vex::AdapterFlag::inFlowOutPass));
      tree.announceAndRemoveAllBut(&first, road);
    };
    for (U32 key = 1; key <= 8; ++key) {
      auto const own = Vex::make<ActingPort>(
          Vex::NotifieeFlags(Vex::AdapterFlag::weakReference), tree.card->port(key),
          Vex::StreamAdapter::dependentMode, tree.link.server->out(), nullptr);
      own->vexOnInit();
      own->act = &act;
    }
    tree.link.mirror(tree.status);
    ASSERT_FALSE(act);
    ASSERT_EQ(tree.card->portCount(), 1U);
    EXPECT_EQ(tree.portsOfTheCopy(), 1U);
    EXPECT_TRUE(tree.link.server->idle());
    EXPECT_EQ(tree.link.server.errors, std::vector<std::string>{});
  }
}

TEST(ChildAnnouncement, AheadOfAWalkThatWaitsForRoomLeavesTheRemovalOfThePortOwed) {
  // Out of a pass: the card's walk of its ports has stopped for room when the host announces them.
  for (auto const& [name, road] : announcementRoads) {
    SCOPED_TRACE(name);
    CardOfEight const tree;
    ASSERT_TRUE(tree.walkWaitsForRoom(0x283));
    tree.announceAndRemoveAllBut(nullptr, road);
    tree.link.drain();
    EXPECT_EQ(tree.portsOfTheCopy(), 0U);
    EXPECT_TRUE(tree.link.server->idle());
  }
}

/// A port's adapter that runs `act` as it takes a sync mode, before the library's part.
class PortActingInSyncMode : public Port::VexNboAttrLogSa {
 public:
  using Port::VexNboAttrLogSa::VexNboAttrLogSa;
  std::function<void()> act;

  void syncModeIs(SyncMode mode) override {
    if (act) act();
    Port::VexNboAttrLogSa::syncModeIs(mode);
  }
};

TEST(ChildAnnouncement, WithinTheChildsChangeOfSyncModeLeavesItsSweep) {
  // The peer resends a port without the member that it has let go of. As each sync mode comes, the
  // host announces the port again, or attaches to it, from the slot of the port's adapter: the
  // library's part must still find the marks of the record, or the member would stay here alone.
  struct Road {
    char const* name;
    std::function<void(CardOfEight const&, Vex::Ptr<Port> const&)> take;
  };
  std::vector<Road> roads;
  for (auto const& [name, road] : announcementRoads) {
    roads.push_back({name, [road = road](CardOfEight const& tree, Vex::Ptr<Port> const& port) {
                       (tree.*road)(port);
                     }});
  }
  roads.push_back({"an attach", [](CardOfEight const& tree, Vex::Ptr<Port> const& port) {
                     port->vexNboAttrLogSaIs(Flags(Vex::AdapterFlag::weakReference),
                                             Vex::StreamAdapter::dependentMode,
                                             tree.link.server->out(), nullptr);
                   }});
  for (auto const& [name, take] : roads) {
    SCOPED_TRACE(name);
    CardOfEight const tree;
    Vex::Ptr<Port> const port = tree.card->port(1);
    port->defaultChildTagsIs("d");
    auto const own = Vex::make<PortActingInSyncMode>(Flags(Vex::AdapterFlag::weakReference), port,
                                                     Vex::StreamAdapter::dependentMode,
                                                     tree.link.server->out(), nullptr);
    own->vexOnInit();
    tree.link.mirror(tree.status);
    Vex::Ptr<Port> const copy = tree.copy()->port(1);
    ASSERT_TRUE(copy && copy->defaultChildTags("d"));
    Vex::Ptr<Vex::StreamAdapter> const peers = copy->vexNboAttrLogSa(tree.link.client->out());
    peers->flagIs(Vex::AdapterFlag::suppressEcho, true);
    copy->defaultChildTagsDel("d");
    peers->flagIs(Vex::AdapterFlag::suppressEcho, false);

    // The callbacks of the sweep hear why the member goes.
    Journal journal;
    auto const observer = observe<Recorder<Port>>(port, journal);
    std::vector<bool> marked;
    observer->reaction = [&] {
      marked.push_back(own->hasFlag(Vex::AdapterFlag::changingSyncMode));
    };
    own->act = [&, take = take] { take(tree, port); };
    std::uint64_t const id = own->entityId().value();
    tree.link.server->receive(Wire::syncMode(id, 2) + Wire::syncMode(id, 1));
    own->act = nullptr;
    observer->reaction = nullptr;
    tree.link.drain();
    EXPECT_EQ(marked, std::vector<bool>{true});
    EXPECT_EQ(port->defaultChildTagsCount(), 0U);
    EXPECT_EQ(copy->defaultChildTagsCount(), 0U);
    EXPECT_FALSE(own->hasFlag(Vex::AdapterFlag::suppressEcho | Vex::AdapterFlag::changingSyncMode));
    EXPECT_TRUE(tree.link.server->idle());
    EXPECT_EQ(tree.link.server.errors, std::vector<std::string>{});
  }
}

TEST(ChildAnnouncement, WithinAResendOfThePeersKeepsThePortOnlyIfItTellsThePeer) {
  // The peer has let go of every port, and resends the card's ports without them. Meanwhile the
  // host attaches to a port, or announces it: the port stays only if the peer hears of it, and
  // else goes at the end of the resend, or it would stay here alone.
  struct Road {
    char const* name;
    std::function<void(CardOfEight const&, Vex::Ptr<Port> const&)> take;
    U32 kept;
  };
  auto const announce = [](Flags flags) {
    return [flags](CardOfEight const& tree, Vex::Ptr<Port> const& port) {
      adapterOf(tree.card, tree.link.server)
          ->portNboAttrLogAdapterIs(flags, port, Vex::StreamAdapter::dependentMode,
                                    tree.link.server->out(), nullptr);
    };
  };
  auto const attach = [](CardOfEight const& tree, Vex::Ptr<Port> const& port) {
    port->vexNboAttrLogSaIs(Flags(Vex::AdapterFlag::weakReference),
                            Vex::StreamAdapter::dependentMode, tree.link.server->out(), nullptr);
  };
  std::vector<Road> const roads = {{"an attach", attach, 0},
                                   {"an announcement that the peer's knowledge spares",
                                    announce(Flags(Vex::AdapterFlag::announceOnce)), 0},
                                   {"an announcement", announce(Flags()), 1}};
  struct Resend {
    char const* name;
    Wire::Bytes (*begin)(std::uint64_t);
    Wire::Bytes (*end)(std::uint64_t);
  };
  std::vector<Resend> const resends = {
      {"sync mode", [](std::uint64_t id) { return Wire::syncMode(id, 2); },
       [](std::uint64_t id) { return Wire::syncMode(id, 1); }},
      {"markers", [](std::uint64_t id) { return Wire::beginMarker(id, 0x283); },
       [](std::uint64_t id) { return Wire::endMarker(id, 0x283); }}};
  for (auto const& [name, take, kept] : roads) {
    for (auto const& [resendName, begin, end] : resends) {
      SCOPED_TRACE(std::string(name) + ", " + resendName);
      CardOfEight const tree;
      tree.link.mirror(tree.status);
      Vex::Ptr<Card> const copy = tree.copy();
      ASSERT_TRUE(copy && copy->portCount() == 8U);
      Vex::Ptr<Vex::StreamAdapter> const peers = copy->vexNboAttrLogSa(tree.link.client->out());
      for (U32 key = 1; key <= 8; ++key) {
        peers->flagIs(Vex::AdapterFlag::suppressEcho, true);
        copy->portDel(key);
      }

      Vex::Ptr<Port> const port = tree.card->port(1);
      std::uint64_t const id = adapterOf(tree.card, tree.link.server)->entityId().value();
      tree.link.server->receive(begin(id));
      take(tree, port);
      tree.link.server->receive(end(id));
      tree.link.drain();
      EXPECT_EQ(tree.card->portCount(), kept);
      EXPECT_EQ(copy->portCount(), kept);
      EXPECT_TRUE(tree.link.server->idle());
      EXPECT_EQ(tree.link.server.errors, std::vector<std::string>{});
    }
  }
}

/// Members of the card that a walk of their collection may find ahead of it.
struct MemberKind {
  char const* name;
  Vex::AttributeId walked;
  std::function<void(Card&, U32)> add;
  std::function<void(Card&, U32)> remove;
  std::function<U32(Card const&)> count;
};
std::vector<MemberKind> const memberKinds = {
    {"ports", 0x283, [](Card& card, U32 key) { card.portIs(1, key, ""); },
     [](Card& card, U32 key) { card.portDel(key); },
     [](Card const& card) { return card.portCount(); }},
    {"deviations", 0x205,
     [](Card& card, U32 key) { card.deviationIs(CardOfEight::deviationName(key), true); },
     [](Card& card, U32 key) { card.deviationDel(CardOfEight::deviationName(key)); },
     [](Card const& card) { return card.deviationCount(); }}};

TEST(ResendUnderWay, LeavesOwedTheRemovalOfAMemberThatThePeerWritesAheadOfIt) {
  // The peer's copy adds members while the card's walk waits for room, and the host removes them
  // before the walk has reached them: the peer has written them since the begin marker, so that
  // the end marker leaves them there.
  for (auto const& [name, walked, add, remove, count] : memberKinds) {
    SCOPED_TRACE(name);
    CardOfEight const tree;
    ASSERT_TRUE(tree.walkWaitsForRoom(walked));
    Vex::Ptr<Card> const copy = tree.copy();
    ASSERT_TRUE(copy);
    for (U32 key = 9; key <= 16; ++key) add(*copy, key);
    tree.link.server->receive(tree.link.client.take());
    ASSERT_EQ(count(*tree.card), 16U);
    for (U32 key = 9; key <= 16; ++key) remove(*tree.card, key);
    tree.link.drain();
    EXPECT_EQ(count(*copy), 8U);
    EXPECT_TRUE(tree.link.server->idle());
    EXPECT_TRUE(tree.link.client->idle());
  }
}

TEST(ResendUnderWay, KeepsNothingOfMembersThatThePeerAddsAndRemovesAheadOfIt) {
  // While this end's walk waits, a peer that reads nothing adds and removes members of its own
  // ahead of it, which neither end holds afterwards: what is owed stays within the tree. One that
  // the peer then adds again must stay, though its removal crossed it.
  for (auto const& [name, walked, add, remove, count] : memberKinds) {
    SCOPED_TRACE(name);
    CardOfEight const tree;
    ASSERT_TRUE(tree.walkWaitsForRoom(walked));
    tree.link.server.block();
    Vex::Ptr<Card> const copy = tree.copy();
    ASSERT_TRUE(copy);
    for (U32 key = 9; key < 1009; ++key) {
      add(*copy, key);
      remove(*copy, key);
      tree.link.server->receive(tree.link.client.take());
    }
    FlowOutState const* const state = adapterOf(tree.card, tree.link.server)->state();
    ASSERT_TRUE(state);
    EXPECT_LE(state->dirtyKeyCount(walked), 8U);
    add(*copy, 9);
    tree.link.server.unblock();
    for (int turn = 0; turn < 100; ++turn) tree.link.client->receive(tree.link.server.take());
    tree.link.drain();
    EXPECT_EQ(count(*tree.card), 9U);
    EXPECT_EQ(count(*copy), 9U);
    EXPECT_TRUE(tree.link.server->idle());
  }
}

}  // namespace
