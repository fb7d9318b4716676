#pragma once

#include <EntityMib/EntityMib.h>

namespace Support {

/// An inventory with an entity of every class that a tree can hold, and an entry in every map.
inline Vex::Ptr<EntityMib::Status> populatedInventory() {
  auto status = EntityMib::statusFactory("inventory");
  status->fixedSystemIs(1, 0, "Unit");
  auto const chassis = status->chassisIs(1, 0, "Unit");
  chassis->cardplaneIs(1, 0, "Unit");
  chassis->defaultChildTagsIs("a b")->tagIs(EntityMib::Tag("a"));
  chassis->deviationIs("a", true);
  chassis->fanTraySlotIs(1, 1, "Unit")->fanTrayIs(1, 0, "Unit")->fanIs(1, 1, "Unit");
  chassis->powerSupplySlotIs(1, 1, "Unit")->powerSupplyIs(1, 0, "Unit");
  auto const card = chassis->cardSlotIs(1, 1, "Unit")->cardIs(1, 0, "Unit");
  card->chipIs(1, 1, "Unit");
  card->storageDevicesIs(1, 1, "Unit");
  auto const cage = card->xcvrSlotIs(1, 1, "Unit");
  cage->portIs(1, card->portIs(1, 1, "Unit"));
  cage->portIs(2, Vex::make<EntityMib::Port>(1, 2, "Unit"));
  cage->xcvrIs(1, 0, "Unit")->laneIs(1, 1, "Unit")->sensorIs(1, 1, "Unit");
  return status;
}

/// A cage on one card, and another card for the ports that it names.
struct CageAndCard {
  Vex::Ptr<EntityMib::Status> const status = EntityMib::statusFactory("s");
  Vex::Ptr<EntityMib::Chassis> const chassis = status->chassisIs(1, 1, "");
  Vex::Ptr<EntityMib::XcvrSlot> const slot =
      chassis->cardSlotIs(1, 0, "")->cardIs(1, 1, "")->xcvrSlotIs(1, 1, "");
  Vex::Ptr<EntityMib::Card> const card = chassis->cardSlotIs(1, 1, "")->cardIs(1, 1, "");
};

}  // namespace Support
