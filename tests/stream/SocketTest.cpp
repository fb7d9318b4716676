// Connections over real sockets, and peers that die.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/stream/Dump.h"
#include "tests/stream/Inventory.h"
#include "tests/support/Heap.h"
#include "tests/support/Recorder.h"

namespace {

using namespace EntityMib;
using namespace Support;
using testing::ElementsAre;
using Vex::NboAttrLog::Side;
using Vex::NboAttrLog::SocketConnection;

/// Blocking sockets, which a connection must still never wait for.
std::array<int, 2> socketPair() {
  std::array<int, 2> sockets{};
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sockets.data()) != 0)
    throw std::runtime_error("no sockets");
  return sockets;
}

struct Host {
  void connect(int socket, Side side) {
    connection = Vex::make<SocketConnection>(
        socket, Vex::NboAttrLog::Options{
                    .side = side,
                    .peerName = peerName,
                    .directory = directory,
                    .onError = [](std::exception const& error) { ADD_FAILURE() << error.what(); },
                    .onClosed = [this](Vex::String8 const& reason) { told.note(reason); }});
  }

  /// One turn of the host's loop. False if nothing has happened in that time.
  bool turn(int milliseconds = 0) const {
    pollfd request = connection->pollRequest();
    bool const ready = poll(&request, 1, milliseconds) > 0;
    connection->handleEvents(request.revents);
    return ready;
  }

  template <class Done>
  void runUntil(Done done) const {
    while (!done()) {
      if (!turn(60000)) throw std::runtime_error("nothing more happens");
    }
  }

  Vex::Ptr<Status> copy() const { return directory->entity<Status>("inventory"); }

  Journal told;
  Vex::String8 peerName;
  Vex::Ptr<Vex::Dir> directory = Vex::make<Vex::Dir>();
  Vex::Ptr<SocketConnection> connection;
};

void join(Host& server, Host& client, Vex::Ptr<Status> const& original) {
  auto const [near, far] = socketPair();
  server.connect(near, Side::server);
  client.connect(far, Side::client);
  server.connection->mirror(original);
}

void settle(Host const& server, Host const& client) {
  while (server.turn() || client.turn()) {
  }
}

/// Far more than the sockets hold.
Vex::Ptr<Status> largeInventory() {
  auto status = populatedInventory();
  for (U32 key = 2; key < 100; ++key) {
    status->chassis()->cardSlotIs(1, key, "Slot")->descriptionIs(std::string(50000, 'x'));
  }
  return status;
}

/// A process that serves its end of a socket pair until it is killed.
class PeerProcess {
 public:
  template <class Serve>
  PeerProcess(Host& survivor, Side side, Serve serve) {
    auto const [near, far] = socketPair();
    id_ = fork();
    if (id_ < 0) throw std::runtime_error("no process");
    close(id_ == 0 ? near : far);
    if (id_ == 0) runPeer(far, side == Side::server ? Side::client : Side::server, serve);
    survivor.connect(near, side);
  }
  PeerProcess(PeerProcess const&) = delete;
  PeerProcess& operator=(PeerProcess const&) = delete;
  ~PeerProcess() {
    kill(id_, SIGKILL);
    waitpid(id_, nullptr, 0);
  }

 private:
  template <class Serve>
  [[noreturn]] static void runPeer(int socket, Side side, Serve serve) noexcept {
    Host host;
    host.connect(socket, side);
    serve(host);
    host.runUntil([&] { return host.connection->closed(); });
    _exit(0);
  }

  pid_t id_;
};

TEST(Socket, NeverBlocksWhileBothEndsHaveMoreToSendThanItHolds) {
  Host server;
  Host client;
  auto const original = populatedInventory();
  join(server, client, original);
  settle(server, client);

  original->chassis()->descriptionIs(std::string(3000000, 'd'));
  client.copy()->chassis()->assetIdIs(std::string(3000000, 'a'));
  settle(server, client);
  EXPECT_EQ(original->chassis()->assetId().length(), 3000000U);
  EXPECT_EQ(Dump(*client.copy()).text, Dump(*original).text);
}

TEST(Socket, ASendToAPeerThatHasGoneRaisesNoSignalLosesNothingItSentAndTellsHowItWent) {
  // What the peer sent before it went is applied. A peer that only reads no more is still there,
  // and the send's failure ends the connection; one that has closed it ends it, inside a record or
  // not, as it would have at the next read.
  std::signal(SIGPIPE, SIG_DFL);
  enum class Goes { readsNoMore, closesInsideARecord, closes };
  using testing::StartsWith;
  std::pair<Goes, testing::Matcher<std::string>> const cases[] = {
      {Goes::readsNoMore, StartsWith("cannot send: ")},
      {Goes::closesInsideARecord,
       "broken framing: the peer has closed the connection inside a record"},
      {Goes::closes, "the peer has closed the connection"},
  };
  for (auto const& [goes, told] : cases) {
    SCOPED_TRACE(static_cast<int>(goes));
    Host server;
    Host client;
    auto const original = populatedInventory();
    join(server, client, original);
    settle(server, client);
    client.copy()->chassis()->assetIdIs("last words");
    client.turn();
    int const peer = client.connection->pollRequest().fd;
    if (goes == Goes::readsNoMore) {
      shutdown(peer, SHUT_RD);
    } else {
      char const start[] = {4, 1};  // A record of four bytes, of which one comes.
      if (goes == Goes::closesInsideARecord) send(peer, start, sizeof start, 0);
      client.connection->close();
    }
    original->chassis()->labelIs("unheard");
    server.connection->handleEvents(POLLOUT);
    EXPECT_EQ(original->chassis()->assetId(), "last words");
    EXPECT_THAT(server.told.take(), ElementsAre(told));
    EXPECT_EQ(server.connection->pollRequest().fd, -1);
    EXPECT_THAT(client.told.take(), testing::IsEmpty());
  }
}

TEST(Socket, IsStillOpenWhenTheHostIsToldOfTheEnd) {
  auto const [near, far] = socketPair();
  auto const isOpen = [socket = near] { return fcntl(socket, F_GETFD) != -1; };
  bool wasOpen = false;
  auto const onClosed = [&](Vex::String8 const&) {
    wasOpen = isOpen();
    throw std::runtime_error("no");
  };
  auto const connection = Vex::make<SocketConnection>(
      near, Vex::NboAttrLog::Options{.side = Side::server, .onClosed = onClosed});
  close(far);
  connection->handleEvents(POLLIN);
  EXPECT_TRUE(wasOpen);
  EXPECT_FALSE(isOpen());
}

TEST(Socket, AnObserverThatRunsTheLoopLosesNoRecordOfADeadPeer) {
  Host server;
  Host client;
  auto const original = populatedInventory();
  join(server, client, original);
  settle(server, client);
  original->chassis()->labelIs("first");
  original->chassis()->aliasIs("second");
  server.turn();
  // With this unread, the death shows as an error in both directions.
  client.copy()->nextPhysicalIndexIs(6);
  client.connection->handleEvents(POLLOUT);
  server.connection = nullptr;

  Journal journal;
  auto const chassis = client.copy()->chassis();
  auto const observer = observe<Recorder<Chassis>>(chassis, journal);
  observer->reaction = [&] {
    client.copy()->nextPhysicalIndexIs(7);
    client.turn();
  };
  client.turn();
  EXPECT_THAT(journal.take(), ElementsAre("onLabel", "onAlias"));
  EXPECT_THAT(client.told.take(), ElementsAre(testing::StartsWith("cannot receive: ")));
}

TEST(Socket, ARootThatTheCollectorRefusesEndsTheConnectionAtBothEnds) {
  // A collector mirrors two devices into one directory, and each offers a root "inventory".
  Host first;
  Host second;
  Host fromFirst;
  Host fromSecond;
  fromFirst.peerName = "first";
  fromSecond.peerName = "second";
  fromSecond.directory = fromFirst.directory;
  join(first, fromFirst, populatedInventory());
  settle(first, fromFirst);
  join(second, fromSecond, populatedInventory());
  settle(second, fromSecond);

  EXPECT_THAT(fromSecond.told.take(),
              ElementsAre("the root 'inventory' is refused: the name 'inventory' is in use"));
  EXPECT_THAT(second.told.take(), ElementsAre("the peer has closed the connection"));
  EXPECT_FALSE(fromFirst.connection->closed());
  EXPECT_EQ(fromFirst.directory->entry("inventory")->peerName(), "first");
}

/// Forks a process that inherits every descriptor and runs `child`, which does not return.
template <class Child>
pid_t forkChild(Child child) {
  pid_t const pid = fork();
  if (pid == 0) child();
  return pid;
}

TEST(Socket, EndingTellsThePeerAtOnceWhileAnotherProcessHoldsTheSocket) {
  // A child that the host forks, as to run a command, holds both descriptors until it ends. The
  // connection ends in the process that made it or, as a daemon's does, in a forked process that
  // carries it on while the one that made it holds the socket too.
  enum class Ending { closed, released, failed };
  auto const original = populatedInventory();
  for (bool const carried : {false, true}) {
    for (Ending const ending : {Ending::closed, Ending::released, Ending::failed}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(ending)) + (carried ? " carried" : ""));
      Host server;
      Host client;
      join(server, client, original);
      settle(server, client);
      pid_t const command = forkChild([] {
        alarm(60);
        for (;;) pause();
      });
      ASSERT_GE(command, 0);
      char const emptyRecord = 0;
      if (ending == Ending::failed) send(client.connection->pollRequest().fd, &emptyRecord, 1, 0);
      auto const end = [&] {
        server.turn(ending == Ending::failed ? 2000 : 0);
        if (ending == Ending::closed) server.connection->close();
        if (ending == Ending::released) server.connection = nullptr;
      };
      if (carried) {
        pid_t const carrier = forkChild([&] {
          end();
          _exit(0);
        });
        ASSERT_GE(carrier, 0);
        waitpid(carrier, nullptr, 0);
      } else {
        end();
      }
      bool const heard = client.turn(2000);
      kill(command, SIGKILL);
      waitpid(command, nullptr, 0);
      EXPECT_TRUE(heard);
      EXPECT_THAT(client.told.take(), ElementsAre("the peer has closed the connection"));
    }
  }
}

TEST(Socket, ThatCannotBeMadeLeavesTheSocketToTheCaller) {
  // Whichever allocation fails, the object's own or one that its constructor makes, the caller
  // closes the socket: closed twice, a descriptor that has been given out again would go.
  for (std::int64_t successes = 0;; ++successes) {
    auto const [near, far] = socketPair();
    bool made = false;
    try {
      FailingAllocation const failing(successes);
      Vex::make<SocketConnection>(near, Vex::NboAttrLog::Options{.side = Side::server});
      made = true;
    } catch (std::bad_alloc const&) {
      EXPECT_EQ(close(near), 0) << "after " << successes << " allocations";
    }
    close(far);
    if (made) break;
  }
}

TEST(Socket, AChildProcessThatDropsItsCopyLeavesTheConnectionOpen) {
  auto const original = populatedInventory();
  Host server;
  Host client;
  join(server, client, original);
  settle(server, client);
  pid_t const child = forkChild([&] {
    server.connection = nullptr;
    _exit(0);
  });
  ASSERT_GE(child, 0);
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);

  original->chassis()->descriptionIs("after the child");
  settle(server, client);
  EXPECT_FALSE(client.connection->closed());
  EXPECT_EQ(client.copy()->chassis()->description(), "after the child");
  EXPECT_THAT(client.told.take(), testing::IsEmpty());
}

TEST(Socket, AMirrorOutlivesASourceThatIsKilledInMidSync) {
  auto const original = largeInventory();
  Host client;
  auto const slots = [&] {
    return client.copy() && client.copy()->chassis() ? client.copy()->chassis()->cardSlotCount()
                                                     : 0;
  };
  {
    PeerProcess const source(client, Side::client,
                             [&](Host const& it) { it.connection->mirror(original); });
    client.runUntil([&] { return slots() != 0; });
  }
  client.runUntil([&] { return client.connection->closed(); });
  EXPECT_THAT(client.told.take(), ElementsAre(testing::HasSubstr("the peer has closed")));
  ASSERT_NE(Dump(*client.copy()).text, Dump(*original).text);
  auto const slot = client.copy()->chassis()->cardSlot(2);

  Host successor;
  join(successor, client, original);
  settle(successor, client);
  EXPECT_EQ(Dump(*client.copy()).text, Dump(*original).text);
  EXPECT_EQ(client.copy()->chassis()->cardSlot(2), slot);
}

TEST(Socket, ASourceOutlivesAMirrorThatIsKilledInMidSync) {
  auto const original = largeInventory();
  std::string const before = Dump(*original).text;
  Host server;
  {
    // The peer reads a part, says so, and then reads no more.
    PeerProcess const mirror(server, Side::server, [](Host const& it) {
      it.runUntil([&] { return static_cast<bool>(it.copy()); });
      it.copy()->nextPhysicalIndexIs(7);
      it.connection->handleEvents(POLLOUT);
      alarm(60);
      pause();
    });
    server.connection->mirror(original);
    server.runUntil([&] { return original->nextPhysicalIndex() == 7; });
    ASSERT_FALSE(server.connection->idle());
  }
  server.runUntil([&] { return server.connection->closed(); });
  EXPECT_THAT(server.told.take(), testing::SizeIs(1));
  original->nextPhysicalIndexIs(0);
  EXPECT_EQ(Dump(*original).text, before);

  Host successor;
  join(server, successor, original);
  settle(server, successor);
  EXPECT_EQ(Dump(*successor.copy()).text, before);
}

}  // namespace
