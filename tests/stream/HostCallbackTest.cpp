// Whatever a host does from any of its callbacks, on any of the three hosts of a relay, crashes
// nothing, leaks nothing and loses no change: a line that stays open converges, and its copy is
// marked whole once it is, and not before.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include <Vex/log/In.h>

#include "tests/stream/Dump.h"
#include "tests/stream/HostAdapters.h"
#include "tests/stream/Inventory.h"
#include "tests/stream/Link.h"
#include "tests/support/Heap.h"
#include "tests/support/Recorder.h"

namespace {

using namespace EntityMib;
using namespace Support;
using Connection = Vex::NboAttrLog::Connection;
using Side = Vex::NboAttrLog::Side;

/// What a host does in the one callback in which it acts.
enum class Action {
  raise,
  raiseNoException,
  raiseBadAlloc,
  close,
  destroy,
  receive,
  output,
  mirror,
  mirrorPart,
  mirrorBack,
  replay,
  set,
  add,
  remove,
  replace,
  letGoOfRoot,
  letGoOfAdapter,
  raiseOutOfPass,  // As raise, and an observer lets it out of the notification pass.
  closeSource,     // The relay closes the line that brings its copy, and keeps the other.
  closeOnward,     // The relay closes the line that takes its copy on, and keeps the other.
  destroySource,   // As closeSource, by letting go of the connection.
  destroyOnward,   // As closeOnward, by letting go of the connection.
  removePort,
  setPart,
  removeHeld,   // The host removes the cage and holds on to it.
  dropEntry,    // The host takes the port out of its cage.
  reoffer,      // The host takes the adapter of its root off the line, and offers the tree again.
  reofferHeld,  // The same, holding on to the adapter.
  reofferPart,  // The host takes the adapter of its cage off the line, and offers the cage.
  letGoShortOfMemory,  // The host takes it off and lets go of it while memory runs out.
};
constexpr std::array actions = {
    Action::raise,         Action::raiseNoException, Action::raiseBadAlloc,
    Action::close,         Action::destroy,          Action::receive,
    Action::output,        Action::mirror,           Action::set,
    Action::add,           Action::remove,           Action::replace,
    Action::letGoOfRoot,   Action::letGoOfAdapter,   Action::mirrorPart,
    Action::replay,        Action::mirrorBack,       Action::raiseOutOfPass,
    Action::closeSource,   Action::closeOnward,      Action::destroySource,
    Action::destroyOnward, Action::removePort,       Action::setPart,
    Action::removeHeld,    Action::dropEntry,        Action::reoffer,
    Action::reofferHeld,   Action::reofferPart,      Action::letGoShortOfMemory,
};

/// What the traffic does once the callbacks may act.
enum class Phase {
  firstSync,
  update,
  updateWithoutRoom,  // As an update, with little room.
  writeBack,          // The relay writes its copy, which goes to both of its peers.
  missingEntry,       // The relay reports an entry whose target it lacks, and is answered.
  refusedWrite,       // The far end writes, and the relay, which lets it write nothing, refuses.
  lackOfMemory,       // The relay runs out of memory as it takes a change.
  localLackOfMemory,  // The source runs out of memory as it makes a change.
  // The phases that follow are played as each allocation fails in turn, without a callback that
  // acts. The source runs out of memory as it offers its card, or as it gives its first output:
  offerShortOfMemory,
  outputShortOfMemory,
  // The relay runs out of memory as it takes the first sync, as it gives its first output onward,
  // or as it takes the update:
  syncShortOfMemory,
  relayOutputShortOfMemory,
  updateShortOfMemory,
};

/// The source's own card, whose virtual setters the host overrides.
class HostCard : public Card {
 public:
  using Card::Card;
  void descriptionIs(Vex::String8 value) override {
    if (hook) hook();
    Card::descriptionIs(std::move(value));
  }
  Vex::Ptr<Port> portDel(ParentIndex key) override {
    if (hook) hook();
    return Card::portDel(key);
  }
  std::function<void()> hook;
};

/// The source (host 0) mirrors its card to the relay (host 1), which mirrors its copy on to the
/// far end (host 2), which may write nothing, as soon as it arrives. Every callback of every host
/// counts as one call.
struct World : Meddler {
  explicit World(Phase played) : phase(played) {
    port->roleIs(std::string(50, 'r'));
    // A text that takes more than one record, and an entry of a map.
    card->aliasIs(std::string(40000, 'a'));
    card->deviationIs("d", true);
    if (phase != Phase::missingEntry) cage->portIs(1, port);
    cage->xcvrIs(1, 0, "Unit");
    card->hook = [this] {
      try {
        intrude(0, "setter");
      } catch (...) {
        setterRaised = true;
        throw;
      }
    };
    cardObserver->reaction = [this] { intrude(0, "observer"); };
    cageObservers[0] = observeWeakly<Recorder<XcvrSlot>>(cage, journal);
    cageObservers[0]->reaction = [this] { intrude(0, "cage observer"); };
    portObservers[0] = observeWeakly<Recorder<Port>>(port, journal);
    portObservers[0]->reaction = [this] { intrude(0, "port observer"); };
    ab[0] = Vex::make<Connection>(options(0, Side::server, "b", nullptr));
    ab[1] = Vex::make<Connection>(options(1, Side::client, "a", directories[1]));
    // The far end may write nothing, so that the relay asks its host about the far end's writes
    // and about the members that it owes.
    bc[0] = Vex::make<Connection>(
        options(1, Side::server, "c", nullptr, Vex::AdapterFlag::readOnlyProxy));
    bc[1] = Vex::make<Connection>(options(2, Side::client, "b", directories[2]));
    hostAdapterIs(*card, ab[0]->out(), Adapter::rootMode, *this, 0);
    hostAdapterIs(*cage, ab[0]->out(), Adapter::dependentMode, *this, 0);
  }

  Vex::NboAttrLog::Options options(std::size_t host, Side side, char const* peer,
                                   Vex::Ptr<Vex::Dir> const& directory,
                                   Vex::NotifieeFlags flags = {}) {
    return {.side = side,
            .peerName = peer,
            .directory = directory,
            .flags = flags,
            .onRoot = [this, host](Vex::Ptr<Vex::Entity> const& root) { rootCame(host, root); },
            .onError =
                [this, host](std::exception const&) {
                  if (!answer || !actedBy || answered) return intrude(host, "onError");
                  answered = true;
                  Action const first = std::exchange(action, *answer);
                  try {
                    act(host);
                  } catch (...) {
                    action = first;
                    throw;
                  }
                  action = first;
                },
            .onClosed = [this, host](Vex::String8 const&) { intrude(host, "onClosed"); },
            .readOnlyRemoteOk =
                [this, host](Vex::Entity&, Vex::AttributeId) {
                  intrude(host, "readOnlyRemoteOk");
                  return false;
                },
            .convertToWritable =
                [this, host](Vex::Entity&) {
                  intrude(host, "convertToWritable");
                  return false;
                }};
  }

  void rootCame(std::size_t host, Vex::Ptr<Vex::Entity> const& root) {
    auto const copy = Vex::dynamicCast<Card>(root);
    if (copy) {
      observers[host] = observeWeakly<Recorder<Card>>(copy, journal);
      observers[host]->reaction = [this, host] {
        watchCage(host);
        intrude(host, "observer");
      };
      if (host == 1 && bc[0] && !partOnward) {
        hostAdapterIs(*copy, bc[0]->out(), Adapter::rootMode, *this, 1);
        bc[0]->mirror(copy);
      }
    }
    intrude(host, "onRoot");
  }

  void meddle(Adapter& adapter, AdapterSlot slot, std::size_t host) override {
    static constexpr std::array names = {"state",  "pass",   "freeResync", "syncMode",
                                         "record", "marker", "orphan",     "writer"};
    bool const before = !std::exchange(inSlot[{&adapter, slot}], !inSlot[{&adapter, slot}]);
    // A slot that raises before the library's part keeps the record from the library, which
    // cannot apply what it has not seen.
    bool const reading =
        slot == AdapterSlot::record || slot == AdapterSlot::marker || slot == AdapterSlot::syncMode;
    try {
      intrude(host, names[static_cast<std::size_t>(slot)]);
    } catch (...) {
      recordKept = recordKept || (before && reading);
      throw;
    }
  }

  /// Watches the copy's cage once it has come.
  void watchCage(std::size_t host) {
    Vex::Ptr<Card> const copy = cardOf(host);
    Vex::Ptr<XcvrSlot> const copied = copy ? copy->xcvrSlot(1) : nullptr;
    Vex::Ptr<Port> const copiedPort = copy ? copy->port(1) : nullptr;
    if (copiedPort && !portObservers[host]) {
      portObservers[host] = observeWeakly<Recorder<Port>>(copiedPort, journal);
      portObservers[host]->reaction = [this, host] { intrude(host, "port observer"); };
    }
    if (copied && host == 1 && partOnward && !partOffered && bc[0]) {
      partOffered = true;
      hostAdapterIs(*copied, bc[0]->out(), Adapter::rootMode, *this, 1);
      bc[0]->mirror(copied);
    }
    if (!copied || cageObservers[host]) return;
    cageObservers[host] = observeWeakly<Recorder<XcvrSlot>>(copied, journal);
    cageObservers[host]->reaction = [this, host] { intrude(host, "cage observer"); };
  }

  void intrude(std::size_t host, char const* where) {
    if (!armed || calls++ != at) return;
    actedAt = where;
    act(host);
  }

  /// The connections of a host.
  std::vector<Vex::Ptr<Connection>*> connectionsOf(std::size_t host) {
    switch (host) {
      case 0: return {&ab[0]};
      case 1: return {&ab[1], &bc[0]};
      default: return {&bc[1]};
    }
  }
  /// The end at the other side of a connection.
  Vex::Ptr<Connection>& peerOf(Vex::Ptr<Connection> const* end) {
    if (end == &ab[0]) return ab[1];
    if (end == &ab[1]) return ab[0];
    if (end == &bc[0]) return bc[1];
    return bc[0];
  }
  /// What the relay mirrors on: its copy, or the copy's cage.
  Vex::Ptr<Vex::Entity> relayedTree() const {
    Vex::Ptr<Card> const copy = cardOf(1);
    if (!partOnward || !copy) return copy;
    return copy->xcvrSlot(1);
  }
  /// The far end's copy of what the relay mirrors on.
  Vex::Ptr<Vex::Entity> farTree() const {
    Vex::Ptr<Vex::Dir::Entry> const entry = entryOf(2);
    return entry ? entry->entity() : nullptr;
  }
  Vex::Ptr<Vex::Dir::Entry> entryOf(std::size_t host) const {
    for (Vex::Ptr<Vex::Dir::Entry> const& entry : directories[host]->entryRange()) return entry;
    return nullptr;
  }
  /// The connection on which `host` offers its card or copy, if it has one.
  Vex::Ptr<Connection> lineDownOf(std::size_t host) const {
    return host == 0 ? ab[0] : host == 1 ? bc[0] : nullptr;
  }
  /// The card that a host holds: its own, or its copy.
  Vex::Ptr<Card> cardOf(std::size_t host) const {
    return host == 0 ? Vex::Ptr<Card>(card) : directories[host]->entity<Card>("");
  }

  template <class Observers>
  static void letThrowsOut(Observers const& all) {
    for (auto const& observer : all) {
      if (observer) observer->rethrows = true;
    }
  }

  void act(std::size_t host) {
    actedBy = host;
    Vex::Ptr<Card> const mine = cardOf(host);
    switch (action) {
      case Action::raiseOutOfPass:
        letThrowsOut(observers);
        letThrowsOut(cageObservers);
        letThrowsOut(portObservers);
        if (cardObserver) cardObserver->rethrows = true;
        throw std::runtime_error("the host raises");
      case Action::closeSource:
        if (host == 1 && ab[1]) ab[1]->close();
        return;
      case Action::closeOnward:
        if (host == 1 && bc[0]) bc[0]->close();
        return;
      case Action::destroySource:
        if (host == 1) ab[1] = nullptr;
        return;
      case Action::destroyOnward:
        if (host == 1) bc[0] = nullptr;
        return;
      case Action::removeHeld:
        if (mine) held.push_back(mine->xcvrSlot(1));
        if (mine) mine->xcvrSlotDel(1);
        return;
      case Action::dropEntry:
        if (Vex::Ptr<XcvrSlot> const part = mine ? mine->xcvrSlot(1) : nullptr) part->portDel(1);
        return;
      case Action::removePort:
        if (mine) mine->portDel(1);
        return;
      case Action::setPart:
        if (Vex::Ptr<XcvrSlot> const part = mine ? mine->xcvrSlot(1) : nullptr) {
          part->slotTypeIs("changed by " + std::to_string(host));
        }
        return;
      case Action::raise: throw std::runtime_error("the host raises");
      case Action::raiseNoException: throw 1;
      case Action::raiseBadAlloc: throw std::bad_alloc();
      case Action::close:
        for (auto* end : connectionsOf(host)) {
          if (*end) (*end)->close();
        }
        return;
      case Action::destroy:
        for (auto* end : connectionsOf(host)) *end = nullptr;
        return;
      case Action::receive:
        for (auto* end : connectionsOf(host)) carry(peerOf(end), *end);
        return;
      case Action::output:
        for (auto* end : connectionsOf(host)) carry(*end, peerOf(end));
        return;
      case Action::mirror:
        if (host == 0 && card && ab[0]) ab[0]->mirror(card);
        if (host == 1 && mine && bc[0]) bc[0]->mirror(mine);
        return;
      case Action::mirrorPart: {
        Vex::Ptr<XcvrSlot> const part = mine ? mine->xcvrSlot(1) : nullptr;
        if (host == 0 && part && ab[0]) ab[0]->mirror(part);
        if (host == 1 && part && bc[0]) bc[0]->mirror(part);
        return;
      }
      case Action::mirrorBack:
        // A copy offered back to its source, which takes no root from this end.
        if (host == 1 && mine && ab[1]) ab[1]->mirror(mine);
        if (host == 2 && mine && bc[1]) bc[1]->mirror(mine);
        return;
      case Action::replay:
        // A nested notification of the card's description and of its port 1, on each line.
        if (!mine) return;
        for (auto* end : connectionsOf(host)) {
          auto const adapter =
              *end ? Vex::dynamicCast<Adapter>(mine->vexNboAttrLogSa((*end)->out())) : nullptr;
          ParentIndex key = 1;
          if (adapter) adapter->doNotification(0x104, nullptr);
          if (adapter) adapter->doNotification(0x283, &key);
        }
        return;
      case Action::set:
        if (mine) mine->descriptionIs("changed by " + std::to_string(host));
        return;
      case Action::add:
        if (mine) mine->portIs(7, 7, "Mine");
        return;
      case Action::remove:
        if (mine) mine->xcvrSlotDel(1);
        return;
      case Action::replace:
        if (mine) mine->portIs(1, 9, "Other");
        return;
      case Action::letGoOfRoot:
        if (host == 0) {
          card = nullptr;
        } else {
          directories[host]->entryDel("");
        }
        return;
      case Action::reoffer:
      case Action::reofferHeld: {
        // The relay's root onward is its copy, or the copy's cage.
        Vex::Ptr<Vex::Entity> const root = host == 0 ? Vex::Ptr<Vex::Entity>(card) : relayedTree();
        Vex::Ptr<Connection> const end = lineDownOf(host);
        if (!root || !end) return;
        // Unless the host holds on to the adapter, nothing of its own holds it through the offer.
        if (action == Action::reofferHeld) {
          heldAdapter = root->vexNboAttrLogSaDel(end->out());
        } else {
          root->vexNboAttrLogSaDel(end->out());
        }
        try {
          end->mirror(root);
        } catch (...) {
          offerFailed = true;  // The host hears of it, and would offer the tree once more.
          throw;
        }
        return;
      }
      case Action::reofferPart: {
        // Nothing holds the adapter through the offer, which makes the cage a new copy at the peer.
        Vex::Ptr<XcvrSlot> const part = mine ? mine->xcvrSlot(1) : nullptr;
        Vex::Ptr<Connection> const end = lineDownOf(host);
        if (!part || !end) return;
        part->vexNboAttrLogSaDel(end->out());
        try {
          end->mirror(part);
        } catch (...) {
          offerFailed = true;
          throw;
        }
        return;
      }
      case Action::letGoShortOfMemory: {
        Vex::Ptr<XcvrSlot> const part = mine ? mine->xcvrSlot(1) : nullptr;
        Vex::Ptr<Connection> const end = lineDownOf(host);
        if (!part || !end) return;
        FailingAllocation const failing(0);
        part->vexNboAttrLogSaDel(end->out());
        return;
      }
      case Action::letGoOfAdapter:
        if (!mine) return;
        for (auto* end : connectionsOf(host)) {
          if (*end) mine->vexNboAttrLogSaDel((*end)->out());
        }
        return;
    }
  }

  /// Carries what `from` has ready to `to`, once.
  std::size_t carry(Vex::Ptr<Connection> const& from, Vex::Ptr<Connection> const& to) {
    if (!from) return 0;
    Vex::Ptr<Connection> const sender = from;
    std::string const bytes(sender->output());
    sender->sentIs(bytes.size());
    if (!byRecord) {
      if (Vex::Ptr<Connection> const receiver = to) receiver->receive(bytes);
      return bytes.size();
    }
    // A call from a callback of a record delivers after what the outer call still holds.
    std::string& queue = queued[&to];
    queue += bytes;
    while (!queue.empty()) {
      auto const prefix = Vex::NboAttrLog::Prefix::read(queue);
      std::size_t const size =
          prefix ? std::min<std::size_t>(queue.size(), prefix->size + prefix->length)
                 : queue.size();
      std::string const record = queue.substr(0, size);
      queue.erase(0, size);
      if (Vex::Ptr<Connection> const receiver = to) receiver->receive(record);
      expectNoEarlyMark();
    }
    return bytes.size();
  }
  std::size_t carryAll() {
    std::size_t carried = 0;
    for (auto [from, to] : {std::pair{&ab[0], &ab[1]}, std::pair{&ab[1], &ab[0]},
                            std::pair{&bc[0], &bc[1]}, std::pair{&bc[1], &bc[0]}}) {
      carried += carry(*from, *to);
      expectNoEarlyMark();
    }
    return carried;
  }

  /// A copy is marked whole only once it holds all that its source held. As it is marked, the
  /// relay's copy is as the source's card, unless a write may have crossed them; the far end's is
  /// as the relay's copy was when that was last marked, if it has not changed since. Through a
  /// first sync in which nothing writes, a copy that is marked whole is as the source.
  void expectNoEarlyMark() {
    bool const nowMarked = marked(1);
    bool const wasMarked = std::exchange(relayMarked, nowMarked);
    bool const turned = nowMarked && !wasMarked;
    bool const still = !(actedBy && writes()) && phase != Phase::writeBack &&
                       phase != Phase::refusedWrite && !excused();
    Vex::Ptr<Card> const relayed = cardOf(1);
    Vex::Ptr<Vex::Entity> const onward = relayedTree();
    if (turned) relayWhole = onward ? Dump(*onward).text : "";
    if (turned && armed && card && still && relayed) {
      EXPECT_EQ(Dump(*relayed).text, Dump(*card).text) << "the relay is marked too early";
    }
    bool const farNow = marked(2);
    bool const farBefore = std::exchange(farMarked, farNow);
    bool const farTurned = farNow && !farBefore;
    Vex::Ptr<Vex::Entity> const far = farTree();
    if (farTurned && armed && still && onward && far && Dump(*onward).text == relayWhole) {
      EXPECT_EQ(Dump(*far).text, relayWhole) << "the far end is marked too early";
    }
    // Record by record, the marks are looked at as they are given, above.
    if (phase != Phase::firstSync || byRecord || !card || (actedBy && writes()) || excused()) {
      return;
    }
    if (partOnward && far && farNow) {
      ASSERT_EQ(Dump(*far).text, Dump(*cage).text) << "the far end is marked too early";
    }
    for (std::size_t const host : {1, 2}) {
      if (Vex::Ptr<Card> const copy = cardOf(host); copy && marked(host)) {
        ASSERT_EQ(Dump(*copy).text, Dump(*card).text) << "host " << host << " is marked too early";
      }
    }
  }
  void drain() {
    for (int turn = 0; turn < 1000 && carryAll() != 0; ++turn) {
    }
  }

  /// Changes every kind of attribute of the source's card and of its children.
  void update(HostCard& source) {
    source.descriptionIs("new");
    source.aliasIs(std::string(40000, 'b'));
    source.deviationIs("e", false);
    source.portIs(3, 3, "Unit");
    cage->slotTypeIs("wide");
    port->roleIs("new");
  }

  /// Runs `step` as one allocation in it fails, and notes whether one has.
  template <class Step>
  void lacking(Step step) {
    HeapWatch const heap;
    try {
      FailingAllocation const failing(successes);
      step();
    } catch (...) {
      shortOfMemory = true;
      throw;
    }
    shortOfMemory = heap.allocations() >= successes;
  }
  /// The relay takes what the source has ready as one allocation fails.
  void takeLacking() {
    std::string const bytes(ab[0]->output());
    ab[0]->sentIs(bytes.size());
    lacking([&] { ab[1]->receive(bytes); });
  }

  /// Starts what the phase is about.
  void start() {
    Vex::Ptr<HostCard> const source = card;  // The host's own calls hold what they call.
    switch (phase) {
      case Phase::firstSync: return ab[0]->mirror(source);
      case Phase::offerShortOfMemory: return lacking([&] { ab[0]->mirror(source); });
      case Phase::outputShortOfMemory: {
        ab[0]->mirror(source);
        std::string bytes;
        lacking([&] { bytes = ab[0]->output(); });
        ab[0]->sentIs(bytes.size());
        return ab[1]->receive(bytes);
      }
      case Phase::syncShortOfMemory: ab[0]->mirror(source); return takeLacking();
      case Phase::relayOutputShortOfMemory: {
        ab[0]->mirror(source);
        for (int turn = 0; turn < 1000 && carry(ab[0], ab[1]) != 0; ++turn) {
        }
        std::string bytes;
        lacking([&] { bytes = bc[0]->output(); });
        bc[0]->sentIs(bytes.size());
        return bc[1]->receive(bytes);
      }
      case Phase::updateShortOfMemory: update(*source); return takeLacking();
      case Phase::update:
      case Phase::updateWithoutRoom: return update(*source);
      case Phase::writeBack:
        if (auto const copy = cardOf(1)) {
          copy->descriptionIs("from the relay");
          copy->portDel(1);
        }
        return;
      case Phase::missingEntry: return;
      case Phase::refusedWrite: {
        Vex::Ptr<Card> const copy = cardOf(2);
        if (!copy) return;
        copy->labelIs("from the far end");
        // A record too long to be gathered on trust, which arrives in two pieces: the relay judges
        // it by its start.
        copy->deviationIs(std::string(0x30000, 'k'), true);
        Vex::Ptr<Connection> const far = bc[1];
        std::string const bytes(far ? far->output() : std::string_view());
        if (far) far->sentIs(bytes.size());
        std::size_t const half = bytes.size() / 2;
        for (std::string const& piece : {bytes.substr(0, half), bytes.substr(half)}) {
          if (Vex::Ptr<Connection> const relay = bc[0]) relay->receive(piece);
        }
        return;
      }
      case Phase::lackOfMemory: {
        source->labelIs(std::string(100, 'l'));
        if (!ab[0]) return;
        Vex::Ptr<Connection> const sender = ab[0];
        std::string const bytes(sender->output());
        sender->sentIs(bytes.size());
        Vex::Ptr<Connection> const relay = ab[1];
        FailingAllocation const failing(successes);
        if (relay) relay->receive(bytes);
        return;
      }
      case Phase::localLackOfMemory: {
        Vex::String8 const label(std::string(100, 'l'));
        FailingAllocation const failing(successes);
        source->labelIs(label);
        source->portIs(5, 5, "Unit");
        return;
      }
    }
  }

  /// Runs the traffic of the phase, with the callbacks armed from its start.
  void run() {
    bool const offers = phase == Phase::firstSync || phase == Phase::offerShortOfMemory ||
                        phase == Phase::outputShortOfMemory || phase == Phase::syncShortOfMemory ||
                        phase == Phase::relayOutputShortOfMemory;
    if (!offers) {
      ab[0]->mirror(card);
      drain();
    }
    if (phase == Phase::missingEntry) {
      card->portDel(1);
      drain();
      cage->portIs(1, port);
      ab[0]->mirror(card);
    }
    if (phase == Phase::updateWithoutRoom) {
      // The relay takes several records at a time, and defers all but the first of each batch.
      ab[0]->out()->capacityIs(Vex::NboAttrLog::Out::maxMessageSize() + 100);
      bc[0]->out()->capacityIs(Vex::NboAttrLog::Out::maxMessageSize());
    }
    armed = true;
    // The host's own calls meet its setter overrides, whose throws are its own business.
    try {
      start();
    } catch (...) {
    }
    drain();
    at = -1;
  }

  /// True if the action changes a tree. A replayed notification claims a change, and sends what
  /// the host holds.
  bool writes() const {
    if (answered && writes(*answer)) return true;
    return writes(action);
  }
  static bool writes(Action action) {
    return action == Action::set || action == Action::add || action == Action::remove ||
           action == Action::replace || action == Action::replay || action == Action::removePort ||
           action == Action::setPart || action == Action::removeHeld || action == Action::dropEntry;
  }

  /// True if the host has let go of an adapter, which ends the mirror without a word, as it does
  /// outside a callback, or ends the line if memory runs out as it does so, or has offered a copy
  /// back to its source, or has taken the adapter of its root off the line and failed to offer the
  /// tree again. Or, while the relay mirrors on its cage alone, a host has offered a card or a
  /// cage: the two have one name, so that the far end's directory keeps one of them; or has offered
  /// a cage whose adapter it let go of, which makes the relay's cage a new copy, that the relay's
  /// host has not offered onward.
  bool excused() const {
    auto const excusing = [this](Action deed) {
      return deed == Action::letGoOfAdapter || deed == Action::letGoShortOfMemory ||
             deed == Action::mirrorBack ||
             (partOnward && (deed == Action::mirror || deed == Action::mirrorPart ||
                             deed == Action::reofferPart));
    };
    return (actedBy && (excusing(action) || (answered && excusing(*answer)))) || setterRaised ||
           recordKept || offerFailed;
  }
  /// True if the copy that `host` holds has been written while its source's records were on their
  /// way, or the source while the copy's were, which may cross them: the two ends then differ, as
  /// they would without a callback. The far end's writes are refused by the relay; what the relay
  /// writes to its copy, the far end is sent as any change.
  bool crossed(std::size_t host) const {
    if (!writes() || !actedBy) return false;
    return host == 1 ? *actedBy != 0 || phase == Phase::writeBack : *actedBy == 2;
  }

  /// Once the callbacks keep still, a line that is open, and the line before it, converge.
  void check() {
    drain();
    if (excused()) return;
    auto const open = [](Vex::Ptr<Connection> const& end) { return end && !end->closed(); };
    bool const abOpen = open(ab[0]) && open(ab[1]);
    bool const bcOpen = open(bc[0]) && open(bc[1]);
    Vex::Ptr<Card> const relayed = cardOf(1);
    Vex::Ptr<Vex::Entity> const onward = relayedTree();
    Vex::Ptr<Vex::Entity> const far = farTree();
    if (abOpen && card && relayed && !crossed(1)) {
      EXPECT_EQ(Dump(*relayed).text, Dump(*card).text) << "the relay's copy is astray";
    }
    // Crossed or not, a copy that has come to hold what its source holds is marked.
    if (abOpen && card && relayed && Dump(*relayed).text == Dump(*card).text) {
      EXPECT_TRUE(marked(1)) << "the relay's copy is never marked";
    }
    if (bcOpen && onward && far && phase != Phase::refusedWrite && !crossed(2)) {
      EXPECT_EQ(Dump(*far).text, Dump(*onward).text) << "the far copy is astray";
    }
    if (bcOpen && onward && far && abOpen && card && marked(1) &&
        Dump(*far).text == Dump(*onward).text) {
      EXPECT_TRUE(marked(2)) << "the far copy is never marked";
    }
  }

  bool marked(std::size_t host) const {
    Vex::Ptr<Vex::Dir::Entry> const entry = entryOf(host);
    return entry && entry->status() == Vex::Dir::Entry::Status::synchronized;
  }

  Phase phase;
  Vex::Ptr<HostCard> card = Vex::make<HostCard>(1, 0, "Unit");
  Vex::Ptr<Port> port = card->portIs(1, 1, "Unit");
  Vex::Ptr<XcvrSlot> cage = card->xcvrSlotIs(1, 1, "Unit");
  std::array<Vex::Ptr<Vex::Dir>, 3> directories = {nullptr, Vex::make<Vex::Dir>(),
                                                   Vex::make<Vex::Dir>()};
  Journal journal;
  Vex::Ptr<Recorder<Card>> cardObserver = observeWeakly<Recorder<Card>>(card, journal);
  std::array<Vex::Ptr<Recorder<Card>>, 3> observers;
  std::array<Vex::Ptr<Recorder<XcvrSlot>>, 3> cageObservers;
  std::array<Vex::Ptr<Recorder<Port>>, 3> portObservers;
  std::array<Vex::Ptr<Connection>, 2> ab;
  std::array<Vex::Ptr<Connection>, 2> bc;
  std::int64_t successes = 0;  // Of the allocations before the one that fails, short of memory.
  bool armed = false;
  std::optional<std::size_t> actedBy;
  std::string actedAt;
  bool setterRaised = false;  // The host's override has refused a change, the peer's or its own.
  bool recordKept = false;
  std::map<std::pair<Adapter const*, AdapterSlot>, bool> inSlot;  // Between the two calls of one.
  std::optional<Action> answer;  // What the host does in its first onError after it has acted.
  bool answered = false;
  bool partOnward = false;  // The relay mirrors on the cage of its copy, not the copy.
  bool partOffered = false;
  bool byRecord = false;  // The lines carry a record at a time, and marks are looked at after each.
  std::map<Vex::Ptr<Connection> const*, std::string> queued;  // Taken, not yet carried.
  bool relayMarked = false;
  bool farMarked = false;
  std::string relayWhole;  // What the relay mirrors on, as it was when its copy was last marked.
  bool shortOfMemory = false;  // An allocation of a phase short of memory has failed.
  std::vector<Vex::Ptr<XcvrSlot>> held;
  Vex::Ptr<Vex::StreamAdapter> heldAdapter;
  bool offerFailed = false;  // Of a tree whose root's adapter the host has taken off the line.
  int calls = 0;
  int at = -1;
  Action action = Action::raise;
};

char const* nameOf(Phase phase) {
  constexpr std::array names = {"first sync",
                                "update",
                                "update without room",
                                "write back",
                                "missing entry",
                                "refused write",
                                "lack of memory",
                                "local lack of memory",
                                "offer short of memory",
                                "output short of memory",
                                "sync short of memory",
                                "relay's output short of memory",
                                "update short of memory"};
  return names[static_cast<std::size_t>(phase)];
}

TEST(HostCallbacks, MayDoAnythingAtAnyPointOfARelayWithoutACrashALeakOrALoss) {
  struct Run {
    Phase phase;
    std::int64_t successes = 0;
    bool byRecord = false;
    bool partOnward = false;
  };
  std::vector<Run> runs;
  for (Phase const phase : {Phase::firstSync, Phase::update, Phase::updateWithoutRoom,
                            Phase::writeBack, Phase::missingEntry, Phase::refusedWrite}) {
    runs.push_back({phase});
    // Marks are looked at after each record where they are given again.
    if (phase != Phase::writeBack && phase != Phase::refusedWrite) {
      runs.push_back({.phase = phase, .byRecord = true});
    }
    // The far end writes its copy of the card.
    if (phase != Phase::refusedWrite) runs.push_back({.phase = phase, .partOnward = true});
  }
  for (std::int64_t const successes : {0, 1, 2, 4, 8, 16, 32}) {
    runs.push_back({Phase::lackOfMemory, successes});
    runs.push_back({Phase::localLackOfMemory, successes});
  }
  for (Run const& run : runs) {
    auto const play = [&](std::optional<Action> action, int at, std::optional<Action> answer = {}) {
      World world(run.phase);
      world.successes = run.successes;
      world.byRecord = run.byRecord;
      world.partOnward = run.partOnward;
      if (action) world.action = *action;
      world.answer = answer;
      world.at = at;
      world.run();
      world.check();
      if (testing::Test::HasFailure()) {
        ADD_FAILURE() << "host " << world.actedBy.value_or(9) << " acted in " << world.actedAt;
      }
      return world.calls;
    };
    int const calls = play(std::nullopt, -1);
    ASSERT_GT(calls, 0) << nameOf(run.phase);
    for (Action const action : actions) {
      for (int at = 0; at < calls; ++at) {
        SCOPED_TRACE(testing::Message()
                     << nameOf(run.phase) << " " << run.successes
                     << (run.byRecord ? " by record" : "") << (run.partOnward ? " part onward" : "")
                     << ", action " << static_cast<int>(action) << " at call " << at);
        HeapWatch const heap;
        play(action, at);
        if (testing::Test::HasFailure()) return;
        ASSERT_EQ(heap.liveBlocks(), 0) << "a leak";
        // The host answers the error that it hears of with any action.
        for (Action const answer : actions) {
          if (action != Action::raise || run.byRecord || run.partOnward) break;
          SCOPED_TRACE(testing::Message() << "answered by " << static_cast<int>(answer));
          HeapWatch const answered;
          play(action, at, answer);
          if (testing::Test::HasFailure()) return;
          if (answered.liveBlocks() == 0) continue;
          // A road taken for the first time may fill a cache of the process for good, which is no
          // leak: a leak is kept again.
          HeapWatch const again;
          play(action, at, answer);
          ASSERT_EQ(again.liveBlocks(), 0) << "a leak";
        }
      }
    }
  }
}

/// Whichever allocation fails as the source offers its card or gives its output, or as the relay
/// takes the card or an update of it or gives its output onward, a line that stays open converges,
/// and its copy is marked whole once it is, and not before.
TEST(HostCallbacks, AnyAllocationOfARelayMayFail) {
  for (Phase const phase :
       {Phase::offerShortOfMemory, Phase::outputShortOfMemory, Phase::syncShortOfMemory,
        Phase::relayOutputShortOfMemory, Phase::updateShortOfMemory}) {
    for (std::int64_t successes = 0;; ++successes) {
      SCOPED_TRACE(testing::Message() << nameOf(phase) << " " << successes);
      World world(phase);
      world.successes = successes;
      world.run();
      world.check();
      if (testing::Test::HasFailure() || !world.shortOfMemory) break;
    }
  }
}

/// The copy's status derives its `root` as the device arrives, and tells its observer. Whatever the
/// observer does there, or in any other of its callbacks, crashes nothing and leaks nothing, and a
/// line that stays open brings the copy whole, as it is marked.
TEST(HostCallbacks, AStatusObserverMayDoAnythingAsItsCopyArrives) {
  using Deed = std::function<void(Link&, Status&)>;
  std::pair<char const*, Deed> const deeds[] = {
      {"raise", [](Link&, Status&) { throw std::runtime_error("the host raises"); }},
      {"raise no exception", [](Link&, Status&) { throw 1; }},
      {"raise a lack of memory", [](Link&, Status&) { throw std::bad_alloc(); }},
      {"close", [](Link& link, Status&) { link.client->close(); }},
      {"take the output", [](Link& link, Status&) { link.server->receive(link.client.take()); }},
      {"receive", [](Link& link, Status&) { link.client->receive(link.server.take()); }},
      {"let go of the copy", [](Link& link, Status&) { link.directory->entryDel("inventory"); }},
      {"remove the device", [](Link&, Status& copy) { copy.chassisDel(); }},
      {"offer the copy back", [](Link& link, Status& copy) { link.client->mirror(&copy); }},
  };
  for (auto const& [name, act] : deeds) {
    Deed const& deed = act;
    for (int nth = 0;; ++nth) {
      SCOPED_TRACE(testing::Message() << name << " at call " << nth);
      int calls = 0;
      bool acted = false;
      HeapWatch const heap;
      {
        Vex::Ptr<Status> const status = populatedInventory();
        Link link;
        link.server->mirror(status);
        Journal journal;
        Vex::Ptr<Recorder<Status>> observer;
        // A byte at a time, so that the observer watches the copy from its announcement on.
        for (std::string byte = link.server.take(1); !byte.empty(); byte = link.server.take(1)) {
          link.client->receive(byte);
          Vex::Ptr<Status> const copy = link.directory->entity<Status>("inventory");
          if (observer || !copy) continue;
          observer = observeWeakly<Recorder<Status>>(copy, journal);
          observer->reaction = [&, copy = copy.ptr()] {
            if (calls++ == nth) {
              acted = true;
              deed(link, *copy);
            }
          };
        }
        link.drain();
        bool const open = !link.server->closed() && !link.client->closed();
        bool const kept = std::string_view(name) != "let go of the copy" &&
                          std::string_view(name) != "remove the device";
        if (open && kept) {
          Vex::Ptr<Status> const copy = link.directory->entity<Status>("inventory");
          ASSERT_TRUE(copy);
          EXPECT_EQ(Dump(*copy).text, Dump(*status).text);
          EXPECT_TRUE(link.directory->entry("inventory")->status() ==
                      Vex::Dir::Entry::Status::synchronized);
        }
        observer = nullptr;
      }
      ASSERT_EQ(heap.liveBlocks(), 0);
      if (testing::Test::HasFailure() || !acted) break;
    }
  }
}

}  // namespace
