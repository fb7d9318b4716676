// Another project's program. It uses what must work across the boundaries of the two shared
// libraries: callbacks, run-time type tests and exceptions.

#include <EntityMib/EntityMib.h>

#include <iostream>

using namespace EntityMib;

struct RoleWatcher : Port::Notifiee {
  void onRole() override { std::cout << "role " << notifier()->role() << '\n'; }
};

int main() {
  auto const status = statusFactory("inventory");
  auto const system = status->fixedSystemIs(1, 0, "System");
  auto const port = system->portIs(2, 1, "Port");

  auto const watcher = Vex::make<RoleWatcher>();
  watcher->notifierIs(port);
  watcher->isRegisteredNotifieeIs(true);
  port->roleIs("uplink");

  if (Vex::dynamicCast<Card>(port->parent()) == system) std::cout << "parent is a card\n";

  try {
    system->portIs(3, 1, "Port");
  } catch (Vex::NameInUseException const&) {
    std::cout << "name in use\n";
  }
}
