/*
 * Checks the attribute setters of the entity model: writing the present value is silent, while
 * writing a new one stores it, raises the version and tells the observer once. A table hands a
 * getter, a setter and two values per attribute to one shared routine, which builds a new entity
 * and recorder for the row. The journal behind told() is shared between rows, so a row has to
 * consume its lines before the next one starts. Two further tests cover how strings and
 * floating-point numbers are compared.
 */
#include <cmath>

#include "tests/model/Fixture.h"

namespace EntityMib {
namespace {

class Setters : public Observed {
 protected:
  /// The callback throws, which shows the attribute's identifier.
  template <class T, class Value, class Parameter>
  void expectSetter(Value (T::*get)() const, void (T::*set)(Parameter), std::string const& callback,
                    std::string const& id, std::type_identity_t<Value> initial,
                    std::type_identity_t<Value> other) {
    SCOPED_TRACE(callback);
    auto const entity = lone<T>();
    auto const recorder = record(entity);
    // When the callback runs, the new value can already be read and the version is already 1. The
    // exception it ends with must not reach the caller of the setter.
    recorder->reaction = [&] {
      EXPECT_EQ((*entity.*get)(), other);
      EXPECT_EQ(entity->version(), 1U);
      throwFromCallback();
    };
    // Sampled after the recorder is attached, so that reads made during setup do not count. The
    // getter call in the reaction is the one read expected later.
    std::uint32_t const reads = entity->readCount();

    (*entity.*set)(initial);
    EXPECT_EQ(told(), Lines());
    (*entity.*set)(other);
    (*entity.*set)(other);
    EXPECT_EQ(told(), (Lines{callback, "exception " + id}));
    EXPECT_EQ(entity->version(), 1U);
    EXPECT_EQ(entity->readCount(), reads + 1) << "only the callback has read";
  }
};

// The first value of a row has to be what a new entity holds, or the first write would be told.
// std::type_identity_t keeps both values out of template deduction, so "", 0 and nullptr convert
// to the getter's type.
TEST_F(Setters, StartAtTheirDefaultAndTellOnlyARealChange) {
  Wirex::EthAddr const zero({0, 0, 0, 0, 0, 0});
  Wirex::EthAddr const address({0, 0, 0, 0, 0, 1});
  // clang-format off
  expectSetter(&PhysicalEntity::description, &PhysicalEntity::descriptionIs, "onDescription", "0x104", "", "x");
  expectSetter(&PhysicalEntity::label, &PhysicalEntity::labelIs, "onLabel", "0x106", "7", "");
  expectSetter(&Hardware::vendorType, &Hardware::vendorTypeIs, "onVendorType", "0x182", "", "x");
  expectSetter(&Hardware::hardwareRev, &Hardware::hardwareRevIs, "onHardwareRev", "0x183", "", "x");
  expectSetter(&Hardware::firmwareRev, &Hardware::firmwareRevIs, "onFirmwareRev", "0x184", "", "x");
  expectSetter(&Hardware::softwareRev, &Hardware::softwareRevIs, "onSoftwareRev", "0x185", "", "x");
  expectSetter(&Hardware::serialNum, &Hardware::serialNumIs, "onSerialNum", "0x186", "", "x");
  expectSetter(&Hardware::mfgName, &Hardware::mfgNameIs, "onMfgName", "0x187", "", "x");
  expectSetter(&Hardware::modelName, &Hardware::modelNameIs, "onModelName", "0x188", "", "x");
  expectSetter(&Hardware::mfgDate, &Hardware::mfgDateIs, "onMfgDate", "0x189", "", "x");
  // 7 lies beyond the four named states 0 to 3, yet it is stored as given: the setter does not
  // check the range.
  expectSetter(&Hardware::initStatus, &Hardware::initStatusIs, "onInitStatus", "0x18a", Hardware::InitStatus{2}, Hardware::InitStatus{7});
  expectSetter(&Fru::alias, &Fru::aliasIs, "onAlias", "0x202", "", "x");
  expectSetter(&Fru::assetId, &Fru::assetIdIs, "onAssetId", "0x203", "", "x");
  expectSetter(&Fru::swappability, &Fru::swappabilityIs, "onSwappability", "0x204", Swappability{0}, Swappability{1});
  expectSetter(&Slot::orientation, &Slot::orientationIs, "onOrientation", "0x182", Orientation{0}, Orientation{0xffffffff});
  expectSetter(&Slot::lastChangeTime, &Slot::lastChangeTimeIs, "onLastChangeTime", "0x183", 0.0, 1.5);
  expectSetter(&Sensor::groupName, &Sensor::groupNameIs, "onGroupName", "0x202", "", "x");
  expectSetter(&Port::role, &Port::roleIs, "onRole", "0x202", "", "x");
  expectSetter(&StorageDevices::sizeGB, &StorageDevices::sizeGBIs, "onSizeGB", "0x202", 0, 0xffffffff);
  expectSetter(&FanTraySlot::fabricSlotLabel, &FanTraySlot::fabricSlotLabelIs, "onFabricSlotLabel", "0x203", "7", "x");
  expectSetter(&XcvrSlot::slotType, &XcvrSlot::slotTypeIs, "onSlotType", "0x203", "", "x");
  expectSetter(&Card::minAddr, &Card::minAddrIs, "onMinAddr", "0x287", zero, address);
  expectSetter(&Card::maxAddr, &Card::maxAddrIs, "onMaxAddr", "0x288", zero, address);
  expectSetter(&Card::powerStatus, &Card::powerStatusIs, "onPowerStatus", "0x28e", Card::PowerStatus{0}, Card::PowerStatus{1});
  expectSetter(&Card::maxFanTrayMissingAllowed, &Card::maxFanTrayMissingAllowedIs, "onMaxFanTrayMissingAllowed", "0x28f", 0, 255);
  expectSetter(&Card::maxFanFailuresAllowed, &Card::maxFanFailuresAllowedIs, "onMaxFanFailuresAllowed", "0x290", 0, 255);
  expectSetter(&Card::hwEpoch, &Card::hwEpochIs, "onHwEpoch", "0x291", "", "x");
  expectSetter(&Status::systemMacAddr, &Status::systemMacAddrIs, "onSystemMacAddr", "0x105", zero, address);
  expectSetter(&Status::root, &Status::rootIs, "onRoot", "0x106", nullptr, lone<Lane>());
  expectSetter(&Status::nextPhysicalIndex, &Status::nextPhysicalIndexIs, "onNextPhysicalIndex", "0x107", 0, 9);
  // clang-format on
}

TEST_F(Setters, StringsAreComparedByContentAndCountedWithNobodyListening) {
  auto const port = lone<Port>();
  // Starting from "", the changes are "uplink", "uplinK", "uplin" and "", which makes 4; the two
  // repeats do not count.
  for (char const* role : {"uplink", "uplink", "uplinK", "uplin", "", ""}) port->roleIs(role);
  EXPECT_EQ(port->version(), 4U);
}

TEST_F(Setters, NotANumberIsAlwaysAChangeAndTheSignOfZeroNever) {
  auto const slot = lone<Slot>();
  auto const recorder = record(slot);
  // -0.0 compares equal to the initial 0.0, so nothing is stored and the sign bit stays clear.
  slot->lastChangeTimeIs(-0.0);
  EXPECT_FALSE(std::signbit(slot->lastChangeTime()));
  // NaN is unequal even to itself, so the second write is told like the first.
  slot->lastChangeTimeIs(std::nan(""));
  slot->lastChangeTimeIs(std::nan(""));
  EXPECT_EQ(told(), (Lines{"onLastChangeTime", "onLastChangeTime"}));
}

}  // namespace
}  // namespace EntityMib
