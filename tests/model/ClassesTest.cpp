/*
 * Pins the numbers, names and sizes that peers and linked programs depend on, and the state in
 * which a new entity starts. Positions are checked when the code is compiled. Attribute
 * identifiers are checked at run time by comparing the names of each class with those of its base,
 * so a class has to list just what it adds. The remaining tests follow single entities through
 * their counters, allocations and full names.
 */
#include <sstream>

#include "model/Class.h"
#include "tests/model/Fixture.h"

namespace EntityMib {
namespace {

// A changed position stops the build here, before a test is run.
static_assert(Lane::txBiasSensorRelPos == 1 && Lane::txPowerSensorRelPos == 2 &&
              Lane::rxPowerSensorRelPos == 3 && Lane::snrSensorRelPos == 4 &&
              Lane::residualIsiSensorRelPos == 5 && Lane::pam4TransitionsSensorRelPos == 6 &&
              Lane::tecCurrentSensorRelPos == 7 && Lane::laserFreqErrSensorRelPos == 8 &&
              Lane::laserTempErrSensorRelPos == 9);
static_assert(Xcvr::temperatureSensorRelPos == 1 && Xcvr::voltageSensorRelPos == 2 &&
              Xcvr::preFecBerSensorRelPos == 3 && Xcvr::uncorrectedBerSensorRelPos == 4);
static_assert(Card::sensorRelPos == 1 && Card::portRelPos == 2 && Card::xcvrSlotRelPos == 3 &&
              Card::chipRelPos == 4 && Card::storageDevicesRelPos == 5);
// `FixedSystem` derives from `Card`, so its positions go on after the five of `Card`, at 6 and 7,
// and do not repeat one that it inherits.
static_assert(FixedSystem::powerSupplySlotRelPos == 6 && FixedSystem::fanTraySlotRelPos == 7);
// `Chassis` is not in that line of classes, and its numbers start again at 1.
static_assert(Chassis::powerSupplySlotRelPos == 1 && Chassis::cardSlotRelPos == 2 &&
              Chassis::fanTraySlotRelPos == 3);
static_assert(PowerSupply::fanRelPos == 1 && PowerSupply::sensorRelPos == 2);

/// A `T` names the attributes of `Base`, those in `names` from `firstId` on, and no others.
template <class T, class Base = void>
void expectAttributes(Vex::AttributeId firstId, std::string const& names) {
  SCOPED_TRACE(typeid(T).name());
  // Without a `Base`, a directory supplies the names expected outside the class's own range.
  Vex::Ptr<Vex::Entity> base = Vex::make<Vex::Dir>();
  if constexpr (!std::is_void_v<Base>) {
    static_assert(std::derived_from<T, Base>);
    base = lone<Base>();
  }
  auto const entity = lone<T>();
  std::istringstream rest(names);
  // The range reaches well below and above the identifiers in use, so a name that turns up where
  // none is listed fails as well as one that is missing.
  for (Vex::AttributeId id = -0x400; id < 0x400; ++id) {
    std::string own;
    // Names are dealt out one to an identifier. For `Slot`, 0x182 takes "orientation" and 0x183
    // takes "lastChangeTime"; from 0x184 on the stream is used up, `own` stays empty, and the name
    // must be that of the base.
    if (id >= firstId) rest >> own;
    EXPECT_EQ(entity->attributeString(id), own.empty() ? base->attributeString(id) : own) << id;
  }
}

// First identifiers are 0x80 apart from one level of derivation to the next: 0x102, 0x182, 0x202,
// 0x282, 0x302. The order within a string is part of the contract, since a name put in the middle
// would shift the identifier of each one after it.
TEST(Classes, IdentifiersAreThoseThatPeersRelyOn) {
  expectAttributes<Status>(0x102,
                           "handleRoot fixedSystem chassis systemMacAddr root nextPhysicalIndex");
  expectAttributes<DefaultTags>(0x102, "tag");
  expectAttributes<PhysicalEntity>(0x102,
                                   "physicalIndex relPos description tag label defaultChildTags");

  // An empty list says that the class adds no attribute, so its names must equal those of the base
  // throughout.
  expectAttributes<Cardplane, PhysicalEntity>(0x182, "");
  expectAttributes<Slot, PhysicalEntity>(0x182, "orientation lastChangeTime");
  expectAttributes<Hardware, PhysicalEntity>(0x182,
                                             "vendorType hardwareRev firmwareRev softwareRev "
                                             "serialNum mfgName modelName mfgDate initStatus");

  expectAttributes<FanTraySlot, Slot>(0x202, "fanTray fabricSlotLabel");
  expectAttributes<XcvrSlot, Slot>(0x202, "xcvr slotType port");
  expectAttributes<CardSlot, Slot>(0x202, "card");
  expectAttributes<PowerSupplySlot, Slot>(0x202, "powerSupply");
  expectAttributes<Fru, Hardware>(0x202, "alias assetId swappability deviation");
  expectAttributes<Sensor, Hardware>(0x202, "groupName");
  expectAttributes<Fan, Hardware>(0x202, "sensor");
  expectAttributes<Port, Hardware>(0x202, "role");
  expectAttributes<Chip, Hardware>(0x202, "");
  expectAttributes<StorageDevices, Hardware>(0x202, "sizeGB");

  expectAttributes<FanContainer, Fru>(0x282, "fan");
  expectAttributes<Lane, Fru>(
      0x282,
      "sensor txBiasSensorRelPos txPowerSensorRelPos rxPowerSensorRelPos snrSensorRelPos "
      "residualIsiSensorRelPos pam4TransitionsSensorRelPos tecCurrentSensorRelPos "
      "laserFreqErrSensorRelPos laserTempErrSensorRelPos");
  expectAttributes<Xcvr, Fru>(
      0x282,
      "lane sensor temperatureSensorRelPos voltageSensorRelPos preFecBerSensorRelPos "
      "uncorrectedBerSensorRelPos");
  expectAttributes<Card, Fru>(
      0x282,
      "sensor port xcvrSlot chip storageDevices minAddr maxAddr sensorRelPos portRelPos "
      "xcvrSlotRelPos chipRelPos storageDevicesRelPos powerStatus maxFanTrayMissingAllowed "
      "maxFanFailuresAllowed hwEpoch");
  expectAttributes<Chassis, Fru>(
      0x282,
      "powerSupplySlot cardSlot fanTraySlot cardplane powerSupplySlotRelPos cardSlotRelPos "
      "fanTraySlotRelPos");

  expectAttributes<FanTray, FanContainer>(0x302, "");
  expectAttributes<PowerSupply, FanContainer>(0x302, "sensor fanRelPos sensorRelPos");
  expectAttributes<FixedSystem, Card>(
      0x302, "powerSupplySlot fanTraySlot powerSupplySlotRelPos fanTraySlotRelPos");
}

// A class's table is exported under the class's name, and a program that names it, as
// `&Card::vexTable`, is linked with a copy of it of the size that it found then, which the library
// reads in its place: a table that has grown since is cut short. So the table keeps its size on a
// 64-bit machine, as an exported class keeps its layout, while the major version stays.
TEST(Classes, TheTableOfAClassKeepsTheSizeThatProgramsAreLinkedWith) {
  if (sizeof(void*) != 8) GTEST_SKIP() << "the size is that of a 64-bit machine";
  EXPECT_EQ(sizeof(Model::Class), 120U);
}

TEST(Classes, ANewEntityHasItsConstructorValuesAndNoHistory) {
  auto const port = Vex::make<Port>(100, 0xffffffff, "Ethernet");
  EXPECT_EQ(port->version(), 0U);
  EXPECT_EQ(port->name(), "");
  EXPECT_FALSE(port->parent());
  // Asking for the version, name and parent has not counted as reading.
  EXPECT_EQ(port->readCount(), 0U);

  EXPECT_EQ(port->physicalIndex().value(), 100U);
  EXPECT_EQ(port->relPos().value(), 0xffffffffU);
  EXPECT_EQ(port->tag(), "Ethernet");
  // The label comes from the position, written as a signed number: 0xffffffff gives "-1".
  EXPECT_EQ(port->label(), "-1");
  // One read each for the index, position, tag and label.
  EXPECT_EQ(port->readCount(), 4U);
}

TEST(Classes, TheFabricSlotLabelIsCopiedFromTheLabelOnce) {
  auto const slot = Vex::make<FanTraySlot>(1, 12, "Slot");
  // The test has read nothing yet; the one read is that of the copying during construction.
  EXPECT_EQ(slot->readCount(), 1U);
  slot->labelIs("other");
  EXPECT_EQ(slot->fabricSlotLabel(), "12");
}

TEST(Classes, EmptyCollectionsAndStringsAllocateNothing) {
  // The watch has to begin before the entity is made, or the single allocation would not be
  // counted.
  Support::HeapWatch const heap;
  auto const system = Vex::make<FixedSystem>(1, 2, "");
  system->portDel(1);
  system->portDelAll();
  EXPECT_FALSE(system->port(1));
  EXPECT_FALSE(system->deviationIterator());
  EXPECT_EQ(heap.allocations(), 1) << "the entity itself";
}

TEST(Classes, TheFullNameIsThePathOfAttributesAndKeys) {
  auto const status = statusFactory("inventory");
  auto const card = status->chassisIs(1, 0, "")->cardSlotIs(2, 0xffffffff, "")->cardIs(3, 5, "");
  auto const tags = card->defaultChildTagsIs("a/b c");
  // A single child adds its attribute name, and a member of a collection adds its key too. The key
  // is unsigned here, unlike in a label, and the slash and space within the tag name are escaped
  // so that they cannot be taken for parts of the path.
  EXPECT_EQ(tags->fullName(),
            "/inventory/chassis/cardSlot/4294967295/card/defaultChildTags/a%2fb%20c");
  // With the chassis gone, the path starts at the card, which `card` still holds.
  status->chassisDel();
  EXPECT_EQ(tags->fullName(), "/defaultChildTags/a%2fb%20c");
}

}  // namespace
}  // namespace EntityMib
