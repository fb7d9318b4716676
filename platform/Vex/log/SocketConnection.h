#pragma once

#include <Vex/log/Connection.h>
#include <poll.h>
#include <sys/types.h>

namespace Vex::NboAttrLog {

/// A connection over a stream socket, driven from the host's own `poll` loop:
///
///     pollfd request = connection->pollRequest();
///     poll(&request, 1, timeout);
///     connection->handleEvents(request.revents);
///
/// It never blocks, whatever the mode of the socket, and never raises SIGPIPE; only its close
/// waits, if the host has set `SO_LINGER` on the socket, for as long as that tells it to.
class VEX_EXPORT SocketConnection : public Connection {
 public:
  /// Takes over the connected `socket`; if it raises, as when memory is short, the socket is still
  /// the caller's to close, whether the object was made or not. When the connection ends, in
  /// whichever process, it shuts the socket down, which tells the peer even while a forked process
  /// holds the descriptor too, and closes it. So does letting go of the object in the process that
  /// made it, or in one that has called its `handleEvents`. Any other process that lets go of its
  /// copy, such as a child forked to run a command, only closes its own descriptor, and leaves the
  /// connection open.
  SocketConnection(int socket, Options options);
  ~SocketConnection() override;

  /// What to wait for. Ask before every wait, since any change of a tree may alter the answer. Once
  /// the socket has been closed the descriptor is -1, which `poll` ignores.
  pollfd pollRequest();

  /// Reads a share of what has arrived, and sends a share of what is waiting; so readiness must be
  /// level-triggered. From inside the callbacks of a record it only sends.
  void handleEvents(short events);

 private:
  void releaseTransport() noexcept override;
  /// False when there is nothing more to read for now.
  bool readSome();
  void writeSome();

  int socket_;
  pid_t driver_;  // This process, if it made the connection or has handled its events.
};

}  // namespace Vex::NboAttrLog
