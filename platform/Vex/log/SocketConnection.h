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
  /// holds the descriptor too, and closes it. A forked process that lets go of its copy of the
  /// object without ending the connection only closes its own descriptor, and leaves the connection
  /// of the process that made it open.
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
  enum class Reading {
    asItComes,
    whatTheSocketHolds,  // After this end has shut its reading down, which its end is.
  };
  /// False when there is nothing more to read for now.
  bool readSome(Reading reading = Reading::asItComes);
  void writeSome();

  int socket_;
  pid_t const owner_;  // The process that made the connection.
};

}  // namespace Vex::NboAttrLog
