// The flow-out state, the passes that work it off, and the resend of whole collections.

#include <array>
#include <functional>
#include <type_traits>
#include <typeinfo>

#include "tests/stream/Wiretap.h"
#include "tests/support/Heap.h"
#include "tests/support/Observer.h"

namespace {

using namespace EntityMib;
using namespace Support;
using Flags = Vex::NotifieeFlags;
// An id above those of the attributes used here. A state that starts from it owes nothing, so a
// test can then set just the marks that it is about.
constexpr Vex::AttributeId clean = 0x7fffffff;

// Puts a fixed system on both ends, `card` here and `copy` at the peer, and gives access to `own`,
// the adapter that sends the changes of `card`. Tests either let the whole server run or call the
// handler of `own` directly and collect its output with `written`.
class FlowOut : public Wiretap {
 public:
  // Members are initialized in the order of their declaration: `card` has to exist before it is
  // mirrored, and it is mirrored before its adapter is asked for.
  FlowOut() : copy(mirror(card)), own(adapter(card)) {}

  Vex::Ptr<FixedSystem::VexNboAttrLogSa::FlowOut> stateFrom(Vex::AttributeId start) const {
    // `createFlowOut` hands back a state that exists already, whatever start it is given, so the
    // old one has to go first. Pointers from an earlier call then no longer refer to the state in
    // use.
    own->flowOutDel();
    own->createFlowOut(start);
    return own->flowOut();
  }

  /// What has been written, without running a pass.
  Lines written() const {
    // The bytes are copied before they are marked as sent, because the peer and the description
    // both still need them. Passing them on keeps `copy` in step with what was written.
    std::string const bytes(server->out()->pending());
    server->sentIs(bytes.size());
    client->receive(bytes);
    return describeRecords(bytes);
  }

  Vex::Ptr<FixedSystem> const card = lone<FixedSystem>();
  Vex::Ptr<FixedSystem> const copy;
  Vex::Ptr<FixedSystem::VexNboAttrLogSa> const own;
};

TEST_F(FlowOut, AStateStartsWithEverythingFromItsStartAttributePending) {
  using Words = std::array<U32, 5>;
  // This is not all zeros, since the marks have two polarities: a `HasSynced` mark is set when its
  // collection owes nothing, a `Dirty` mark when its value is owed. In the fourth word the low
  // five bits are of the first kind, the next six of the second.
  Words const nothingPending = {0x8, 0, 0x8, 0x1f, 0x3};
  // A start of 0x284 lies past the collections 0x282 and 0x283, so their two marks read as synced:
  // 0x7e0 | 0x3 = 0x7e3. A start of 0x289 has all five collections behind it, and two of the six
  // values as well: 0x79f. A start of -1 is no early start; it leaves nothing pending, like
  // `clean`.
  std::pair<Vex::AttributeId, Words> const cases[] = {
      {0, {0x6, 0x1ff, 0x7, 0x7e0, 0}},
      {0x106, {0x4, 0x1ff, 0x7, 0x7e0, 0}},
      {0x107, {0, 0x1ff, 0x7, 0x7e0, 0}},
      {0x183, {0x8, 0x1fe, 0x7, 0x7e0, 0}},
      {0x284, {0x8, 0, 0x8, 0x7e3, 0}},
      {0x289, {0x8, 0, 0x8, 0x79f, 0}},
      {0x303, {0x8, 0, 0x8, 0x1f, 0x1}},
      {clean, nothingPending},
      {-1, nothingPending},
  };
  for (auto const& [start, words] : cases) {
    auto const state = stateFrom(start);
    // The extra parentheses keep the commas within the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((Words{state->vexDirtyBitSet0().value(), state->vexDirtyBitSet1().value(),
                     state->vexDirtyBitSet2().value(), state->vexDirtyBitSet3().value(),
                     state->vexDirtyBitSet4().value()}),
              words)
        << start;
    EXPECT_EQ(state->hasDirtyAttributes(), words != nothingPending) << start;
    // Asking again with a start of 0 neither replaces the state nor marks anything more in it.
    EXPECT_EQ(own->createFlowOut(0), state.ptr());
  }
}

TEST_F(FlowOut, TheOtherRootClassesLeaveBitZeroFreeToo) {
  Vex::Ptr<Status> const status = statusFactory("s");
  Vex::Ptr<DefaultTags> const tags = card->defaultChildTagsIs("d");
  drain();
  // The status is mirrored after `drain`, so the state that this gives it is still there to look
  // at. The tags are drained already and need one made for them.
  server->mirror(status);
  adapter(tags)->createFlowOut(clean);
  EXPECT_EQ(adapter(status)->flowOut()->vexDirtyBitSet0().value(), 0x1eU);
  EXPECT_EQ(adapter(tags)->flowOut()->vexDirtyBitSet0().value(), 0x2U);
}

TEST_F(FlowOut, AClassWithNothingToOweOfItsOwnTakesTheStateOfItsBase) {
  EXPECT_TRUE((std::is_same_v<Chip::VexNboAttrLogSa::FlowOut, Hardware::VexNboAttrLogSa::FlowOut>));
  EXPECT_TRUE((std::is_same_v<Cardplane::VexNboAttrLogSa::FlowOut,
                              PhysicalEntity::VexNboAttrLogSa::FlowOut>));
  EXPECT_TRUE(
      (std::is_same_v<FanTray::VexNboAttrLogSa::FlowOut, FanContainer::VexNboAttrLogSa::FlowOut>));

  Vex::Ptr<Chip> const chip = card->chipIs(1, 1, "");
  Vex::Ptr<FanTray> const tray = card->fanTraySlotIs(2, 1, "")->fanTrayIs(3, 1, "");
  Vex::Ptr<Cardplane> const plane = lone<Cardplane>();
  // The cardplane stands alone, outside the tree of `card`, so it has no adapter until it is
  // mirrored itself.
  server->mirror(plane);
  drain();
  std::pair<Vex::Ptr<Vex::StreamAdapter>, std::type_info const*> const cases[] = {
      {adapter(chip), &typeid(Hardware::VexNboAttrLogSa::FlowOut)},
      {adapter(plane), &typeid(PhysicalEntity::VexNboAttrLogSa::FlowOut)},
      {adapter(tray), &typeid(FanContainer::VexNboAttrLogSa::FlowOut)},
  };
  for (auto const& [made, expected] : cases) {
    ASSERT_TRUE(made);
    // `typeid` of a reference to a polymorphic class names the class of the object behind it, not
    // the declared one, so this sees which state the adapter really made.
    Vex::NboAttrLog::FlowOut const& state = *made->createFlowOut(0);
    EXPECT_EQ(typeid(state), *expected) << expected->name();
  }
}

TEST_F(FlowOut, APassSendsWhatTheNamedMarksSay) {
  auto const state = stateFrom(clean);
  // A key is owed by being present, whatever its value, so the state is dirty although the mark
  // says false. `Del` returns the value that was stored, and also false for a key without a mark,
  // as the port below shows. A second `Is` under the same key replaces the value.
  state->vexIsSensorDirtyIs(9, false);
  EXPECT_TRUE(state->hasDirtyAttributes());
  EXPECT_FALSE(state->vexIsSensorDirtyDel(9));
  state->vexIsSensorDirtyIs(0, false);
  state->vexIsSensorDirtyIs(0, true);
  EXPECT_FALSE(state->vexIsPortDirtyDel(0));
  EXPECT_TRUE(state->vexIsSensorDirtyDel(0));
  EXPECT_FALSE(state->hasDirtyAttributes());

  state->vexIsDeviationDirtyIs("", true);
  state->vexDirtyBitSet3().vexChipHasSyncedIs(false);
  state->vexDirtyBitSet3().vexIsHwEpochDirtyIs(true);
  // Starting from 0x1f, clearing the chip mark 0x8 leaves 0x17, and setting the epoch mark 0x400
  // gives 0x417.
  EXPECT_EQ(state->vexDirtyBitSet3().value(), 0x417U);
  // The card has no deviation under the marked key, so the mark leaves as a removal, `-205`. It
  // has no chips either, so the resend of that collection is a begin and an end with nothing
  // between.
  EXPECT_EQ(sent(), (Lines{"5 -205 00", "5 285 begin", "5 285 end", "5 291"}));
}

TEST_F(FlowOut, TheHandlerSaysWhereToGoOnWhenTheRoomRunsOut) {
  struct Case {
    Vex::AttributeId pendingFrom, resumeId, result;
    std::size_t records;
  };
  // `{0, 0x107, 0x182, 2}` has everything pending, resumes at 0x107, writes two records and names
  // 0x182 as the place to go on from. A result of 0 says that the pass reached its end. A resume
  // id of -7 gives the same as 0, and 0x304, past the last attribute, writes nothing although
  // everything is pending.
  Case const cases[] = {
      {0, 0, 0x106, 1},     {0, -7, 0x106, 1}, {0, 0x107, 0x182, 2},     {0, 0x288, 0x28e, 1},
      {0, 0x291, 0x302, 1}, {0, 0x303, 0, 2},  {0x302, 0x302, 0x303, 2}, {0, 0x105, 0x183, 1},
      {0, 0x289, 0x303, 2}, {0, 0x304, 0, 0},  {0x291, 0x104, 0x302, 1},
  };
  server.slackIs(0);
  for (Case const& each : cases) {
    // Each case needs a new state, because the handler works off the marks of the one before.
    stateFrom(each.pendingFrom);
    EXPECT_EQ(own->handleAttrFlowOut(each.resumeId), each.result) << each.resumeId;
    EXPECT_EQ(written().size(), each.records) << each.resumeId;
    EXPECT_EQ(own->vex_bitSet().value(), 0x4000040U);
  }

  stateFrom(clean)->vexDirtyBitSet4().vexPowerSupplySlotHasSyncedIs(false);
  EXPECT_EQ(own->handleAttrFlowOut(0), 0) << "nothing is left after this collection";
}

TEST_F(FlowOut, AHandlerWithNothingOwedStillEntersTheStepThatItIsGiven) {
  struct Case {
    Vex::AttributeId resumeId, result, attrId;
  };
  // Nothing is pending and nothing can be sent, yet 0x106, 0x107, 0x288 and 0x291 are each entered
  // and left in `attrId`. The ids 0 and 0x289 enter no step, so `attrId` stays 0 there.
  Case const cases[] = {
      {0, 0x104, 0},         {0x106, 0x182, 0x106}, {0x107, 0x182, 0x107},
      {0x288, 0x28e, 0x288}, {0x291, 0x302, 0x291}, {0x289, 0x302, 0},
  };
  server.block();
  for (Case const& each : cases) {
    auto const state = stateFrom(clean);
    EXPECT_EQ(own->handleAttrFlowOut(each.resumeId), each.result) << each.resumeId;
    EXPECT_EQ(state->attrId(), each.attrId) << each.resumeId;
  }
  server.unblock();
  // The state is the one of the last case. With room again, the pass runs through all steps from
  // 0x288, which leaves `attrId` at the last one, 0x303, and writes nothing.
  EXPECT_EQ(own->handleAttrFlowOut(0x288), 0);
  EXPECT_EQ(own->flowOut()->attrId(), 0x303);
  EXPECT_EQ(written(), Lines{});
}

TEST_F(FlowOut, APassThatResumesAtATextStillWaitsForRoom) {
  server.block();
  stateFrom(0);
  U32 const reads = card->readCount();
  // The result is the resume id itself and not a later one, so the next pass begins with the same
  // text and does not skip it.
  EXPECT_EQ(own->handleAttrFlowOut(0x106), 0x106);
  EXPECT_EQ(card->readCount(), reads + 1) << "the text is read before the room is asked for";
  EXPECT_EQ(written(), Lines{});
}

TEST_F(FlowOut, AbortsLeaveFirstWhereverThePassBegins) {
  auto const state = stateFrom(0);
  state->pendingAbortIs(0x282);
  state->pendingAbortIs(0x283);
  // Everything is pending, but 0x304 lies past all attributes, so the two aborts are all that
  // these passes can write.
  own->handleAttrFlowOut(0x304);
  own->handleAttrFlowOut(0x304);
  EXPECT_EQ(written(), (Lines{"5 282 abort", "5 283 abort"}));
}

TEST_F(FlowOut, AChangeBehindThePassLeavesWithTheNextOutput) {
  server.slackIs(0);
  auto const state = stateFrom(clean);
  state->vexDirtyBitSet3().vexIsMaxFanFailuresAllowedDirtyIs(true);
  state->vexIsFanTraySlotDirtyIs(1, true);
  EXPECT_EQ(step(), Lines{"5 290 00"});
  // The label is 0x106, which lies behind 0x290, where the pass has got to.
  card->labelIs("a");
  state->vexIsFanTraySlotDirtyDel(1);  // This leaves the pass nothing more ahead.
  EXPECT_EQ(step(), Lines{"5 106 00 01 a"});
  EXPECT_TRUE(server->idle());
}

TEST_F(FlowOut, AKeyBehindTheBookmarkLeavesAtOnceIfNoneLiesAhead) {
  auto const state = stateFrom(clean);
  state->vexIsDeviationDirtyIs("a", true);
  // The bookmark says that the walk through the deviations has got to `b`. The only key owed, `a`,
  // sorts before it, so the step has to turn back to the start of the keys instead of ending
  // without output.
  state->bookmarkIs(0x205, Vex::String8("b"));
  EXPECT_EQ(step(), Lines{"5 -205 01 a"});
}

TEST_F(FlowOut, AnAdapterThatCannotSendHoldsUpNoOther) {
  Vex::Ptr<Port> const port = card->portIs(1, 1, "");
  drain();
  server.block();
  card->labelIs("a");
  port->labelIs("b");
  server.unblock();
  // From here the adapter of the card cannot send, though its label is owed. Records of the card
  // begin with 5 and those of the port with 9: the port gets its turn, and the server is not idle
  // because the card still owes its label.
  own->flagIs(Flags(0x100), true);
  EXPECT_EQ(sent(), Lines{"9 106 00 01 b"});
  EXPECT_FALSE(server->idle());
}

TEST_F(FlowOut, WhatChangesAllTheTimeDoesNotStarveTheRest) {
  server.slackIs(0);
  card->hwEpochIs("e");
  for (char const* key : {"a", "b", "c"}) card->deviationIs(key, true);
  for (int turn = 0; turn < 12; ++turn) {
    // Blocking makes the changes of a turn wait together; the slack of 0 then lets a single record
    // through. The length of the label differs in each turn, so each write is a real change and
    // the label is owed again.
    server.block();
    card->labelIs(std::string(40000 + turn, 'x'));
    card->deviationIs("a", turn % 2 == 0);
    server.slackIs(0);
    step();
  }
  EXPECT_GE(copy->label().length(), 40000U);
  // Twelve records have to be enough for `c` and the epoch too, although the label and `a` keep
  // coming back.
  EXPECT_TRUE(copy->deviation("c"));
  EXPECT_EQ(copy->hwEpoch(), "e");
}

TEST_F(FlowOut, APeerThatDoesNotReadCostsNothingForARepeatedChange) {
  auto const change = [&](U32 rounds) {
    for (U32 round = 0; round < rounds; ++round) {
      card->labelIs(std::string(100, static_cast<char>('a' + round % 2)));
      card->maxFanFailuresAllowedIs(round % 2);
      card->deviationIs("k", round % 2 == 0);
      // A sensor is removed and made again under one of four keys with a new index, so the number
      // of members stays the same while their contents change.
      card->sensorDel(round % 4);
      card->sensorIs(round, round % 4, "");
    }
  };
  server.slackIs(0x5000);
  // The first thousand rounds fill the buffer and bring the containers to their size. The second
  // thousand then has to add no live block and no buffered byte.
  change(1000);
  std::size_t const buffered = server->out()->pending().size();
  HeapWatch const heap;
  change(1000);
  EXPECT_EQ(heap.liveBlocks(), 0);
  EXPECT_EQ(server->out()->pending().size(), buffered);
  drain();
  // The last round that uses key 3 is 999, as 999 % 4 = 3, so the peer ends up with the newest of
  // the sensors it missed.
  EXPECT_EQ(copy->sensor(3)->physicalIndex(), PhysicalIndex(999));
}

/// While the peer reads nothing, a member comes and goes under a new key each time, for each kind
/// of keyed attribute, whether or not the peer may change them too. What the peer is owed stays
/// within what its copy would be sent now, and it is never told of the removal of a member that it
/// did not see.
TEST_F(FlowOut, APeerThatDoesNotReadOwesNoMoreThanTheTreeWhateverKeysComeAndGo) {
  Vex::Ptr<DefaultTags> const tags = card->defaultChildTagsIs("d");
  Vex::Ptr<XcvrSlot> const cage = card->xcvrSlotIs(1, 1, "");
  Vex::Ptr<Port> const port = card->portIs(2, 1, "");
  drain();
  struct Churn {
    char const* kind;
    std::function<void(std::string const& text, U32 key)> change;
  };
  std::array const churns = {
      Churn{"children",
            [&](std::string const&, U32 key) {
              card->sensorIs(key, key, "");
              card->sensorDel(key);
            }},
      Churn{"set",
            [&](std::string const& text, U32) {
              tags->tagIs(Tag(text));
              tags->tagDel(text);
            }},
      Churn{"map",
            [&](std::string const& text, U32) {
              card->deviationIs(text, true);
              card->deviationDel(text);
            }},
      Churn{"reference map",
            [&](std::string const&, U32 key) {
              cage->portIs(key, port);
              cage->portDel(key);
            }},
  };
  constexpr Flags readOnlyProxy(0x08);
  for (bool const peerMayWrite : {true, false}) {
    SCOPED_TRACE(peerMayWrite ? "a peer that may write" : "a peer that may not");
    std::array<Vex::StreamAdapter*, 3> const writers = {own.ptr(), adapter(tags).ptr(),
                                                        adapter(cage).ptr()};
    // The churned collections belong to three entities, the card, the tags and the slot, and each
    // has an adapter with a flag of its own.
    for (Vex::StreamAdapter* const each : writers) each->flagIs(readOnlyProxy, !peerMayWrite);
    server.block();
    for (Churn const& churn : churns) {
      SCOPED_TRACE(churn.kind);
      // Ten keys come and go before the measurement, so that what is allocated only once does not
      // count. The 1980 keys after them must leave no more memory in use than there was.
      for (U32 key = 10; key < 20; ++key) churn.change("k" + std::to_string(key), key);
      HeapWatch const heap;
      for (U32 key = 20; key < 2000; ++key) churn.change("k" + std::to_string(key), key);
      EXPECT_LE(heap.liveBytes(), 0);
    }
    server.unblock();
    Lines removals = sent();
    // A removal shows a minus before its attribute, as in `5 -282 00 00 00 02`. Only such lines
    // are kept.
    std::erase_if(removals,
                  [](std::string const& line) { return line.find(" -") == std::string::npos; });
    EXPECT_EQ(removals.size(), 0U);
    EXPECT_EQ(copy->sensorCount(), 0U);
    EXPECT_EQ(copy->defaultChildTags("d")->tagCount(), 0U);
    EXPECT_EQ(copy->deviationCount(), 0U);
    EXPECT_EQ(copy->xcvrSlot(1)->portCount(), 0U);
  }
}

/// This end removes a member, and while its removal is on its way adds one under the key again,
/// which cannot leave. The peer, which has yet to hear of the removal, removes the member that it
/// holds and adds its own under the key. This end then holds the peer's member, which the removal
/// on its way takes out there: the key stays owed, so the peer is sent the member again, whatever
/// kind of keyed attribute it is.
TEST_F(FlowOut, AMemberThatThePeerAddsAgainAcrossTheRemovalOnItsWayIsSentItAgain) {
  Vex::Ptr<XcvrSlot> const cage = card->xcvrSlotIs(1, 1, "");
  card->portIs(2, 1, "");
  card->defaultChildTagsIs("d");
  struct Member {
    char const* kind;
    std::function<void(FixedSystem& end, bool present)> write;
    std::function<U32(FixedSystem& end)> count;
  };
  std::array const members = {
      Member{"children",
             [](FixedSystem& end, bool present) {
               if (present) end.sensorIs(7, 7, "");
               if (!present) end.sensorDel(7);
             },
             [](FixedSystem& end) { return static_cast<U32>(end.sensorCount()); }},
      Member{
          "set",
          [](FixedSystem& end, bool present) {
            if (present) end.defaultChildTags("d")->tagIs(Tag("k7"));
            if (!present) end.defaultChildTags("d")->tagDel("k7");
          },
          [](FixedSystem& end) { return static_cast<U32>(end.defaultChildTags("d")->tagCount()); }},
      Member{"map",
             [](FixedSystem& end, bool present) {
               if (present) end.deviationIs("k7", true);
               if (!present) end.deviationDel("k7");
             },
             [](FixedSystem& end) { return static_cast<U32>(end.deviationCount()); }},
      Member{"reference map",
             [](FixedSystem& end, bool present) {
               // Each end has to refer to its own port object, so the port is looked up in the
               // tree that is being written.
               if (present) end.xcvrSlot(1)->portIs(7, end.port(1));
               if (!present) end.xcvrSlot(1)->portDel(7);
             },
             [](FixedSystem& end) { return static_cast<U32>(end.xcvrSlot(1)->portCount()); }},
  };
  for (Member const& member : members) {
    SCOPED_TRACE(member.kind);
    member.write(*card, true);
    drain();
    member.write(*card, false);
    // The bytes are held back here, which puts the removal on its way: it has left this end but
    // not reached the peer.
    std::string const removal = server.take();
    ASSERT_FALSE(removal.empty());
    server.block();
    member.write(*card, true);
    member.write(*copy, false);
    member.write(*copy, true);
    // The order is what makes the case. The peer's writes arrive here first, and only then does
    // the older removal reach the peer and take out the member that it has just added.
    server->receive(client.take());
    client->receive(removal);
    server.unblock();
    drain();
    EXPECT_EQ(member.count(*card), 1U);
    EXPECT_EQ(member.count(*copy), 1U);
    // Without a member on either end, the next kind of attribute starts from a settled state.
    member.write(*card, false);
    drain();
  }
}

/// Each end writes members of the same collection. While this end cannot send, keys come and go
/// here, and the peer's new member is on its way. Neither end's member is lost, whatever kind of
/// keyed attribute it is.
TEST_F(FlowOut, APeerThatMayWriteKeepsTheMemberItSentWhileKeysPiledUpHere) {
  Vex::Ptr<XcvrSlot> const cage = card->xcvrSlotIs(1, 1, "");
  Vex::Ptr<Port> const port = card->portIs(2, 1, "");
  card->defaultChildTagsIs("d");
  drain();
  struct Shared {
    char const* kind;
    std::function<void(U32 key, bool present)> here;
    std::function<void()> writeThere;
    std::function<U32(FixedSystem& end)> count;
  };
  std::array const shared = {
      Shared{"children",
             [&](U32 key, bool present) {
               if (present) card->sensorIs(key, key, "");
               if (!present) card->sensorDel(key);
             },
             [&] { copy->sensorIs(5, 5, ""); },
             [](FixedSystem& end) { return static_cast<U32>(end.sensorCount()); }},
      Shared{
          "set",
          [&](U32 key, bool present) {
            std::string const text = "k" + std::to_string(key);
            if (present) card->defaultChildTags("d")->tagIs(Tag(text));
            if (!present) card->defaultChildTags("d")->tagDel(text);
          },
          [&] { copy->defaultChildTags("d")->tagIs(Tag("there")); },
          [](FixedSystem& end) { return static_cast<U32>(end.defaultChildTags("d")->tagCount()); }},
      Shared{"map",
             [&](U32 key, bool present) {
               std::string const text = "k" + std::to_string(key);
               if (present) card->deviationIs(text, true);
               if (!present) card->deviationDel(text);
             },
             [&] { copy->deviationIs("there", true); },
             [](FixedSystem& end) { return static_cast<U32>(end.deviationCount()); }},
      Shared{"reference map",
             [&](U32 key, bool present) {
               if (present) cage->portIs(key, port);
               if (!present) cage->portDel(key);
             },
             [&] { copy->xcvrSlot(1)->portIs(1, copy->port(1)); },
             [](FixedSystem& end) { return static_cast<U32>(end.xcvrSlot(1)->portCount()); }},
  };
  for (Shared const& each : shared) {
    SCOPED_TRACE(each.kind);
    // This member is on both ends before the stall. It is the first of the two counted below; the
    // second is the one that the peer writes.
    each.here(20, true);
    drain();
    server.block();
    // The write waits at the peer while the keys 10 to 15 come and go here. It uses a key outside
    // that range and other than 20, so nothing here replaces it.
    each.writeThere();
    for (U32 key = 10; key < 16; ++key) {
      each.here(key, true);
      each.here(key, false);
    }
    server.unblock();
    drain();
    EXPECT_EQ(each.count(*card), 2U);
    EXPECT_EQ(each.count(*copy), 2U);
  }
}

/// While this end cannot send, it adds a member that the peer then writes too, and removes it
/// again. The peer holds the member by its own write, so it is sent the removal, whatever kind of
/// keyed attribute it is.
TEST_F(FlowOut, AMemberThatThePeerWroteMeanwhileIsRemovedThereToo) {
  Vex::Ptr<XcvrSlot> const cage = card->xcvrSlotIs(1, 1, "");
  Vex::Ptr<Port> const port = card->portIs(2, 1, "");
  card->defaultChildTagsIs("d");
  drain();
  struct Crossing {
    char const* kind;
    std::function<void(FixedSystem& end, bool present)> write;
    std::function<U32(FixedSystem& end)> count;
  };
  std::array const crossings = {
      Crossing{"children",
               [](FixedSystem& end, bool present) {
                 if (present) end.sensorIs(7, 7, "");
                 if (!present) end.sensorDel(7);
               },
               [](FixedSystem& end) { return static_cast<U32>(end.sensorCount()); }},
      Crossing{
          "set",
          [](FixedSystem& end, bool present) {
            if (present) end.defaultChildTags("d")->tagIs(Tag("k7"));
            if (!present) end.defaultChildTags("d")->tagDel("k7");
          },
          [](FixedSystem& end) { return static_cast<U32>(end.defaultChildTags("d")->tagCount()); }},
      Crossing{"map",
               [](FixedSystem& end, bool present) {
                 if (present) end.deviationIs("k7", true);
                 if (!present) end.deviationDel("k7");
               },
               [](FixedSystem& end) { return static_cast<U32>(end.deviationCount()); }},
      Crossing{"reference map",
               [](FixedSystem& end, bool present) {
                 if (present) end.xcvrSlot(1)->portIs(7, end.port(1));
                 if (!present) end.xcvrSlot(1)->portDel(7);
               },
               [](FixedSystem& end) { return static_cast<U32>(end.xcvrSlot(1)->portCount()); }},
  };
  for (Crossing const& crossing : crossings) {
    SCOPED_TRACE(crossing.kind);
    server.block();
    crossing.write(*card, true);
    crossing.write(*copy, true);
    // This end is blocked, so only the peer's write crosses. The insertion made here has not left,
    // but the peer holds a member under the key all the same.
    drain();
    crossing.write(*card, false);
    server.unblock();
    drain();
    EXPECT_EQ(crossing.count(*card), 0U);
    EXPECT_EQ(crossing.count(*copy), 0U);
  }
}

/// Changes a map entry in place as soon as it hears of its insertion, after the insertion has left.
struct Amender : FixedSystem::Notifiee {
  explicit Amender(Link const& on) : link(on) {}
  void onDeviation(Vex::String8 key) override {
    // The notice also comes for a removal, when there is no entry to change.
    if (!notifier()->deviation(key)) return;
    link.server.block();
    // The insertion has already left, so the block holds back just this change and the removal
    // that the test makes next.
    notifier()->deviationIs(key, false);
  }

  Link const& link;
};

// Does the same for a map of references, by putting `other` in place of the port that was
// inserted.
struct PortAmender : XcvrSlot::Notifiee {
  PortAmender(Link const& on, Vex::Ptr<Port> instead) : link(on), other(std::move(instead)) {}
  void onPort(U32 key) override {
    // Besides a removal, this passes over the notice of its own write, which finds `other` under
    // the key.
    if (!notifier()->port(key) || notifier()->port(key) == other) return;
    link.server.block();
    notifier()->portIs(key, other);
  }

  Link const& link;
  Vex::Ptr<Port> const other;
};

/// The peer has seen a new entry, and a notifiee of its insertion changes it in place while this
/// end cannot send. Its removal is owed, since that change is no insertion.
TEST_F(FlowOut, AnEntryChangedWithinTheNoticeOfItsInsertionIsStillOwedItsRemoval) {
  Vex::Ptr<XcvrSlot> const cage = card->xcvrSlotIs(1, 1, "");
  Vex::Ptr<Port> const port = card->portIs(2, 1, "");
  // It has to be a different port from the one inserted, or the amender would find nothing to
  // change.
  Vex::Ptr<Port> const other = card->portIs(3, 2, "");
  drain();
  auto const amender = observe<Amender>(card, *this);
  auto const portAmender = observe<PortAmender>(cage, *this, other);

  card->deviationIs("k7", true);
  // By now the notifiee has blocked the server, so the removal cannot leave at once and depends on
  // the key being owed.
  card->deviationDel("k7");
  server.unblock();
  drain();
  EXPECT_EQ(copy->deviationCount(), 0U);

  cage->portIs(7, port);
  cage->portDel(7);
  server.unblock();
  drain();
  EXPECT_EQ(copy->xcvrSlot(1)->portCount(), 0U);
}

/// The host replays the notice of a member that the peer holds while this end cannot send, and then
/// removes the member. The replay is no insertion, so the removal is owed.
TEST_F(FlowOut, AReplayedNoticeOfAMemberThatThePeerHoldsLeavesItOwedItsRemoval) {
  card->sensorIs(7, 7, "");
  card->deviationIs("k7", true);
  drain();
  server.block();
  ParentIndex sensor = 7;
  // The notice is raised by hand, with no change behind it. The key is passed by address, in the
  // type by which its collection is keyed.
  own->doNotification(0x282, &sensor);
  Vex::String8 deviation = "k7";
  own->doNotification(0x205, &deviation);
  card->sensorDel(7);
  card->deviationDel("k7");
  server.unblock();
  drain();
  EXPECT_EQ(copy->sensorCount(), 0U);
  EXPECT_EQ(copy->deviationCount(), 0U);
}

/// Two connections mirror the card, and only the first is stalled. Members come and go that the
/// other peer sees: the stalled one is owed nothing for them, and the other is sent their removal.
TEST_F(FlowOut, EachConnectionOwesOnlyWhatItsOwnPeerHasSeen) {
  Link const other;
  Vex::Ptr<FixedSystem> const otherCopy = other.mirror(card);
  server.block();
  card->sensorIs(7, 7, "");
  card->deviationIs("k7", true);
  // The other peer has to see both members before they go. Otherwise no connection would owe a
  // removal, and the two could not be told apart.
  other.drain();
  EXPECT_TRUE(otherCopy->sensor(7));
  EXPECT_TRUE(otherCopy->deviation("k7"));
  card->sensorDel(7);
  card->deviationDel("k7");
  other.drain();
  server.unblock();
  Lines removals = sent();
  std::erase_if(removals,
                [](std::string const& line) { return line.find(" -") == std::string::npos; });
  // The stalled connection sends no removal, while the empty counts of `otherCopy` below show that
  // the other one did.
  EXPECT_EQ(removals.size(), 0U);
  EXPECT_EQ(otherCopy->sensorCount(), 0U);
  EXPECT_EQ(otherCopy->deviationCount(), 0U);
  EXPECT_EQ(copy->sensorCount(), 0U);
  EXPECT_EQ(copy->deviationCount(), 0U);
}

/// Sensors 1 to 4, which a walk meets as 4, 2, 1, 3, have the identifiers 9 to 21. Each step lets
/// one record through.
class Resend : public FlowOut {
 public:
  Resend() {
    for (U32 key = 1; key <= 4; ++key) card->sensorIs(key, key, "");
    drain();
    server.slackIs(0);
    state = stateFrom(clean);
    // With all else clean, the resend of the sensors is the only thing owed, so the lines that
    // follow belong to it.
    state->vexDirtyBitSet3().vexSensorHasSyncedIs(false);
  }

  /// Runs one pass of the card alone.
  Lines pass() const {
    own->handleAttrFlowOut(0x282);
    return written();
  }

  Vex::Ptr<FixedSystem::VexNboAttrLogSa::FlowOut> state;
  // The keys 1, 2, 3 and 4 have the identifiers 9, 13, 17 and 21, so the walk order 4, 2, 1, 3
  // gives 21, 13, 9, 17.
  Lines const whole = {"5 282 begin",   "5 282 child 21", "5 282 child 13",
                       "5 282 child 9", "5 282 child 17", "5 282 end"};
};

TEST_F(Resend, KeepsMembersDeferredAtTheBeginMarker) {
  Vex::Ptr<Sensor> const first = copy->sensor(4);
  EXPECT_EQ(sent("5 "), whole);
  // It is the same object as before, not an equal one made anew: the peer kept its sensors at the
  // begin marker until their child records came.
  EXPECT_EQ(copy->sensor(4), first);
}

TEST_F(Resend, LeavesOutNoMemberThatWouldOtherwiseBeAnnouncedOnlyOnce) {
  own->flagIs(Flags(0x2000000), true);
  EXPECT_EQ(sent("5 "), whole);
}

TEST_F(Resend, GoesOnAfterThePlaceOfARemovedMemberAndThenSendsWhatChangedBehindIt) {
  pass();
  EXPECT_EQ(pass(), Lines{"5 282 child 21"});
  server.block();
  // Sensor 2 is the next in the walk when it is removed. The walk goes on with 1 and 3, and the
  // removal and the new sensor 8 follow its end marker as single changes.
  card->sensorDel(2);
  card->sensorIs(8, 8, "");
  server.slackIs(0);
  EXPECT_EQ(sent("5 "), (Lines{"5 282 child 9", "5 282 child 17", "5 282 end", "5 -282 00 00 00 02",
                               "5 282 child 25"}));
}

TEST_F(Resend, GoesOnAtAMemberWhoseRecordFailed) {
  pass();
  pass();
  // The limit is too small for the next child record, so the pass throws. The walk must not move
  // on: the lines expected afterwards begin with child 13, the one that failed.
  server->out()->recordLimitIs(8);
  EXPECT_THROW(pass(), Vex::AttrLogRecordException);
  EXPECT_FALSE(own->hasFlag(Flags(0x400000)));
  server->out()->recordLimitIs(100);
  EXPECT_EQ(sent("5 "), Lines(whole.begin() + 2, whole.end()));
}

TEST_F(Resend, StartsAgainOnceItsPlaceIsFreed) {
  pass();
  pass();
  // While the state stands at another attribute, `freeResyncState` leaves the place of the sensors
  // alone, so the next pass goes on with child 13. That pass brings the state back to 0x282, and
  // the second call then does free the place.
  state->attrIdIs(0x283);
  own->freeResyncState(state);
  EXPECT_EQ(pass(), Lines{"5 282 child 13"});
  own->freeResyncState(state);
  EXPECT_EQ(sent("5 "), whole);
}

TEST_F(Resend, IsAbortedWhenEverythingIsToBeSentAgain) {
  pass();
  pass();
  own->doThis();
  Lines expected = whole;
  // The peer has had a begin without an end, so that walk is called off before the new one begins.
  // Only the lines of 0x282 are compared, because everything else is sent again too.
  expected.insert(expected.begin(), "5 282 abort");
  EXPECT_EQ(sent("5 282"), expected);
}

/// Sensors come and go under new keys while the walk is half-way, unseen by the peer. Whether they
/// fall behind the walk or ahead of it, nothing of them is kept or sent, and the walk goes on.
TEST_F(Resend, OwesNothingForKeysThatComeAndGoHalfWay) {
  for (bool const peerMayWrite : {true, false}) {
    SCOPED_TRACE(peerMayWrite ? "a peer that may write" : "a peer that may not");
    own->flagIs(Flags(0x08), !peerMayWrite);
    // Each turn needs a new walk, since the one before ran to its end and lifted the limit on the
    // line.
    state = stateFrom(clean);
    state->vexDirtyBitSet3().vexSensorHasSyncedIs(false);
    server.slackIs(0);
    pass();
    // Two passes send the begin and child 21, so the walk is half-way when the keys start to come
    // and go.
    pass();
    server.block();
    for (U32 key = 10; key < 20; ++key) {
      card->sensorIs(key, key, "");
      card->sensorDel(key);
    }
    HeapWatch const heap;
    for (U32 key = 20; key < 2020; ++key) {
      card->sensorIs(key, key, "");
      card->sensorDel(key);
    }
    EXPECT_LE(heap.liveBytes(), 0);
    server.unblock();
    // The rest of the walk is sent as if nothing had happened, from child 13 on, with no removal
    // and no child of the 2010 sensors that came and went.
    EXPECT_EQ(sent("5 "), Lines(whole.begin() + 2, whole.end()));
    EXPECT_EQ(copy->sensorCount(), 4U);
  }
}

/// A read-only peer, a line that carries one record a pass, and two new sensors that come and go
/// after each: the walk still gets to its end marker.
TEST_F(Resend, FinishesUnderSteadyChurnOfNewKeys) {
  own->flagIs(Flags(0x08), true);
  Lines all;
  // This makes 200 passes for a walk of six records, so an end that is missing afterwards means
  // that the churn held the walk up or kept restarting it.
  for (U32 key = 100; key < 500; key += 2) {
    Lines const some = pass();
    all.insert(all.end(), some.begin(), some.end());
    for (U32 each = key; each < key + 2; ++each) {
      card->sensorIs(each, each, "");
      card->sensorDel(each);
    }
  }
  EXPECT_EQ(std::ranges::count(all, std::string("5 282 abort")), 0);
  EXPECT_GT(std::ranges::count(all, std::string("5 282 end")), 0);
  drain();
  EXPECT_EQ(copy->sensorCount(), 4U);
}

/// The same for the entries of a map, under a peer that may write.
TEST_F(FlowOut, OwesNothingForMapKeysThatComeAndGoHalfWayThroughAResend) {
  for (char const* key : {"a", "b", "c", "d"}) card->deviationIs(key, true);
  drain();
  server.slackIs(0);
  stateFrom(clean)->vexDirtyBitSet2().vexDeviationHasSyncedIs(false);
  for (int step = 0; step < 2; ++step) {
    own->handleAttrFlowOut(0x205);
    // Taking the output empties the buffer, which makes room for the record of the next pass.
    written();
  }
  server.block();
  auto const churn = [&](U32 from, U32 to) {
    for (U32 key = from; key < to; ++key) {
      std::string const text = "k" + std::to_string(key);
      card->deviationIs(text, true);
      card->deviationDel(text);
    }
  };
  churn(0, 10);
  HeapWatch const heap;
  churn(10, 2010);
  EXPECT_LE(heap.liveBytes(), 0);
  server.unblock();
  EXPECT_EQ(sent("5 -205"), Lines{});
  EXPECT_EQ(copy->deviationCount(), 4U);
}

TEST_F(Resend, LendsItsPlaceToNoOtherCollection) {
  // The port has the key 4, like the sensor that the walk sends first. A walk of the ports that
  // took over the sensors' place would therefore start past it and leave it out.
  card->portIs(1, 4, "");
  written();
  pass();
  pass();
  state->vexDirtyBitSet3().vexPortHasSyncedIs(false);
  server.unblock();
  EXPECT_TRUE(own->vexHandlePortSerializeColl());
  EXPECT_EQ(written(), (Lines{"5 283 begin", "5 283 child 25"}));
  // Both walks are still open here. They have to end independently for the two counts to come out
  // right.
  drain();
  EXPECT_EQ(copy->sensorCount(), 4U);
  EXPECT_EQ(copy->portCount(), 1U);
}

/// A host that changes more in each turn of its loop than the line carries.
class Overload : public Wiretap {
 public:
  Overload() {
    for (U32 key = 0; key < 100; ++key) card->xcvrSlotIs(1, key, "");
    copy = mirror(card);
    server.slackIs(0x5000);
  }

  /// Runs the loop until the buffer is full, makes `change`, and expects it to arrive.
  void expectToGetThrough(std::function<void(U32 turn)> const& load, std::size_t bytesPerTurn,
                          std::function<void()> const& change,
                          std::function<bool()> const& arrived) {
    // `load` runs alone for 500 turns, so the backlog is there before the change is made, and up
    // to 1000 turns are left for it to arrive. `arrived` has to be false until then, or the loop
    // would stop before the change and show nothing.
    U32 const start = turn_;
    for (; turn_ < start + 1500 && !arrived(); ++turn_) {
      load(turn_);
      if (turn_ == start + 500) change();
      // The peer takes no more than this many bytes a turn, which is less than `load` produces.
      client->receive(server.take(bytesPerTurn));
    }
    EXPECT_TRUE(arrived());
  }

  Vex::Ptr<Card> const card = lone<Card>();
  Vex::Ptr<Card> copy;

 private:
  // It runs on from one call to the next, so that loads which derive values or keys from it do not
  // repeat them.
  U32 turn_ = 0;
};

TEST_F(Overload, BusyValuesLeaveRoomForWhatIsOwed) {
  // With 1, all hundred writes of a turn hit the same slot; with 100, each slot gets one.
  for (U32 const busy : {1, 100}) {
    expectToGetThrough(
        [&](U32 turn) {
          for (U32 step = 0; step < 100; ++step) {
            // The values do not repeat: step 7 of turn 3 writes 307. So each write is a change
            // that has to be sent.
            card->xcvrSlot(step % busy)->lastChangeTimeIs(100.0 * turn + step);
          }
        },
        1200,
        [&] {
          card->serialNumIs(std::to_string(busy));
          card->sensorIs(1, busy, "")->labelIs("new");
        },
        [&] {
          // The serial numbers agree before the change as well, so it is the new sensor that keeps
          // this false until then.
          return copy->serialNum() == card->serialNum() && copy->sensor(busy) &&
                 copy->sensor(busy)->label() == "new";
        });
  }
}

TEST_F(Overload, KeysThatKeepComingHoldUpNeitherEarlierKeysNorOtherAttributes) {
  expectToGetThrough(
      [&](U32 turn) {
        // Turn 0 uses the keys 1 to 15, turn 1 the keys 16 to 30, and so on. No key comes twice,
        // and 0 stays free for the chip that has to get through.
        for (U32 key = 1 + 15 * turn; key <= 15 + 15 * turn; ++key) {
          card->chipIs(1, key, "");
          card->chipDel(key);
        }
      },
      100,
      [&] {
        card->serialNumIs("s");
        card->chipIs(1, 0, "");
      },
      [&] { return copy->serialNum() == "s" && copy->chip(0); });
}

TEST_F(Overload, AnEntryThatAlwaysHasToWaitHoldsUpNothingElse) {
  // The three functions below capture this pointer by reference, so giving it a new slot later
  // turns all of them to that slot.
  Vex::Ptr<XcvrSlot> slot = card->xcvrSlot(0);
  Vex::Ptr<Status> const other = statusFactory("other");
  Vex::Ptr<Card> const owner = other->fixedSystemIs(1, 1, "");
  mirror(other);
  auto const load = [&](U32 turn) {
    // The port is replaced in each turn, so entry 0 of the slot refers each time to a port that
    // was only just made and has yet to be sent itself.
    owner->portDel(1);
    owner->portIs(1, 1, "");
    for (auto const& each : card->xcvrSlotRange()) each->lastChangeTimeIs(turn);
    slot->portIs(0, owner->port(1));
  };
  auto const change = [&] {
    slot->labelIs("a");
    slot->portIs(2, lone<Port>());
  };
  auto const arrived = [&] {
    Vex::Ptr<XcvrSlot> const there = copy->xcvrSlot(slot->relPos());
    // The slot itself may not have arrived at the peer yet, as in the second run.
    return there && there->label() == "a" && there->port(2);
  };
  expectToGetThrough(load, 200, change, arrived);

  // The same in a slot's first send.
  slot = card->xcvrSlotIs(1, 100, "");
  // The change is made before the loop starts, so the label and entry 2 belong to what the new
  // slot owes from the beginning, next to the entry that has to wait.
  change();
  expectToGetThrough(load, 200, change, arrived);
}

}  // namespace
