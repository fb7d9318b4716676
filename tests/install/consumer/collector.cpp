// A generic collector, as another project writes one: it names nothing of the model, and finds the
// types of the roots that its peers offer only by their names on the wire.

#include <Vex/entity/Dir.h>
#include <Vex/log/SocketConnection.h>
#include <Vex/types/VexType.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <iostream>
#include <string_view>

int main() {
  std::array<int, 2> sockets{};
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sockets.data()) != 0) return 1;
  auto const directory = Vex::make<Vex::Dir>();
  auto const connection = Vex::make<Vex::NboAttrLog::SocketConnection>(
      sockets[0], Vex::NboAttrLog::Options{
                      .side = Vex::NboAttrLog::Side::client,
                      .peerName = "device",
                      .directory = directory,
                      .onClosed = [](Vex::String8 const& reason) { std::cout << reason << '\n'; }});

  // The device announces its root "inventory", a Status, as entity 5.
  std::string_view const announcement(
      "\x27\x00\x01\x90\x02"
      "\x00\x01\x11"
      "EntityMib::Status"
      "\x00\x03\x09"
      "inventory"
      "\x00\x04\x05",
      40);
  if (write(sockets[1], announcement.data(), announcement.size()) != 40) return 1;
  connection->handleEvents(POLLIN);

  if (Vex::Ptr<Vex::Entity> const root = directory->entity("inventory")) {
    std::cout << "inventory is a " << root->fwkType()->name() << '\n';
  }
}
