#pragma once

#include <EntityMib/EntityMib.h>

#include <cstddef>
#include <string>
#include <vector>

namespace Support {

/// One end of a connection, with what it has told its host.
struct End {
  /// The callbacks `onError` and `onClosed` of `options` are replaced.
  explicit End(Vex::NboAttrLog::Options options) {
    options.onError = [this](std::exception const& error) { errors.emplace_back(error.what()); };
    options.onClosed = [this](Vex::String8 const& reason) { closedBecause = reason.view(); };
    connection = Vex::make<Vex::NboAttrLog::Connection>(std::move(options));
  }
  End(End const&) = delete;
  End& operator=(End const&) = delete;

  Vex::NboAttrLog::Connection* operator->() const { return connection.ptr(); }

  /// Gives the output this much room beyond the largest message that a writer asks room for, so
  /// that 0 lets one record at a time through.
  void slackIs(std::size_t bytes) const { connection->out()->capacityIs(0x8000 + bytes); }
  void block() const { connection->out()->capacityIs(0); }
  void unblock() const { connection->out()->capacityIs(Vex::NboAttrLog::Out::defaultCapacity); }

  /// Takes up to `limit` bytes of the output.
  std::string take(std::size_t limit = std::string::npos) const {
    std::string bytes(connection->output().substr(0, limit));
    connection->sentIs(bytes.size());
    return bytes;
  }

  std::vector<std::string> errors;
  std::string closedBecause;
  Vex::Ptr<Vex::NboAttrLog::Connection> connection;
};

/// Two ends joined in memory. The server's roots arrive in `directory`.
struct Link {
  explicit Link(Vex::Ptr<Vex::Dir> const& clientDirectory = Vex::make<Vex::Dir>(),
                Vex::NotifieeFlags serverFlags = {}, Vex::NotifieeFlags clientFlags = {})
      : directory(clientDirectory),
        server({.side = Vex::NboAttrLog::Side::server, .peerName = "client", .flags = serverFlags}),
        client({.side = Vex::NboAttrLog::Side::client,
                .peerName = "server",
                .directory = clientDirectory,
                .flags = clientFlags}) {}

  /// Carries what each end has ready, once. Returns the number of bytes.
  std::size_t carry() const {
    std::string const down = server.take();
    client->receive(down);
    std::string const up = client.take();
    server->receive(up);
    return down.size() + up.size();
  }

  /// Carries until neither end has more to say. Returns the number of bytes.
  std::size_t drain() const {
    std::size_t total = 0;
    while (std::size_t const count = carry()) total += count;
    return total;
  }

  /// Mirrors `root` from the server and returns the client's copy.
  template <class T>
  Vex::Ptr<T> mirror(Vex::Ptr<T> const& root) const {
    server->mirror(root);
    drain();
    return directory->entity<T>(root->name());
  }

  Vex::Ptr<Vex::Dir> directory;
  End server;
  End client;
};

}  // namespace Support
