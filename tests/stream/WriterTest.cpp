// What the writers send, hold back and refuse.

#include <functional>

#include "tests/stream/Wiretap.h"
#include "tests/support/Recorder.h"

namespace {

using namespace EntityMib;
using namespace Support;
using Flags = Vex::NotifieeFlags;
namespace Log = Vex::NboAttrLog;

/// A chassis, with one change for each kind of writer.
class Writers : public Wiretap {
 public:
  // `change` followed by `undo` leaves the chassis as the constructor built it. `attribute` also
  // opens the read-only error message.
  struct Kind {
    char const* attribute;
    char const* record;
    std::function<void()> change;
    std::function<void()> undo;
  };

  Writers() {
    chassis->cardplaneIs(1, 1, "");
    chassis->cardSlotIs(1, 7, "");
    copy = mirror(chassis);
    own = adapter(chassis);
  }

  /// Runs `check` with each kind, on a quiet link.
  void forEachKind(std::function<void(Kind const&)> const& check) {
    for (Kind const& kind : kinds) {
      SCOPED_TRACE(kind.attribute);
      check(kind);
      // The flags go back before `undo`, since a change made behind a closed gate is not sent, and
      // the next kind has to start with nothing owed.
      own->vex_bitSetIs(Flags(0x4100040));
      server.unblock();
      kind.undo();
      drain();
    }
  }

  Vex::Ptr<Chassis> const chassis = lone<Chassis>();
  Vex::Ptr<Chassis> copy;
  Vex::Ptr<Chassis::VexNboAttrLogSa> own;
  // A minus sign marks a removal, followed by a key where there can be several children: slot 7
  // gives `-283 00 00 00 07`, the lone cardplane just `-285`.
  std::vector<Kind> const kinds = {
      {"swappability", "5 204 00 00 00 01",
       [this] { chassis->swappabilityIs(Swappability::hotSwappable); },
       [this] { chassis->swappabilityIs(Swappability::notSwappable); }},
      {"alias", "5 202 00 01 a", [this] { chassis->aliasIs("a"); },
       [this] { chassis->aliasIs(""); }},
      {"deviation", "5 205 01 k 01", [this] { chassis->deviationIs("k", true); },
       [this] { chassis->deviationDel("k"); }},
      {"cardSlot", "5 -283 00 00 00 07", [this] { chassis->cardSlotDel(7); },
       [this] { chassis->cardSlotIs(1, 7, ""); }},
      {"cardplane", "5 -285", [this] { chassis->cardplaneDel(); },
       [this] { chassis->cardplaneIs(1, 1, ""); }},
  };
};

TEST_F(Writers, AChangeMadeWhileOutputIsOffIsNeitherSentNorNoted) {
  for (U32 const flags : {0x4100060, 0x4100140, 0x0100040, 0x4100144}) {
    SCOPED_TRACE(flags);
    forEachKind([&](Kind const& kind) {
      own->vex_bitSetIs(Flags(flags));
      kind.change();
      // An owed change would clear 0x100000, so unchanged flags show that nothing was put aside
      // for later.
      EXPECT_EQ(own->vex_bitSet().value(), flags);
      EXPECT_TRUE(server->idle());
    });
  }
}

TEST_F(Writers, TheMarkSwallowsOneChange) {
  forEachKind([&](Kind const& kind) {
    own->flagIs(Flags(0x10), true);
    kind.change();
    EXPECT_EQ(own->vex_bitSet().value(), 0x4100040U);
    EXPECT_TRUE(server->idle());
  });
}

// The asset id is the probe: a mark left behind by `change` would swallow it. The first two roads
// send their announcement in spite of the mark; the third sends nothing, yet still ends it.
TEST_F(Writers, TheHostsMarkEndsWithTheNextChangeThoughItAnnouncesAChild) {
  struct Road {
    char const* assetId;
    std::function<void()> change;
    Lines records;
  };
  // The order of the rows matters: the new children are numbered 17 and 21 as they are announced,
  // after the 9 and 13 of the first slot and cardplane.
  for (auto const& [assetId, change, records] : std::vector<Road>{
           {"a",
            [this] { chassis->cardplaneIs(2, 1, ""); },
            {"5 285 child 17", "5 203 00 01 a", "17 104", "17 106 00 01 31", "17 107 begin",
             "17 107 end"}},
           {"b",
            [this] { chassis->cardSlotIs(1, 8, ""); },
            {"5 283 child 21", "5 203 00 01 b", "21 104", "21 106 00 01 38", "21 107 begin",
             "21 107 end", "21 182 00 00 00 00", "21 183 00 00 00 00 00 00 00 00", "21 -202"}},
           {"c", [this] { own->doNotification(0x283, nullptr); }, {"5 203 00 01 c"}}}) {
    SCOPED_TRACE(assetId);
    own->flagIs(Flags(0x10), true);
    change();
    EXPECT_EQ(own->vex_bitSet().value(), 0x4100040U);
    chassis->assetIdIs(assetId);
    EXPECT_EQ(sent(), records);
  }
}

TEST_F(Writers, TheHostsMarkEndsWithAChangeWhoseWriterRaises) {
  // 0x14 is the mark plus the read-only flag, so the flags go from 0x4100054 to 0x4100044.
  own->flagIs(Flags(0x14), true);
  chassis->cardplaneIs(2, 1, "");
  EXPECT_EQ(takeErrors(),
            Lines{"cardplane of " + std::string(chassis->fullName().view()) + " is read-only"});
  EXPECT_EQ(own->vex_bitSet().value(), 0x4100044U);
}

TEST_F(Writers, WithoutRoomChangesWaitAndOnlyTheLastStateLeaves) {
  forEachKind([&](Kind const& kind) {
    server.block();
    kind.change();
    kind.undo();
    kind.change();
    // 0x100000 stays clear while something is owed. It comes back once the debt is paid, and
    // `flowOut` is null again.
    EXPECT_EQ(own->vex_bitSet().value(), 0x4000040U);
    EXPECT_EQ(sent(), Lines{});
    server.unblock();
    EXPECT_EQ(sent(), Lines{kind.record});
    EXPECT_EQ(own->vex_bitSet().value(), 0x4100040U);
    EXPECT_FALSE(own->flowOut());
  });
}

TEST_F(Writers, OnceThereIsRoomAChangeOvertakesWhatIsOwedUnlessItIsAString) {
  forEachKind([&](Kind const& kind) {
    server.block();
    kind.change();
    kind.undo();
    server.unblock();
    // No pass has run since `unblock`, so the earlier debt still stands. Writing at once settles
    // it too, hence the single record; the alias waits for the pass.
    kind.change();
    EXPECT_EQ(server->out()->pending().empty(), kind.attribute == std::string("alias"));
    EXPECT_EQ(sent(), Lines{kind.record});
  });
}

TEST_F(Writers, TheDeferringFlagHoldsBackAllButAString) {
  forEachKind([&](Kind const& kind) {
    own->flagIs(Flags(0x8000000), true);
    kind.change();
    // The reverse of the test before: the alias is written at once, and the other kinds wait for
    // the pass that `sent` runs.
    EXPECT_EQ(server->out()->pending().empty(), kind.attribute != std::string("alias"));
    EXPECT_EQ(sent(), Lines{kind.record});
  });
}

TEST_F(Writers, AChangeWhoseRecordFailsStaysOwed) {
  forEachKind([&](Kind const& kind) {
    // No record fits into a limit of 1. The debt outlives the failures, so raising the limit gets
    // the record out without another change.
    server->out()->recordLimitIs(1);
    kind.change();
    EXPECT_EQ(takeErrors().size(), 1U);
    for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(sent(), Lines{});
    EXPECT_EQ(takeErrors().size(), 1U) << "the passes tell the host once";
    EXPECT_EQ(own->vex_bitSet().value(), 0x4000040U);
    server->out()->recordLimitIs(1000);
    EXPECT_EQ(sent(), Lines{kind.record});
  });
}

TEST_F(Writers, AReadOnlyAdapterReportsTheChangeWhichTheEntityKeeps) {
  forEachKind([&](Kind const& kind) {
    own->flagIs(Flags(0x04), true);
    U32 const version = chassis->version();
    kind.change();
    EXPECT_GT(chassis->version(), version);
    // The inner parentheses make the first `+` join a pointer to a `std::string`; two `char
    // const*` cannot be added.
    EXPECT_EQ(takeErrors(),
              Lines{kind.attribute +
                    (" of " + std::string(chassis->fullName().view()) + " is read-only")});
    EXPECT_TRUE(server->idle());
  });
}

TEST_F(Writers, TheHostCanMakeAReadOnlyAdapterWritable) {
  int asked = 0;
  // Agrees to the first question only. A second one would get `false`, so the record for "b" shows
  // that the adapter stayed writable.
  End const end({.side = Log::Side::server, .convertToWritable = [&](Vex::Entity& entity) {
                   return ++asked == 1 && &entity == chassis.ptr();
                 }});
  end->mirror(chassis);
  end.take();
  adapterOf(chassis, end)->flagIs(Flags(0x04), true);
  chassis->labelIs("a");
  chassis->labelIs("b");
  EXPECT_EQ(describeRecords(end.take()), (Lines{"5 106 00 01 a", "5 106 00 01 b"}));
}

TEST_F(Writers, TheReadersMarkCoversOnlyTheAttributeThatItApplies) {
  Vex::Ptr<Status> const status = statusFactory("s");
  Vex::Ptr<Status> const statusCopy = mirror(status);
  Journal journal;
  auto const observer = observe<Recorder<Status>>(statusCopy, journal);
  // This changes the copy while the client is still applying the chassis that arrived. If the mark
  // covered this attribute too, 42 would stay on the copy and not reach the server.
  observer->reaction = [&] {
    if (journal.take().back() == "onRoot") statusCopy->nextPhysicalIndexIs(42);
  };
  status->chassisIs(1, 1, "")->labelIs("a");
  drain();
  EXPECT_EQ(status->nextPhysicalIndex(), PhysicalIndex(42));
  EXPECT_EQ(adapterOf(statusCopy->chassis(), client)->entityId(),
            adapter(status->chassis())->entityId());
  EXPECT_EQ(statusCopy->chassis()->label(), "a");
}

TEST_F(Writers, AChildAnnouncedOutsideAPassSendsItsContents) {
  server.block();
  Vex::Ptr<CardSlot> const slot = chassis->cardSlotIs(1, 8, "");
  slot->cardIs(1, 1, "")->labelIs("a");
  server.unblock();
  chassis->cardSlotNotify(8);
  EXPECT_EQ(describeRecords(server->out()->pending()), Lines{"5 283 child 17"});
  drain();
  EXPECT_EQ(copy->cardSlot(8)->card()->label(), "a");
}

TEST_F(Writers, AKnownChildSendsItsContentsAgainOnlyInAPassOrWhileResynchronizing) {
  own->onCardplane();
  EXPECT_EQ(sent(), Lines{"5 285 child 13"});

  Lines const all = {"5 285 child 13", "13 104", "13 106 00 01 31", "13 107 begin", "13 107 end"};
  // While the server is blocked the announcement becomes owed, so it leaves in a pass, and there
  // the same call brings the contents of child 13 as well.
  server.block();
  own->onCardplane();
  server.unblock();
  EXPECT_EQ(sent(), all);

  own->syncModeIs(Adapter::SyncMode::resynchronizing);
  own->onCardplane();
  EXPECT_EQ(sent(), all);
}

TEST_F(Writers, AReplayedNotificationRunsTheWriterOfAStreamedAttribute) {
  ParentIndex present = 7;
  ParentIndex absent = 8;
  Vex::Name name = "n";
  Vex::String8 text = "k";
  for (int const id : {0, 0x87, 0x102, 0x103, 0x105, -0x106, -0x204, -0x285, 0x286, 0x28e, 0x302,
                       INT32_MIN, INT32_MAX}) {
    own->doNotification(id, &present);
  }
  EXPECT_EQ(sent(), Lines{});

  own->doNotification(0x18a, nullptr);
  own->doNotification(0x104, nullptr);
  own->doNotification(0x285, nullptr);
  // The present state decides the record, not the sign of the id: slot 7 exists, so -0x283
  // announces child 9, while 0x283 for the absent slot 8 sends a removal.
  own->doNotification(-0x283, &present);
  own->doNotification(0x283, &absent);
  own->doNotification(0x107, &name);
  own->doNotification(-0x205, &text);
  EXPECT_EQ(sent(), (Lines{"5 18a 00 00 00 02", "5 104", "5 285 child 13", "5 283 child 9",
                           "5 -283 00 00 00 08", "5 -107 01 n", "5 -205 01 k"}));
}

TEST_F(Writers, InstantiatingAnnouncesTheChildrenAndNothingElse) {
  chassis->deviationIs("k", true);
  chassis->defaultChildTagsIs("d");
  chassis->cardplaneDel();
  // Clears the changes above off the link, so that the records below come from the instantiation
  // alone.
  drain();
  own->vexInstantiateSerialize();
  EXPECT_EQ(sent(), (Lines{"5 107 child 17", "5 283 child 9", "5 -285"}));
}

TEST_F(Writers, AnOrphanAnnouncementPassesEveryGate) {
  server.block();
  own->flagIs(Flags(0x8002134), true);
  own->doSerializeOrphan();
  EXPECT_EQ(sent(), Lines{"root 5"});
  // 0x4100040 combined with 0x8002134 is 0xc102174. Only 0x100000 is missing here, so the flags
  // set above, the mark 0x10 included, outlive the announcement.
  EXPECT_EQ(own->vex_bitSet().value(), 0xc002174U);
}

using Strings = Writers;
// Two full chunks of 0x7fc0 bytes make 65408, which leaves 4592 for the third.
std::string const longText(70000, 'x');  // Three chunks.

TEST_F(Strings, OutsideAPassAStringNeedsRoomForAMessageAndAHalf) {
  // 0xc000 is one and a half times 0x8000. One byte less and the writer returns false and leaves
  // the alias owed, yet a pass sends it at that same capacity.
  server->out()->capacityIs(0xc000);
  EXPECT_TRUE(own->vexHandleAliasSerialize());
  EXPECT_EQ(sent(), Lines{"5 202"});
  server->out()->capacityIs(0xbfff);
  EXPECT_FALSE(own->vexHandleAliasSerialize());
  EXPECT_EQ(own->flowOut()->attrId(), 0x202);
  EXPECT_EQ(sent(), Lines{"5 202"});
}

TEST_F(Strings, AStartedTextIsFinishedAndTheLastOneFollowsIt) {
  Journal journal;
  auto const observer = observe<Recorder<Chassis>>(copy, journal);
  observer->reaction = [&] { journal.note(copy->alias().length()); };
  chassis->aliasIs(longText);
  // The long text is still under way here, so these two only change what is owed after it, and the
  // last state wins.
  chassis->aliasIs("skipped");
  chassis->aliasIs("");
  drain();
  EXPECT_EQ(journal.take(), (Lines{"onAlias", "70000", "onAlias", "0"}));
}

TEST_F(Strings, TheRestOfATextStaysWithItsAttributeAndGoesFirst) {
  chassis->aliasIs(longText);
  chassis->descriptionIs("d");
  server.slackIs(0);
  // The id is followed by the offset of the piece and the length of the whole text, in groups of
  // seven bits, lowest first: f0 a2 04 is 0x70 + 0x22 * 128 + 4 * 16384 = 70000, and c0 ff 01 is
  // 32704, one chunk. The description has the lower id and still goes last.
  EXPECT_EQ(sent(), (Lines{"5 202 00 f0 a2 04 xxxxxxxx...", "5 202 c0 ff 01 f0 a2 04 xxxxxx...",
                           "5 202 80 ff 03 f0 a2 04 xxxxxx...", "5 104 00 01 d"}));
  EXPECT_TRUE(copy->alias() == longText.c_str());
}

// A text leaves in chunks of 0x7fc0 bytes, whether it starts at once or in a pass; the ones that
// fill a chunk exactly, and the empty one, take no chunk more and leave nothing owed.
TEST_F(Strings, ATextAroundTheLengthOfAChunkArrivesWholeInTheChunksThatItNeeds) {
  constexpr std::size_t chunk = 0x7fc0;
  for (bool const inPass : {false, true}) {
    for (auto const& [length, chunks] : std::vector<std::pair<std::size_t, std::size_t>>{
             {1, 1},
             {0, 1},
             {chunk - 1, 1},
             {chunk, 1},
             {chunk + 1, 2},
             {2 * chunk, 2},
             {2 * chunk + 1, 3},
         }) {
      SCOPED_TRACE(testing::Message() << "length " << length << (inPass ? " in a pass" : ""));
      // The letter changes from row to row, so bytes left over from the previous text would show
      // in the comparison.
      std::string const text(length, length % 2 == 0 ? 'e' : 'o');
      if (inPass) server.block();
      chassis->aliasIs(text);
      if (inPass) server.unblock();
      EXPECT_EQ(sent("5 202").size(), chunks);
      EXPECT_TRUE(copy->alias() == text.c_str());
      EXPECT_TRUE(server->idle());
    }
  }
}

TEST_F(Strings, AClosedGateKeepsWhatWasOwedBefore) {
  chassis->aliasIs(longText);
  chassis->labelIs("a");
  // A drain behind a closed gate neither sends the owed text and label nor forgets them; one drain
  // after reopening delivers both.
  for (U32 const flag : {0x100, 0x20}) {
    own->flagIs(Flags(flag), true);
    drain();
    own->flagIs(Flags(flag), false);
  }
  EXPECT_EQ(copy->label(), "2");
  drain();
  EXPECT_EQ(copy->label(), "a");
  EXPECT_TRUE(copy->alias() == longText.c_str());
}

TEST_F(Strings, ATextThatIsGivenUpIsAbortedBeforeAnotherStarts) {
  // Gives the peer something to lose: if the empty text at the end went astray, its alias would
  // not be empty.
  chassis->aliasIs("x");
  drain();
  chassis->aliasIs(longText);
  server.block();
  step();
  server.unblock();

  // Drops the unsent rest although the peer already holds the beginning, which is why an abort has
  // to precede the next text.
  own->freeResyncState(own->flowOut());
  chassis->aliasIs("");
  chassis->labelIs("a");
  EXPECT_EQ(sent(), (Lines{"5 202 abort", "5 106 00 01 a", "5 202"}));
  EXPECT_EQ(copy->alias(), "") << "the peer would take the empty text for a piece of the long one";
}

}  // namespace
