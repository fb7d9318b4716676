// Two processes on a Unix socket. The device builds a modular chassis; the monitor mirrors it,
// prints it and each change, and writes an asset number back, upon which the device swaps a
// transceiver and a power supply. At the end the two trees are compared.

#include <EntityMib/EntityMib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "TreeText.h"

namespace {

using namespace EntityMib;
using Vex::GenericIf;
using Vex::NboAttrLog::Options;
using Vex::NboAttrLog::Side;
using Vex::NboAttrLog::SocketConnection;

void check(bool fine, char const* otherwise) {
  if (!fine) throw std::runtime_error(otherwise);
}

/// The host's loop.
template <class Done>
void runUntil(SocketConnection& connection, Done done) {
  constexpr int patienceMs = 30000;
  while (!done()) {
    check(!connection.closed(), "the peer has gone");
    pollfd request = connection.pollRequest();
    if (done()) return;
    check(poll(&request, 1, patienceMs) > 0, "the peer is silent");
    connection.handleEvents(request.revents);
  }
}

std::string textOf(Vex::Ptr<Status> const& status) {
  return treeText(*Vex::VexType::genericIf(status.ptr(), true));
}

// The device.

/// A part that has started as it should. Its first state, `partialFailure`, would read as a fault.
template <class Part>
Part started(Part part) {
  part->initStatusIs(Hardware::InitStatus::ok);
  return part;
}

void plugIn(XcvrSlot& cage, PhysicalIndex index, char const* model, char const* serial) {
  auto xcvr = started(cage.xcvrIs(index, 0, "Xcvr"));
  xcvr->modelNameIs(model);
  xcvr->serialNumIs(serial);
}

void plugIn(PowerSupplySlot& bay, PhysicalIndex index, char const* serial) {
  auto supply = started(bay.powerSupplyIs(index, 0, "PowerSupply"));
  supply->serialNumIs(serial);
  supply->swappabilityIs(Swappability::hotSwappable);
}

std::string runDevice(int socket) {
  auto status = statusFactory("inventory");
  Vex::Dir::root()->entryIs(status);
  auto chassis = started(status->chassisIs(1, 0, "Chassis"));
  auto card = started(chassis->cardSlotIs(2, 1, "Slot")->cardIs(3, 0, "Linecard"));
  card->powerStatusIs(Card::PowerStatus::poweredOn);
  auto cage = card->xcvrSlotIs(4, 1, "Cage");
  cage->portIs(0, started(card->portIs(5, 1, "Port")));
  plugIn(*cage, 6, "100G-SR4", "X-1001");
  auto bay = chassis->powerSupplySlotIs(7, 1, "Bay");
  plugIn(*bay, 8, "P-2001");

  auto connection = Vex::make<SocketConnection>(socket, Options{.side = Side::server});
  connection->mirror(status);
  runUntil(*connection, [&] { return !chassis->assetId().empty(); });
  cage->xcvrDel();
  plugIn(*cage, 9, "400G-DR4", "X-1002");
  plugIn(*bay, 10, "P-2002");
  status->nextPhysicalIndexIs(11);
  runUntil(*connection, [&] { return connection->idle(); });
  return textOf(status);
}

// The monitor.

/// Prints every change of a tree, following the children that come. It holds its wrappers weakly,
/// and lets go of those whose entity has gone, so that no part that is swapped out stays alive.
class ChangePrinter {
 public:
  void watch(Vex::Ptr<GenericIf> const& entity) {
    std::erase_if(watched_, [](auto const& wrapper) { return !wrapper->vexNotifierEntity(); });
    entity->isWeakReferenceIs(true);
    watched_.push_back(entity);
    entity->listenerIs(
        [this, it = entity.ptr()](Vex::AttributeId id, auto const& key) { print(*it, id, key); });
    for (auto const& attr : entity->type()->attributeQ()) {
      if (!attr->flags().has(Vex::AttrFlag::instantiating)) continue;
      if (attr->flags().has(Vex::AttrFlag::keyed)) {
        for (auto at = entity->attributeIterator(attr->id()); at; ++at) watch(at.obj());
      } else if (auto const child =
                     entity->attributeOp({attr->id(), GenericIf::AttributeOp::get})) {
        watch(child);
      }
    }
  }

 private:
  void print(GenericIf& entity, Vex::AttributeId id, Vex::Ptr<GenericIf const> const& key) {
    Vex::String8 const name = entity.attributeString(id);
    Vex::Ptr<GenericIf> const now = entity.attributeOp({id, GenericIf::AttributeOp::get}, key);
    bool const isChild =
        entity.type()->scope().attr(Vex::Name(name))->flags().has(Vex::AttrFlag::instantiating);
    std::cout << entity.strRep() << ' ' << name << ": "
              << (!now      ? "removed"
                  : isChild ? "a new " + now->type()->name().text()
                            : now->strRep())
              << '\n';
    if (now && isChild) watch(now);
  }

  std::vector<Vex::Ptr<GenericIf>> watched_;
};

std::string runMonitor(int socket) {
  auto connection = Vex::make<SocketConnection>(
      socket, Options{.side = Side::client, .peerName = "device", .directory = Vex::Dir::root()});
  // The device says when the whole tree has arrived.
  runUntil(*connection, [] {
    Vex::Ptr<Vex::Dir::Entry> const entry = Vex::Dir::root()->entry("inventory");
    return entry && entry->status() == Vex::Dir::Entry::Status::synchronized;
  });
  auto const status = Vex::Dir::root()->entity<Status>("inventory");
  std::cout << "The mirror:\n" << textOf(status) << "\nIts changes:\n";

  ChangePrinter printer;
  printer.watch(Vex::VexType::genericIf(status.ptr(), true));
  status->chassis()->assetIdIs("ASSET-0042");
  runUntil(*connection, [&] { return connection->closed(); });
  return textOf(status);
}

std::string readAll(int descriptor) {
  std::string text;
  std::array<char, BUFSIZ> buffer{};
  for (ssize_t count = 0; (count = read(descriptor, buffer.data(), buffer.size())) > 0;) {
    text.append(buffer.data(), static_cast<std::size_t>(count));
  }
  return text;
}

}  // namespace

int main() try {
  std::array<int, 2> sockets{};
  std::array<int, 2> report{};  // Brings the monitor's tree to the comparison by another way.
  check(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets.data()) == 0 && pipe(report.data()) == 0,
        "no socket or pipe");
  pid_t const monitor = fork();
  check(monitor >= 0, "no second process");
  if (monitor == 0) {
    close(sockets[0]);
    return dprintf(report[1], "%s", runMonitor(sockets[1]).c_str()) > 0 ? 0 : 1;
  }
  close(sockets[1]);
  close(report[1]);

  std::string const original = runDevice(sockets[0]);
  std::string const mirrored = readAll(report[0]);
  int result = 0;
  check(waitpid(monitor, &result, 0) == monitor && result == 0, "the monitor has failed");
  check(mirrored == original, "the trees differ");
  std::cout << "\nThe two trees are equal.\n";
  return 0;
} catch (std::exception const& error) {
  std::cerr << "mirror: " << error.what() << '\n';
  return 1;
}
