// A chain of two or three copies of a tree goes through rounds of random changes, under random flow
// control, and must be equal after each. SOAK_FIRST and SOAK_SEEDS choose other seeds than CI's.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "tests/stream/Changes.h"
#include "tests/stream/Dump.h"
#include "tests/stream/Link.h"
#include "tests/support/Heap.h"

namespace {

using namespace EntityMib;
using namespace Support;
using EntityPtr = Vex::Ptr<Vex::Entity>;

void require(bool condition, std::string const& otherwise) {
  if (!condition) throw std::logic_error(otherwise);
}

/// A link whose bytes spend time on the way.
struct Line {
  Line(Vex::Ptr<Status> const& upstream, Vex::Ptr<Vex::Dir> const& directory) : link(directory) {
    link.server->mirror(upstream);
  }

  /// One random step of one direction.
  void jolt(Dice& dice) {
    constexpr std::array<std::size_t, 6> amounts = {1, 7, 40, 500, 40000, 1000000};
    constexpr std::array<std::size_t, 5> slacks = {0, 30, 400, 0x4000 + 50, 200000};
    bool const down = !dice.oneIn(3);
    End& from = down ? link.server : link.client;
    End const& to = down ? link.client : link.server;
    std::string& onTheWay = travelling[down ? 0 : 1];
    std::size_t const amount = 1 + dice.below(dice.among(amounts));
    if (dice.oneIn(6)) return dice.oneIn(4) ? from.block() : from.slackIs(dice.among(slacks));
    if (dice.oneIn(8)) return failPasses(from, dice);
    if (!dice.oneIn(4)) onTheWay += from.take(amount);
    if (dice.oneIn(4)) return;
    to->receive(std::string_view(onTheWay).substr(0, amount));
    onTheWay.erase(0, amount);
  }

  /// Runs the passes of `end` while its longer records fail, or one of its allocations does.
  static void failPasses(End& end, Dice& dice) {
    std::vector<std::string> const earlier = end.errors;
    end->out()->recordLimitIs(dice.oneIn(2) ? dice.below(100) : SIZE_MAX);
    {
      FailingAllocation const failing(dice.below(30));
      end->output();
    }
    end->out()->recordLimitIs(SIZE_MAX);
    end.errors = earlier;
  }

  /// Moves all that is ready. False if nothing was.
  bool flush(Dice& dice) {
    for (End const* end : {&link.server, &link.client})
      end->slackIs(dice.oneIn(2) ? dice.below(100) : 200000);
    bool const moved = !travelling[0].empty() || !travelling[1].empty();
    link.client->receive(std::exchange(travelling[0], {}));
    link.server->receive(std::exchange(travelling[1], {}));
    return link.carry() != 0 || moved;
  }

  void requireNoError() const {
    for (End const* end : {&link.server, &link.client}) {
      require(end->errors.empty(), end->errors.empty() ? "" : end->errors.front());
      require(end->closedBecause.empty(), end->closedBecause);
    }
  }

  Link link;
  std::array<std::string, 2> travelling;
};

/// One copy of the tree, with the entities that its host has come across and still holds.
struct Host {
  Vex::Ptr<Status> root() const { return directory->entity<Status>("inventory"); }

  bool inTree(EntityPtr entity) const {
    while (entity && entity != root()) entity = entity->parent();
    return static_cast<bool>(entity);
  }

  Vex::Ptr<Vex::Dir> directory = Vex::make<Vex::Dir>();
  std::vector<EntityPtr> held;
};

/// The half of a tree that an entity lies in, by the key of its ancestor right under the device.
/// None for the device and the root, which are shared.
std::optional<U32> halfOf(EntityPtr entity) {
  for (; entity->parent() && entity->parent()->parent(); entity = entity->parent()) {
    if (!Vex::dynamicCast<Status>(entity->parent()->parent())) continue;
    auto const physical = Vex::dynamicCast<PhysicalEntity>(entity);
    return (physical ? physical->relPos().value() : entity->name().text().length()) % 2;
  }
  return std::nullopt;
}

class Scenario {
 public:
  Scenario(std::uint64_t seed, std::vector<int>& changesMade)
      : dice_(seed), changesMade_(changesMade), hosts_(dice_.oneIn(3) ? 3 : 2) {}

  void run() {
    hosts_[0].directory->entryIs(statusFactory("inventory"));
    for (U32 count = dice_.below(60); count > 0; --count) change(0, std::nullopt);
    lines_.resize(hosts_.size() - 1);
    for (std::size_t index = 0; index < lines_.size(); ++index) {
      if (index > 0) drain();
      connect(index);
    }
    aloneRound(0);
    for (U32 round = dice_.below(5); round > 0; --round) {
      dice_.oneIn(3) ? sharedRound() : aloneRound(dice_.below(hosts_.size()));
    }
    requireNoSpareAdapter();
  }

 private:
  void connect(std::size_t index) {
    if (lines_[index]) lines_[index]->requireNoError();
    lines_[index].reset();
    lines_[index] = std::make_unique<Line>(hosts_[index].root(), hosts_[index + 1].directory);
  }

  /// One host writes anything.
  void aloneRound(std::size_t writer) {
    for (U32 step = dice_.below(250); step > 0; --step) {
      if (dice_.oneIn(2)) change(writer, std::nullopt);
      if (!dice_.oneIn(3)) dice_.among(lines_)->jolt(dice_);
      if (dice_.oneIn(30)) disturbResend(writer);
      if (!dice_.oneIn(150)) continue;
      // A new connection brings the upstream tree, so a writer downstream has to wait for it.
      connect(writer == 0 ? dice_.below(lines_.size()) : writer - 1);
      if (writer != 0) break;
    }
    settle();
  }

  /// Two hosts write at once, each its own half and its own attributes of what they share.
  void sharedRound() {
    hosts_[1].held.clear();
    std::erase_if(hosts_[0].held,
                  [&](EntityPtr const& entity) { return hosts_[0].inTree(entity); });
    for (U32 step = dice_.below(250); step > 0; --step) {
      U32 const writer = dice_.below(2);
      if (dice_.oneIn(2)) change(writer, writer);
      if (!dice_.oneIn(3)) dice_.among(lines_)->jolt(dice_);
    }
    if (dice_.oneIn(6)) connect(0);
    settle();
  }

  /// An entity that `half` may change, if one is drawn. Some have been removed from the tree.
  EntityPtr drawEntity(Host& host, std::optional<U32> half,
                       std::function<bool(Vex::Entity const&)> const& wanted) {
    std::vector<EntityPtr> candidates = host.held;
    for (EntityPtr const& entity : Dump(*host.root()).entities) {
      if (!half || (host.inTree(entity) && halfOf(entity).value_or(*half) == half))
        candidates.push_back(entity);
    }
    std::erase_if(candidates, [&](EntityPtr const& entity) { return !wanted(*entity); });
    if (candidates.empty()) return nullptr;
    EntityPtr entity = dice_.among(candidates);
    if (dice_.oneIn(4)) host.held.push_back(entity);
    if (dice_.oneIn(8) && !host.held.empty())
      host.held.erase(host.held.begin() + dice_.below(host.held.size()));
    return entity;
  }

  /// Port references and what they depend on are where most can go wrong, so they are drawn most.
  std::size_t drawChange() {
    constexpr std::array<std::string_view, 7> favoured = {
        "XcvrSlot port", "XcvrSlot port", "Card port", "xcvrSlot", "card", "cardSlot", "role"};
    auto const& changes = allChanges();
    if (!dice_.oneIn(3)) return dice_.below(changes.size());
    auto const found = std::ranges::find(changes, dice_.among(favoured), &Change::attribute);
    return static_cast<std::size_t>(found - changes.begin());
  }

  void change(std::size_t writer, std::optional<U32> half) {
    Host& host = hosts_[writer];
    std::size_t const index = drawChange();
    Change const& drawn = allChanges()[index];
    EntityPtr const entity = drawEntity(host, half, drawn.appliesTo);
    if (!entity) return growTrunk(host, half);

    bool const shared = half && host.inTree(entity) && !halfOf(entity);
    if (shared && drawn.kind == Change::Kind::value && index % 2 != half) return;
    if (shared && drawn.kind == Change::Kind::singleton) return;
    auto const isPort = [](Vex::Entity const& any) {
      return dynamic_cast<Port const*>(&any) != nullptr;
    };
    auto const port = [&] { return Vex::staticCast<Port>(drawEntity(host, half, isPort)); };
    drawn.make(*entity, {dice_, shared ? half : std::nullopt, port});
    ++changesMade_[index];
  }

  /// Gives an empty tree a device, and now and then switches it to the other kind.
  void growTrunk(Host const& host, std::optional<U32> half) {
    Vex::Ptr<Status> const status = host.root();
    if (half || (status->root() && !dice_.oneIn(60))) return;
    if (status->chassisDel() || (!status->fixedSystemDel() && dice_.oneIn(2))) {
      status->fixedSystemIs(1, 0, "Unit");
    } else {
      status->chassisIs(1, 0, "Unit")->cardSlotIs(1, 0, "Unit")->cardIs(1, 0, "Unit");
    }
  }

  /// Starts a resend away from the writer, or makes one that is under way lose its place.
  void disturbResend(std::size_t writer) {
    std::size_t const index = dice_.below(lines_.size());
    bool const downstream = index >= writer;
    End const& end = downstream ? lines_[index]->link.server : lines_[index]->link.client;
    Vex::Ptr<Status> const root = hosts_[downstream ? index : index + 1].root();
    if (!root) return;
    Vex::Ptr<Vex::StreamAdapter> const adapter =
        dice_.among(Dump(*root).entities)->vexNboAttrLogSa(end->out());
    if (dice_.oneIn(4)) {
      end->mirror(root);
    } else if (adapter && adapter->flowOut() && dice_.oneIn(2)) {
      adapter->freeResyncState(adapter->flowOut());
    } else if (adapter) {
      adapter->doThis();
    }
  }

  void drain() {
    constexpr int patience = 100000;
    for (int turn = 0; turn < patience; ++turn) {
      bool moved = false;
      for (auto const& line : lines_) moved |= line && line->flush(dice_);
      if (!moved) return;
    }
    require(false, "the line never falls silent");
  }

  void settle() {
    drain();
    std::string const original = Dump(*hosts_[0].root()).text;
    for (std::size_t index = 0; index < lines_.size(); ++index) {
      lines_[index]->requireNoError();
      require(lines_[index]->link.server->idle() && lines_[index]->link.client->idle(),
              "something is owed but not sent");
      std::string const copy = Dump(*hosts_[index + 1].root()).text;
      require(copy == original, "the trees differ:" + original + "\n\nagainst" + copy);
    }
  }

  void requireNoSpareAdapter() {
    for (Host& host : hosts_) host.held.clear();
    std::size_t const entities = Dump(*hosts_[0].root()).entities.size();
    for (auto const& line : lines_) {
      require(line->link.server->demuxer()->reactorCount() == entities &&
                  line->link.client->demuxer()->reactorCount() == entities,
              "a removed entity has kept its adapter");
    }
  }

  Dice dice_;
  std::vector<int>& changesMade_;
  std::vector<Host> hosts_;
  std::vector<std::unique_ptr<Line>> lines_;
};

std::uint64_t setting(char const* name, std::uint64_t otherwise) {
  char const* const value = std::getenv(name);
  return value ? std::stoull(value) : otherwise;
}

TEST(Convergence, CopiesAreEqualAfterRandomChangesUnderRandomFlowControl) {
  std::uint64_t const first = setting("SOAK_FIRST", 0);
  std::uint64_t const count = setting("SOAK_SEEDS", 200);
  ASSERT_EQ(allChanges().size(), 56U);
  std::vector<int> changesMade(allChanges().size());

  for (std::uint64_t seed = first; seed < first + count; ++seed) {
    HeapWatch const heap;
    ASSERT_NO_THROW(Scenario(seed, changesMade).run()) << "seed " << seed;
    ASSERT_EQ(heap.liveBlocks(), 0) << "seed " << seed;
  }
  for (std::size_t index = 0; count >= 200 && index < changesMade.size(); ++index) {
    EXPECT_GT(changesMade[index], 0) << allChanges()[index].attribute << " was never changed";
  }
}

}  // namespace
