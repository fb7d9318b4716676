// The writer slots: every road into a writer but a local change goes through them, and each writes
// its own attribute.

#include <algorithm>
#include <array>
#include <functional>

#include "tests/stream/Records.h"
#include "tests/stream/Wiretap.h"
#include "tests/support/Heap.h"

namespace {

using namespace EntityMib;
using namespace Support;
using namespace Wire;

/// Notes each call of three of its slots, then writes as the library would.
class CountingCard : public Card::VexNboAttrLogSa {
 public:
  using Card::VexNboAttrLogSa::VexNboAttrLogSa;

  void onDescription() override {
    calls.emplace_back("onDescription");
    Card::VexNboAttrLogSa::onDescription();
  }
  void onSensor(ParentIndex key) override {
    calls.push_back("onSensor " + std::to_string(key.value()));
    Card::VexNboAttrLogSa::onSensor(key);
  }
  void onMinAddr() override {
    calls.emplace_back("onMinAddr");
    Card::VexNboAttrLogSa::onMinAddr();
  }

  std::vector<std::string> calls;
};

/// Runs `act` after it has written the minimal address, as a host's slot may.
class ActingCard : public Card::VexNboAttrLogSa {
 public:
  using Card::VexNboAttrLogSa::VexNboAttrLogSa;
  void onMinAddr() override {
    Card::VexNboAttrLogSa::onMinAddr();
    act(*this);
  }
  std::function<void(Vex::StreamAdapter&)> act = [](Vex::StreamAdapter&) {};
};

class WriterSlots : public Wiretap {
 public:
  /// The records that the server sends, each without its entity identifier.
  Lines records() const {
    Lines lines = sent();
    for (std::string& line : lines) line.erase(0, line.find(' ') + 1);
    return lines;
  }

  /// A mirrored card with its own adapter, which owes a value and a string behind a blocked line.
  Vex::Ptr<ActingCard> actingCardOwingTwo() {
    auto const card = lone<Card>(++cards);
    auto own = Vex::make<ActingCard>(Vex::NotifieeFlags(), card, 0, server->out(), nullptr);
    own->vexOnInit();
    mirror(card);
    drain();
    server.block();
    card->minAddrIs(Wirex::EthAddr({2, 0, 0, 0, 0, 1}));
    card->hwEpochIs("e");
    return own;
  }

  unsigned cards = 0;
};

TEST_F(WriterSlots, AnOverridingSlotSeesEveryRoadButALocalChangeAndAStringEcho) {
  auto const card = lone<Card>();
  auto const own = Vex::make<CountingCard>(Vex::NotifieeFlags(), card, 0, server->out(), nullptr);
  own->vexOnInit();
  auto const copy = mirror(card);
  ASSERT_EQ(adapter(card), own);
  own->calls.clear();

  // The reactor runs the writers of the class whose adapter it serves.
  card->descriptionIs("a");
  card->sensorIs(1, 3, "");
  card->minAddrIs(Wirex::EthAddr({2, 0, 0, 0, 0, 1}));
  EXPECT_EQ(own->calls, Lines{});
  drain();
  EXPECT_EQ(copy->description(), "a");
  EXPECT_TRUE(copy->sensor(3));
  EXPECT_EQ(copy->minAddr(), card->minAddr());

  own->calls.clear();
  own->doNotification(0x104, nullptr);
  ParentIndex key = 3;
  own->doNotification(-0x282, &key);
  own->doNotification(0x287, nullptr);
  EXPECT_EQ(own->calls, (Lines{"onDescription", "onSensor 3", "onMinAddr"}));
  drain();

  // Deferred, the value goes out in the pass; a string and a member go out by their own writers.
  own->calls.clear();
  server.block();
  card->minAddrIs(Wirex::EthAddr({2, 0, 0, 0, 0, 2}));
  server.unblock();
  drain();
  EXPECT_EQ(own->calls, Lines{"onMinAddr"});
  EXPECT_EQ(copy->minAddr(), card->minAddr());

  // The echo of a proxy that may not be written answers with the local state. A string's echo
  // runs the writer of the adapter's own class, as a local change does.
  own->calls.clear();
  own->flagIs(Vex::AdapterFlag::readOnlyProxy, true);
  for (auto const& [id, payload] : std::vector<std::pair<int, Bytes>>{
           {0x104, "b"}, {-0x282, u32(3)}, {0x287, Bytes(6, '\0')}}) {
    own->handleAttrDeserialization(id, {}, static_cast<unsigned>(payload.size()),
                                   Vex::make<Vex::NboAttrLog::In>(payload));
  }
  EXPECT_EQ(own->calls, (Lines{"onSensor 3", "onMinAddr"}));
  EXPECT_EQ(records(), (Lines{"104 00 01 a", "282 child 9", "287 02 00 00 00 00 02"}));
  EXPECT_EQ(copy->description(), "a");
  EXPECT_TRUE(copy->sensor(3));
}

TEST_F(WriterSlots, WhatAnOverridingSlotDoesInAPassHoldsForTheStepsThatFollow) {
  struct Row {
    char const* name;
    Vex::AdapterFlag flag;
    Lines records;
  };
  // The string step after the value ends the mark, and goes out in the next pass; stopped output
  // keeps it back.
  for (auto const& [name, flag, expected] : std::vector<Row>{
           {"mark", Vex::AdapterFlag::suppressEcho, {"287 02 00 00 00 00 01", "291 00 01 e"}},
           {"stop", Vex::AdapterFlag::outputStopped, {"287 02 00 00 00 00 01"}}}) {
    SCOPED_TRACE(name);
    auto const own = actingCardOwingTwo();
    own->act = [flag = flag](Vex::StreamAdapter& adapter) { adapter.flagIs(flag, true); };
    server.unblock();
    EXPECT_EQ(records(), expected);
    EXPECT_EQ(own->hasFlag(Vex::AdapterFlag::suppressEcho), false);
    own->act = [](Vex::StreamAdapter&) {};
    own->flagIs(flag, false);
  }
}

// A slot that gives its adapter a new state in a pass: the string step that follows writes for the
// state that the adapter has then, and the string leaves once.
TEST_F(WriterSlots, AStepAfterASlotHasReplacedTheStateWritesForTheNewOne) {
  auto const own = actingCardOwingTwo();
  own->act = [&own](Vex::StreamAdapter& adapter) {
    own->act = [](Vex::StreamAdapter&) {};
    adapter.flowOutDel();
    adapter.doThis();  // A new state, which owes everything.
  };
  server.unblock();
  Lines const lines = records();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "291 00 01 e"), 1)
      << testing::PrintToString(lines);
}

// A slot of a pass starts a long text, whose rest finds no room, and then changes another text of
// the entity, which has to wait behind it: the peer takes one text at a time. It is owed still.
TEST_F(WriterSlots, ATextChangedInAPassBehindAHalfSentOneIsOwed) {
  struct Row {
    char const* name;
    std::function<void(Card&)> change;
    std::function<Vex::String8(Card const&)> text;
  };
  unsigned index = 0;
  for (auto const& [name, change, text] : std::vector<Row>{
           {"of its level", [](Card& card) { card.labelIs("l"); },
            [](Card const& card) { return card.label(); }},
           {"of another level", [](Card& card) { card.hwEpochIs("h"); },
            [](Card const& card) { return card.hwEpoch(); }},
       }) {
    SCOPED_TRACE(name);
    auto const card = lone<Card>(++index);
    auto const own = Vex::make<ActingCard>(Vex::NotifieeFlags(), card, 0, server->out(), nullptr);
    own->vexOnInit();
    auto const copy = mirror(card);
    std::string const longText(Vex::NboAttrLog::Out::longestChunk + 1, 'd');
    // Once the texts are set, their setters change nothing.
    own->act = [&, change = change](Vex::StreamAdapter& /*adapter*/) {
      card->descriptionIs(longText);
      change(*card);
    };
    server.block();
    card->minAddrIs(Wirex::EthAddr({2, 0, 0, 0, 0, 1}));
    // Room for the value and the text's first chunk, and no more.
    server.slackIs(30);
    step();
    server.unblock();
    drain();
    EXPECT_EQ(copy->description(), longText);
    EXPECT_EQ(text(*copy), text(*card));
  }
}

TEST_F(WriterSlots, AReplayAndNoLocalChangeReachesAnOverrideOfTheDispatch) {
  class Replaying : public Card::VexNboAttrLogSa {
   public:
    using Card::VexNboAttrLogSa::VexNboAttrLogSa;
    void doNotification(Vex::AttributeId id, void* key) override {
      ids.push_back(id);
      Card::VexNboAttrLogSa::doNotification(id, key);
    }
    std::vector<Vex::AttributeId> ids;
  };
  auto const card = lone<Card>();
  auto const own = Vex::make<Replaying>(Vex::NotifieeFlags(), card, 0, server->out(), nullptr);
  own->vexOnInit();
  mirror(card);
  card->labelIs("a");
  drain();

  Vex::StreamAdapter& replayed = *own;
  ParentIndex key = 3;
  replayed.doNotification(-0x282, &key);
  replayed.doNotification(0x104, nullptr);
  EXPECT_EQ(own->ids, (std::vector<Vex::AttributeId>{-0x282, 0x104}));
  EXPECT_EQ(records(), (Lines{"-282 00 00 00 03", "104"}));
}

TEST_F(WriterSlots, InstantiatingWritesASingletonChildThroughItsSlot) {
  class Counting : public Chassis::VexNboAttrLogSa {
   public:
    using Chassis::VexNboAttrLogSa::VexNboAttrLogSa;
    void onCardplane() override {
      ++calls;
      Chassis::VexNboAttrLogSa::onCardplane();
    }
    int calls = 0;
  };
  auto const chassis = lone<Chassis>();
  chassis->cardplaneIs(1, 1, "");
  auto const own = Vex::make<Counting>(Vex::NotifieeFlags(), chassis, 0, server->out(), nullptr);
  own->vexOnInit();
  mirror(chassis);
  own->calls = 0;
  own->vexInstantiateSerialize();
  EXPECT_EQ(own->calls, 1);
}

/// Runs a slot and then the writers that it shares its attribute with.
template <class Adapter, class Slot, class... Writers>
std::function<void()> calls(Adapter const& adapter, Slot slot, Writers... writers) {
  return [=] {
    (adapter.ptr()->*slot)();
    ([&] { EXPECT_TRUE((adapter.ptr()->*writers)()); }(), ...);
  };
}
template <class Adapter, class Key, class Slot, class Member, class Whole>
std::function<void()> calls(Adapter const& adapter, Key key, Slot slot, Member member,
                            Whole whole) {
  return [=] {
    (adapter.ptr()->*slot)(key);
    (adapter.ptr()->*member)(key);
    EXPECT_TRUE((adapter.ptr()->*whole)());
  };
}

TEST_F(WriterSlots, EachSlotWritesItsOwnAttribute) {
  // Each on a root of its own, so that every collection is empty.
  std::vector<Vex::Ptr<Vex::Entity>> roots;
  auto const mirrored = [&]<class T>(Vex::Ptr<T> const& entity) {
    roots.emplace_back(entity);
    mirror(entity);
    return adapter(entity);
  };
  auto const fixed = mirrored(lone<FixedSystem>());
  auto const chassis = mirrored(lone<Chassis>());
  auto const slot = mirrored(lone<FanTraySlot>());
  auto const xcvrSlot = mirrored(lone<XcvrSlot>());
  auto const cardSlot = mirrored(lone<CardSlot>());
  auto const supplySlot = mirrored(lone<PowerSupplySlot>());
  auto const sensor = mirrored(lone<Sensor>());
  auto const fan = mirrored(lone<Fan>());
  auto const port = mirrored(lone<Port>());
  auto const storage = mirrored(lone<StorageDevices>());
  auto const tray = mirrored(lone<FanTray>());
  auto const lane = mirrored(lone<Lane>());
  auto const xcvr = mirrored(lone<Xcvr>());
  auto const supply = mirrored(lone<PowerSupply>());
  auto const status = mirrored(Vex::make<Status>("s"));
  auto const tags = adapterOf(fixed->notifier()->defaultChildTagsIs("d"), server);
  drain();
  using F = FixedSystem::VexNboAttrLogSa;
  ParentIndex const absent = 7;

  struct Row {
    char const* slot;
    std::function<void()> call;
    Lines records;
  };
  for (auto const& [name, call, expected] : std::vector<Row>{
           {"onDescription",
            calls(fixed, &F::onDescription, &F::vexHandleDescriptionSerialize),
            {"104", "104"}},
           {"onLabel",
            calls(fixed, &F::onLabel, &F::vexHandleLabelSerialize),
            {"106 00 01 32", "106 00 01 32"}},
           {"onDefaultChildTags",
            calls(fixed, Vex::Name("n"), &F::onDefaultChildTags,
                  &F::vexHandleDefaultChildTagsSerializeSing,
                  &F::vexHandleDefaultChildTagsSerializeColl),
            {"-107 01 n", "-107 01 n", "107 child 65"}},
           {"onVendorType",
            calls(fixed, &F::onVendorType, &F::vexHandleVendorTypeSerialize),
            {"182", "182"}},
           {"onHardwareRev",
            calls(fixed, &F::onHardwareRev, &F::vexHandleHardwareRevSerialize),
            {"183", "183"}},
           {"onFirmwareRev",
            calls(fixed, &F::onFirmwareRev, &F::vexHandleFirmwareRevSerialize),
            {"184", "184"}},
           {"onSoftwareRev",
            calls(fixed, &F::onSoftwareRev, &F::vexHandleSoftwareRevSerialize),
            {"185", "185"}},
           {"onSerialNum",
            calls(fixed, &F::onSerialNum, &F::vexHandleSerialNumSerialize),
            {"186", "186"}},
           {"onMfgName",
            calls(fixed, &F::onMfgName, &F::vexHandleMfgNameSerialize),
            {"187", "187"}},
           {"onModelName",
            calls(fixed, &F::onModelName, &F::vexHandleModelNameSerialize),
            {"188", "188"}},
           {"onMfgDate",
            calls(fixed, &F::onMfgDate, &F::vexHandleMfgDateSerialize),
            {"189", "189"}},
           {"onInitStatus", calls(fixed, &F::onInitStatus), {"18a 00 00 00 02"}},
           {"onAlias", calls(fixed, &F::onAlias, &F::vexHandleAliasSerialize), {"202", "202"}},
           {"onAssetId",
            calls(fixed, &F::onAssetId, &F::vexHandleAssetIdSerialize),
            {"203", "203"}},
           {"onSwappability", calls(fixed, &F::onSwappability), {"204 00 00 00 00"}},
           {"onDeviation",
            calls(fixed, Vex::String8("k"), &F::onDeviation, &F::vexHandleDeviationSerializeSing,
                  &F::vexHandleDeviationSerializeColl),
            {"-205 01 k", "-205 01 k"}},
           {"Card::onSensor",
            calls(fixed, absent, &F::onSensor, &F::vexHandleSensorSerializeSing,
                  &F::vexHandleSensorSerializeColl),
            {"-282 00 00 00 07", "-282 00 00 00 07"}},
           {"Card::onPort",
            calls(fixed, absent, &F::onPort, &F::vexHandlePortSerializeSing,
                  &F::vexHandlePortSerializeColl),
            {"-283 00 00 00 07", "-283 00 00 00 07"}},
           {"onXcvrSlot",
            calls(fixed, absent, &F::onXcvrSlot, &F::vexHandleXcvrSlotSerializeSing,
                  &F::vexHandleXcvrSlotSerializeColl),
            {"-284 00 00 00 07", "-284 00 00 00 07"}},
           {"onChip",
            calls(fixed, absent, &F::onChip, &F::vexHandleChipSerializeSing,
                  &F::vexHandleChipSerializeColl),
            {"-285 00 00 00 07", "-285 00 00 00 07"}},
           {"onStorageDevices",
            calls(fixed, absent, &F::onStorageDevices, &F::vexHandleStorageDevicesSerializeSing,
                  &F::vexHandleStorageDevicesSerializeColl),
            {"-286 00 00 00 07", "-286 00 00 00 07"}},
           {"onMinAddr", calls(fixed, &F::onMinAddr), {"287 00 00 00 00 00 00"}},
           {"onMaxAddr", calls(fixed, &F::onMaxAddr), {"288 00 00 00 00 00 00"}},
           {"onPowerStatus", calls(fixed, &F::onPowerStatus), {"28e 00 00 00 00"}},
           {"onMaxFanTrayMissingAllowed", calls(fixed, &F::onMaxFanTrayMissingAllowed), {"28f 00"}},
           {"onMaxFanFailuresAllowed", calls(fixed, &F::onMaxFanFailuresAllowed), {"290 00"}},
           {"onHwEpoch",
            calls(fixed, &F::onHwEpoch, &F::vexHandleHwEpochSerialize),
            {"291", "291"}},
           {"FixedSystem::onPowerSupplySlot",
            calls(fixed, absent, &F::onPowerSupplySlot, &F::vexHandlePowerSupplySlotSerializeSing,
                  &F::vexHandlePowerSupplySlotSerializeColl),
            {"-302 00 00 00 07", "-302 00 00 00 07"}},
           {"FixedSystem::onFanTraySlot",
            calls(fixed, absent, &F::onFanTraySlot, &F::vexHandleFanTraySlotSerializeSing,
                  &F::vexHandleFanTraySlotSerializeColl),
            {"-303 00 00 00 07", "-303 00 00 00 07"}},
           {"Chassis::onPowerSupplySlot",
            calls(chassis, absent, &Chassis::VexNboAttrLogSa::onPowerSupplySlot,
                  &Chassis::VexNboAttrLogSa::vexHandlePowerSupplySlotSerializeSing,
                  &Chassis::VexNboAttrLogSa::vexHandlePowerSupplySlotSerializeColl),
            {"-282 00 00 00 07", "-282 00 00 00 07"}},
           {"onCardSlot",
            calls(chassis, absent, &Chassis::VexNboAttrLogSa::onCardSlot,
                  &Chassis::VexNboAttrLogSa::vexHandleCardSlotSerializeSing,
                  &Chassis::VexNboAttrLogSa::vexHandleCardSlotSerializeColl),
            {"-283 00 00 00 07", "-283 00 00 00 07"}},
           {"Chassis::onFanTraySlot",
            calls(chassis, absent, &Chassis::VexNboAttrLogSa::onFanTraySlot,
                  &Chassis::VexNboAttrLogSa::vexHandleFanTraySlotSerializeSing,
                  &Chassis::VexNboAttrLogSa::vexHandleFanTraySlotSerializeColl),
            {"-284 00 00 00 07", "-284 00 00 00 07"}},
           {"onCardplane", calls(chassis, &Chassis::VexNboAttrLogSa::onCardplane), {"-285"}},
           {"onOrientation",
            calls(slot, &FanTraySlot::VexNboAttrLogSa::onOrientation),
            {"182 00 00 00 00"}},
           {"onLastChangeTime",
            calls(slot, &FanTraySlot::VexNboAttrLogSa::onLastChangeTime),
            {"183 00 00 00 00 00 00 00 00"}},
           {"onFanTray", calls(slot, &FanTraySlot::VexNboAttrLogSa::onFanTray), {"-202"}},
           {"onFabricSlotLabel",
            calls(slot, &FanTraySlot::VexNboAttrLogSa::onFabricSlotLabel,
                  &FanTraySlot::VexNboAttrLogSa::vexHandleFabricSlotLabelSerialize),
            {"203 00 01 32", "203 00 01 32"}},
           {"onXcvr", calls(xcvrSlot, &XcvrSlot::VexNboAttrLogSa::onXcvr), {"-202"}},
           {"onSlotType",
            calls(xcvrSlot, &XcvrSlot::VexNboAttrLogSa::onSlotType,
                  &XcvrSlot::VexNboAttrLogSa::vexHandleSlotTypeSerialize),
            {"203", "203"}},
           {"XcvrSlot::onPort",
            calls(xcvrSlot, 7U, &XcvrSlot::VexNboAttrLogSa::onPort,
                  &XcvrSlot::VexNboAttrLogSa::vexHandlePortSerializeSing,
                  &XcvrSlot::VexNboAttrLogSa::vexHandlePortSerializeColl),
            {"-204 00 00 00 07", "-204 00 00 00 07"}},
           {"onCard", calls(cardSlot, &CardSlot::VexNboAttrLogSa::onCard), {"-202"}},
           {"onPowerSupply",
            calls(supplySlot, &PowerSupplySlot::VexNboAttrLogSa::onPowerSupply),
            {"-202"}},
           {"onGroupName",
            calls(sensor, &Sensor::VexNboAttrLogSa::onGroupName,
                  &Sensor::VexNboAttrLogSa::vexHandleGroupNameSerialize),
            {"202", "202"}},
           {"Fan::onSensor",
            calls(fan, absent, &Fan::VexNboAttrLogSa::onSensor,
                  &Fan::VexNboAttrLogSa::vexHandleSensorSerializeSing,
                  &Fan::VexNboAttrLogSa::vexHandleSensorSerializeColl),
            {"-202 00 00 00 07", "-202 00 00 00 07"}},
           {"onRole",
            calls(port, &Port::VexNboAttrLogSa::onRole,
                  &Port::VexNboAttrLogSa::vexHandleRoleSerialize),
            {"202", "202"}},
           {"onSizeGB",
            calls(storage, &StorageDevices::VexNboAttrLogSa::onSizeGB),
            {"202 00 00 00 00"}},
           {"onFan",
            calls(tray, absent, &FanTray::VexNboAttrLogSa::onFan,
                  &FanTray::VexNboAttrLogSa::vexHandleFanSerializeSing,
                  &FanTray::VexNboAttrLogSa::vexHandleFanSerializeColl),
            {"-282 00 00 00 07", "-282 00 00 00 07"}},
           {"Lane::onSensor",
            calls(lane, absent, &Lane::VexNboAttrLogSa::onSensor,
                  &Lane::VexNboAttrLogSa::vexHandleSensorSerializeSing,
                  &Lane::VexNboAttrLogSa::vexHandleSensorSerializeColl),
            {"-282 00 00 00 07", "-282 00 00 00 07"}},
           {"onLane",
            calls(xcvr, absent, &Xcvr::VexNboAttrLogSa::onLane,
                  &Xcvr::VexNboAttrLogSa::vexHandleLaneSerializeSing,
                  &Xcvr::VexNboAttrLogSa::vexHandleLaneSerializeColl),
            {"-282 00 00 00 07", "-282 00 00 00 07"}},
           {"Xcvr::onSensor",
            calls(xcvr, absent, &Xcvr::VexNboAttrLogSa::onSensor,
                  &Xcvr::VexNboAttrLogSa::vexHandleSensorSerializeSing,
                  &Xcvr::VexNboAttrLogSa::vexHandleSensorSerializeColl),
            {"-283 00 00 00 07", "-283 00 00 00 07"}},
           {"PowerSupply::onSensor",
            calls(supply, absent, &PowerSupply::VexNboAttrLogSa::onSensor,
                  &PowerSupply::VexNboAttrLogSa::vexHandleSensorSerializeSing,
                  &PowerSupply::VexNboAttrLogSa::vexHandleSensorSerializeColl),
            {"-302 00 00 00 07", "-302 00 00 00 07"}},
           {"onFixedSystem", calls(status, &Status::VexNboAttrLogSa::onFixedSystem), {"-103"}},
           {"onChassis", calls(status, &Status::VexNboAttrLogSa::onChassis), {"-104"}},
           {"onSystemMacAddr",
            calls(status, &Status::VexNboAttrLogSa::onSystemMacAddr),
            {"105 00 00 00 00 00 00"}},
           {"onNextPhysicalIndex",
            calls(status, &Status::VexNboAttrLogSa::onNextPhysicalIndex),
            {"107 00 00 00 00"}},
           {"onTag",
            calls(tags, Vex::String8("k"), &DefaultTags::VexNboAttrLogSa::onTag,
                  &DefaultTags::VexNboAttrLogSa::vexHandleTagSerializeSing,
                  &DefaultTags::VexNboAttrLogSa::vexHandleTagSerializeColl),
            {"-102 01 k", "-102 01 k"}},
       }) {
    SCOPED_TRACE(name);
    call();
    EXPECT_EQ(records(), expected);
  }
}

/// Closes its connection as it makes the state that a deferred change needs, as a host's override
/// may. The state that it returns is the adapter's to keep, so the adapter must still be there.
class ClosingWhenOwing : public Card::VexNboAttrLogSa {
 public:
  using Card::VexNboAttrLogSa::VexNboAttrLogSa;
  ~ClosingWhenOwing() override {
    if (gone) *gone = true;
  }

  Vex::NboAttrLog::Connection* victim = nullptr;
  bool* gone = nullptr;

 protected:
  Vex::Ptr<Vex::NboAttrLog::FlowOut> flowOutIs(Vex::AttributeId start) override {
    Vex::Ptr<Vex::NboAttrLog::FlowOut> state = Card::VexNboAttrLogSa::flowOutIs(start);
    if (!victim) return state;
    bool* const ended = gone;
    std::exchange(victim, nullptr)->close();
    EXPECT_FALSE(*ended) << "the adapter has gone before its state is returned";
    return state;
  }
};

// The host holds nothing but the card, so the close ends the adapter while its writer runs. A
// string longer than a chunk makes its state before its first chunk, even with room to send it.
TEST(HostAdapter, ALocalChangeOutlivesAStateOverrideThatClosesTheConnection) {
  struct Row {
    char const* name;
    std::function<void(Card&)> change;
    bool blocked;
  };
  for (auto const& [name, change, blocked] : std::vector<Row>{
           {"value",
            [](Card& card) {
              card.minAddrIs(Wirex::EthAddr({2, 0, 0, 0, 0, 1}));
            },
            true},
           {"string", [](Card& card) { card.descriptionIs("a"); }, true},
           {"long string",
            [](Card& card) {
              card.descriptionIs(std::string(Vex::NboAttrLog::Out::longestChunk + 1, 'a'));
            },
            false},
       }) {
    SCOPED_TRACE(name);
    HeapWatch const heap;
    bool gone = false;
    {
      Link const link;
      auto const card = Wiretap::lone<Card>();
      ClosingWhenOwing* own = nullptr;
      {
        auto const made =
            Vex::make<ClosingWhenOwing>(Vex::NotifieeFlags(), card, 0, link.server->out(), nullptr);
        made->vexOnInit();
        made->gone = &gone;
        own = made.ptr();
      }
      link.mirror(card);
      ASSERT_EQ(adapterOf(card, link.server), own);
      ASSERT_EQ(own->flowOut(), nullptr);
      own->victim = link.server.connection.ptr();
      if (blocked) link.server.block();
      change(*card);
      EXPECT_TRUE(link.server->closed());
      EXPECT_EQ(adapterOf(card, link.server), nullptr);
      EXPECT_TRUE(gone);
      card->maxAddrIs(Wirex::EthAddr({2, 0, 0, 0, 0, 2}));  // Its reactor does nothing.
    }
    EXPECT_EQ(heap.liveBlocks(), 0);
  }
}

/// Runs `act` once it has made its state, as a host's override may: a port outside the tree makes
/// one when a reference to it announces it, a slot when the walk of its device's slots announces it
/// or when the peer refers to an entity that this end has let go of.
template <class T>
class ActingWhenItMakesAState : public T::VexNboAttrLogSa {
 public:
  using T::VexNboAttrLogSa::VexNboAttrLogSa;
  std::function<void()> act;

 protected:
  Vex::Ptr<Vex::NboAttrLog::FlowOut> flowOutIs(Vex::AttributeId start) override {
    Vex::Ptr<Vex::NboAttrLog::FlowOut> state = T::VexNboAttrLogSa::flowOutIs(start);
    if (act) std::exchange(act, nullptr)();
    return state;
  }
};

/// A weak adapter of that class, as a host makes one for an entity that it does not keep alive.
template <class T>
Vex::Ptr<ActingWhenItMakesAState<T>> actingAdapter(Vex::Ptr<T> const& entity, Link const& link) {
  auto const own = Vex::make<ActingWhenItMakesAState<T>>(
      Vex::NotifieeFlags(Vex::AdapterFlag::weakReference), entity,
      Vex::StreamAdapter::dependentMode, link.server->out(), nullptr);
  own->vexOnInit();
  return own;
}

TEST(HostAdapter, AReferenceOutlivesATargetWhoseStateOverrideClosesTheConnection) {
  HeapWatch const heap;
  {
    Link const link;
    auto const slot = Wiretap::lone<XcvrSlot>();
    auto const port = Wiretap::lone<Port>();
    {
      auto const own = actingAdapter<Port>(port, link);
      own->act = [&link] { link.server->close(); };
    }
    link.mirror(slot);
    slot->portIs(1, port);
    EXPECT_TRUE(link.server->closed());
    EXPECT_EQ(link.server.errors, std::vector<std::string>{});
  }
  EXPECT_EQ(heap.liveBlocks(), 0);
}

/// A weak port adapter that closes its connection as it makes its state, and notes when it goes.
class ClosingPort : public ActingWhenItMakesAState<Port> {
 public:
  using ActingWhenItMakesAState<Port>::ActingWhenItMakesAState;
  ~ClosingPort() override {
    if (gone) *gone = true;
  }
  bool* gone = nullptr;
};

// Nothing but the log holds the port's adapter, so the close lets go of it while its state is being
// made for the reference that announced it: whoever makes that state must hold the adapter.
TEST(HostAdapter, AReferentOutlivesTheCloseThatItsStateOverrideMakes) {
  HeapWatch const heap;
  bool gone = false;
  {
    Link const link;
    auto const slot = Wiretap::lone<XcvrSlot>();
    auto const port = Wiretap::lone<Port>();
    {
      auto const own =
          Vex::make<ClosingPort>(Vex::NotifieeFlags(Vex::AdapterFlag::weakReference), port,
                                 Vex::StreamAdapter::dependentMode, link.server->out(), nullptr);
      own->vexOnInit();
      own->gone = &gone;
      own->act = [&link, &gone] {
        link.server->close();
        EXPECT_FALSE(gone) << "the adapter has gone while its state is made";
      };
    }
    link.mirror(slot);
    slot->portIs(1, port);
    EXPECT_TRUE(link.server->closed());
    EXPECT_TRUE(gone);
  }
  EXPECT_EQ(heap.liveBlocks(), 0);
}

// A port outside the tree travels just before the entry that names it, and the peer keeps it only
// for the record that follows. The port's override, which here acts as the port is sent afresh to
// answer the peer's report, comes after the entry, whatever it writes or names.
TEST(HostAdapter, AReferentsStateOverrideActsOnceTheEntryThatNamesItHasLeft) {
  struct Row {
    char const* name;
    std::function<void(XcvrSlot&, Vex::Ptr<Port> const&, Vex::Ptr<Port> const&)> act;
  };
  for (auto const& [name, act] : std::vector<Row>{
           {"writes a record", [](XcvrSlot&slot, auto&, auto&) { slot.slotTypeIs("x"); }},
           {"names it again", [](XcvrSlot&slot, auto&port, auto&) { slot.portIs(2, port); }},
           {"names another", [](XcvrSlot&slot, auto&, auto&other) { slot.portIs(1, other); }},
           {"takes it back", [](XcvrSlot&slot, auto&, auto&) { slot.portDel(1); }}}) {
    SCOPED_TRACE(name);
    HeapWatch const heap;
    {
      Link const link;
      auto const slot = Wiretap::lone<XcvrSlot>();
      auto const port = Wiretap::lone<Port>();
      auto const other = Wiretap::lone<Port>();
      port->roleIs("a");
      other->roleIs("b");
      auto const copy = link.mirror(slot);
      auto const own = actingAdapter<Port>(port, link);
      slot->portIs(1, port);
      link.drain();
      own->act = [&, act = act] { act(*slot, port, other); };
      link.server->receive(unresolved(adapterOf(slot, link.server)->entityId().value(), 0x204,
                                      u32(1), own->entityId().value()));
      link.drain();
      EXPECT_EQ(copy->slotType(), slot->slotType());
      for (U32 const key : {1, 2}) {
        Vex::Ptr<Port> const mine = slot->port(key);
        Vex::Ptr<Port> const theirs = copy->port(key);
        EXPECT_EQ(bool(theirs), bool(mine)) << key;
        if (mine && theirs) {
          EXPECT_EQ(theirs->role(), mine->role()) << key;
        }
      }
      EXPECT_EQ(link.server.errors, std::vector<std::string>{});
      EXPECT_EQ(link.client.errors, std::vector<std::string>{});
    }
    EXPECT_EQ(heap.liveBlocks(), 0);
  }
}

// A port that the peer holds as a referent, since its card could not send, is announced in the tree
// once the card can; every entry that names it is sent again then. A slot's override, which acts as
// that owes its entries, names the port from the other slot, which may have been looked at already:
// that entry must name the port's new copy too, and not the referent that the peer lets go of.
TEST_F(WriterSlots, AnEntryWrittenWhileItsReferentIsStartedInTheTreeNamesTheTreesCopy) {
  Vex::Ptr<Status> const status = statusFactory("s");
  Vex::Ptr<Chassis> const chassis = status->chassisIs(1, 1, "");
  Vex::Ptr<Card> const holder = chassis->cardSlotIs(1, 0, "")->cardIs(1, 1, "");
  Vex::Ptr<Card> const card = chassis->cardSlotIs(1, 1, "")->cardIs(1, 1, "");
  std::array<Vex::Ptr<XcvrSlot>, 2> const slots = {holder->xcvrSlotIs(1, 1, ""),
                                                   holder->xcvrSlotIs(1, 2, "")};
  std::vector<Vex::Ptr<ActingWhenItMakesAState<XcvrSlot>>> own;
  for (Vex::Ptr<XcvrSlot> const& slot : slots) {
    own.push_back(Vex::make<ActingWhenItMakesAState<XcvrSlot>>(Vex::NotifieeFlags(), slot, 0,
                                                               server->out(), nullptr));
    own.back()->vexOnInit();
  }
  Vex::Ptr<Status> const copy = mirror(status);
  server.block();
  Vex::Ptr<Port> const port = card->portIs(1, 1, "");
  for (Vex::Ptr<XcvrSlot> const& slot : slots) slot->portIs(1, port);
  server.unblock();
  adapter(card)->flagIs(Vex::AdapterFlag::outputStopped, true);
  drain();
  // Whichever slot is looked at second names the port from the first.
  own[0]->act = [&] { slots[1]->portIs(2, port); };
  own[1]->act = [&] { slots[0]->portIs(2, port); };
  adapter(card)->flagIs(Vex::AdapterFlag::outputStopped, false);
  drain();

  Vex::Ptr<Card> const holderCopy = copy->chassis()->cardSlot(0)->card();
  Vex::Ptr<Port> const portCopy = copy->chassis()->cardSlot(1)->card()->port(1);
  ASSERT_TRUE(portCopy);
  for (U32 const index : {1, 2}) {
    for (U32 const key : {1, 2}) {
      EXPECT_EQ(holderCopy->xcvrSlot(index)->port(key), portCopy) << index << " " << key;
    }
  }
  EXPECT_TRUE(server->idle());
}

TEST(HostAdapter, AnUnresolvedEntryOutlivesAStateOverrideThatClosesTheConnection) {
  HeapWatch const heap;
  {
    Link const link;
    auto const slot = Wiretap::lone<XcvrSlot>();
    auto const own = Vex::make<ActingWhenItMakesAState<XcvrSlot>>(Vex::NotifieeFlags(), slot, 0,
                                                                  link.server->out(), nullptr);
    own->vexOnInit();
    link.mirror(slot);
    own->act = [&link] { link.server->close(); };
    // An entry whose target the peer knows and this end does not.
    link.server->receive(
        Wire::record(own->entityId().value(), 0x204, Wire::u32(1) + Wire::u64(1001)));
    EXPECT_TRUE(link.server->closed());
  }
  EXPECT_EQ(heap.liveBlocks(), 0);
}

// Nothing else holds the chassis, so it goes while the walk of its slots is under way.
TEST(HostAdapter, AWalkOutlivesAMemberStateOverrideThatRemovesTheWalkedEntity) {
  HeapWatch const heap;
  {
    Link const link;
    auto const status = Vex::make<Status>("s");
    {
      auto const slot = status->chassisIs(1, 0, "Unit")->cardSlotIs(1, 0, "Unit");
      auto const own = actingAdapter<CardSlot>(slot, link);
      own->act = [root = status.ptr()] { root->chassisDel(); };
    }
    auto const copy = link.mirror(status);
    EXPECT_FALSE(status->chassis());
    EXPECT_FALSE(copy->chassis());
    EXPECT_EQ(link.server.errors, std::vector<std::string>{});
  }
  EXPECT_EQ(heap.liveBlocks(), 0);
}

// The walk of the chassis's slots has sent slot 0 when its announcement runs the override, which
// takes it out: the removal is owed all the same, and the peer loses the slot too.
TEST(HostAdapter, AMemberThatItsStateOverrideRemovesDuringTheWalkLeavesThePeer) {
  HeapWatch const heap;
  {
    Link const link;
    auto const status = Vex::make<Status>("s");
    auto const chassis = status->chassisIs(1, 0, "Unit");
    auto const own = actingAdapter<CardSlot>(chassis->cardSlotIs(1, 0, "Unit"), link);
    own->act = [&chassis] { chassis->cardSlotDel(0); };
    chassis->cardSlotIs(2, 1, "Unit");
    auto const copy = link.mirror(status);
    EXPECT_FALSE(copy->chassis()->cardSlot(0));
    EXPECT_TRUE(copy->chassis()->cardSlot(1));
    EXPECT_EQ(link.server.errors, std::vector<std::string>{});
  }
  EXPECT_EQ(heap.liveBlocks(), 0);
}

// The cage's pass announces its transceiver, whose override takes the cage out of its card; nothing
// else holds the cage, so it goes before the pass reaches the step after the transceiver.
TEST(HostAdapter, APassOutlivesAChildStateOverrideThatRemovesTheEntityOfThePass) {
  HeapWatch const heap;
  {
    Link const link;
    auto const card = Wiretap::lone<Card>();
    {
      auto const cage = card->xcvrSlotIs(1, 1, "Unit");
      cage->slotTypeIs("SFP");
      auto const own = actingAdapter<Xcvr>(cage->xcvrIs(2, 0, "Unit"), link);
      own->act = [&card] { card->xcvrSlotDel(1); };
    }
    auto const copy = link.mirror(card);
    EXPECT_FALSE(card->xcvrSlot(1));
    EXPECT_FALSE(copy->xcvrSlot(1));
    EXPECT_EQ(link.server.errors, std::vector<std::string>{});
  }
  EXPECT_EQ(heap.liveBlocks(), 0);
}

/// Runs `act` once as it is asked for a state, before it makes one, as a host's override may.
class ActingForState : public Card::VexNboAttrLogSa {
 public:
  using Card::VexNboAttrLogSa::VexNboAttrLogSa;
  std::function<void()> act;

 protected:
  Vex::Ptr<Vex::NboAttrLog::FlowOut> flowOutIs(Vex::AttributeId start) override {
    if (act) std::exchange(act, nullptr)();
    return Card::VexNboAttrLogSa::flowOutIs(start);
  }
};

// A change that the override makes must wait too, and so makes the state first. The state that was
// asked for then owes what it would have owed as well: the change that asked, or everything.
TEST_F(WriterSlots, AStateThatAnOverrideMakesMeanwhileOwesWhatTheStateAskedForWould) {
  for (bool const resend : {false, true}) {
    SCOPED_TRACE(resend ? "resend" : "change");
    auto const card = lone<Card>(resend ? 2 : 1);
    auto const own =
        Vex::make<ActingForState>(Vex::NotifieeFlags(), card, 0, server->out(), nullptr);
    own->vexOnInit();
    auto const copy = mirror(card);
    server.block();
    own->act = [&card] { card->minAddrIs(Wirex::EthAddr({2, 0, 0, 0, 0, 1})); };
    resend ? own->doThis() : card->maxAddrIs(Wirex::EthAddr({2, 0, 0, 0, 0, 2}));
    server.unblock();
    Lines const lines = records();
    EXPECT_EQ(copy->minAddr(), card->minAddr());
    EXPECT_EQ(copy->maxAddr(), card->maxAddr());
    // A resend sends every value, the description among them.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "104"), resend ? 1 : 0)
        << testing::PrintToString(lines);
  }
}

// A text longer than a chunk makes its state before its first chunk goes, and the override may
// start a text of the entity there, before or after the library has made the state, which then
// holds that text half sent. The peer puts together one text of an entity at a time, so the change
// that asked waits for that one's rest, even once the override has replaced its own text with one
// that fits a chunk.
TEST_F(WriterSlots, ATextThatAnOverrideStartsAsTheStateIsMadeIsSentWholeBeforeAnother) {
  std::string const longer(Vex::NboAttrLog::Out::longestChunk + 1, 'a');
  std::string const longest(2 * Vex::NboAttrLog::Out::longestChunk, 'b');
  struct Act {
    char const* name;
    std::function<void(Card&)> act;
    Lines records;  // The description is 104, the hardware epoch 291.
  };
  Act const acts[] = {
      {"its own text, then a short one",
       [&longest](Card& card) {
         card.descriptionIs(longest);
         card.descriptionIs("c");
       },
       {"104 00 80 ff 03 bbbbbbbb...", "104 c0 ff 01 80 ff 03 bbbbbb...", "104 00 01 c"}},
      {"another text",
       [&longest](Card& card) { card.hwEpochIs(longest); },
       {"291 00 80 ff 03 bbbbbbbb...", "291 c0 ff 01 80 ff 03 bbbbbb...",
        "104 00 c1 ff 01 aaaaaaaa...", "104 c0 ff 01 c1 ff 01 a"}},
  };
  unsigned index = 0;
  for (auto const& [name, act, expected] : acts) {
    for (bool const afterwards : {false, true}) {
      SCOPED_TRACE(std::string(name) + (afterwards ? ", once the state is made" : ""));
      auto const card = lone<Card>(++index);
      Vex::Ptr<Card::VexNboAttrLogSa> own;
      std::function<void()>* slot = nullptr;
      if (afterwards) {
        auto const made = Vex::make<ActingWhenItMakesAState<Card>>(Vex::NotifieeFlags(), card, 0,
                                                                   server->out(), nullptr);
        slot = &made->act;
        own = made;
      } else {
        auto const made =
            Vex::make<ActingForState>(Vex::NotifieeFlags(), card, 0, server->out(), nullptr);
        slot = &made->act;
        own = made;
      }
      own->vexOnInit();
      auto const copy = mirror(card);
      *slot = [&card, &act = act] { act(*card); };
      card->descriptionIs(longer);
      EXPECT_EQ(records(), expected);
      drain();
      EXPECT_EQ(std::exchange(client.errors, {}), Lines{});
      EXPECT_EQ(copy->description(), card->description());
      EXPECT_EQ(copy->hwEpoch(), card->hwEpoch());
    }
  }
}

// The removal of a slot asks for a state, and the override puts a new slot under the key first. The
// peer still holds the old one, so the new one is not a member that it has never seen: once the
// host removes that too, the peer is owed the removal.
TEST_F(WriterSlots, AMemberThatAnOverrideAddsAsItsRemovalMakesTheStateIsOneThePeerHasSeen) {
  auto const card = lone<Card>();
  card->xcvrSlotIs(1, 1, "Unit");
  auto const own = Vex::make<ActingForState>(Vex::NotifieeFlags(), card, 0, server->out(), nullptr);
  own->vexOnInit();
  auto const copy = mirror(card);
  ASSERT_TRUE(copy->xcvrSlot(1));
  server.block();
  own->act = [&card] { card->xcvrSlotIs(1, 1, "Unit"); };
  card->xcvrSlotDel(1);
  ASSERT_TRUE(card->xcvrSlot(1));
  card->xcvrSlotDel(1);
  server.unblock();
  drain();
  EXPECT_FALSE(copy->xcvrSlot(1));
}

// A state that is made as the connection closes would wait in the queue of a closed connection for
// as long as the host holds the adapter.
TEST(HostAdapter, KeepsNoStateThatItsOverrideMadeAsItClosedTheConnection) {
  HeapWatch const heap;
  {
    bool gone = false;
    Link const link;
    auto const card = Wiretap::lone<Card>();
    auto const own =
        Vex::make<ClosingWhenOwing>(Vex::NotifieeFlags(), card, 0, link.server->out(), nullptr);
    own->vexOnInit();
    own->gone = &gone;
    link.mirror(card);
    own->victim = link.server.connection.ptr();
    link.server.block();
    card->minAddrIs(Wirex::EthAddr({2, 0, 0, 0, 0, 1}));
    EXPECT_TRUE(link.server->closed());
    EXPECT_EQ(own->flowOut(), nullptr);
    EXPECT_EQ(own->createFlowOut(0), nullptr);
  }
  EXPECT_EQ(heap.liveBlocks(), 0);
}

/// A host's adapter of a root lets go of the last pointer to its connection as it makes its state,
/// which it does as the root is announced, or closes the connection there: the announcement
/// outlives either.
TEST(Announcement, OutlivesTheConnectionThatAStateOverrideLetsGoOf) {
  using Vex::NboAttrLog::Connection;
  std::pair<char const*, std::function<void(Vex::Ptr<Connection>&)>> const deeds[] = {
      {"close", [](Vex::Ptr<Connection>& connection) { connection->close(); }},
      {"let go", [](Vex::Ptr<Connection>& connection) { connection = nullptr; }},
  };
  for (auto const& [name, deed] : deeds) {
    SCOPED_TRACE(name);
    HeapWatch const heap;
    {
      auto const card = Vex::make<Card>(1, 0, "Unit");
      Vex::Ptr<Connection> connection =
          Vex::make<Connection>(Vex::NboAttrLog::Options{.side = Vex::NboAttrLog::Side::server});
      {
        auto const own = Vex::make<ActingWhenItMakesAState<Card>>(
            Vex::NotifieeFlags(Vex::AdapterFlag::weakReference), card, Vex::StreamAdapter::rootMode,
            connection->out(), nullptr);
        own->vexOnInit();
        own->act = [&connection, deed = deed] { deed(connection); };
      }
      connection->mirror(card);
    }
    EXPECT_EQ(heap.liveBlocks(), 0);
  }
}

}  // namespace
