// Prints a whole tree through the generic interface. Only the lines that build it know its types.

#include <EntityMib/EntityMib.h>

#include <iostream>

#include "TreeText.h"

int main() {
  auto status = EntityMib::statusFactory("inventory");
  auto system = status->fixedSystemIs(1, 0, "Switch");
  system->serialNumIs("SN-0042");
  system->deviationIs("D-17", true);
  auto port = system->portIs(2, 1, "Port");
  port->roleIs("uplink");
  system->xcvrSlotIs(3, 1, "Cage")->portIs(0, port);
  Vex::Dir::root()->entryIs(status);

  auto const* type = Vex::VexType::typeNode("EntityMib::Status");
  std::cout << treeText(*type->genericIf("/inventory", true));
}
