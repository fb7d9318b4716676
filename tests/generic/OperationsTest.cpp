/*
 * Sends attribute requests to wrappers of entities, compares the textual answers or exceptions
 * with the expected ones, and checks the entities through their own accessors. A request pairs a
 * numeric attribute id with an operation code; the index picks an entry or passes call arguments,
 * and the value carries what a set stores. What a code does depends on the kind of attribute, so
 * plain values, collections, singletons, maps, sets and references are tried in turn. The last two
 * tests ask that a refused request, or one that runs out of memory, leaves the entities as they
 * were.
 */
#include <functional>
#include <new>
#include <string>
#include <tuple>

#include "tests/generic/Wrappers.h"
#include "tests/support/Heap.h"

namespace EntityMib::Testing {
namespace {

TEST(Operations, GetGivesEachValueAsItsTypeAndAsConstAsTheWrapper) {
  auto const system = newPhysical<FixedSystem>();
  system->hwEpochIs("e1");
  system->maxFanFailuresAllowedIs(200);
  std::pair<Vex::AttributeId, std::string> const cases[] = {
      {0x102, "PhysicalIndex 1"},
      {0x103, "ParentIndex 2"},
      {0x105, "Vex::String 'T'"},
      {0x18a, "InitStatus 'partialFailure'"},
      {0x287, "Wirex::EthAddr 00:00:00:00:00:00"},
      {0x289, "int 1"},
      {0x290, "U8 200"},
      {0x291, "Vex::String 'e1'"},
      {0x305, "int 7"},
  };
  // Constness belongs to the wrapper and must show in the answer, so each row is asked twice:
  // 0x290 gives U8 200, then const U8 200.
  for (auto const& [id, expected] : cases) {
    EXPECT_EQ(ask(wrap(system), id, Op::get), expected);
    EXPECT_EQ(ask(wrap(system, true), id, Op::get), "const " + expected);
  }

  // The answer is held while the setter runs again. It must still read 'e1', so a get has to hand
  // out a copy and not a view of the field.
  Wrapper const copy = wrap(system)->attributeOp({0x291, Op::get});
  system->hwEpochIs("e2");
  EXPECT_EQ(copy->strRep(), "'e1'");
}

TEST(Operations, SetCallsTheSetterWithEveryTypeOfValue) {
  auto const card = newPhysical<Card>();
  auto const slot = newPhysical<XcvrSlot>();
  auto const disk = newPhysical<StorageDevices>();
  auto const status = statusFactory("box");
  // A setter has nothing to answer, so success reads as null, and the id tells which row failed.
  auto const set = [](auto const& entity, Vex::AttributeId id, Wrapper const& value) {
    EXPECT_EQ(ask(wrap(entity), id, Op::set, {}, value), "null") << id;
  };
  Wrapper const vendor = text("vendor");
  set(card, 0x182, vendor);
  set(card, 0x288, parse("Wirex::EthAddr", "02:00:00:00:00:ff"));
  set(card, 0x28e, parse("EntityMib::Card::PowerStatus", "poweredOn"));
  set(card, 0x28f, parse("U8", "255"));
  set(slot, 0x182, parse("EntityMib::Orientation", "vertical"));
  set(slot, 0x183, parse("double", "0.5"));
  set(disk, 0x202, u32("4000000000"));
  set(status, 0x107, physical("9"));

  EXPECT_EQ(card->vendorType(), "vendor");
  EXPECT_EQ(card->maxAddr(), Wirex::EthAddr({2, 0, 0, 0, 0, 0xff}));
  EXPECT_EQ(card->powerStatus(), Card::PowerStatus::poweredOn);
  EXPECT_EQ(card->maxFanTrayMissingAllowed(), 255);
  EXPECT_EQ(slot->orientation(), Orientation::vertical);
  EXPECT_EQ(slot->lastChangeTime(), 0.5);
  // 4000000000 is above 2147483647, the largest signed 32-bit number, so a trip through int would
  // not give it back.
  EXPECT_EQ(disk->sizeGB(), 4000000000U);
  EXPECT_EQ(status->nextPhysicalIndex(), PhysicalIndex(9));
  // The setter takes a copy of the argument, which keeps its value.
  EXPECT_EQ(vendor->strRep(), "'vendor'");
}

TEST(Operations, CollectionCreatesFindsCountsAndDeletesChildren) {
  auto const tray = newPhysical<FanTray>();
  Wrapper const wrapper = wrap(tray);
  std::string const untouched = ask(wrapper, 0x282, Op::changeCounter);

  // The value is an argument list: 7 becomes the physical index and 3 the position that serves as
  // the key.
  Wrapper const fan = wrapper->attributeOp({0x282, Op::set}, {}, identity("7", "3"));
  EXPECT_EQ(entityIn(fan), tray->fan(3).ptr());
  EXPECT_EQ(tray->fan(3)->physicalIndex(), PhysicalIndex(7));
  EXPECT_EQ(tray->fan(3)->tag(), "T");
  // The same identity again finds the fan that is there and adds none, as the count of 1 below
  // confirms.
  EXPECT_EQ(ask(wrapper, 0x282, Op::set, {}, identity("7", "3")), "Fan");
  // Position 3 belongs to the fan with physical index 7, so asking for 8 there throws instead of
  // replacing it.
  EXPECT_THROW(wrapper->attributeOp({0x282, Op::set}, {}, identity("8", "3")),
               Vex::NameInUseException);
  EXPECT_EQ(ask(wrapper, 0x282, Op::count, text("ignored")), "U32 1");
  EXPECT_NE(ask(wrapper, 0x282, Op::changeCounter), untouched);
  EXPECT_EQ(ask(wrap(tray, true), 0x282, Op::get, relPos("3")), "const Fan");
  EXPECT_EQ(ask(wrap(tray, true), 0x282, Op::contains, relPos("3")), "const bool true");

  // Del answers with the child it took out. With nothing left at position 3, the second del
  // answers null and raises no error.
  EXPECT_EQ(entityIn(wrapper->attributeOp({0x282, Op::del}, relPos("3"))), entityIn(fan));
  EXPECT_EQ(ask(wrapper, 0x282, Op::del, relPos("3")), "null");
  EXPECT_EQ(ask(wrapper, 0x282, Op::get, relPos("3")), "null");
  EXPECT_EQ(ask(wrapper, 0x282, Op::contains, relPos("3")), "bool false");
  EXPECT_EQ(ask(wrapper, 0x282, Op::count), "U32 0");
  // Two changes took effect, making the fan and removing it. The repeated set, the refused one and
  // the del that found nothing do not count.
  EXPECT_EQ(ask(wrapper, 0x282, Op::changeCounter), "U32 2");

  EXPECT_EQ(ask(wrapper, 0x107, Op::set, {}, list({name("fans")})), "DefaultTags");
  EXPECT_TRUE(tray->defaultChildTags("fans"));
  EXPECT_EQ(ask(wrapper, 0x107, Op::del, name("fans")), "DefaultTags");
}

TEST(Operations, SingletonIsCreatedReplacedAndDeleted) {
  auto const slot = newPhysical<CardSlot>();
  Wrapper const wrapper = wrap(slot);
  EXPECT_EQ(ask(wrapper, 0x202, Op::get), "null");
  EXPECT_EQ(ask(wrapper, 0x202, Op::set, {}, identity("7", "0")), "Card");
  // Unlike the collection above, a singleton accepts a second set with another physical index:
  // card 8 takes the place of card 7.
  EXPECT_EQ(ask(wrapper, 0x202, Op::set, {}, identity("8", "0")), "Card");
  EXPECT_EQ(slot->card()->physicalIndex(), PhysicalIndex(8));
  EXPECT_EQ(entityIn(wrapper->attributeOp({0x202, Op::get})), slot->card().ptr());
  EXPECT_EQ(ask(wrapper, 0x202, Op::del), "Card");
  EXPECT_EQ(ask(wrapper, 0x202, Op::del), "null");
}

TEST(Operations, MapOfValuesReadsAnAbsentEntryAsFalse) {
  auto const fru = newPhysical<Fru>();
  Wrapper const wrapper = wrap(fru);
  EXPECT_EQ(ask(wrapper, 0x205, Op::set, text("d"), parse("bool", "true")), "null");
  EXPECT_TRUE(fru->deviation("d"));
  EXPECT_EQ(ask(wrapper, 0x205, Op::get, text("d")), "bool true");
  // Del answers with the value it removed: true at first, then false because the entry has gone.
  EXPECT_EQ(ask(wrapper, 0x205, Op::del, text("d")), "bool true");
  EXPECT_EQ(ask(wrapper, 0x205, Op::del, text("d")), "bool false");
  EXPECT_EQ(ask(wrapper, 0x205, Op::get, text("d")), "bool false");

  // Storing false still makes an entry. Get answers false either way, so contains is the request
  // that tells the two apart.
  fru->deviationIs("d", false);
  EXPECT_EQ(ask(wrapper, 0x205, Op::contains, text("d")), "bool true");
}

// The tag is its own key, so a set passes it as the value without an index, while get and del look
// it up by plain text.
TEST(Operations, SetOfTagsTakesTheTagItselfAndReadsAnAbsentOneAsEmpty) {
  Wrapper const wrapper = wrap(Vex::make<DefaultTags>("tags"));
  Wrapper const tag = parse("EntityMib::Tag", "a");
  EXPECT_EQ(ask(wrapper, 0x102, Op::set, {}, tag), "null");
  EXPECT_EQ(tag->strRep(), "'a'");
  EXPECT_EQ(ask(wrapper, 0x102, Op::get, text("a")), "Tag 'a'");
  EXPECT_EQ(ask(wrapper, 0x102, Op::del, text("a")), "Tag 'a'");
  EXPECT_EQ(ask(wrapper, 0x102, Op::del, text("a")), "Tag ''");
  EXPECT_EQ(ask(wrapper, 0x102, Op::get, text("a")), "Tag ''");
}

// An entry can be emptied in two ways: key 4 by del, and key 5 by a set without a value, which
// stores no port and drops the entry. The count of 0 at the end covers both.
TEST(Operations, MapOfReferencesTakesAnEntityOrNothing) {
  auto const slot = newPhysical<XcvrSlot>();
  auto const port = newPhysical<Port>();
  Wrapper const wrapper = wrap(slot);
  for (char const* key : {"4", "5"}) wrapper->attributeOp({0x204, Op::set}, u32(key), wrap(port));
  EXPECT_EQ(slot->port(4), port);
  EXPECT_EQ(entityIn(wrapper->attributeOp({0x204, Op::get}, u32("4"))), port.ptr());
  EXPECT_EQ(ask(wrapper, 0x204, Op::del, u32("4")), "Port");
  EXPECT_EQ(ask(wrapper, 0x204, Op::set, u32("5")), "null");
  EXPECT_EQ(ask(wrapper, 0x204, Op::get, u32("5")), "null");
  EXPECT_EQ(slot->portCount(), 0U);
}

TEST(Operations, RootIsSetClearedAndRecomputedEvenThroughAConstWrapper) {
  auto const status = statusFactory("box");
  Wrapper const wrapper = wrap(status);
  // Making the chassis is enough for the root to refer to it; no request has set the root yet.
  wrapper->attributeOp({0x104, Op::set}, {}, identity("1", "0"));
  EXPECT_EQ(ask(wrapper, 0x106, Op::get), "Chassis");
  EXPECT_EQ(ask(wrapper, 0x106, Op::set, {}, wrap(newPhysical<Xcvr>())), "null");
  EXPECT_EQ(ask(wrapper, 0x106, Op::get), "Xcvr");
  // A reference may be null, so a set without a value clears the root where a plain attribute
  // would raise a type error.
  EXPECT_EQ(ask(wrapper, 0x106, Op::set), "null");
  EXPECT_FALSE(status->root());
  // 0x102 is a method, called by a get with its argument list as the index. Being a get, it passes
  // the constness check, although it puts the chassis back as the root.
  EXPECT_EQ(ask(wrap(status, true), 0x102, Op::get, list()), "null");
  EXPECT_EQ(status->root(), status->chassis());
}

TEST(Operations, OnlyAGetOfSomethingStoredCountsARead) {
  auto const chassis = newPhysical<Chassis>();
  struct Case {
    Vex::AttributeId id;
    int code;
    Wrapper index;
    // How much the read count must grow. It is 1 even for a get at a place where this test has put
    // nothing.
    U32 reads;
  };
  Case const cases[] = {
      {0x104, Op::get, {}, 1},          {0x285, Op::get, {}, 1},
      {0x283, Op::get, relPos("1"), 1}, {0x205, Op::get, text("d"), 1},
      {0x287, Op::get, {}, 0},          {0x283, Op::count, {}, 0},
      {0x285, Op::del, {}, 0},          {0x283, Op::contains, relPos("1"), 0},
  };
  for (auto const& [id, code, index, reads] : cases) {
    // The rows share one chassis, so its count keeps growing and only the difference belongs to
    // this request.
    U32 const before = chassis->readCount();
    ask(wrap(chassis), id, code, index);
    EXPECT_EQ(chassis->readCount() - before, reads) << id << ' ' << code;
  }
}

TEST(Operations, BadRequestRaisesItsFirstErrorAndChangesNothing) {
  auto const card = newPhysical<Card>();
  auto const cage = newPhysical<XcvrSlot>();
  auto const tags = Vex::make<DefaultTags>("tags");
  auto const status = statusFactory("box");
  Wrapper const one = u32("1");
  std::string const notAList = typeError("Vex::GenericIf::List_");
  struct Case {
    Wrapper wrapper;
    Vex::AttributeId id;
    int code;
    Wrapper index;
    Wrapper value;
    // A type error names the parameter if its argument is missing, and the argument's type if that
    // is wrong: label for none, ParentIndex for a relPos.
    std::string error;
  };
  // The rows pin down the order of the checks. Constness comes before the id, so 0x999 with 0x1000
  // through a const wrapper gives constError, though the code -1 is refused as unsupported. On
  // label the index comes before the code, so count with an index is a bad index. Arguments are
  // taken from left to right, so a null in second place is reported as relPos before the wrong
  // third one, and a surplus argument is an error even if it is null.
  Case const cases[] = {
      {wrap(card, true), 0x106, Op::set, one, {}, constError},
      {wrap(card, true), 0x283, Op::del, {}, {}, constError},
      {wrap(card, true), 0x999, 0x1000, {}, {}, constError},
      {wrap(card, true), 0x106, -1, {}, {}, notSupported("label", -1)},
      {wrap(card), 0x302, Op::get, {}, {}, unknownAttr("Card")},
      {wrap(card), -0x106, Op::get, {}, {}, unknownAttr("Card")},
      {wrap(card), GenericIf::noAttribute, Op::get, {}, {}, unknownAttr("Card")},

      {wrap(card), 0x106, Op::count, one, {}, badIndex("label")},
      {wrap(card), 0x106, Op::equal, {}, {}, notSupported("label", 0x64)},
      {wrap(card), 0x106, Op::del, {}, {}, notSupported("label", 0x81)},
      {wrap(card), 0x106, Op::set, {}, {}, typeError("label")},
      {wrap(card), 0x106, Op::set, {}, relPos("1"), typeError("ParentIndex")},
      {wrap(card), 0x28f, Op::set, {}, one, typeError("U32")},
      {wrap(card), 0x102, Op::set, {}, physical("1"), notSupported("physicalIndex", 0x80)},
      {wrap(card), 0x289, Op::get, one, {}, badIndex("sensorRelPos")},
      {wrap(card), 0x289, Op::set, {}, {}, notSupported("sensorRelPos", 0x80)},

      {wrap(card), 0x283, 4, one, {}, notSupported("port", 4)},
      {wrap(card), 0x283, Op::get, {}, {}, typeError("relPos")},
      {wrap(card), 0x283, Op::del, physical("1"), {}, typeError("PhysicalIndex")},
      {wrap(card), 0x283, Op::set, relPos("1"), identity("1", "1"), badIndex("port")},
      {wrap(card), 0x283, Op::set, {}, {}, notAList},
      {wrap(card), 0x283, Op::set, {}, one, notAList},
      {wrap(card), 0x283, Op::set, {}, list(), typeError("physicalIndex")},
      {wrap(card), 0x283, Op::set, {}, list({physical("1"), nullptr, one}), typeError("relPos")},
      {wrap(card), 0x283, Op::set, {}, list({physical("1"), relPos("1")}), typeError("tag")},
      {wrap(card), 0x283, Op::set, {}, list({one, nullptr}), typeError("U32")},
      {wrap(card), 0x107, Op::contains, {}, {}, typeError("name")},
      {wrap(card), 0x107, Op::set, {}, list({name("a"), nullptr}), unknownArg("defaultChildTags")},

      {wrap(card), 0x205, Op::set, {}, {}, typeError("vex_index")},
      {wrap(card), 0x205, Op::set, text("d"), {}, typeError("deviation")},
      {wrap(tags), 0x102, Op::get, {}, {}, typeError("value")},
      {wrap(tags), 0x102, Op::set, text("a"), {}, badIndex("tag")},
      {wrap(tags), 0x102, Op::set, {}, {}, typeError("tag")},
      {wrap(cage), 0x204, Op::set, {}, {}, typeError("vex_index")},
      {wrap(cage), 0x204, Op::get, relPos("1"), {}, typeError("ParentIndex")},
      {wrap(cage), 0x204, Op::set, one, wrap(card), typeError("Card")},

      {wrap(cage), 0x202, Op::count, one, {}, badIndex("xcvr")},
      {wrap(cage), 0x202, Op::count, {}, {}, notSupported("xcvr", 1)},
      {wrap(cage),
       0x202,
       Op::set,
       {},
       list({physical("1"), relPos("1"), text("T"), one}),
       unknownArg("xcvr")},
      {wrap(status), 0x106, Op::del, {}, {}, notSupported("root", 0x81)},
      {wrap(status), 0x106, Op::set, {}, wrap(status), typeError("Status")},
      {wrap(status), 0x102, Op::set, one, {}, notSupported("handleRoot", 0x80)},
      {wrap(status), 0x102, Op::get, {}, list(), notAList},
      {wrap(status), 0x102, Op::get, list({one}), {}, unknownArg("handleRoot")},
  };
  for (auto const& [wrapper, id, code, index, value, error] : cases) {
    EXPECT_EQ(ask(wrapper, id, code, index, value), error) << id << ' ' << code;
  }
  // The rows share these four entities. Versions are unsigned, so a sum of 0 means that none of
  // them has moved.
  EXPECT_EQ(card->version() + cage->version() + tags->version() + status->version(), 0U);
}

// Each request is repeated with one more allocation allowed until it succeeds. One that needs
// three would fail with 0, 1 and 2 allowed and go through with 3, and after each failure the state
// must be as before.
TEST(Operations, ARequestThatChangesAChildAndLacksTheMemoryForItsAnswerChangesNothing) {
  struct Case {
    char const* name;
    std::function<std::string(CardSlot&)> state;
    std::function<void(CardSlot&)> before;
    Vex::AttributeId id;
    int code;
    // Index and value come from functions so that each pass makes new ones before allocation is
    // limited. An empty function means no argument.
    std::function<Wrapper()> index;
    std::function<Wrapper()> value;
  };
  auto const card = [](CardSlot& slot) {
    return slot.card() ? std::to_string(slot.card()->physicalIndex().value()) : "none";
  };
  auto const cage = [](CardSlot& slot) -> XcvrSlot& { return *slot.card()->xcvrSlot(1); };
  // Gives the slot card 7, with cage 8 at position 1 and a port under key 4. The cage helper
  // dereferences this chain, so it needs this setup.
  auto const withCard = [](CardSlot& slot) {
    slot.cardIs(7, 0, "T")->xcvrSlotIs(8, 1, "T")->portIs(4, newPhysical<Port>());
  };
  Case const cases[] = {
      {"a child made",
       card,
       [](CardSlot&) {},
       0x202,
       Op::set,
       {},
       [] { return identity("7", "0"); }},
      {"a child replaced", card, withCard, 0x202, Op::set, {}, [] { return identity("9", "0"); }},
      {"a child removed", card, withCard, 0x202, Op::del, {}, {}},
      {"a member made",
       [](CardSlot& slot) { return std::to_string(slot.card()->xcvrSlotCount()); },
       withCard,
       0x284,
       Op::set,
       {},
       [] { return identity("5", "2"); }},
      {"a member removed",
       [](CardSlot& slot) { return std::to_string(slot.card()->xcvrSlotCount()); },
       withCard,
       0x284,
       Op::del,
       [] { return relPos("1"); },
       {}},
      {"an entry's target let go of",
       [&](CardSlot& slot) { return std::to_string(cage(slot).portCount()); },
       withCard,
       0x204,
       Op::del,
       [] { return u32("4"); },
       {}},
  };
  for (Case const& each : cases) {
    SCOPED_TRACE(each.name);
    for (std::int64_t successes = 0;; ++successes) {
      auto const slot = newPhysical<CardSlot>();
      each.before(*slot);
      // The entity whose attribute the request names.
      Vex::Ptr<EntityBase> const addressed = each.id == 0x202 ? Vex::Ptr<EntityBase>(slot)
                                             : each.id == 0x204
                                                 ? Vex::Ptr<EntityBase>(&cage(*slot))
                                                 : Vex::Ptr<EntityBase>(slot->card());
      Wrapper const wrapper = wrap(addressed);
      Wrapper const index = each.index ? each.index() : nullptr;
      Wrapper const value = each.value ? each.value() : nullptr;
      std::string const was = each.state(*slot);
      try {
        // The limit ends with the try block, so the handler below can allocate again for its
        // checks and messages.
        Support::FailingAllocation const failing(successes);
        wrapper->attributeOp({each.id, Op::OpId{each.code}}, index, value);
      } catch (std::bad_alloc const&) {
        EXPECT_EQ(each.state(*slot), was) << "after " << successes << " allocations";
        // Only a failure without effect earns another pass; after a changed state the mismatch is
        // already recorded.
        if (each.state(*slot) == was) continue;
        break;
      }
      // Reached only when the request has completed, which must then have had its effect.
      EXPECT_NE(each.state(*slot), was);
      break;
    }
  }

  // One that removes nothing needs no answer, and so no memory.
  for (auto const& [wrapper, id, index] :
       {std::tuple{wrap(newPhysical<CardSlot>()), 0x202, Wrapper()},
        std::tuple{wrap(newPhysical<Card>()), 0x284, relPos("9")},
        std::tuple{wrap(newPhysical<XcvrSlot>()), 0x204, u32("9")}}) {
    // The wrappers and indexes were built in the loop's list, so the ban on allocation covers the
    // request and not its preparation.
    Support::FailingAllocation const failing(0);
    EXPECT_EQ(wrapper->attributeOp({id, Op::del}, index), nullptr) << id;
  }
}

}  // namespace
}  // namespace EntityMib::Testing
