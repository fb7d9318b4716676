// Feeds bytes to a connection that mirrors a populated tree. The first byte of an input sets the
// scene, the second cuts the rest into pieces.

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "tests/fuzz/Fuzz.h"
#include "tests/stream/Changes.h"
#include "tests/stream/Dump.h"
#include "tests/stream/Inventory.h"
#include "tests/stream/Link.h"
#include "tests/stream/Records.h"
#include "tests/support/Recorder.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace {

using namespace EntityMib;
using namespace Support;
using Wire::Bytes;

constexpr std::size_t headSize = 2;

enum Scene : std::uint8_t {
  readOnlyPeer = 0x01,
  readOnlyHost = 0x02,
  slowPeer = 0x04,
  unfinishedSync = 0x08,
  relayed = 0x10,       // A second connection must carry on whatever the first has applied.
  heldEntities = 0x20,  // The host holds every entity that the tree began with.
  meddling = 0x40,      // Observers change the tree, and throw.
  resent = 0x80,        // At the end the host sends everything again.
};

/// Cuts bytes into records without their lengths, for as long as the framing holds.
std::vector<Bytes> bodiesOf(std::string_view bytes) {
  std::vector<Bytes> bodies;
  try {
    for (Vex::NboAttrLog::In in(bytes); in.unread() != 0;) {
      bodies.emplace_back(in.nextBytes(in.nextVarint()));
    }
  } catch (Vex::AttrLogRecordException const&) {
    // The rest is no record.
  }
  return bodies;
}

/// Makes one random change of an entity of the tree, if any entity has the attribute drawn.
void changeAtRandom(Status& status, Dice& dice) {
  std::vector<Vex::Ptr<Vex::Entity>> const entities = Dump(status).entities;
  auto const draw = [&](auto const& wanted) -> Vex::Ptr<Vex::Entity> {
    std::vector<Vex::Ptr<Vex::Entity>> fitting = entities;
    std::erase_if(fitting, [&](auto const& entity) { return !wanted(*entity); });
    return fitting.empty() ? nullptr : dice.among(fitting);
  };
  auto const port = [&] {
    return Vex::staticCast<Port>(draw([](Vex::Entity& any) { return dynamic_cast<Port*>(&any); }));
  };
  Change const& change = dice.among(allChanges());
  if (auto const entity = draw(change.appliesTo)) change.make(*entity, {dice, std::nullopt, port});
}

class Host {
 public:
  Host(std::uint8_t scene, std::uint8_t seed)
      : scene_(scene),
        dice_(seed),
        end_({.side = Vex::NboAttrLog::Side::server,
              .peerName = "peer",
              .directory = directory_,
              .flags = flag(readOnlyPeer, Vex::AdapterFlag::readOnlyProxy) |
                       flag(readOnlyHost, Vex::AdapterFlag::readOnly)}) {
    if (has(relayed)) relay_.emplace().mirror(status_);
    end_->mirror(status_);
    if (has(unfinishedSync)) end_.slackIs(2 * seed);
    do {
      end_.take();
    } while (!has(unfinishedSync) && !end_->idle() && !has(readOnlyHost));
    if (has(slowPeer)) end_.slackIs(0);
    if (has(heldEntities)) held_ = Dump(*status_).entities;
    if (has(meddling)) startMeddling();
  }

  /// Gives the bytes in pieces of at most that size, or for 0 record by record.
  void run(std::string_view bytes, std::size_t longestPiece) {
    bool const frozen = has(readOnlyPeer);
    std::string const before = frozen ? Dump(*status_).text : "";
    longestPiece == 0 ? feedRecords(bytes) : feedPieces(bytes, longestPiece);
    drainOutput();
    if (frozen) {
      require(Dump(*status_).text == before && directory_->version() == 0,
              "a read-only peer has changed something");
    }
    if (relay_) requireEqualRelay();
    if (has(resent)) end_->mirror(status_);
    drainOutput();
    if (dice_.oneIn(2)) end_->receiveEnd();
  }

 private:
  bool has(Scene part) const { return (scene_ & part) != 0; }
  Vex::NotifieeFlags flag(Scene part, Vex::NotifieeFlags flags) const {
    return has(part) ? flags : Vex::NotifieeFlags();
  }

  void startMeddling() {
    auto const card = status_->chassis()->cardSlot(1)->card();
    meddleWith(status_);
    meddleWith(status_->chassis());
    meddleWith(card);
    meddleWith(card->port(1));
    meddleWith(card->xcvrSlot(1));
  }

  template <class T>
  void meddleWith(Vex::Ptr<T> const& entity) {
    auto const observer = observeWeakly<Recorder<T>>(entity, journal_);
    observer->rethrows = dice_.oneIn(2);
    observer->reaction = [this] { meddle(); };
    observers_.push_back(observer);
  }

  void meddle() {
    if (meddlingLeft_ == 0) return;
    --meddlingLeft_;
    if (dice_.oneIn(30)) end_->close();
    if (dice_.oneIn(8)) status_->chassisDel();
    if (!dice_.oneIn(4)) changeAtRandom(*status_, dice_);
    if (dice_.oneIn(3)) throw std::runtime_error("an observer has failed");
  }

  void feedPieces(std::string_view bytes, std::size_t longestPiece) {
    while (!bytes.empty()) {
      // A copy, so that a read past the piece is one past an allocation.
      std::string_view const next = bytes.substr(0, 1 + dice_.below(longestPiece));
      std::vector<char> const piece(next.begin(), next.end());
      end_->receive({piece.data(), piece.size()});
      bytes.remove_prefix(piece.size());
      if (dice_.oneIn(4)) end_.take(dice_.below(200));
      if (relay_ && dice_.oneIn(4)) relay_->carry();
    }
  }

  void feedRecords(std::string_view bytes) {
    for (Bytes const& body : bodiesOf(bytes)) {
      std::size_t const errors = end_.errors.size();
      std::uint32_t const changes = changeCount();
      end_->receive(Wire::framed(body));
      require(has(meddling) || end_.errors.size() == errors || changeCount() == changes,
              "a refused record has changed something");
    }
  }

  std::uint32_t changeCount() const {
    std::uint32_t count = directory_->version() + status_->version();
    for (auto const& entity : held_) count += entity->version();
    return count;
  }

  void drainOutput() {
    constexpr int patience = 100000;
    for (int turn = 0; !end_.take().empty(); ++turn) {
      require(turn < patience, "the output never ends");
    }
  }

  void requireEqualRelay() {
    // An observer that throws on is entitled to keep a change from those told after it.
    meddlingLeft_ = 0;
    relay_->drain();
    require(relay_->server.errors.empty() && relay_->client.errors.empty(), "the relay has failed");
    require(has(meddling) ||
                Dump(*relay_->directory->entity<Status>("inventory")).text == Dump(*status_).text,
            "the relay's copy differs");
  }

  std::uint8_t const scene_;
  Dice dice_;
  Journal journal_;
  int meddlingLeft_ = 6;
  Vex::Ptr<Status> const status_ = populatedInventory();
  Vex::Ptr<Vex::Dir> const directory_ = Vex::make<Vex::Dir>();
  End end_;
  std::optional<Link> relay_;
  std::vector<Vex::Ptr<Vex::Entity>> held_;
  std::vector<Vex::Ptr<Vex::PtrInterface>> observers_;
};

/// What a real peer sends as it changes its copy, and now and then resends an entity.
Bytes realTraffic(Dice& dice) {
  Link const link;
  auto const original = populatedInventory();
  auto const copy = link.mirror(original);
  for (int count = 0; count < 6; ++count) changeAtRandom(*copy, dice);
  if (dice.oneIn(3))
    dice.among(Dump(*copy).entities)->vexNboAttrLogSa(link.client->out())->doThis();
  return link.client.take();
}

/// The records that the library reads but never writes, and those that it writes only when long.
std::vector<Bytes> handMadeTraffic() {
  using namespace Wire;
  Link const link;
  auto const status = populatedInventory();
  link.mirror(status);
  std::vector<Bytes> traffic;
  for (auto const& entity : Dump(*status).entities) {
    std::uint64_t const id = entity->vexNboAttrLogSa(link.server->out())->entityId().value();
    Bytes const member = u32(0) + identity(1, 1, "Unit");
    traffic.push_back(syncMode(id, 2) + child(id, 0x107, text("a b"), 3) + syncMode(id, 1));
    traffic.push_back(record(id, 0x90, candidates({0x283, 0x202, 0x104}) + member + varint(3)) +
                      record(id, 0x90, candidates({0x282}, 27) + member + u16(0) + varint(7)) +
                      record(id, -0x90, candidates({-0x284, -0x202, -0x103}) + u32(1)));
    traffic.push_back(chunk(id, 0x104, 0, 6, "ab") + chunk(id, 0x104, 2, 6, "cd") +
                      abortMarker(id, 0x106) + chunk(id, 0x104, 4, 6, "ef"));
    traffic.push_back(referent("Port", identity(1, 1, "Unit"), 3) +
                      record(id, 0x204, u32(1) + u64(3)) + child(3, 0x107, text("a"), 7));
  }
  traffic.push_back(root("Status", text("other"), 3) + child(3, 0x104, identity(1, 0, "Unit"), 7) +
                    syncMode(3, 1) + root("Status", text("other"), 11));
  traffic.push_back(root("Card", identity(1, 0, "Unit"), 3) +
                    child(3, 0x283, identity(1, 1, "Unit"), 7) +
                    root("Port", identity(2, 0, ""), 11));
  return traffic;
}

std::vector<Bytes> seeds() {
  constexpr std::size_t longestSeed = 1000;
  Dice dice(0);
  std::vector<Bytes> traffic = handMadeTraffic();
  for (int count = 0; count < 150; ++count) traffic.push_back(realTraffic(dice));
  for (Bytes& bytes : traffic) {
    unsigned const scene = dice.below(256) & ~(dice.oneIn(4) ? 0 : readOnlyPeer | readOnlyHost);
    bytes = Wire::u8(scene) + Wire::u8(dice.oneIn(2) ? 0 : dice.below(256)) +
            bytes.substr(0, longestSeed);
  }
  return traffic;
}

void mutateOneOf(std::vector<Bytes>& bodies, Dice& dice) {
  constexpr std::size_t growth = 16;
  auto const anyPlace = [&] { return bodies.begin() + dice.below(bodies.size()); };
  if (dice.oneIn(4)) {
    Bytes const copied = *anyPlace();
    bodies.insert(anyPlace(), copied);
  }
  if (dice.oneIn(4)) std::iter_swap(anyPlace(), anyPlace());
  if (dice.oneIn(4) && bodies.size() > 1) bodies.erase(anyPlace());
  Bytes& body = *anyPlace();
  std::size_t const size = body.size();
  body.resize(size + growth);
  body.resize(LLVMFuzzerMutate(reinterpret_cast<std::uint8_t*>(body.data()), size, body.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  plant(seeds(), *argc, *argv);
  return 0;
}

/// Nearly any blind change breaks the framing, after which nothing is read. So most changes are
/// made to a record, which then gets its new length.
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t maxSize, unsigned seed) {
  Dice dice(seed);
  std::string_view const input(reinterpret_cast<char const*>(data), size);
  std::vector<Bytes> bodies = bodiesOf(input.substr(std::min(size, headSize)));
  if (bodies.empty() || dice.oneIn(8)) return LLVMFuzzerMutate(data, size, maxSize);

  Bytes output(input.substr(0, headSize));
  if (dice.oneIn(4)) output[dice.below(headSize)] ^= static_cast<char>(1 << dice.below(8));
  mutateOneOf(bodies, dice);
  for (Bytes const& body : bodies) output += Wire::framed(body);
  return output.copy(reinterpret_cast<char*>(data), maxSize);
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  if (size < headSize) return 0;
  Host(data[0], data[1])
      .run({reinterpret_cast<char const*>(data) + headSize, size - headSize},
           data[1] % 2 == 0 ? 0 : data[1]);
  return 0;
}
