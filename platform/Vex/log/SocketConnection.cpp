#include <Vex/log/SocketConnection.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace Vex::NboAttrLog {
namespace {

constexpr std::size_t readSize = 0x8000;
/// So that one busy connection leaves the host time for its other work.
constexpr int callsPerTurn = 16;
/// Reads of what a peer sent before a send to it failed: more than any socket's buffer holds.
constexpr int readsAfterFailedSend = 512;

bool mayTryAgain(int error) { return error == EAGAIN || error == EINTR; }

/// What the host is told when `action` fails; without the error if memory is too short for it.
String8 failure(char const* action, int error) noexcept {
  try {
    return action + (": " + std::generic_category().message(error));
  } catch (...) {
    try {
      return String8(action);
    } catch (...) {
      return {};
    }
  }
}

}  // namespace

SocketConnection::SocketConnection(int socket, Options options)
    : Connection(std::move(options)), socket_(socket), driver_(::getpid()) {}

SocketConnection::~SocketConnection() {
  // A forked process that lets go of its copy without ending the connection leaves it to the
  // process that drives it.
  if (::getpid() != driver_ && socket_ >= 0) ::close(std::exchange(socket_, -1));
  SocketConnection::releaseTransport();
}

void SocketConnection::releaseTransport() noexcept {
  if (socket_ < 0) return;
  // A shutdown ends the socket in every process that holds it.
  ::shutdown(socket_, SHUT_RDWR);
  ::close(std::exchange(socket_, -1));
}

pollfd SocketConnection::pollRequest() {
  Ptr<Connection> const held(this);
  short const events = output().empty() ? POLLIN : POLLIN | POLLOUT;
  return {socket_, events, 0};
}

void SocketConnection::handleEvents(short events) {
  Ptr<Connection> const held(this);
  driver_ = ::getpid();
  bool const readable = (events & ~POLLOUT) != 0 && !delivering();
  for (int call = 0; readable && call < callsPerTurn && readSome(); ++call) {
  }
  writeSome();
}

bool SocketConnection::readSome() {
  if (closed()) return false;
  std::array<char, readSize> buffer;
  ssize_t const count = ::recv(socket_, buffer.data(), buffer.size(), MSG_DONTWAIT);
  if (count > 0) {
    receive({buffer.data(), static_cast<std::size_t>(count)});
  } else if (count == 0) {
    receiveEnd();
  } else if (!mayTryAgain(errno)) {
    fail(failure("cannot receive", errno));
  }
  return count > 0;
}

void SocketConnection::writeSome() {
  for (int call = 0; call < callsPerTurn; ++call) {
    std::string_view const bytes = output();
    if (bytes.empty() || closed()) return;
    ssize_t const count = ::send(socket_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (count >= 0) {
      sentIs(static_cast<std::size_t>(count));
      continue;
    }
    int const error = errno;
    // A failure inside a callback is met again once the records in hand have been applied.
    if (mayTryAgain(error) || delivering()) return;
    // What the peer sent before it went away still counts, and so does its end, if it has closed
    // the connection, which tells whether it did so inside a record. A peer that is still there and
    // still sends is read no further than what a socket's buffer holds.
    for (int read = 0; read < readsAfterFailedSend && readSome(); ++read) {
    }
    return fail(failure("cannot send", error));
  }
}

}  // namespace Vex::NboAttrLog
