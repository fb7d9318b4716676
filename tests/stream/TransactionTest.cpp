// Markers and sync-mode records, which mark and sweep.

#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/stream/HostAdapters.h"
#include "tests/stream/Receiver.h"
#include "tests/stream/Wiretap.h"
#include "tests/support/Heap.h"

namespace {

using namespace EntityMib;
using namespace Support;
using namespace Support::Wire;
using testing::ElementsAre;
using Vex::AdapterFlag;
using Vex::NboAttrLog::Side;
using SyncMode = Vex::StreamAdapter::SyncMode;

Bytes port(U32 key) { return child(5, 0x283, unit(key), 5 + 4 * key); }
Bytes deviation(U32 key) { return record(5, 0x205, text(std::to_string(key)) + u8(1)); }

/// The keys from 1 to 9 for which `has` is true, as in "13".
template <class Has>
std::string keys(Has has) {
  std::string all;
  for (U32 key = 1; key <= 9; ++key) all += has(key) ? std::to_string(key) : "";
  return all;
}
std::string portsOf(Vex::Ptr<Card> const& card) {
  return keys([&](U32 key) { return static_cast<bool>(card->port(key)); });
}

/// Runs each script on the members 1 to 3: 'b', 'a' and 'e' are the markers, '?' is one of an
/// unknown type, 'E' is the end marker of another attribute, and a digit sends that member.
template <class T, class Member, class Has>
void expectSweeps(char const* type, int attribute, Member member, Has has) {
  for (auto const& [script, left] :
       std::vector<std::pair<std::string, char const*>>{{"be", ""},
                                                        {"b13e", "13"},
                                                        {"b4e", "4"},
                                                        {"e", "123"},
                                                        {"b2", "123"},
                                                        {"b2E", "123"},
                                                        {"b2a", "123"},
                                                        {"b2ae", "2"},
                                                        {"b2ab3e", "3"},
                                                        {"b2?", "123"},
                                                        {"?e", "123"}}) {
    Receiver const end;
    auto const entity = end.root<T>(type);
    for (char const step : "123" + script) {
      std::size_t const markerType = std::string_view("bae?").find(step);
      end.send(step == 'E'      ? endMarker(5, 0x107)
               : markerType < 4 ? marker(5, attribute, static_cast<unsigned>(markerType))
                                : member(step - '0'));
    }
    EXPECT_EQ(keys([&](U32 key) { return static_cast<bool>(has(*entity, key)); }), left)
        << type << ' ' << script;
  }
}

TEST(Markers, RemoveWhatWasNotSentAgainFromEachKindOfCollectionAndMap) {
  expectSweeps<FixedSystem>("FixedSystem", 0x283, port,
                            [](Card& it, U32 key) { return it.port(key); });
  expectSweeps<Fru>("Fru", 0x205, deviation,
                    [](Fru& it, U32 key) { return it.deviation(std::to_string(key)); });
  expectSweeps<DefaultTags>(
      "DefaultTags", 0x102, [](U32 key) { return record(5, 0x102, text(std::to_string(key))); },
      [](DefaultTags& it, U32 key) { return it.tag(std::to_string(key)) != Tag(); });
  expectSweeps<XcvrSlot>(
      "XcvrSlot", 0x204,
      [](U32 key) { return referent("Port", unit(1), 9) + record(5, 0x204, u32(key) + u64(9)); },
      [](XcvrSlot& it, U32 key) { return it.port(key); });
}

class Sweep : public testing::Test {
 protected:
  Receiver end;
  Journal journal;
  Vex::Ptr<Card> const card = end.root<Card>("Card");
};

TEST_F(Sweep, RemovesAMemberThatThePeerNeverKnew) {
  end.block();
  card->portIs(1, 2, "Unit");
  end.send(port(1) + endMarker(5, 0x283));
  EXPECT_EQ(portsOf(card), "1");
}

TEST_F(Sweep, JudgesOnlyTheMembersThatWereThereWhenItBegan) {
  end.send(port(1) + port(2) + port(3) + beginMarker(5, 0x283));
  // Without room, no new member gets an adapter, so each would look stale in its turn.
  end.block();
  int patience = 100;
  bool busy = false;
  auto const observer = observe<Recorder<Card>>(card, journal);
  observer->reaction = [&] {
    if (busy || --patience < 0) return;
    busy = true;
    card->portDelAll();
    for (U32 const key : {1, 2, 3, 4}) card->portIs(1, key, "Unit");
    busy = false;
  };
  end.send(endMarker(5, 0x283));
  EXPECT_EQ(patience, 99);
  EXPECT_EQ(portsOf(card), "1234");
}

TEST_F(Sweep, KeepsAnEntryWhoseObserverHasThrown) {
  end.send(record(5, 0x205, text("1") + u8(0)) + beginMarker(5, 0x205));
  auto const observer = observe<Recorder<Card>>(card, journal);
  observer->rethrows = true;
  observer->reaction = [] { throw std::runtime_error("no"); };
  EXPECT_EQ(end.refusal(deviation(1) + endMarker(5, 0x205)), "no");
  EXPECT_TRUE(card->deviation("1"));
}

/// An observer that raises as it hears the first change of a record keeps none of the others from
/// being made, so that the copy is not left half changed; the host hears of it once, and the copy
/// is not marked whole. A copy that its closing sync mode cannot mark ends its connection, which
/// says why.
TEST(Markers, MakeEveryChangeOfTheirRecordWhateverAnObserverRaises) {
  struct Case {
    char const* name;
    Bytes record;
    char const* sensors;  // Left, by key.
    char const* ports;
    bool other;  // Port 1 is one of another identity, 29.
    char const* heard;
  };
  for (auto const& [name, record, sensors, ports, other, heard] : std::vector<Case>{
           {"end marker", beginMarker(5, 0x283) + endMarker(5, 0x283), "12", "", false, "no"},
           {"sync mode", syncMode(5, 2) + syncMode(5, 1), "", "", false,
            "the copy of the root '' cannot be marked whole: no"},
           {"new child in the place of another", child(5, 0x283, identity(1, 1, "Other"), 29), "12",
            "123", true, "no"}}) {
    SCOPED_TRACE(name);
    Receiver end;
    Journal journal;
    auto const card = end.root<Card>("Card");
    end.send(port(1) + port(2) + port(3) + child(5, 0x282, unit(1), 21) +
             child(5, 0x282, unit(2), 25));
    auto const observer = observe<Recorder<Card>>(card, journal);
    observer->rethrows = true;
    bool thrown = false;
    observer->reaction = [&] {
      if (!std::exchange(thrown, true)) throw std::runtime_error("no");
    };
    EXPECT_EQ(end.refusal(record) + end.closedBecause, heard);
    EXPECT_EQ(keys([&](U32 key) { return static_cast<bool>(card->sensor(key)); }), sensors);
    EXPECT_EQ(portsOf(card), ports);
    EXPECT_EQ(end.directory->entry("")->status(), Vex::Dir::Entry::Status::entered);
    if (other) {
      end.send(string(29, 0x104, "theirs"));
      ASSERT_TRUE(card->port(1));
      EXPECT_EQ(card->port(1)->tag(), "Other");
      EXPECT_EQ(card->port(1)->description(), "theirs");
    }
  }
}

TEST(Markers, LeaveAloneTheAdapterThatTheirSweepLetsGoOf) {
  Receiver end;
  auto const status = end.root<Status>("Status");
  end.send(child(5, 0x104, unit(0), 9) + child(9, 0x283, unit(1), 13));
  Journal journal;
  auto const observer = observeWeakly<Recorder<Chassis>>(status->chassis(), journal);
  // The sweep removes the card slot, and the host then the chassis, whose adapter goes with it.
  observer->reaction = [&] { status->chassisDel(); };
  end.send(beginMarker(9, 0x283) + endMarker(9, 0x283) + record(9, 0x183) + record(9, 0x184));
  EXPECT_THAT(journal.take(), ElementsAre("onCardSlot 1", "onZeroReferences"));
  EXPECT_FALSE(status->chassis());
  EXPECT_EQ(end.take(), record(5, -0x104, "", 3));
}

Bytes entry(U32 key, std::uint64_t port) { return record(5, 0x204, u32(key) + u64(port)); }

/// An entry that the host has changed in place, before the mark or after it, and that leaves after
/// it reaches the peer, which holds it from then on.
TEST(Markers, KeepAnEntryThatLeavesAfterTheMark) {
  struct Map {
    char const* type;
    int id;
    Bytes entries;  // Under the keys 1 and 2.
    std::function<void(Vex::Entity&)> changeFirst;
    Bytes sent;
    std::function<std::string(Vex::Entity&)> held;
    char const* kept;
  };
  std::vector<Map> const maps = {
      {"Fru", 0x205, deviation(1) + deviation(2),
       [](Vex::Entity& fru) { static_cast<Fru&>(fru).deviationIs("1", false); },
       record(5, 0x205, text("1") + u8(0)),
       [](Vex::Entity& fru) {
         std::string held;
         for (auto const& [key, value] : static_cast<Fru&>(fru).deviationRange())
           held += std::string(key.view()) + (value ? "+" : "-");
         return held;
       },
       "1-"},
      {"XcvrSlot", 0x204,
       referent("Port", unit(1), 9) + entry(1, 9) + referent("Port", unit(2), 13) + entry(2, 13),
       [](Vex::Entity& slot) {
         auto& cage = static_cast<XcvrSlot&>(slot);
         cage.portIs(1, cage.port(2));
       },
       entry(1, 13),
       [](Vex::Entity& slot) {
         std::string held;
         for (auto const& [key, port] : static_cast<XcvrSlot&>(slot).portRange())
           held += std::to_string(key) + ">" + std::to_string(port->relPos().value());
         return held;
       },
       "1>2"}};
  for (Map const& map : maps) {
    for (auto const& [name, begin, finish] : std::vector<std::tuple<char const*, Bytes, Bytes>>{
             {"sync mode", syncMode(5, 2), syncMode(5, 1)},
             {"markers", beginMarker(5, map.id), endMarker(5, map.id)}}) {
      for (bool const deferred : {false, true}) {
        Receiver end;
        auto const entity = end.root(map.type);
        end.send(map.entries);
        if (deferred) {
          end.block();
          map.changeFirst(*entity);
          end.send(begin);
          end.unblock();
        } else {
          end.send(begin);
          map.changeFirst(*entity);
        }
        EXPECT_EQ(end.take(), map.sent) << map.type << ' ' << name << ' ' << deferred;
        end.send(finish);
        EXPECT_EQ(map.held(*entity), map.kept) << map.type << ' ' << name << ' ' << deferred;
      }
    }
  }
}

/// The marks of one connection's markers are not those of another's, nor does an entry that
/// arrives on one of them leave a mark of the other.
TEST(Markers, BelongToTheConnectionThatBroughtThem) {
  Receiver const end;
  auto const slot = end.root<XcvrSlot>("XcvrSlot");
  end.send(referent("Port", unit(1), 9) + entry(1, 9) + entry(2, 9));
  Receiver const down({.side = Side::server});
  down->mirror(slot);
  down.take();
  std::uint64_t const port = down.idOf(slot->port(1));

  end.send(beginMarker(5, 0x204));
  down.send(beginMarker(5, 0x204) + entry(1, port) + entry(2, port) + endMarker(5, 0x204));
  end.send(entry(2, 9) + endMarker(5, 0x204));
  EXPECT_EQ(keys([&](U32 key) { return static_cast<bool>(slot->port(key)); }), "2");
  EXPECT_EQ(down.take(), record(5, -0x204, u32(1)));
}

/// An entry that the peer removes takes its mark with it: however many keys come and go, with end
/// markers or without, no state is kept for one that has gone.
TEST(Markers, KeepNoMarkOfAnEntryThatThePeerHasRemoved) {
  for (bool const ended : {false, true}) {
    Receiver const end;
    auto const fru = end.root<Fru>("Fru");
    end.send(deviation(1));
    HeapWatch const heap;
    for (U32 key = 1; key <= 1000; ++key) {
      end.send(beginMarker(5, 0x205) + record(5, -0x205, text(std::to_string(key))) +
               (ended ? endMarker(5, 0x205) : Bytes()) + deviation(key + 1));
    }
    EXPECT_EQ(fru->deviationCount(), 1U) << ended;
    EXPECT_LT(heap.liveBytes(), 2000) << ended;
  }
}

/// Nor does one that the host removes where no writer hears of it, as on a read-only adapter,
/// while the peer sends begin markers and no end.
TEST(Markers, KeepNoMarkOfAnEntryThatTheHostHasRemoved) {
  Receiver end;
  auto const fru = end.root<Fru>("Fru");
  end.send(deviation(1));
  end.adapter(fru)->flagIs(Vex::AdapterFlag::readOnly, true);
  HeapWatch const heap;
  for (U32 key = 2; key <= 1000; ++key) {
    end.send(deviation(key) + beginMarker(5, 0x205));
    fru->deviationDel(std::to_string(key));
    ASSERT_EQ(end.refusal({}), "deviation of / is read-only") << key;
  }
  EXPECT_EQ(fru->deviationCount(), 1U);
  EXPECT_LT(heap.liveBytes(), 2000);
}

TEST(Markers, MuteASingletonUntilItComesAgainButNeverRemoveIt) {
  Receiver const end;
  auto const slot = end.root<CardSlot>("CardSlot");
  end.send(child(5, 0x202, unit(0), 9) + beginMarker(5, 0x202) + endMarker(5, 0x202));
  slot->card()->labelIs("muted");
  // Nothing is owed of a card that the peer may never send again.
  EXPECT_TRUE(end.connection->idle());
  end.send(child(5, 0x202, unit(0), 9));
  slot->card()->aliasIs("heard");
  EXPECT_EQ(end.take(), string(9, 0x202, "heard"));
}

/// The peer resends the card, which marks its port stale here, and a change of the port that this
/// end makes meanwhile, from its host or from another connection, is held back. The resend leaves
/// the port out of the tree, which the host still holds, as the peer may hold its copy: the change
/// leaves once the port is out, whichever record or removal takes it out.
TEST(StaleMark, LetsAHeldBackChangeLeaveOnceTheResendLeavesTheEntityOutOfTheTree) {
  struct Resend {
    char const* name;
    Bytes begin;
    Bytes end;  // None if the host removes the port.
  };
  struct Change {
    char const* name;
    std::function<void(Port&)> make;
    Bytes relayed;                  // As it comes from up the line.
    std::vector<std::string> sent;  // What leaves down the line.
  };
  std::vector<Change> const changes = {
      {"role", [](Port& port) { port.roleIs("r"); }, string(9, 0x202, "r"), {"9 202 00 01 r"}},
      {"initStatus",
       [](Port& port) { port.initStatusIs(Hardware::InitStatus::ok); },
       record(9, 0x18a, u32(1)),
       {"9 18a 00 00 00 01"}},
      {"defaultChildTags",
       [](Port& port) { port.defaultChildTagsIs("t"); },
       child(9, 0x107, text("t"), 13),
       {"9 107 child 13", "13 102 begin", "13 102 end"}}};
  for (auto const& [name, begin, end] : std::vector<Resend>{
           {"sync modes", syncMode(5, 2), syncMode(5, 1)},
           {"markers", beginMarker(5, 0x283), endMarker(5, 0x283)},
           {"peer's removal", syncMode(5, 2), record(5, -0x283, u32(1)) + syncMode(5, 1)},
           {"host's removal", syncMode(5, 2), {}}}) {
    for (Change const& change : changes) {
      for (bool const relayed : {false, true}) {
        SCOPED_TRACE(testing::Message() << name << ' ' << change.name << ' ' << relayed);
        // The card comes from up the line, and is mirrored on down it, where the peer resends it.
        Receiver const up;
        Vex::Ptr<Card> const card = up.root<Card>("Card");
        up.send(port(1));
        Receiver const down({.side = Side::server});
        down->mirror(card);
        down.take();
        Vex::Ptr<Port> const held = card->port(1);
        ASSERT_EQ(down.idOf(held), 9U);

        down.send(begin);
        ASSERT_TRUE(down.adapter(held)->hasFlag(AdapterFlag::stale));
        if (relayed) {
          up.send(change.relayed);
        } else {
          change.make(*held);
        }
        EXPECT_EQ(down.take(), "");
        if (!relayed) up.take();
        if (end.empty()) {
          card->portDel(1);
        } else {
          down.send(end);
        }
        ASSERT_FALSE(card->port(1));
        EXPECT_EQ(up.take(), record(5, -0x283, u32(1)));
        std::vector<std::string> sent = change.sent;
        if (end.empty()) sent.insert(sent.begin(), "5 -283 00 00 00 01");
        EXPECT_EQ(describeRecords(down.take()), sent);
      }
    }
  }
}

/// A change held back so is the peer's to undo if the resend brings the entity again, with all of
/// it; and a read-only adapter holds back no change at all, and raises no error for it.
TEST(StaleMark, OwesNothingHeldBackOnceThePeerBringsTheEntityAgainNorOfAReadOnlyAdapter) {
  for (bool const readOnly : {false, true}) {
    SCOPED_TRACE(readOnly);
    Receiver end;
    Vex::Ptr<Card> const card = end.root<Card>("Card");
    end.send(port(1) + syncMode(5, 2));
    Vex::Ptr<Port> const held = card->port(1);
    end.adapter(held)->flagIs(AdapterFlag::readOnly, readOnly);
    held->roleIs("r");
    held->descriptionIs("d");
    end.send(readOnly ? Bytes() : port(1));
    end.send(syncMode(5, 1));
    EXPECT_EQ(static_cast<bool>(card->port(1)), !readOnly);
    EXPECT_EQ(end.take(), "");
    EXPECT_TRUE(end->idle());
  }
}

/// An announcement of the port by this end ends its stale mark, but what the mark has held back
/// is still the resend's to undo: the resend may have brought the port already, with all of it,
/// and a change sent after it would cross it. It goes through the card's adapter or descriptor.
TEST(StaleMark, LeavesWhatItHeldBackToTheResendWhenThisEndAnnouncesTheEntity) {
  for (bool const descriptor : {false, true}) {
    SCOPED_TRACE(descriptor);
    Receiver end;
    Vex::Ptr<Card> const card = end.root<Card>("Card");
    end.send(port(1) + syncMode(5, 2));
    Vex::Ptr<Port> const held = card->port(1);
    held->roleIs("r");
    held->defaultChildTagsIs("t");
    EXPECT_EQ(end.take(), "");
    if (descriptor) {
      Vex::Ptr<Vex::VexAttr const> ports;
      for (auto const& attribute : Card::_fwkType()->attributeQ()) {
        if (attribute->name() == "port") ports = attribute;
      }
      Card::_fwkType()->childAttrLogIs(ports, held, end->out());
    } else {
      auto const adapter = Vex::dynamicCast<Card::VexNboAttrLogSa>(end.adapter(card));
      adapter->portNboAttrLogAdapterIs(adapter->childFlags(), held,
                                       Vex::StreamAdapter::dependentMode, end->out(), nullptr);
    }
    EXPECT_EQ(describeRecords(end.take()), Wiretap::Lines{"5 283 child 9"});
    // The peer's resend had brought the port before it heard of the announcement.
    end.send(port(1) + string(9, 0x202, "") + beginMarker(9, 0x107) + endMarker(9, 0x107) +
             syncMode(5, 1));
    EXPECT_EQ(held->role(), "");
    EXPECT_EQ(held->defaultChildTagsCount(), 0U);
    EXPECT_EQ(end.take(), "");
    EXPECT_TRUE(end->idle());
  }
}

/// A stop that the host holds on the port, or a stale mark that it has set on the root itself,
/// holds back nothing: the change is neither sent nor owed, before the mark ends or after.
TEST(StaleMark, HoldsNothingBackWhileTheHostStopsTheEntityNorOfARoot) {
  for (bool const root : {false, true}) {
    SCOPED_TRACE(root);
    Receiver end;
    Vex::Ptr<Port> held;
    if (root) {
      held = end.root<Port>("Port");
    } else {
      Vex::Ptr<Card> const card = end.root<Card>("Card");
      end.send(port(1) + syncMode(5, 2));
      held = card->port(1);
    }
    auto const flag = root ? AdapterFlag::stale : AdapterFlag::outputStopped;
    end.adapter(held)->flagIs(flag, true);
    held->roleIs("r");
    EXPECT_TRUE(end->idle());
    end.send(syncMode(5, 1));
    end.adapter(held)->flagIs(flag, false);
    EXPECT_EQ(end.take(), "");
    EXPECT_TRUE(end->idle());
  }
}

/// The peer's change of a member of a stale child undoes what the mark has held back of it, as a
/// resend that brings the child again undoes all of it: however many keys come and go while the
/// peer keeps its resend open, no state is kept, and nothing is owed, for one that has gone.
TEST(StaleMark, OwesAndKeepsNothingOfAKeyThatThePeerHasChangedSince) {
  using Step = std::function<void(Receiver const&, Lane&, std::string const&)>;
  Step const hostAdds = [](Receiver const&, Lane& lane, std::string const& key) {
    lane.deviationIs(key, true);
  };
  Step const hostRemoves = [](Receiver const&, Lane& lane, std::string const& key) {
    lane.deviationDel(key);
  };
  Step const peerAdds = [](Receiver const& end, Lane&, std::string const& key) {
    end.send(record(9, 0x205, text(key) + u8(1)));
  };
  Step const peerRemoves = [](Receiver const& end, Lane&, std::string const& key) {
    end.send(record(9, -0x205, text(key)));
  };
  for (auto const& [name, steps] : std::vector<std::pair<char const*, std::vector<Step>>>{
           {"the host adds, the peer removes", {hostAdds, peerRemoves}},
           {"the peer adds, the host removes, the peer removes",
            {peerAdds, hostRemoves, peerRemoves}},
       }) {
    SCOPED_TRACE(name);
    Receiver const end;
    auto const xcvr = end.root<Xcvr>("Xcvr");
    end.send(child(5, 0x282, unit(1), 9) + beginMarker(5, 0x282));
    Vex::Ptr<Lane> const lane = xcvr->lane(1);
    ASSERT_TRUE(end.adapter(lane)->hasFlag(AdapterFlag::stale));
    for (Step const& step : steps) step(end, *lane, "0");
    HeapWatch const heap;
    for (int key = 1; key <= 1000; ++key) {
      for (Step const& step : steps) step(end, *lane, std::to_string(key));
    }
    EXPECT_EQ(lane->deviationCount(), 0U);
    EXPECT_LT(heap.liveBytes(), 2000);
    // The resend leaves the lane out of the tree, where the mark holds no more: no removal of a
    // key that has gone at both ends leaves.
    end.send(endMarker(5, 0x282));
    EXPECT_EQ(end.take().size(), 0U);
    EXPECT_TRUE(end->idle());
  }
}

/// An entity that the peer's resend has marked stale, a port or a lane, tries in each run the
/// change that the mark holds back. A host's slot that runs in that pass changes the entity once
/// more, its label or its deviations: that change is held back too, and leaves with the first once
/// the resend leaves the entity out of the tree. The entity's adapter is the host's, and takes 9 at
/// once.
TEST(StaleMark, HoldsBackAChangeThatAHostsSlotMakesInThePassOfTheEntity) {
  struct InPass : Meddler {
    void meddle(Adapter& adapter, AdapterSlot slot, std::size_t /*host*/) override {
      if (slot == AdapterSlot::writer && adapter.hasFlag(AdapterFlag::inFlowOutPass) &&
          adapter.entity() == entity && change) {
        std::exchange(change, {})();
      }
    }
    Vex::Entity const* entity = nullptr;
    std::function<void()> change;
  };
  Vex::Ptr<Card> const card = Vex::make<Card>(1, 2, "t");
  Vex::Ptr<Port> const port = card->portIs(1, 1, "Unit");
  Vex::Ptr<Lane> const lane =
      card->xcvrSlotIs(1, 1, "Unit")->xcvrIs(1, 0, "Unit")->laneIs(1, 1, "");
  Bytes const initStatus = record(9, 0x18a, u32(1));
  struct Case {
    char const* name;
    Hardware* entity;
    Bytes begin;
    Bytes end;
    std::function<void()> change;
    Bytes sent;  // By the pass, base level first.
  };
  for (auto const& [name, entity, begin, end, change, sent] :
       std::vector<Case>{{"a port's label", port.ptr(), beginMarker(5, 0x283), endMarker(5, 0x283),
                          [&] { port->labelIs("L"); }, string(9, 0x106, "L") + initStatus},
                         {"a lane's deviation", lane.ptr(), beginMarker(17, 0x282),
                          endMarker(17, 0x282), [&] { lane->deviationIs("k", true); },
                          initStatus + record(9, 0x205, text("k") + u8(1))}}) {
    SCOPED_TRACE(name);
    Receiver const down({.side = Side::server});
    InPass host;
    host.entity = entity;
    hostAdapterIs(*card, down->out(), Adapter::rootMode, host, 0);
    hostAdapterIs(*entity, down->out(), Adapter::dependentMode, host, 0);
    down->mirror(card);
    down.take();
    ASSERT_EQ(down.idOf(entity), 9U);
    down.send(begin);
    ASSERT_TRUE(down.adapter(entity)->hasFlag(AdapterFlag::stale));
    host.change = change;
    entity->initStatusIs(Hardware::InitStatus::ok);
    EXPECT_EQ(down.take(), "");
    ASSERT_FALSE(host.change);
    down.send(end);
    EXPECT_EQ(down.take(), sent);
  }
}

TEST(SyncMode, MarksAndSweepsEveryLevelOfTheClassAndTellsTheDirectory) {
  Receiver end;
  Journal journal;
  auto const system = end.root<FixedSystem>("FixedSystem");
  end.send(child(5, 0x107, text("a"), 101) + deviation(1) + port(1) + port(2) +
           child(5, 0x303, unit(1), 105));
  auto const observer = observe<Recorder<FixedSystem>>(system, journal);
  auto const entry = end.directory->entry("");

  end.send(syncMode(5, 2) + port(2));
  EXPECT_EQ(end.adapter(system)->syncMode(), SyncMode::resynchronizing);
  EXPECT_EQ(end.refusal(syncMode(5, 0) + syncMode(5, 3)), "SyncMode\nSyncMode");
  EXPECT_EQ(entry->status(), Vex::Dir::Entry::Status::entered);

  end.send(syncMode(5, 1));
  EXPECT_THAT(journal.take(),
              ElementsAre("onDefaultChildTags a", "onDeviation 1", "onPort 1", "onFanTraySlot 1"));
  EXPECT_EQ(entry->status(), Vex::Dir::Entry::Status::synchronized);
}

TEST(SyncMode, LeavesNoMarkOnTheAdapterWhenAnObserverThrows) {
  Receiver end;
  Journal journal;
  auto const card = end.root<Card>("Card");
  end.send(port(1) + child(9, 0x107, text("a"), 101) + syncMode(9, 2));
  Vex::Ptr<Port> const resent = card->port(1);
  auto observer = observe<Recorder<Port>>(resent, journal);
  observer->rethrows = true;
  observer->reaction = [] { throw std::runtime_error("no"); };
  EXPECT_EQ(end.refusal(syncMode(9, 1)), "no");
  EXPECT_FALSE(resent->defaultChildTags("a"));

  observer = nullptr;
  resent->labelIs("a");
  EXPECT_EQ(end.take(), string(9, 0x106, "a"));
  end.send(child(9, 0x107, text("b"), 105));
  EXPECT_TRUE(resent->defaultChildTags("b"));
}

TEST(SyncMode, SendsWhatCallbacksChangeWhileItSweepsAsTheMarkersDo) {
  for (auto const& [name, sweep] : std::vector<std::pair<char const*, Bytes>>{
           {"sync mode", syncMode(5, 2) + syncMode(5, 1)},
           {"markers", beginMarker(5, 0x283) + endMarker(5, 0x283)}}) {
    Receiver end;
    Journal journal;
    auto const chassis = end.root<Chassis>("Chassis");
    end.send(child(5, 0x283, unit(1), 9));
    auto const observer = observe<Recorder<Chassis>>(chassis, journal);
    bool first = true;
    observer->reaction = [&] {
      if (!std::exchange(first, false)) return;
      chassis->descriptionIs("d");
      chassis->swappabilityIs(Swappability::hotSwappable);
      chassis->deviationIs("k", true);
      chassis->cardSlotIs(1, 9, "");
    };
    end.send(sweep);
    EXPECT_FALSE(chassis->cardSlot(1)) << name;
    EXPECT_THAT(describeRecords(end.take()),
                ElementsAre("5 104 00 01 d", "5 204 00 00 00 01", "5 205 01 k 01", "5 283 child 3",
                            "3 104", "3 106 00 01 39", "3 107 begin", "3 107 end",
                            "3 182 00 00 00 00", "3 183 00 00 00 00 00 00 00 00", "3 -202"))
        << name;
  }
}

TEST(SyncMode, MarksTheAdapterForItsCallbacksAndNoChildThatTheyAdd) {
  Receiver end;
  Journal journal;
  auto const chassis = end.root<Chassis>("Chassis");
  end.send(child(5, 0x283, unit(1), 9) + syncMode(5, 2));
  auto const observer = observe<Recorder<Chassis>>(chassis, journal);
  std::vector<bool> marked;
  observer->reaction = [&] {
    if (!marked.empty()) return;
    marked.push_back(end.adapter(chassis)->hasFlag(AdapterFlag::changingSyncMode));
    chassis->cardSlotIs(1, 2, "");
    marked.push_back(end.adapter(chassis->cardSlot(2))->hasFlag(AdapterFlag::changingSyncMode));
  };
  end.send(syncMode(5, 1));
  EXPECT_THAT(marked, ElementsAre(true, false));
  EXPECT_FALSE(end.adapter(chassis)->hasFlag(AdapterFlag::changingSyncMode));
  end.take();
}

TEST(SyncMode, IsTakenOverByTheAdaptersOfTheSameEntityAndIdentifier) {
  Receiver const end;
  auto const card = end.root<Card>("Card");
  end.send(port(1));
  Receiver const sameId({.side = Side::server});
  Receiver const otherId({.side = Side::client});
  Receiver const otherEntity;
  auto const otherCard = otherEntity.root("Card");
  for (Receiver const* other : {&sameId, &otherId}) {
    (*other)->mirror(card);
    other->take();
  }

  end.send(syncMode(5, 2));
  EXPECT_EQ(sameId.adapter(card)->syncMode(), SyncMode::resynchronizing);
  EXPECT_FALSE(sameId.adapter(card->port(1))->hasFlag(AdapterFlag::stale));
  EXPECT_EQ(otherId.adapter(card)->syncMode(), SyncMode::synchronized);
  EXPECT_EQ(otherEntity.adapter(otherCard)->syncMode(), SyncMode::synchronized);

  // Now that their source is whole, so are the copies that they offer.
  end.send(syncMode(5, 1));
  EXPECT_EQ(sameId.take(), record(5, -0x283, u32(1)) + syncMode(5, 1));
  EXPECT_EQ(otherId.take(), record(3, -0x283, u32(1)) + syncMode(3, 1));
}

TEST(SyncMode, TakesNoMemoryToReachTheAdaptersThatFollow) {
  Receiver const end;
  auto const card = end.root<Card>("Card");
  Receiver const sameId({.side = Side::server});
  sameId->mirror(card);
  sameId.take();
  Bytes const records = syncMode(5, 2) + syncMode(5, 1);
  end.send(records);

  HeapWatch const heap;
  end.send(records);
  EXPECT_EQ(heap.allocations(), 0);
  EXPECT_EQ(sameId.adapter(card)->syncMode(), SyncMode::synchronized);
  EXPECT_EQ(sameId.take(), syncMode(5, 1));
}

TEST(SyncMode, ReachesTheAdaptersOfAnEntityOnHoweverManyConnections) {
  Receiver const end;
  auto const card = end.root<Card>("Card");
  std::vector<std::unique_ptr<Receiver>> mirrors;
  for (int count = 0; count < 12; ++count) {
    mirrors.push_back(std::make_unique<Receiver>(Vex::NboAttrLog::Options{.side = Side::server}));
    (*mirrors.back())->mirror(card);
    mirrors.back()->take();
  }
  end.send(syncMode(5, 2));
  for (auto const& mirror : mirrors) {
    EXPECT_EQ(mirror->adapter(card)->syncMode(), SyncMode::resynchronizing);
  }
}

}  // namespace

/// Closes another connection once it has taken its mode, as a host's override may, or throws.
class ClosingCard : public Card::VexNboAttrLogSa {
 public:
  using Card::VexNboAttrLogSa::VexNboAttrLogSa;
  void syncModeIs(SyncMode mode) override {
    Card::VexNboAttrLogSa::syncModeIs(mode);
    if (victim) std::exchange(victim, nullptr)->close();
    if (throws) throw std::runtime_error("no");
  }
  Vex::NboAttrLog::Connection* victim = nullptr;
  bool throws = false;
};

TEST(SyncMode, PassesOverAnAdapterThatAnEarlierOneHasTakenOffItsConnection) {
  Receiver end;
  auto const card = end.root<Card>("Card");
  Receiver const taken({.side = Side::server});
  taken->mirror(card);
  taken.take();
  Vex::Ptr<Vex::StreamAdapter> const takenAdapter = taken.adapter(card);
  Receiver const closing({.side = Side::server});
  auto const own = Vex::make<ClosingCard>(Vex::NotifieeFlags(), card, 0, closing->out(), nullptr);
  own->vexOnInit();
  closing->mirror(card);
  closing.take();
  own->victim = taken.connection.ptr();

  end.send(syncMode(5, 2));
  EXPECT_EQ(own->syncMode(), SyncMode::resynchronizing);
  EXPECT_EQ(takenAdapter->syncMode(), SyncMode::synchronized);
  EXPECT_EQ(end.adapter(card)->syncMode(), SyncMode::resynchronizing);
  EXPECT_FALSE(takenAdapter->hasFlag(AdapterFlag::changingSyncMode));

  // A failure ends no round: the adapters after it follow all the same. The copy, which a failure
  // may have left unlike the peer's, is not marked whole, and the connection that brings it ends.
  own->throws = true;
  Vex::Ptr<Vex::StreamAdapter> const adapter = end.adapter(card);
  end.send(syncMode(5, 1));
  EXPECT_EQ(own->syncMode(), SyncMode::synchronized);
  EXPECT_EQ(adapter->syncMode(), SyncMode::synchronized);
  for (auto const& each : {Vex::Ptr<Vex::StreamAdapter>(own), adapter}) {
    EXPECT_FALSE(each->hasFlag(AdapterFlag::following | AdapterFlag::changingSyncMode));
  }
  EXPECT_EQ(end.directory->entry("")->status(), Vex::Dir::Entry::Status::entered);
  EXPECT_EQ(end.closedBecause, "the copy of the root '' cannot be marked whole: no");
}

/// A begin marker, or sync mode 2, that runs out of memory as it marks the entries has marked only
/// some, and what the peer sends to end its resend would leave the others, which it no longer
/// holds. The copy is never marked whole so: the connection ends instead.
TEST(Markers, LeaveNoCopyMarkedWholeThatKeepsWhatThePeerDroppedWhenMarkingRunsShortOfMemory) {
  for (auto const& [name, begin, end] : std::vector<std::tuple<char const*, Bytes, Bytes>>{
           {"markers", beginMarker(5, 0x205), endMarker(5, 0x205) + syncMode(5, 1)},
           {"sync mode", syncMode(5, 2), syncMode(5, 1)},
       }) {
    for (std::int64_t successes = 0; successes < 20; ++successes) {
      SCOPED_TRACE(testing::Message() << name << ' ' << successes);
      Receiver receiver;
      auto const card = receiver.root<Card>("Card");
      receiver.send(deviation(1) + deviation(2) + deviation(3));
      {
        FailingAllocation const failing(successes);
        receiver.send(begin);
      }
      receiver.errors.clear();
      receiver.send(end);
      if (receiver.directory->entry("")->status() == Vex::Dir::Entry::Status::synchronized) {
        EXPECT_EQ(card->deviationCount(), 0U);
      } else {
        EXPECT_TRUE(receiver->closed());
      }
    }
  }
}

/// Whichever allocation fails as a sync mode sweeps, the copy is marked whole only if it holds no
/// more than the peer sent.
TEST(SyncMode, MarksNoCopyWholeThatItsSweepHasLeftUndoneForLackOfMemory) {
  for (std::int64_t successes = 0; successes < 40; ++successes) {
    SCOPED_TRACE(successes);
    Receiver end;
    auto const card = end.root<Card>("Card");
    end.send(child(5, 0x282, unit(1), 21) + port(1) + syncMode(5, 2));
    {
      FailingAllocation const failing(successes);
      end.send(syncMode(5, 1));
    }
    end.errors.clear();
    if (end.directory->entry("")->status() == Vex::Dir::Entry::Status::synchronized) {
      EXPECT_FALSE(card->sensor(1));
      EXPECT_FALSE(card->port(1));
    } else {
      // Nothing is left waiting in silence for a mark that cannot come.
      EXPECT_TRUE(end->closed());
    }
  }
}
