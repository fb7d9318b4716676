/*
 * Walks a tree of entities depth first, writes a line for each one it meets and numbers them in
 * that order. `child` opens the line, records the entity and hands it to the `fields` overload of
 * its static type, which runs the overload of the base first and then adds its own values and
 * children. Ports that transceiver slots refer to are only gathered on the way and are resolved
 * after the walk, when the ports of the tree have their numbers. With a null `text_` the same walk
 * runs but fills `entities_` alone, so the numbering does not depend on the text.
 */
#include "tests/stream/Dump.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace Support {
namespace {

using namespace EntityMib;

class Dumper {
 public:
  /// Without a text, it only gathers the entities.
  Dumper(std::vector<Vex::Ptr<Vex::Entity>>& entities, std::string* text)
      : text_(text), entities_(entities) {}

  void dump(Status& status) {
    start("Status", status);
    values(status.name().text(), status.systemMacAddr(), status.nextPhysicalIndex());
    write(!status.root() ? " none" : status.root() == status.chassis() ? " chassis" : " fixed");
    child("fixedSystem", status.fixedSystem());
    child("chassis", status.chassis());
    // Resolving a reference dumps at most a port, whose `fields` add nothing to `references_`, so
    // the vector does not grow while it is walked.
    for (auto const& port : references_) reference(port);
  }

  void dump(Vex::Entity& part) {
    // The first class that fits wins. A fixed system is also a card, so it is tried earlier:
    // dumped as a card, it would lose its power supply and fan tray slots.
    bool const known = partAs<FixedSystem>("fixedSystem", part) ||
                       partAs<Chassis>("chassis", part) || partAs<CardSlot>("cardSlot", part) ||
                       partAs<Card>("card", part) || partAs<XcvrSlot>("xcvrSlot", part) ||
                       partAs<Port>("port", part);
    if (!known) throw std::invalid_argument("no dump is known for a part of this class");
    for (auto const& port : references_) reference(port);
  }

 private:
  template <class T>
  bool partAs(char const* attribute, Vex::Entity& part) {
    auto* const typed = dynamic_cast<T*>(&part);
    if (typed) child(attribute, Vex::Ptr<T>(typed));
    return typed != nullptr;
  }

  void write(char const* words) {
    if (text_) *text_ += words;
  }

  void start(char const* attribute, Vex::Entity& entity) {
    write("\n");
    write(attribute);
    // The size is taken before the entity is added, so the number written is its index in
    // `entities_`, from 0.
    values(entities_.size());
    entities_.emplace_back(&entity);
  }

  void value(Vex::String8 const& text) {
    constexpr std::size_t shown = 24;
    if (text.empty()) return write(" ''");
    text_->append(" '").append(text.view().substr(0, shown)) += '\'';
    // A text of 30 characters shows its first 24, then 30 and a hash of the whole. `std::hash`
    // only promises equal results within one run of the program, so only dumps of the same run can
    // be compared.
    if (text.length() > shown) values(text.length(), std::hash<std::string_view>()(text.view()));
  }
  void value(Wirex::EthAddr const& address) { value(valueToStrep(address)); }
  void value(PhysicalIndex index) { value(index.value()); }
  void value(ParentIndex index) { value(index.value()); }
  template <class T>
  void value(T other) {
    if constexpr (std::is_enum_v<T>) {
      value(static_cast<U32>(other));
    } else {
      char digits[32] = " ";
      // The blank is already in `digits[0]`. The unary plus turns a bool, which `std::to_chars`
      // does not take, into an int: true becomes ` 1`.
      text_->append(digits, std::to_chars(digits + 1, std::end(digits), +other).ptr - digits);
    }
  }
  // The `value` overloads use `text_` unchecked, so they have to be reached through here.
  template <class... T>
  void values(T const&... all) {
    if (text_) (value(all), ...);
  }

  template <class T>
  void child(char const* attribute, Vex::Ptr<T> const& entity) {
    if (!entity) return;
    start(attribute, *entity);
    fields(*entity);
    // The dot closes the entity. Without it, a sensor of a power supply would read like one of the
    // last fan dumped before it.
    write(" .");
  }
  // Members are written in the order of the range, unsorted, so that order is part of the
  // comparison.
  template <class Range>
  void children(char const* attribute, Range const& range) {
    for (auto const& member : range) child(attribute, member);
  }

  void reference(Vex::Ptr<Port> const& port) {
    if (std::ranges::find(entities_, Vex::Ptr<Vex::Entity>(port)) == entities_.end())
      child("outside", port);
    // The index is looked up again, since `child` may just have added the port. A second reference
    // to it then finds the same number.
    write("\nreference to");
    values(std::ranges::find(entities_, Vex::Ptr<Vex::Entity>(port)) - entities_.begin());
  }

  void fields(DefaultTags& it) {
    values(it.name().text());
    for (auto const& [key, tag] : it.tagRange()) values(key, tag.value());
  }
  void fields(PhysicalEntity& it) {
    values(it.physicalIndex(), it.relPos(), it.tag(), it.description(), it.label());
    children("defaultChildTags", it.defaultChildTagsRange());
  }
  void fields(Hardware& it) {
    // The cast selects the overload of the base; without it, the call would pick this one again
    // and recurse endlessly.
    fields(static_cast<PhysicalEntity&>(it));
    values(it.vendorType(), it.hardwareRev(), it.firmwareRev(), it.softwareRev(), it.serialNum(),
           it.mfgName(), it.modelName(), it.mfgDate(), it.initStatus());
  }
  void fields(Fru& it) {
    fields(static_cast<Hardware&>(it));
    values(it.alias(), it.assetId(), it.swappability());
    for (auto const& [key, applies] : it.deviationRange()) values(key, applies);
  }
  void fields(Slot& it) {
    fields(static_cast<PhysicalEntity&>(it));
    values(it.orientation(), it.lastChangeTime());
  }
  void fields(Sensor& it) {
    fields(static_cast<Hardware&>(it));
    values(it.groupName());
  }
  void fields(Port& it) {
    fields(static_cast<Hardware&>(it));
    values(it.role());
  }
  void fields(StorageDevices& it) {
    fields(static_cast<Hardware&>(it));
    values(it.sizeGB());
  }
  void fields(Fan& it) {
    fields(static_cast<Hardware&>(it));
    children("sensor", it.sensorRange());
  }
  void fields(FanContainer& it) {
    fields(static_cast<Fru&>(it));
    children("fan", it.fanRange());
  }
  void fields(PowerSupply& it) {
    fields(static_cast<FanContainer&>(it));
    children("sensor", it.sensorRange());
  }
  void fields(Lane& it) {
    fields(static_cast<Fru&>(it));
    children("sensor", it.sensorRange());
  }
  void fields(Xcvr& it) {
    fields(static_cast<Fru&>(it));
    children("lane", it.laneRange());
    children("sensor", it.sensorRange());
  }
  void fields(Card& it) {
    fields(static_cast<Fru&>(it));
    values(it.minAddr(), it.maxAddr(), it.powerStatus(), int{it.maxFanTrayMissingAllowed()},
           int{it.maxFanFailuresAllowed()}, it.hwEpoch());
    children("sensor", it.sensorRange());
    children("port", it.portRange());
    children("xcvrSlot", it.xcvrSlotRange());
    children("chip", it.chipRange());
    children("storageDevices", it.storageDevicesRange());
  }
  void fields(FixedSystem& it) {
    fields(static_cast<Card&>(it));
    children("powerSupplySlot", it.powerSupplySlotRange());
    children("fanTraySlot", it.fanTraySlotRange());
  }
  void fields(Chassis& it) {
    fields(static_cast<Fru&>(it));
    children("powerSupplySlot", it.powerSupplySlotRange());
    children("cardSlot", it.cardSlotRange());
    children("fanTraySlot", it.fanTraySlotRange());
    child("cardplane", it.cardplane());
  }
  void fields(FanTraySlot& it) {
    fields(static_cast<Slot&>(it));
    values(it.fabricSlotLabel());
    child("fanTray", it.fanTray());
  }
  void fields(XcvrSlot& it) {
    fields(static_cast<Slot&>(it));
    values(it.slotType());
    // Only the key goes on the slot's line, as the port may not have its number yet. The reference
    // lines follow later in the order of these keys.
    for (auto const& [key, port] : it.portRange()) {
      values(key);
      references_.push_back(port);
    }
    child("xcvr", it.xcvr());
  }
  void fields(CardSlot& it) {
    fields(static_cast<Slot&>(it));
    child("card", it.card());
  }
  void fields(PowerSupplySlot& it) {
    fields(static_cast<Slot&>(it));
    child("powerSupply", it.powerSupply());
  }

  std::string* const text_;
  std::vector<Vex::Ptr<Vex::Entity>>& entities_;
  std::vector<Vex::Ptr<Port>> references_;
};

}  // namespace

Dump::Dump(Status& status) { Dumper(entities, &text).dump(status); }

Dump::Dump(Vex::Entity& part) { Dumper(entities, &text).dump(part); }

std::vector<Vex::Ptr<Vex::Entity>> entitiesOf(Status& status) {
  std::vector<Vex::Ptr<Vex::Entity>> entities;
  Dumper(entities, nullptr).dump(status);
  return entities;
}

}  // namespace Support
