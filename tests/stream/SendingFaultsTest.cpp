// The sending side when memory runs out, and when callbacks pull things out from under it.

#include <functional>

#include "tests/stream/Dump.h"
#include "tests/stream/Wiretap.h"
#include "tests/support/Heap.h"
#include "tests/support/Recorder.h"

namespace {

using namespace EntityMib;
using namespace Support;
namespace Log = Vex::NboAttrLog;
using Lines = Wiretap::Lines;

/// A tree that has some of everything.
Vex::Ptr<Status> newTree() {
  Vex::Ptr<Status> status = statusFactory("s");
  Vex::Ptr<Card> const card = status->fixedSystemIs(1, 1, "");
  card->deviationIs("old", true);
  card->defaultChildTagsIs("d")->tagIs(Tag("t"));
  card->sensorIs(1, 1, "")->labelIs("sensor");
  Vex::Ptr<XcvrSlot> const slot = card->xcvrSlotIs(1, 1, "");
  slot->xcvrIs(1, 1, "");
  slot->portIs(1, card->portIs(1, 1, ""));
  return status;
}

/// Reaches every kind of writer.
void changeEverything(Vex::Ptr<Card> const& card) {
  Vex::Ptr<XcvrSlot> const slot = card->xcvrSlot(1);
  Vex::Ptr<Sensor> const sensor = card->sensor(1);
  sensor->labelIs(std::string(40000, 'x'));
  sensor->labelIs("");
  card->maxFanFailuresAllowedIs(3);
  card->deviationDel("old");
  card->deviationIs(std::string(5000, 'k'), true);
  card->defaultChildTagsDel("d");
  card->aliasIs(std::string(40000, 'a'));
  slot->xcvrDel();
  slot->portIs(2, card->portIs(2, 2, ""));
  slot->portIs(3, Wiretap::lone<Port>());
  slot->xcvrIs(2, 2, "")->laneIs(1, 1, "");
}

using Work = std::function<void(End const&, Vex::Ptr<Status> const&)>;

/// Fails one allocation of `work` or of the passes after it. False if there were not that many.
bool expectEqualTreesAfterFailing(std::int64_t successes, Work const& work) {
  Link link;
  Vex::Ptr<Status> const status = newTree();
  Vex::Ptr<Status> const copy = link.mirror(status);
  bool failed = true;
  try {
    HeapWatch const heap;
    FailingAllocation const failing(successes);
    work(link.server, status);
    link.server.unblock();
    link.server->output();
    failed = heap.allocations() >= successes;
  } catch (std::bad_alloc const&) {
    // An operation has refused as a whole, and the rest of the work is left undone.
  }
  link.server.unblock();
  link.drain();
  EXPECT_TRUE(Dump(*copy).text == Dump(*status).text);
  EXPECT_TRUE(link.server->idle());
  EXPECT_EQ(link.client.errors, Lines{});
  return failed;
}

TEST(SendingFaults, NoChangeIsLostWhicheverAllocationFails) {
  std::pair<char const*, Work> const works[] = {
      {"with room",
       [](End const&, auto const& status) { changeEverything(status->fixedSystem()); }},
      {"without room",
       [](End const& end, auto const& status) {
         end.block();
         changeEverything(status->fixedSystem());
       }},
      {"during a resend",
       [](End const& end, auto const& status) {
         end.slackIs(150);
         end->mirror(status);
         end->output();
         changeEverything(status->fixedSystem());
         end->mirror(status);
       }},
  };
  for (auto const& [name, work] : works) {
    for (std::int64_t successes = 0;; ++successes) {
      SCOPED_TRACE(testing::Message() << name << ' ' << successes);
      if (!expectEqualTreesAfterFailing(successes, work)) break;
    }
  }
}

TEST(SendingFaults, AChangeThatCouldNotBeNotedKeepsTheConnectionFromBeingIdle) {
  Link link;
  Vex::Ptr<Status> const status = statusFactory("s");
  Vex::Ptr<Status> const copy = link.mirror(status);
  link.server.block();
  {
    FailingAllocation const failing;
    status->nextPhysicalIndexIs(7);
  }
  EXPECT_EQ(link.server.errors, Lines{"std::bad_alloc"});
  {
    FailingAllocation const failing;
    link.server->output();
  }
  EXPECT_FALSE(link.server->idle());
  link.server.unblock();
  link.drain();
  EXPECT_EQ(copy->nextPhysicalIndex(), PhysicalIndex(7));
}

/// A host that does something drastic in the nth of the callbacks that its writers and the end of
/// its entities cause.
struct Host {
  using Deed = std::function<void(Host&, Vex::Entity&)>;

  Host(Deed hostileDeed, int nth) : deed(std::move(hostileDeed)), countdown(nth) {}

  void run() {
    connection->out()->capacityIs(0x8000 + 200);
    connection->mirror(status);
    carry();
    if (Vex::Ptr<Card> const card = status ? status->fixedSystem() : nullptr) {
      makeReadOnly();
      changeEverything(card);
      observer = observeWeakly<Recorder<Card>>(card, journal);
      observer->reaction = [this] { act(*elsewhere); };
    }
    carry();
    expectEqualTrees();
    if (status) status->fixedSystemDel();
    carry();
    expectEqualTrees();
  }

  void act(Vex::Entity& entity) {
    if (countdown-- == 0) deed(*this, entity);
  }

  /// So that each adapter's next writer asks the host.
  void makeReadOnly() const {
    if (!connection) return;
    for (auto const& adapter : connection->demuxer()->reactors()) {
      adapter->flagIs(Vex::AdapterFlag::readOnly, true);
    }
  }

  /// It holds nothing while the passes run.
  void carry() {
    for (bool moved = true; moved && connection;) {
      makeReadOnly();
      std::string const bytes(connection->output());
      if (connection) connection->sentIs(bytes.size());
      peer->receive(bytes);
      moved = !bytes.empty();
    }
  }

  void expectEqualTrees() const {
    if (!status || !connection || connection->closed() || !inStep) return;
    EXPECT_TRUE(Dump(*directory->entity<Status>("s")).text == Dump(*status).text);
    EXPECT_TRUE(connection->idle());
    EXPECT_EQ(peer.errors, Lines{});
  }

  Deed deed;
  int countdown;
  bool inStep = true;
  Journal journal;
  Vex::Ptr<Recorder<Card>> observer;
  Vex::Ptr<Status> status = newTree();
  Vex::Ptr<Status> elsewhere = statusFactory("elsewhere");
  Vex::Ptr<Vex::Dir> directory = Vex::make<Vex::Dir>();
  End peer{{.side = Log::Side::client, .directory = directory}};
  Vex::Ptr<Log::Connection> connection = Vex::make<Log::Connection>(
      Log::Options{.side = Log::Side::server, .convertToWritable = [this](Vex::Entity& entity) {
                     act(entity);
                     return true;
                   }});
};

TEST(SendingFaults, NothingThatACallbackDoesBreaksAWriter) {
  std::pair<char const*, Host::Deed> const deeds[] = {
      {"close", [](Host& host, Vex::Entity&) { host.connection->close(); }},
      {"drop the connection", [](Host& host, Vex::Entity&) { host.connection = nullptr; }},
      {"drop the tree", [](Host& host, Vex::Entity&) { host.status = nullptr; }},
      {"remove the device", [](Host& host, Vex::Entity&) { host.status->fixedSystemDel(); }},
      {"take the output", [](Host& host, Vex::Entity&) { host.carry(); }},
      {"mirror again", [](Host& host, Vex::Entity&) { host.connection->mirror(host.status); }},
      {"change the entity",
       [](Host& /*host*/, Vex::Entity& entity) {
         auto* const physical = dynamic_cast<PhysicalEntity*>(&entity);
         if (physical) physical->descriptionIs(std::string(40000, 'd'));
       }},
      {"detach",
       [](Host& host, Vex::Entity& entity) {
         host.inStep = false;
         entity.vexNboAttrLogSaDel(host.connection->out());
       }},
      {"move to another log",
       [](Host& host, Vex::Entity& entity) {
         host.inStep = false;
         auto const adapter = entity.vexNboAttrLogSa(host.connection->out());
         if (!adapter) return;
         adapter->doRemountSelf(host.peer->out());
         adapter->doSerializeOrphan();
       }},
  };
  for (auto const& [name, deed] : deeds) {
    for (int nth = 0, done = 0; !done; ++nth) {
      SCOPED_TRACE(testing::Message() << name << ' ' << nth);
      HeapWatch const heap;
      {
        Host host(deed, nth);
        host.run();
        done = host.countdown >= 0;
        host.countdown = -1;
      }
      ASSERT_EQ(heap.liveBlocks(), 0);
    }
  }
}

/// What a host holds as it answers whether the peer may write: the entity that it is asked about,
/// and what it has taken of the output, which reaches the peer first once the host has answered.
struct Asked {
  End& server;
  Vex::Ptr<Card>& card;
  Vex::Entity& entity;
  std::string& taken;
};

/// A writer that defers a member, or an entry whose target has yet to be announced, asks the host
/// whether the peer, which may write nothing, may write the collection after all; so does each
/// member of a whole collection that the host asks to be sent, out of a pass. Whatever the host
/// does there, the writer carries on unharmed, and a line that stays open brings the copy up to
/// date.
TEST(SendingFaults, AWriterOutlivesWhatTheHostDoesAsItAsksWhetherThePeerMayWrite) {
  using Deed = std::function<void(Asked&)>;
  std::pair<char const*, Deed> const deeds[] = {
      {"close", [](Asked& asked) { asked.server->close(); }},
      {"drop the connection", [](Asked& asked) { asked.server.connection = nullptr; }},
      {"drop the tree", [](Asked& asked) { asked.card = nullptr; }},
      {"remove the member", [](Asked& asked) { asked.card->portDel(3); }},
      {"take the output", [](Asked& asked) { asked.taken += asked.server.take(); }},
      {"mirror again", [](Asked& asked) { asked.server->mirror(asked.card); }},
      {"let go of the adapter",
       [](Asked& asked) { asked.entity.vexNboAttrLogSaDel(asked.server->out()); }},
  };
  // Each road arms the host just before the change that asks it.
  using Road = std::function<void(End&, Vex::Ptr<Card> const&, std::function<void()> const&)>;
  std::pair<char const*, Road> const roads[] = {
      {"a member that waits for room",
       [](End& server, Vex::Ptr<Card> const& card, auto const& arm) {
         server.block();
         arm();
         Vex::Ptr<Card>(card)->portIs(3, 3, "Unit");
       }},
      {"an entry whose target waits for its announcement",
       [](End& server, Vex::Ptr<Card> const& card, auto const& arm) {
         server.block();
         Vex::Ptr<Port> const port = card->portIs(3, 3, "Unit");
         server.unblock();
         Vex::Ptr<XcvrSlot> const slot = card->xcvrSlot(1);
         arm();
         slot->portIs(3, port);
       }},
      {"a whole collection that the host asks for",
       [](End& server, Vex::Ptr<Card> const& card, auto const& arm) {
         card->portIs(3, 3, "Unit");
         card->portIs(4, 4, "Unit");
         server.block();
         // Nothing is owed, so the walk has no state to go by.
         arm();
         adapterOf(card, server)->vexHandlePortSerializeColl();
       }},
      {"a whole collection to be resent that the host asks for",
       [](End& server, Vex::Ptr<Card> const& card, auto const& arm) {
         for (U32 key = 3; key < 6; ++key) card->portIs(key, key, "Unit");
         server.block();
         // More removals than the collection has members make a resend cheaper.
         for (U32 key = 3; key < 6; ++key) card->portDel(key);
         card->portIs(6, 6, "Unit");
         card->portIs(7, 7, "Unit");
         Vex::Ptr<Card::VexNboAttrLogSa> const adapter = adapterOf(card, server);
         EXPECT_TRUE(adapter->flowOut());
         arm();
         adapter->vexHandlePortSerializeColl();
       }},
  };
  for (auto const& [road, change] : roads) {
    for (auto const& [name, deed] : deeds) {
      SCOPED_TRACE(testing::Message() << road << ", " << name);
      HeapWatch const heap;
      {
        Vex::Ptr<Card> card = Vex::make<Card>(1, 0, "Unit");
        card->xcvrSlotIs(1, 1, "");
        Deed pending;
        bool asked = false;
        std::string taken;
        End server({.side = Log::Side::server,
                    .peerName = "client",
                    .flags = Vex::AdapterFlag::readOnlyProxy,
                    .readOnlyRemoteOk = [&](Vex::Entity& entity, Vex::AttributeId) {
                      if (!pending) return false;
                      asked = true;
                      Asked held{server, card, entity, taken};
                      std::exchange(pending, nullptr)(held);
                      return false;
                    }});
        Vex::Ptr<Vex::Dir> const directory = Vex::make<Vex::Dir>();
        End client({.side = Log::Side::client, .peerName = "server", .directory = directory});
        server->mirror(card);
        client->receive(server.take());
        change(server, card, [&, &deed = deed] { pending = deed; });
        EXPECT_TRUE(asked) << "the host is never asked";
        // A let-go adapter's entity is no longer mirrored.
        if (server.connection && !server->closed() && card &&
            !std::string_view(name).ends_with("adapter")) {
          server.unblock();
          client->receive(taken);
          for (std::string bytes; !(bytes = server.take()).empty();) client->receive(bytes);
          EXPECT_EQ(Dump(*directory->entity<Card>("")).text, Dump(*card).text);
        }
      }
      ASSERT_EQ(heap.liveBlocks(), 0);
    }
  }
}

}  // namespace
