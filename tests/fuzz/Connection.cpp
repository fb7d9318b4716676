// Feeds bytes to a connection that mirrors a tree. An input is a `Head`, which sets the scene, and
// then the bytes.
//
// Syncing an entity costs far more than applying a record. So the tree is mostly one short branch,
// and most mutants leave out the costly parts of the scene.

#include <algorithm>
#include <cstdio>
#include <list>
#include <optional>
#include <set>
#include <stdexcept>

#include "tests/fuzz/Fuzz.h"
#include "tests/stream/Changes.h"
#include "tests/stream/Dump.h"
#include "tests/stream/Link.h"
#include "tests/stream/Records.h"
#include "tests/support/Recorder.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace {

using namespace EntityMib;
using namespace Support;
using Wire::Bytes;

enum Scene : std::uint16_t {
  readOnlyPeer = 0x01,
  readOnlyHost = 0x02,
  slowPeer = 0x04,
  unfinishedSync = 0x08,
  heldEntities = 0x10,  // The host holds every entity that the tree began with.
  inPieces = 0x20,      // The bytes are cut anywhere, and not record by record.
  cutShort = 0x40,      // The last piece lacks its last byte.

  relayed = 0x100,       // A second connection must carry on whatever the first has applied.
  meddling = 0x200,      // Observers change the tree, and throw.
  resent = 0x400,        // At the end the host sends everything again.
  wholeTree = 0x800,     // The other branches follow the first, which keeps its identifiers.
  reconnected = 0x1000,  // The peer says it all again on a new connection, then on the old one.
  hugeStrings = 0x2000,  // See `stretched`.
  patient = 0x4000,      // The input goes on after its second refusal.
  sourced = 0x8000,      // The tree is the host's copy of another's, which still fills meanwhile.
  costly = 0xff00,
};

struct Head {
  std::uint16_t scene;
  std::uint8_t branch;
  std::uint8_t seed;
};

Vex::Ptr<Chassis> chassisOf(Status& status) { return status.chassisIs(1, 0, "Unit"); }
Vex::Ptr<FixedSystem> boxOf(Status& status) { return status.fixedSystemIs(1, 0, "Unit"); }

/// Together they have an entity of every class that a tree can hold, and an entry in every map.
/// The keys of the entries are among those that random changes draw.
constexpr void (*branches[])(Status&) = {
    [](Status&) {},
    [](Status& it) { boxOf(it)->deviationIs("k", true); },
    [](Status& it) { chassisOf(it)->defaultChildTagsIs("a b")->tagIs(Tag("k")); },
    [](Status& it) { chassisOf(it)->cardplaneIs(1, 0, "Unit"); },
    [](Status& it) { chassisOf(it)->cardSlotIs(1, 1, "Unit")->cardIs(1, 0, "Unit"); },
    [](Status& it) {
      chassisOf(it)->fanTraySlotIs(1, 1, "Unit")->fanTrayIs(1, 0, "Unit")->fanIs(1, 1, "Unit");
    },
    [](Status& it) { boxOf(it)->powerSupplySlotIs(1, 1, "Unit")->powerSupplyIs(1, 0, "Unit"); },
    [](Status& it) { boxOf(it)->chipIs(1, 1, "Unit"); },
    [](Status& it) { boxOf(it)->storageDevicesIs(1, 1, "Unit"); },
    [](Status& it) {
      boxOf(it)->xcvrSlotIs(1, 1, "Unit")->portIs(1, boxOf(it)->portIs(1, 1, "Unit"));
    },
    [](Status& it) {
      boxOf(it)->xcvrSlotIs(1, 1, "Unit")->portIs(2, Vex::make<Port>(1, 2, "Unit"));
    },
    [](Status& it) {
      auto const xcvr = boxOf(it)->xcvrSlotIs(1, 1, "Unit")->xcvrIs(1, 0, "Unit");
      xcvr->laneIs(1, 1, "Unit")->sensorIs(1, 1, "Unit");
    },
};

Vex::Ptr<Status> treeWith(std::size_t branch) {
  auto status = statusFactory("inventory");
  branches[branch % std::size(branches)](*status);
  return status;
}

/// Cuts bytes into records without their lengths, for as long as the framing holds.
std::vector<std::string_view> bodiesOf(std::string_view bytes) {
  std::vector<std::string_view> bodies;
  try {
    for (Vex::NboAttrLog::In in(bytes); in.unread() != 0;) {
      std::uint64_t const length = in.nextVarint();
      if (length > in.unread()) break;
      bodies.push_back(in.nextBytes(length));
    }
  } catch (Vex::AttrLogRecordException const&) {
    // The rest is no record.
  }
  return bodies;
}

constexpr std::size_t overlongText = 4096;
/// A read-only peer may make the host send at most this many bytes for each byte it sends, beyond
/// the trees that it is offered.
constexpr std::size_t amplificationAtMost = 8;
constexpr std::size_t hugeText = 70000;  // More than is gathered of a record before it is judged.
constexpr std::string_view longMark = "\2*";

/// In each record, the first string of `*` and one more byte stands for a long run of that byte.
/// If `huge`, the first of these is longer still.
Bytes stretched(std::string_view bytes, bool huge) {
  if (bytes.find(longMark) == bytes.npos) return Bytes(bytes);
  Bytes records;
  for (std::string_view const original : bodiesOf(bytes)) {
    Bytes body(original);
    if (std::size_t const at = body.find(longMark); at != body.npos) {
      std::size_t const length = std::exchange(huge, false) ? hugeText : overlongText;
      body.replace(at, longMark.size() + 1, Wire::text(Bytes(length, body[at + longMark.size()])));
    }
    records += Wire::framed(body);
  }
  return records;
}

/// Makes one random change of an entity of the tree.
void changeAtRandom(Status& status, Dice& dice) {
  std::vector<Vex::Ptr<Vex::Entity>> const entities = entitiesOf(status);
  auto const port = [&] {
    auto ports = entities;
    std::erase_if(ports, [](auto const& any) { return !Vex::dynamicCast<Port>(any); });
    return Vex::staticCast<Port>(ports.empty() ? nullptr : dice.among(ports));
  };
  Vex::Entity& entity = *dice.among(entities);
  Change const* change = nullptr;
  while (!change || !change->appliesTo(entity)) change = &dice.among(allChanges());
  change->make(entity, {dice, std::nullopt, port});
}

class Host {
 public:
  explicit Host(Head head)
      : head_(head),
        dice_(head.seed),
        original_(treeWith(head.branch)),
        status_(has(sourced) ? copyOf(original_) : original_) {
    if (has(relayed)) relay_.emplace().mirror(status_);
    End& end = connect();
    if (has(wholeTree)) {
      // A host that wrote to its copy as it fills would cross the source's send.
      for (auto const grow : branches) grow(*original_);
      sync(end);
    }
    if (has(slowPeer)) end.slackIs(0);
    if (has(heldEntities)) held_ = entitiesOf(*status_);
    if (has(meddling)) startMeddling();
  }

  void run(std::string_view bytes) {
    bool const frozen = has(readOnlyPeer);
    std::string const before = frozen ? Dump(*status_).text : "";
    std::uint32_t const entries = directory_->version();
    End& first = ends_.front();
    std::size_t const treeBytes = wholeSendOf(*status_);
    // What the host sends of its own accord, the tree's growth included, is none of its drawing.
    std::size_t const sentBefore = sent_;
    std::size_t const unprompted = frozen ? sentUnprompted(head_) : 0;
    feed(first, bytes);
    if (doneByTheBytesAlone()) requireAlikeInOnePiece(bytes);
    if (has(reconnected)) {
      feed(connect(), bytes);
      feed(first, bytes);
    }
    drainOutput();
    if (frozen) {
      require(Dump(*status_).text == before && directory_->version() == entries,
              "a read-only peer has changed something");
      std::size_t const heard = bytes.size() * (has(reconnected) ? 3 : 1);
      // Besides, each connection may send the tree whole once.
      std::size_t const drawn = sent_ - sentBefore;
      require(has(meddling) ||
                  drawn <= unprompted + ends_.size() * treeBytes + amplificationAtMost * heard,
              "a read-only peer has made the host send more than it may");
    }
    if (source_) requireEqualSource();
    if (relay_) requireEqualRelay();
    if (has(resent)) first->mirror(status_);
    drainOutput();
    if (listener_) requireTrueMark();
    if (dice_.oneIn(2)) first->receiveEnd();
    for (End const& end : ends_) requireShortTexts(end);
  }

 private:
  bool has(Scene part) const { return (head_.scene & part) != 0; }
  Vex::NotifieeFlags flag(Scene part, Vex::NotifieeFlags flags) const {
    return has(part) ? flags : Vex::NotifieeFlags();
  }

  /// Whether what the peer's bytes do, cut anywhere, depends on them alone: the host meddles with
  /// nothing, relays nothing, is fed by no source, and gives the peer all that it may take.
  bool doneByTheBytesAlone() const {
    constexpr std::uint16_t others =
        meddling | relayed | sourced | reconnected | slowPeer | unfinishedSync | cutShort;
    return has(inPieces) && has(patient) && (head_.scene & others) == 0;
  }

  /// However the bytes are cut, the host ends as a twin does that is given them in one piece.
  void requireAlikeInOnePiece(std::string_view bytes) const {
    Host twin({static_cast<std::uint16_t>(head_.scene & ~inPieces), head_.branch, head_.seed});
    End const& end = twin.ends_.front();
    end->receive(bytes);
    bool const closed = !end.closedBecause.empty();
    require(Dump(*twin.status_).text == Dump(*status_).text &&
                decided(end.errors, closed) == decided(ends_.front().errors, closed) &&
                end.closedBecause == ends_.front().closedBecause,
            "the bytes do otherwise in pieces than in one");
  }

  /// What the host is told, as the bytes decide it: of the writes that a read-only peer is refused,
  /// each delivery tells the first in full and then how many followed, so only their number counts;
  /// and not even that once the line has closed, since a delivery that closes it tells no more.
  static std::vector<std::string> decided(std::vector<std::string> const& errors, bool closed) {
    constexpr std::string_view refusal = "write-update from readonly proxy: ";
    std::vector<std::string> kept;
    unsigned long refused = 0;
    for (std::string const& error : errors) {
      if (!error.starts_with(refusal)) {
        kept.push_back(error);
      } else if (unsigned long more = 0;
                 std::sscanf(error.c_str() + refusal.size(), "(%lu more record", &more) == 1) {
        refused += more;
      } else {
        ++refused;
      }
    }
    if (!closed) kept.push_back(std::to_string(refused) + " writes refused");
    return kept;
  }

  /// The host's copy of `original`, which it has part of: no more than its root, at the least.
  Vex::Ptr<Status> copyOf(Vex::Ptr<Status> const& original) {
    Link const& source = source_.emplace(directory_);
    source.server.slackIs(0);
    source.server->mirror(original);
    while (!directory_->entity<Status>(original->name())) carrySource();
    for (int turns = dice_.below(4); turns > 0; --turns) carrySource();
    return directory_->entity<Status>(original->name());
  }

  /// Carries some of what the source sends, and all that the host sends it.
  void carrySource() {
    if (source_->server->closed() || source_->client->closed()) return;
    source_->client->receive(source_->server.take(1 + dice_.below(64)));
    source_->server->receive(source_->client.take());
  }

  End& connect() {
    End& end = ends_.emplace_back(
        Vex::NboAttrLog::Options{.side = Vex::NboAttrLog::Side::server,
                                 // So that a root which it offers may take the copy over.
                                 .peerName = has(sourced) ? "server" : "peer",
                                 .directory = directory_,
                                 .flags = flag(readOnlyPeer, Vex::AdapterFlag::readOnlyProxy) |
                                          flag(readOnlyHost, Vex::AdapterFlag::readOnly),
                                 .onRoot = [this](auto const& root) { relayRoot(root); }});
    if (has(readOnlyPeer) && ends_.size() == 1) {
      listener_.emplace(Vex::NboAttrLog::Options{
          .side = Vex::NboAttrLog::Side::client, .peerName = "host", .directory = heard_});
    }
    end->mirror(status_);
    if (has(unfinishedSync)) end.slackIs(head_.seed);
    sync(end);
    return end;
  }

  /// The bytes that a host in the same scene still sends when it hears nothing: the rest of its
  /// offer, and the changes that it made before the peer spoke.
  static std::size_t sentUnprompted(Head head) {
    Host twin(head);
    std::size_t const before = twin.sent_;
    twin.drainOutput();
    return twin.sent_ - before;
  }

  /// The bytes that offering the tree costs on a line of its own.
  static std::size_t wholeSendOf(Status& status) {
    Link const link;
    link.server->mirror(Vex::Ptr<Status>(&status));
    std::size_t bytes = 0;
    while (std::size_t const count = link.server.take().size()) bytes += count;
    return bytes;
  }

  void sync(End const& end) {
    do {
      send(end);
    } while (!has(unfinishedSync) && !end->idle() && !has(readOnlyHost));
  }

  void startMeddling() {
    for (auto const& entity : entitiesOf(*status_)) {
      meddleWith<Status>(entity);
      meddleWith<Chassis>(entity);
      meddleWith<Card>(entity);
      meddleWith<Port>(entity);
      meddleWith<XcvrSlot>(entity);
    }
  }

  template <class T>
  void meddleWith(Vex::Ptr<Vex::Entity> const& entity) {
    if (!Vex::dynamicCast<T>(entity)) return;
    auto const observer = observeWeakly<Recorder<T>>(entity, journal_);
    observer->rethrows = dice_.oneIn(2);
    observer->reaction = [this] { meddle(); };
    observers_.push_back(observer);
  }

  void meddle() {
    if (meddlingLeft_ == 0) return;
    --meddlingLeft_;
    if (dice_.oneIn(30)) ends_.back()->close();
    if (dice_.oneIn(8)) status_->chassisDel();
    if (dice_.oneIn(8)) status_->fixedSystemDel();
    if (!dice_.oneIn(4)) changeAtRandom(*status_, dice_);
    if (dice_.oneIn(3)) throw std::runtime_error("an observer has failed");
  }

  /// A refusal costs as much as a small tree, and mutants gather them.
  void feed(End const& end, std::string_view bytes) {
    std::size_t const errorLimit = has(patient) ? SIZE_MAX : end.errors.size() + 2;
    has(inPieces) ? feedPieces(end, bytes, errorLimit) : feedRecords(end, bytes, errorLimit);
  }

  void feedPieces(End const& end, std::string_view bytes, std::size_t errorLimit) {
    if (has(cutShort)) bytes = bytes.substr(0, bytes.size() - 1);
    std::size_t const longestPiece = 1 + head_.seed + bytes.size() / 16;
    while (!bytes.empty() && end.errors.size() < errorLimit) {
      // A copy, so that a read past the piece is one past an allocation.
      std::string_view const next = bytes.substr(0, 1 + dice_.below(longestPiece));
      std::vector<char> const piece(next.begin(), next.end());
      end->receive({piece.data(), piece.size()});
      bytes.remove_prefix(piece.size());
      if (dice_.oneIn(4)) send(end, dice_.below(200));
      if (relay_ && dice_.oneIn(4)) relay_->carry();
      if (source_ && !has(readOnlyPeer) && dice_.oneIn(4)) carrySource();
    }
  }

  void feedRecords(End const& end, std::string_view bytes, std::size_t errorLimit) {
    for (std::string_view const body : bodiesOf(bytes)) {
      std::size_t const errors = end.errors.size();
      if (errors >= errorLimit) return;
      std::uint32_t const changes = changeCount();
      Bytes const record = Wire::varint(body.size()).append(body);
      // A huge one is still unfinished after its first part.
      end->receive(std::string_view(record).substr(0, hugeText));
      if (record.size() > hugeText) end->receive(record.substr(hugeText));
      require(has(meddling) || end.errors.size() == errors || changeCount() == changes,
              "a refused record has changed something");
      if (source_ && !has(readOnlyPeer) && dice_.oneIn(4)) carrySource();
    }
  }

  std::uint32_t changeCount() const {
    std::uint32_t count = directory_->version() + status_->version();
    for (auto const& entity : held_) count += entity->version();
    return count;
  }

  /// Takes up to `limit` bytes of the end's output. A peer that only listens gets those of the
  /// first end too. Returns their number.
  std::size_t send(End const& end, std::size_t limit = std::string::npos) {
    std::string const bytes = end.take(limit);
    sent_ += bytes.size();
    if (listener_ && &end == &ends_.front()) {
      listener_->connection->receive(bytes);
      if (!listenerMarked_ && marked(heard_->entry(status_->name()))) requireTrueFirstMark();
    }
    return bytes.size();
  }

  static bool marked(Vex::Ptr<Vex::Dir::Entry> const& entry) {
    return entry && entry->status() == Vex::Dir::Entry::Status::synchronized;
  }

  /// Unless the tree grows, the listening peer's copy, once first marked, is what the tree has
  /// been all along: its copy at the host becomes whole first.
  void requireTrueFirstMark() {
    listenerMarked_ = true;
    if (has(wholeTree) || has(meddling)) return;
    auto const copy = Vex::staticCast<Status>(heard_->entry(status_->name())->entity());
    require(Dump(*copy).text == Dump(*original_).text, "a first mark is false");
  }

  /// What the peer that only listens has been sent is sound. Once the host has sent all, its copy
  /// is whole if marked; unless the line has closed, since a mark covers only what the tree held
  /// when it was offered.
  void requireTrueMark() const {
    require(listener_->errors.empty() && listener_->closedBecause.empty(),
            "the host has sent what a peer refuses");
    auto const entry = heard_->entry(status_->name());
    if (has(meddling) || ends_.front()->closed() || !entry ||
        entry->status() != Vex::Dir::Entry::Status::synchronized) {
      return;
    }
    require(Dump(*Vex::staticCast<Status>(entry->entity())).text == Dump(*status_).text,
            "a mark is false");
  }

  void drainOutput() {
    constexpr int patience = 100000;
    for (End const& end : ends_) {
      for (int turn = 0;; ++turn) {
        if (send(end) == 0) break;
        require(turn < patience, "the output never ends");
      }
    }
  }

  /// The relay carries on the peer's roots too, but for one that has the name of the host's own.
  void relayRoot(Vex::Ptr<Vex::Entity> const& root) {
    if (!relay_ || root->name() == status_->name()) return;
    relay_->server->mirror(root);
    offered_.push_back(root->name());
  }

  void requireEqualRelay() {
    // An observer that throws on is entitled to keep a change from those told after it.
    meddlingLeft_ = 0;
    relay_->drain();
    // A root of the peer's that looks like an earlier one of its name takes over that one's copy
    // onward, and the relay's host hears of it: the peer may send such roots.
    std::erase_if(relay_->server.errors, [](std::string const& error) {
      return error.find("a later root that looks alike takes its copy over") != std::string::npos;
    });
    require(relay_->server.errors.empty() && relay_->client.errors.empty(), "the relay has failed");
    if (has(meddling)) return;
    require(Dump(*relay_->directory->entity<Status>("inventory")).text == Dump(*status_).text,
            "the relay's copy differs");
    // Far copies of the peer's trees are whole once marked.
    for (Vex::Name const& name : offered_) {
      auto const copy = directory_->entity<Status>(name);
      auto const far = relay_->directory->entry(name);
      if (!copy || !far || far->status() != Vex::Dir::Entry::Status::synchronized) continue;
      auto const farCopy = Vex::dynamicCast<Status>(far->entity());
      require(farCopy && Dump(*farCopy).text == Dump(*copy).text,
              "the relay's copy of a tree of the peer's differs");
    }
  }

  /// The host's copy is whole once the source has sent all, unless the peer has taken the root
  /// over, which closes the source's line. What the peer writes to it may cross the source's send.
  void requireEqualSource() {
    source_->drain();
    if (source_->client->closed() || has(meddling)) return;
    require(source_->server.errors.empty() && source_->client.errors.empty(),
            "the source's line has failed");
    require(!has(readOnlyPeer) || Dump(*original_).text == Dump(*status_).text,
            "the host's copy differs");
  }

  static void requireShortTexts(End const& end) {
    require(end.closedBecause.size() < overlongText, "the reason for closing is overlong");
    for (std::string const& error : end.errors) {
      require(error.size() < overlongText, "the text of an error is overlong");
    }
  }

  Head const head_;
  Dice dice_;
  Journal journal_;
  int meddlingLeft_ = 6;
  Vex::Ptr<Vex::Dir> const directory_ = Vex::make<Vex::Dir>();
  std::optional<Link> source_;
  Vex::Ptr<Status> const original_;
  Vex::Ptr<Status> const status_;
  std::list<End> ends_;
  /// A peer that hears what the first end sends, and says nothing; in scenes where the peer may
  /// write nothing, so that it needs nothing of what the peer has said.
  Vex::Ptr<Vex::Dir> const heard_ = Vex::make<Vex::Dir>();
  std::optional<End> listener_;
  bool listenerMarked_ = false;
  std::optional<Link> relay_;
  std::vector<Vex::Name> offered_;  // The peer's roots that the relay carries on.
  std::vector<Vex::Ptr<Vex::Entity>> held_;
  std::vector<Vex::Ptr<Vex::PtrInterface>> observers_;
  std::size_t sent_ = 0;  // By every end to the peer.
};

/// What a real peer sends as it changes its copy, and now and then resends an entity.
Bytes realTraffic(std::size_t branch, Dice& dice) {
  Link const link;
  auto const original = treeWith(branch);
  auto const copy = link.mirror(original);
  for (int count = 0; count < 3; ++count) changeAtRandom(*copy, dice);
  if (dice.oneIn(8)) dice.among(entitiesOf(*copy))->vexNboAttrLogSa(link.client->out())->doThis();
  return link.client.take();
}

/// The records that the library writes never or seldom, for each entity of a branch.
std::vector<Bytes> handMadeTraffic(std::size_t branch) {
  using namespace Wire;
  Link const link;
  auto const status = treeWith(branch);
  link.mirror(status);
  std::vector<Bytes> traffic;
  for (auto const& entity : entitiesOf(*status)) {
    std::uint64_t const id = entity->vexNboAttrLogSa(link.server->out())->entityId().value();
    Bytes const member = u32(0) + identity(1, 1, "Unit");
    traffic.push_back(syncMode(id, 2) + child(id, 0x107, text("a b"), 3) + syncMode(id, 1));
    traffic.push_back(record(id, 0x90, candidates({0x283, 0x202, 0x104}) + member + varint(3)) +
                      record(id, 0x90, candidates({0x282}, 27) + member + u16(0) + varint(7)) +
                      record(id, -0x90, candidates({-0x284, -0x202, -0x103}) + u32(1)));
    traffic.push_back(chunk(id, 0x104, 0, 6, "ab") + chunk(id, 0x104, 2, 6, "cd") +
                      abortMarker(id, 0x106) + chunk(id, 0x104, 4, 6, "ef"));
    traffic.push_back(string(id, 0x106, "*a") + string(id, 0x104, "b"));
    if (!Vex::dynamicCast<XcvrSlot>(entity)) continue;
    traffic.push_back(referent("Port", identity(1, 1, "Unit"), 3) +
                      record(id, 0x204, u32(1) + u64(3)) + child(3, 0x107, text("a"), 7));
    for (auto const& [key, port] : Vex::staticCast<XcvrSlot>(entity)->portRange()) {
      std::uint64_t const portId = port->vexNboAttrLogSa(link.server->out())->entityId().value();
      // The peer could not resolve this entry.
      traffic.push_back(record(id, 0x89, u32(0x204) + u32(key) + varint(portId)));
    }
  }
  for (int const device : {0x102, 0x103}) {
    traffic.push_back(record(5, -device) + child(5, device, identity(1, 0, "Unit"), 9));
  }
  return traffic;
}

/// Records that fare alike however the bytes are cut, since the long one among them, which the
/// host judges by its start when it comes in pieces, is for an entity that nobody knows: after a
/// referent, before the entry that names it; and before refusals that a read-only peer pays for.
std::vector<Bytes> cutTraffic(std::size_t branch) {
  using namespace Wire;
  constexpr std::uint64_t unknown = 999;
  Link const link;
  auto const status = treeWith(branch);
  link.mirror(status);
  Bytes refusals;
  for (int count = 0; count < 40; ++count) refusals += framed(u8(9));
  std::vector<Bytes> traffic{string(unknown, 0x106, "*a") + refusals};
  for (auto const& entity : entitiesOf(*status)) {
    if (!Vex::dynamicCast<XcvrSlot>(entity)) continue;
    std::uint64_t const id = entity->vexNboAttrLogSa(link.server->out())->entityId().value();
    for (char const* type : {"Port", "Shelf"}) {
      traffic.push_back(referent(type, identity(1, 1, "Unit"), 3) + string(unknown, 0x106, "*a") +
                        record(id, 0x204, u32(1) + u64(3)));
    }
  }
  return traffic;
}

/// A tree that the peer offers, whole; without its referents, whose entries the host then asks for
/// again; and with them only after its mark. Its identifiers take a byte each.
std::vector<Bytes> offeredTraffic(std::size_t branch, char const* name) {
  Link const link;
  auto const status = statusFactory(name);
  branches[branch % std::size(branches)](*status);
  link.client->mirror(status);
  Bytes const whole = link.client.take();
  std::vector<std::string_view> const bodies = bodiesOf(whole);
  // A referent's announcement ends with its identifier, and the entry that names it follows.
  std::set<char> referents;
  for (std::string_view const body : bodies) {
    if (body.starts_with('\6')) referents.insert(body.back());
  }
  if (referents.empty()) return {whole};
  Bytes bare;
  Bytes late;
  for (std::size_t at = 0; at < bodies.size(); ++at) {
    std::string_view const body = bodies[at];
    bool const referent = body.starts_with('\6');
    (referent || referents.contains(body[1]) ? late : bare) += Wire::framed(Bytes(body));
    if (referent && at + 1 < bodies.size()) late += Wire::framed(Bytes(bodies[at + 1]));
  }
  return {whole, bare, bare + late + Wire::framed(Bytes(bodies.back()))};
}

/// The highest identifier of each end, which the peer may give as any other of its own.
constexpr std::uint64_t highestIds[] = {~std::uint64_t{0}, ~std::uint64_t{0} - 2};

/// The peer's own roots, and long names wherever it chooses one; and the highest identifier for an
/// entity that goes while its entry, like another's, names a port that the host does not hold.
std::vector<Bytes> rootTraffic() {
  using namespace Wire;
  std::uint64_t const highest = highestIds[0];
  return {root("Card", identity(1, 0, "Unit"), 3) + child(3, 0x284, identity(1, 1, "Unit"), 7) +
              child(3, 0x284, identity(1, 2, "Unit"), highest) +
              record(7, 0x204, u32(1) + u64(11)) + record(highest, 0x204, u32(1) + u64(15)) +
              record(3, -0x284, u32(2)),
          root("Status", text("other"), 3) + child(3, 0x103, identity(1, 0, "Unit"), 7) +
              syncMode(3, 1) + root("Status", text("other"), 11),
          root("Card", identity(1, 0, "Unit"), 3) + child(3, 0x283, identity(1, 1, "Unit"), 7) +
              root("Port", identity(2, 0, ""), 11),
          root("Status", text("*a"), 3) + syncMode(3, 1),
          root("DefaultTags", text("a"), 3) + record(3, 0x102, text("*a")),
          child(5, 0x103, identity(1, 0, "*a"), 3) + child(3, 0x107, text("*a"), 7) +
              record(7, 0x102, text("a"))};
}

Bytes inputOf(Head head, std::string_view bytes) {
  return Bytes(reinterpret_cast<char const*>(&head), sizeof head).append(bytes);
}

std::vector<Bytes> seeds() {
  constexpr std::size_t longestSeed = 1000;
  Dice dice(0);
  std::vector<Bytes> inputs;
  auto const add = [&](std::uint8_t branch, unsigned scene, Bytes const& bytes) {
    inputs.push_back(inputOf(
        {static_cast<std::uint16_t>(scene), branch, static_cast<std::uint8_t>(dice.below(256))},
        bytes.substr(0, longestSeed)));
  };
  auto const anyScene = [&] {
    return dice.below(0x10000) & dice.below(0x10000) &
           ~(dice.oneIn(2) ? 0 : readOnlyPeer | readOnlyHost);
  };
  for (std::uint8_t branch = 0; branch < std::size(branches); ++branch) {
    for (Bytes const& bytes : handMadeTraffic(branch)) add(branch, anyScene(), bytes);
    for (int count = 0; count < 40; ++count) add(branch, anyScene(), realTraffic(branch, dice));
  }
  for (Bytes const& bytes : rootTraffic()) {
    for (Scene const scene : {relayed, reconnected, hugeStrings}) add(0, scene, bytes);
  }
  for (std::uint8_t branch = 0; branch < std::size(branches); ++branch) {
    for (Bytes const& bytes : cutTraffic(branch)) {
      for (unsigned const peer : {0U, unsigned{readOnlyPeer}}) {
        add(branch, inPieces | patient | hugeStrings | peer, bytes);
      }
    }
  }
  for (std::uint8_t branch = 0; branch < std::size(branches); ++branch) {
    for (Bytes const& bytes : offeredTraffic(branch, "other")) {
      add(branch, anyScene(), bytes);
      add(branch, relayed | (dice.oneIn(2) ? inPieces : 0), bytes);
    }
  }
  // The peer offers the tree that the host has a copy of, and mirrors.
  for (Bytes const& bytes : offeredTraffic(10, "inventory")) add(10, sourced, bytes);
  return inputs;
}

Bytes mutated(std::string_view original, Dice& dice) {
  constexpr std::size_t growth = 16;
  Bytes body(original);
  if (dice.oneIn(16)) {
    // A word most likely follows its length, and is a name.
    auto const word = std::adjacent_find(
        body.begin() + dice.below(body.size() + 1), body.end(),
        [](char length, char first) { return length > 0 && length < 'A' && first >= 'A'; });
    if (word != body.end()) return body.replace(word - body.begin(), 1 + *word, Wire::text("*a"));
  }
  body.resize(original.size() + growth);
  body.resize(
      LLVMFuzzerMutate(reinterpret_cast<std::uint8_t*>(body.data()), original.size(), body.size()));
  return body;
}

/// Nearly any blind change breaks the framing, after which nothing is read. So most changes are
/// made to a record, which then gets its new length.
Bytes mutatedRecords(std::string_view bytes, Dice& dice) {
  std::vector<std::string_view> bodies = bodiesOf(bytes);
  if (bodies.empty() || dice.oneIn(16)) return mutated(bytes, dice);
  auto const anyPlace = [&] { return bodies.begin() + dice.below(bodies.size()); };
  if (dice.oneIn(4)) bodies.insert(anyPlace(), dice.among(bodies));
  if (dice.oneIn(4)) std::iter_swap(anyPlace(), anyPlace());
  if (dice.oneIn(3)) {
    auto const from = anyPlace();
    bodies.erase(from, std::max(from, anyPlace()));
  }
  std::string_view& chosen = *anyPlace();
  Bytes changed = dice.oneIn(8) ? Bytes(chosen) : mutated(chosen, dice);
  // A record for one entity often suits another. Most identifiers are the one byte after the form.
  if (changed == chosen && changed.size() > 1) {
    if (dice.oneIn(16)) {
      changed.replace(1, 1, Wire::varint(dice.among(highestIds)));
    } else {
      changed[1] = static_cast<char>(3 + 2 * dice.below(10));
    }
  }
  chosen = changed;
  Bytes records;
  for (std::string_view const body : bodies) records.append(Wire::varint(body.size())).append(body);
  return records;
}

/// Takes the head off an input. What it lacks of one is zero.
Head takeHead(std::string_view& input) {
  Head head{};
  input.remove_prefix(input.copy(reinterpret_cast<char*>(&head), sizeof head));
  return head;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  plant(seeds(), *argc, *argv);
  return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t maxSize, unsigned seed) {
  Dice dice(seed);
  std::string_view input(reinterpret_cast<char const*>(data), size);
  Head head = takeHead(input);
  if (dice.oneIn(2)) head.scene &= ~costly;
  if (dice.oneIn(8)) head.scene ^= 1 << dice.below(16);
  // No new edge leads the search to the records that such a peer must not get through.
  if (dice.oneIn(32)) head.scene ^= readOnlyPeer;
  if (dice.oneIn(8)) head.seed = static_cast<std::uint8_t>(dice.below(256));
  if (dice.oneIn(32)) head.branch = static_cast<std::uint8_t>(dice.below(std::size(branches)));
  return inputOf(head, mutatedRecords(input, dice)).copy(reinterpret_cast<char*>(data), maxSize);
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  std::string_view input(reinterpret_cast<char const*>(data), size);
  Head const head = takeHead(input);
  Host(head).run(stretched(input, (head.scene & hugeStrings) != 0));
  return 0;
}
