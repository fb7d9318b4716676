/*
 * Builds a table of random edits, each tying an attribute name to a type check and an action on an
 * entity. Small templates turn typed setter, creator and remover pointers into table entries, and
 * attributes that need other steps get a function of their own. An action takes its values and
 * keys from the Draw it is handed, so what it does follows from the order of the draws. Adding,
 * dropping or swapping a draw changes every later one for the same seed.
 */
#include "tests/stream/Changes.h"

#include <cmath>
#include <string>

namespace Support {
namespace {

using namespace EntityMib;
using Kind = Change::Kind;

/// Text and numbers come from small sets, so that equal values and re-used keys are common.
template <class T>
T drawValue(Dice& dice) {
  if constexpr (std::same_as<T, Vex::String8>) {
    return dice.text();
  } else if constexpr (std::same_as<T, Wirex::EthAddr>) {
    // The last two bytes vary, which gives 2 * 256 = 512 addresses. Braces evaluate from left to
    // right, so the two draws keep their order with every compiler.
    return T({2, 0, 0, 0, static_cast<U8>(dice.below(2)), static_cast<U8>(dice.below(256))});
  } else if constexpr (std::same_as<T, double>) {
    // NaN differs even from itself, so writing it twice is never a write of an equal value. The
    // other results are quarters from 0 to 24.75, which binary floating point holds exactly.
    return dice.oneIn(8) ? std::nan("") : dice.below(100) / 4.0;
  } else {
    // One draw in eight lands at the top of the unsigned range: ~0, ~1 or ~2, which a signed
    // 32-bit type sees as -1, -2 or -3. The rest are 0 to 5.
    return static_cast<T>(dice.oneIn(8) ? ~dice.below(3) : dice.below(6));
  }
}

// The type check accepts derived classes too, so an entry for a base applies to all its
// descendants. The action casts without checking: call make only on an entity for which appliesTo
// returned true.
template <class Owner, class Make>
Change change(char const* attribute, Kind kind, Make make) {
  return {
      attribute, kind,
      [](Vex::Entity const& entity) { return dynamic_cast<Owner const*>(&entity) != nullptr; },
      [make](Vex::Entity& entity, Draw const& draw) { make(static_cast<Owner&>(entity), draw); }};
}

template <class Owner, class T>
Change value(char const* attribute, void (Owner::*set)(T)) {
  // The value type is deduced from the setter's parameter. Stripping const and the reference lets
  // a setter that takes T const& use the same branch of drawValue as one that takes T.
  return change<Owner>(attribute, Kind::value, [set](Owner& owner, Draw const& draw) {
    (owner.*set)(drawValue<std::remove_cvref_t<T>>(draw.dice));
  });
}

template <class Owner, class Child>
using Create = Vex::ValidPtr<Child> (Owner::*)(PhysicalIndex, ParentIndex, Vex::String8);

template <class Owner, class Child>
void create(Owner& owner, Create<Owner, Child> make, U32 relPos, Dice& dice) {
  // Drawn in a statement of its own because C++ leaves the order of argument evaluation open, and
  // the text below draws as well. Index 1 with "Unit" is the common result, so a child is often
  // made again with equal values.
  U32 const index = dice.oneIn(6) ? 2 : 1;
  (owner.*make)(index, relPos, dice.oneIn(10) ? dice.text() : "Unit");
}

template <class Owner, class Child>
Change singleton(char const* attribute, Create<Owner, Child> make,
                 Vex::Ptr<Child> (Owner::*remove)()) {
  // The two rolls are independent: 1/5 of the changes remove and make again, 3/5 make without
  // removing, 1/20 only remove and 3/20 do nothing.
  return change<Owner>(attribute, Kind::singleton, [=](Owner& owner, Draw const& draw) {
    if (draw.dice.oneIn(4)) (owner.*remove)();
    if (!draw.dice.oneIn(5)) create(owner, make, 0, draw.dice);
  });
}

/// Whether to empty a collection or map, which only an end that has it to itself may.
bool clears(Draw const& draw) { return !draw.keyParity && draw.dice.oneIn(25); }

template <class Owner, class Child>
Change collection(char const* attribute, Create<Owner, Child> make,
                  Vex::Ptr<Child> (Owner::*remove)(ParentIndex), void (Owner::*removeAll)()) {
  return change<Owner>(attribute, Kind::collection, [=](Owner& owner, Draw const& draw) {
    // Parity 0 blocks this as well as parity 1, since clears() asks whether keyParity holds a
    // value, not what it is.
    if (clears(draw)) return (owner.*removeAll)();
    // One key serves both steps, so a member can be removed and made again at the same position
    // within one change.
    U32 const key = draw.key();
    if (draw.dice.oneIn(3)) (owner.*remove)(key);
    try {
      if (!draw.dice.oneIn(5)) create(owner, make, key, draw.dice);
    } catch (Vex::NameInUseException const&) {
      // The member that is there stays.
    }
  });
}

void changeTagSets(PhysicalEntity& owner, Draw const& draw) {
  if (clears(draw)) return owner.defaultChildTagsDelAll();
  Vex::Name const name(draw.textKey());
  // Removal comes first, so with both rolls won the set under this name is deleted and then
  // created anew.
  if (draw.dice.oneIn(2)) owner.defaultChildTagsDel(name);
  if (draw.dice.oneIn(2)) owner.defaultChildTagsIs(name);
}

void changeTags(DefaultTags& owner, Draw const& draw) {
  if (clears(draw)) return owner.tagDelAll();
  // The removal draws a key of its own, so the tag removed and the tag added below usually differ.
  if (draw.dice.oneIn(3)) owner.tagDel(draw.textKey());
  owner.tagIs(Tag(draw.textKey()));
}

void changeDeviations(Fru& owner, Draw const& draw) {
  if (clears(draw)) return owner.deviationDelAll();
  Vex::String8 const key = draw.textKey();
  if (draw.dice.oneIn(3)) owner.deviationDel(key);
  if (!draw.dice.oneIn(4)) owner.deviationIs(key, draw.dice.oneIn(2));
}

void changePortReferences(XcvrSlot& owner, Draw const& draw) {
  if (clears(draw)) return owner.portDelAll();
  if (draw.dice.oneIn(4)) owner.portDel(draw.key());
  // Fixes the key before port() is called. As two arguments of one call they could run in either
  // order, and port() may draw too.
  U32 const key = draw.key();
  owner.portIs(key, draw.port());
}

}  // namespace

Vex::String8 Dice::text() {
  // About 4% of texts have 32000 to 121999 bytes, 9.6% have 0 to 299, and the rest have 0 to 2.
  std::size_t const length = oneIn(25) ? 32000 + below(90000) : oneIn(10) ? below(300) : below(3);
  // The fill byte is 0, 97 ('a') or 194. Texts therefore contain zero bytes, and bytes that are
  // not valid UTF-8 on their own.
  std::string bytes(length, static_cast<char>(below(3) * 'a'));
  // A mark at a random place makes long texts of equal length differ. The length check also keeps
  // below() from dividing by zero.
  if (length > 2) bytes[below(length)] = '!';
  return bytes;
}

std::uint32_t Draw::key() const {
  // One key in twenty is among the four highest 32-bit values, the others are 0 to 5.
  std::uint32_t const drawn = dice.oneIn(20) ? ~dice.below(4) : dice.below(6);
  // Replaces the lowest bit: 5 becomes 4 under parity 0, and 0xffffffff becomes 0xfffffffe. The
  // parity must be 0 or 1, or it would set other bits.
  return keyParity ? (drawn & ~1U) | *keyParity : drawn;
}

Vex::String8 Draw::textKey() const {
  std::uint32_t const drawn = key();
  // The length keeps the parity of the key, because 8 is even and 40001, like ~0U, is odd. Two
  // ends with different parities thus never draw the same text: key 5 gives 5 letters, and
  // 0xfffffffe gives 6.
  return std::string(drawn == ~0U ? 40001 : drawn % 8, 'k');
}

std::vector<Change> const& allChanges() {
  // Built on the first call and kept until the program ends, so references to its entries stay
  // valid. The order matters to whoever picks by a drawn position.
  static std::vector<Change> const changes = {
      value("description", &PhysicalEntity::descriptionIs),
      value("label", &PhysicalEntity::labelIs),
      change<PhysicalEntity>("defaultChildTags", Kind::collection, changeTagSets),
      change<DefaultTags>("tag", Kind::map, changeTags),
      value("vendorType", &Hardware::vendorTypeIs),
      value("hardwareRev", &Hardware::hardwareRevIs),
      value("firmwareRev", &Hardware::firmwareRevIs),
      value("softwareRev", &Hardware::softwareRevIs),
      value("serialNum", &Hardware::serialNumIs),
      value("mfgName", &Hardware::mfgNameIs),
      value("modelName", &Hardware::modelNameIs),
      value("mfgDate", &Hardware::mfgDateIs),
      value("initStatus", &Hardware::initStatusIs),
      value("alias", &Fru::aliasIs),
      value("assetId", &Fru::assetIdIs),
      value("swappability", &Fru::swappabilityIs),
      change<Fru>("deviation", Kind::map, changeDeviations),
      value("orientation", &Slot::orientationIs),
      value("lastChangeTime", &Slot::lastChangeTimeIs),
      value("groupName", &Sensor::groupNameIs),
      value("role", &Port::roleIs),
      value("sizeGB", &StorageDevices::sizeGBIs),
      collection("Fan sensor", &Fan::sensorIs, &Fan::sensorDel, &Fan::sensorDelAll),
      collection("fan", &FanContainer::fanIs, &FanContainer::fanDel, &FanContainer::fanDelAll),
      singleton("fanTray", &FanTraySlot::fanTrayIs, &FanTraySlot::fanTrayDel),
      value("fabricSlotLabel", &FanTraySlot::fabricSlotLabelIs),
      collection("Lane sensor", &Lane::sensorIs, &Lane::sensorDel, &Lane::sensorDelAll),
      collection("lane", &Xcvr::laneIs, &Xcvr::laneDel, &Xcvr::laneDelAll),
      collection("Xcvr sensor", &Xcvr::sensorIs, &Xcvr::sensorDel, &Xcvr::sensorDelAll),
      singleton("xcvr", &XcvrSlot::xcvrIs, &XcvrSlot::xcvrDel),
      value("slotType", &XcvrSlot::slotTypeIs),
      change<XcvrSlot>("XcvrSlot port", Kind::map, changePortReferences),
      collection("Card sensor", &Card::sensorIs, &Card::sensorDel, &Card::sensorDelAll),
      collection("Card port", &Card::portIs, &Card::portDel, &Card::portDelAll),
      collection("xcvrSlot", &Card::xcvrSlotIs, &Card::xcvrSlotDel, &Card::xcvrSlotDelAll),
      collection("chip", &Card::chipIs, &Card::chipDel, &Card::chipDelAll),
      collection("storageDevices", &Card::storageDevicesIs, &Card::storageDevicesDel,
                 &Card::storageDevicesDelAll),
      value("minAddr", &Card::minAddrIs),
      value("maxAddr", &Card::maxAddrIs),
      value("powerStatus", &Card::powerStatusIs),
      value("maxFanTrayMissingAllowed", &Card::maxFanTrayMissingAllowedIs),
      value("maxFanFailuresAllowed", &Card::maxFanFailuresAllowedIs),
      value("hwEpoch", &Card::hwEpochIs),
      singleton("card", &CardSlot::cardIs, &CardSlot::cardDel),
      collection("PowerSupply sensor", &PowerSupply::sensorIs, &PowerSupply::sensorDel,
                 &PowerSupply::sensorDelAll),
      singleton("powerSupply", &PowerSupplySlot::powerSupplyIs, &PowerSupplySlot::powerSupplyDel),
      collection("Chassis powerSupplySlot", &Chassis::powerSupplySlotIs,
                 &Chassis::powerSupplySlotDel, &Chassis::powerSupplySlotDelAll),
      collection("cardSlot", &Chassis::cardSlotIs, &Chassis::cardSlotDel, &Chassis::cardSlotDelAll),
      collection("Chassis fanTraySlot", &Chassis::fanTraySlotIs, &Chassis::fanTraySlotDel,
                 &Chassis::fanTraySlotDelAll),
      singleton("cardplane", &Chassis::cardplaneIs, &Chassis::cardplaneDel),
      collection("FixedSystem powerSupplySlot", &FixedSystem::powerSupplySlotIs,
                 &FixedSystem::powerSupplySlotDel, &FixedSystem::powerSupplySlotDelAll),
      collection("FixedSystem fanTraySlot", &FixedSystem::fanTraySlotIs,
                 &FixedSystem::fanTraySlotDel, &FixedSystem::fanTraySlotDelAll),
      singleton("fixedSystem", &Status::fixedSystemIs, &Status::fixedSystemDel),
      singleton("chassis", &Status::chassisIs, &Status::chassisDel),
      value("systemMacAddr", &Status::systemMacAddrIs),
      value("nextPhysicalIndex", &Status::nextPhysicalIndexIs),
  };
  return changes;
}

}  // namespace Support
