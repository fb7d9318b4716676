/// \file
/// The model. An attribute's identifier follows from its position in its class, and peers rely on
/// it: add new rows at the end.

#include "schema/Schema.h"

namespace Schema {
namespace {

// clang-format off

void declareBases(Model& model) {
  // With no constructor rows this root class is named: it is built from a `Vex::Name`, and a
  // collection holds it under that name.
  model.entity("DefaultTags", "", "A named set of tags.")
      .set("tag", tag, "The tags, each under its own text.");

  // Three constructor rows make this class and all that derive from it unnamed, so their
  // collections are keyed by `ParentIndex`. Such rows take identifiers but no stream bits:
  // `description` is 0x104 with bit 1, `label` is 0x106 with bit 2.
  model.entity("PhysicalEntity", "", "Any component of a device.")
      .constructor("physicalIndex", physicalIndex, "Its index in the device's table of entities.")
      .constructor("relPos", parentIndex, "Its position under its parent.")
      .value("description", text, "What it is, in words.")
      .constructor("tag", text, "The kind of component, as names built from labels call it.")
      .value("label", text, "What is printed on it; at first `relPos` as a signed number.")
          .initially("relPos.strValue()")
      .children("defaultChildTags", "DefaultTags", "The tags that its children have by default.");

  // The returned type is needed for the `initStatus` row below, so the enumeration is declared
  // ahead of the class in which it is nested.
  Type const initStatus = model.enumeration("Hardware::InitStatus",
      {"unknownInitStatus", "ok", "partialFailure", "epochUpgradeRequired"},
      "How the initialisation of a component ended.");
  // The eight text rows become `string` attributes; `initStatus` is a `value`, with identifier
  // 0x18a and stream bit 8.
  model.entity("Hardware", "PhysicalEntity", "A manufactured component.")
      .value("vendorType", text, "The vendor's name for this type of hardware.")
      .value("hardwareRev", text, "The revision of the hardware.")
      .value("firmwareRev", text, "The revision of the firmware.")
      .value("softwareRev", text, "The revision of the software.")
      .value("serialNum", text, "The serial number.")
      .value("mfgName", text, "The manufacturer.")
      .value("modelName", text, "The model, as a customer would order it.")
      .value("mfgDate", text, "The date of manufacture.")
      .value("initStatus", initStatus, "How its initialisation ended; at first `partialFailure`.")
          .initially("InitStatus::partialFailure");

  Type const swappability = model.enumeration("Swappability",
      {"notSwappable", "hotSwappable", "warmSwappable", "coldSwappable"},
      "Under what conditions a unit can be exchanged.");
  // `deviation` is keyed by text and holds a `bool` for each key, so its setter takes the key
  // first.
  model.entity("Fru", "Hardware", "A field-replaceable unit.")
      .value("alias", text, "The name that an operator has given it.")
      .value("assetId", text, "The owner's asset number.")
      .value("swappability", swappability, "Under what conditions it can be exchanged.")
      .map("deviation", text, boolean, "The manufacturing deviations, and whether each applies.");

  Type const orientation = model.enumeration("Orientation",
      {"notApplicable", "otherOrientation", "unknownOrientation", "horizontal", "vertical"},
      "How a slot is mounted.");
  // `Slot` and `Hardware` are both at depth 1, so `orientation` and `vendorType` share the
  // identifier 0x182. An identifier has meaning only together with the class.
  model.entity("Slot", "PhysicalEntity", "A place that can hold a unit.")
      .value("orientation", orientation, "How it is mounted.")
      .value("lastChangeTime", seconds, "When its contents last changed, in seconds.");
}

void declareCooling(Model& model) {
  model.entity("Sensor", "Hardware", "Something that measures.")
      .value("groupName", text, "The group of sensors that it belongs to.");

  model.entity("Fan", "Hardware", "One fan.")
      .children("sensor", "Sensor", "Its sensors.");

  model.entity("FanContainer", "Fru", "A unit with fans in it.")
      .children("fan", "Fan", "Its fans.");

  // Adds no rows, but is a level of its own: its word in `allPending` is 0 and its `firstStreamed`
  // is null.
  model.entity("FanTray", "FanContainer", "A tray of fans.");

  // A singleton has no key, and unlike `children`, `child` leaves the key of `FanTray` empty.
  // `fabricSlotLabel` starts from a value of a base class, which is constructed before it.
  model.entity("FanTraySlot", "Slot", "A bay that holds at most one fan tray.")
      .child("fanTray", "FanTray", "The tray that is inserted.")
      .value("fabricSlotLabel", text, "The label of the fabric slot behind it; at first `label`.")
          .initially("label()");
}

void declareOptics(Model& model) {
  model.entity("Port", "Hardware", "A network port.")
      .value("role", text, "What the port is for.");

  // Constants take identifiers, here 0x283 to 0x28b, but are neither stored nor streamed, so
  // `sensor` is the one row of this class with a stream bit.
  model.entity("Lane", "Fru", "One lane of a transceiver.")
      .children("sensor", "Sensor", "Its sensors.")
      .constant("txBiasSensorRelPos", 1, "Where the sensor of the transmit bias is.")
      .constant("txPowerSensorRelPos", 2, "Where the sensor of the transmit power is.")
      .constant("rxPowerSensorRelPos", 3, "Where the sensor of the receive power is.")
      .constant("snrSensorRelPos", 4, "Where the sensor of the signal-to-noise ratio is.")
      .constant("residualIsiSensorRelPos", 5, "Where the sensor of the residual interference is.")
      .constant("pam4TransitionsSensorRelPos", 6, "Where the sensor of the PAM4 transitions is.")
      .constant("tecCurrentSensorRelPos", 7, "Where the sensor of the cooler's current is.")
      .constant("laserFreqErrSensorRelPos", 8, "Where the sensor of the frequency error is.")
      .constant("laserTempErrSensorRelPos", 9, "Where the sensor of the temperature error is.");

  // The numbers start at 1 again, since a lane's sensors and the transceiver's own are separate
  // collections.
  model.entity("Xcvr", "Fru", "A pluggable transceiver.")
      .children("lane", "Lane", "Its lanes.")
      .children("sensor", "Sensor", "The sensors that belong to no lane.")
      .constant("temperatureSensorRelPos", 1, "Where the temperature sensor is.")
      .constant("voltageSensorRelPos", 2, "Where the voltage sensor is.")
      .constant("preFecBerSensorRelPos", 3, "Where the sensor of the raw bit error rate is.")
      .constant("uncorrectedBerSensorRelPos", 4, "Where the sensor of the uncorrected errors is.");

  // `xcvr` creates its child, while `port` merely refers to one: its row gets a `set` column in
  // place of `create`. Both are streamed.
  model.entity("XcvrSlot", "Slot", "A cage that holds at most one transceiver.")
      .child("xcvr", "Xcvr", "The transceiver that is plugged in.")
      .value("slotType", text, "The form factor that the cage accepts.")
      .referenceMap("port", u32, "Port", "The ports served by this cage; their card owns them.");
}

void declareCards(Model& model) {
  model.entity("Chip", "Hardware", "A chip on a card.");

  model.entity("StorageDevices", "Hardware", "A storage device on a card.")
      .value("sizeGB", u32, "Its size in gigabytes.");

  // Being nested, it is placed ahead of the entities in the list of types, however many classes
  // were declared before it.
  Type const powerStatus = model.enumeration("Card::PowerStatus",
      {"poweredOff", "poweredOn"},
      "Whether a card has power.");
  // The five constants sit between streamed rows. `maxAddr` is row 6 and `powerStatus` is row 12,
  // so the step between them is 6 rows, while their stream bits are 6 and 7.
  model.entity("Card", "Fru", "A line, fabric or supervisor card.")
      .children("sensor", "Sensor", "Its sensors.")
      .children("port", "Port", "Its ports.")
      .children("xcvrSlot", "XcvrSlot", "Its transceiver cages.")
      .children("chip", "Chip", "Its chips.")
      .children("storageDevices", "StorageDevices", "Its storage devices.")
      .value("minAddr", ethAddr, "The first of its Ethernet addresses.")
      .value("maxAddr", ethAddr, "The last of its Ethernet addresses.")
      .constant("sensorRelPos", 1, "The position of the sensors among its contents.")
      .constant("portRelPos", 2, "The position of the ports among its contents.")
      .constant("xcvrSlotRelPos", 3, "The position of the cages among its contents.")
      .constant("chipRelPos", 4, "The position of the chips among its contents.")
      .constant("storageDevicesRelPos", 5, "The position of the storage among its contents.")
      .value("powerStatus", powerStatus, "Whether it has power.")
      .value("maxFanTrayMissingAllowed", u8, "How many fan trays it can do without.")
      .value("maxFanFailuresAllowed", u8, "How many failed fans it can bear.")
      .value("hwEpoch", text, "The generation of its hardware.");

  model.entity("CardSlot", "Slot", "A slot that holds at most one card.")
      .child("card", "Card", "The card that is inserted.");
}

void declarePower(Model& model) {
  // `fanRelPos` concerns the `fan` collection inherited from `FanContainer`. The numbers of the
  // constants do not depend on the order of the rows.
  model.entity("PowerSupply", "FanContainer", "A power supply.")
      .children("sensor", "Sensor", "Its sensors.")
      .constant("fanRelPos", 1, "The position of the fans among its contents.")
      .constant("sensorRelPos", 2, "The position of the sensors among its contents.");

  model.entity("PowerSupplySlot", "Slot", "A bay that holds at most one power supply.")
      .child("powerSupply", "PowerSupply", "The power supply that is inserted.");
}

void declareSystems(Model& model) {
  model.entity("Cardplane", "PhysicalEntity", "The board that connects the cards of a chassis.");

  model.entity("Chassis", "Fru", "A modular device.")
      .children("powerSupplySlot", "PowerSupplySlot", "Its power-supply bays.")
      .children("cardSlot", "CardSlot", "Its card slots.")
      .children("fanTraySlot", "FanTraySlot", "Its fan-tray bays.")
      .child("cardplane", "Cardplane", "Its cardplane.")
      .constant("powerSupplySlotRelPos", 1, "The position of the power bays among its contents.")
      .constant("cardSlotRelPos", 2, "The position of the card slots among its contents.")
      .constant("fanTraySlotRelPos", 3, "The position of the fan bays among its contents.");

  // Inherits positions 1 to 5 from `Card`, so its own go on at 6. The power-supply bays are thus
  // at 6 here but at 1 in `Chassis`; take the constant from the class in hand.
  model.entity("FixedSystem", "Card", "A device that is one card in a box.")
      .children("powerSupplySlot", "PowerSupplySlot", "Its power-supply bays.")
      .children("fanTraySlot", "FanTraySlot", "Its fan-tray bays.")
      .constant("powerSupplySlotRelPos", 6, "The position of the power bays among its contents.")
      .constant("fanTraySlotRelPos", 7, "The position of the fan bays among its contents.");

  // A named root, since it has no constructor rows. `invokes` keeps the reaction's name as plain
  // text, so it must match the `handleRoot` row. `root` has a callback but is not streamed, so the
  // step from `systemMacAddr` skips it and goes 2 rows on, to `nextPhysicalIndex`.
  model.entity("Status", "", "The root of an inventory.")
      .reaction("handleRoot", "Points `root` at the fixed system, or else at the chassis.")
      .child("fixedSystem", "FixedSystem", "The device, if it is a fixed system.")
          .invokes("handleRoot")
      .child("chassis", "Chassis", "The device, if it is modular.")
          .invokes("handleRoot")
      .value("systemMacAddr", ethAddr, "The Ethernet address of the whole device.")
      .reference("root", "Fru", "The device, of either kind. Each mirror derives its own.")
      .value("nextPhysicalIndex", physicalIndex, "The next index to give out; only stored here.");
}

// clang-format on

}  // namespace

// Expects an empty model: a second call would append the classes again and throw at the 33rd.
void declareInventory(Model& model) {
  model.valueTypes = {physicalIndex, parentIndex, tag};
  // The order follows the names used: `Sensor` before the optics, `Port` and `XcvrSlot` before the
  // cards, `Card` and the slots before the systems. A class named too early makes `find` throw.
  declareBases(model);
  declareCooling(model);
  declareOptics(model);
  declareCards(model);
  declarePower(model);
  declareSystems(model);
}

}  // namespace Schema
