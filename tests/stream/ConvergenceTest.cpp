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
#include "tests/support/Recorder.h"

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

  /// Carries one byte down and all that has been sent up, so that the copy can stop at a record's
  /// end.
  void creep() {
    link.server.unblock();
    std::string& down = travelling[0];
    if (down.empty()) down = link.server.take(1);
    link.client->receive(std::string_view(down).substr(0, 1));
    down.erase(0, 1);
    link.server->receive(std::exchange(travelling[1], {}) + link.client.take());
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

  /// One turn of a host's loop, at both ends of a slow line. Returns the bytes carried.
  std::size_t trickle(std::size_t bytes, std::size_t slack) const {
    link.server.slackIs(slack);
    link.client.slackIs(slack);
    std::string const down = link.server.take(bytes);
    link.client->receive(down);
    std::string const up = link.client.take(bytes);
    link.server->receive(up);
    return down.size() + up.size();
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

  /// The offering end has said on this line that the copy is whole.
  bool marked() const {
    Vex::Ptr<Vex::Dir::Entry> const entry = link.directory->entry("inventory");
    return entry && entry->status() == Vex::Dir::Entry::Status::synchronized &&
           entry->entity()->vexNboAttrLogSa(link.client->out());
  }

  void requireNoError() const {
    for (End const* end : {&link.server, &link.client}) {
      require(end->errors.empty(), end->errors.empty() ? "" : end->errors.front());
      require(superseded || end->closedBecause.empty(), end->closedBecause);
    }
  }

  Link link;
  std::array<std::string, 2> travelling;
  bool superseded = false;
};

/// What a host may write in a round, so that no two write the same thing.
struct Role {
  enum class Kind {
    alone,     // Anything.
    half,      // Its own half, and its own attributes of what is shared.
    owner,     // Anything that no other host may be sending it whole; even `port` entries only.
    referrer,  // Odd `port` entries, to any port.
  };

  Kind kind;
  std::optional<U32> half = {};
};

/// One copy of the tree, with the entities that its host has come across and still holds.
struct Host {
  Vex::Ptr<Status> root() const { return directory->entity<Status>("inventory"); }

  bool inTree(EntityPtr entity) const {
    while (entity && entity != root()) entity = entity->parent();
    return static_cast<bool>(entity);
  }

  bool is(Role::Kind kind) const { return role && role->kind == kind; }

  std::optional<Role> role;
  Vex::Ptr<Vex::Dir> directory = Vex::make<Vex::Dir>();
  std::vector<EntityPtr> held;
  /// For a referrer, the slots that were there when the round began.
  std::vector<Vex::Ptr<XcvrSlot>> slots;
  std::vector<Vex::Ptr<Vex::PtrInterface>> observers;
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

  ~Scenario() { endRoles(); }

  void run() {
    hosts_[0].directory->entryIs(statusFactory("inventory"));
    hosts_[0].role = {Role::Kind::alone};
    for (U32 count = dice_.below(60); count > 0; --count) move(hosts_[0]);
    lines_.resize(hosts_.size() - 1);
    for (std::size_t index = 0; index < lines_.size(); ++index) {
      // A relay may offer its copy while that is still filling.
      if (index > 0 && dice_.oneIn(2)) drain();
      while (!hosts_[index].root()) lines_[index - 1]->creep();
      connect(index);
    }
    aloneRound(0);
    for (U32 round = dice_.below(5); round > 0; --round) {
      U32 const writer = dice_.below(hosts_.size());
      switch (dice_.below(8)) {
        case 0: loadRound(hosts_[writer]); break;
        case 1:
        case 2: sharedRound(); break;
        case 3:
        case 4: portRound(writer); break;
        default: aloneRound(writer);
      }
    }
    requireNoSpareAdapter();
  }

 private:
  /// The earlier line may stay, with bytes on the way, and its offering end may not know yet.
  void connect(std::size_t index) {
    if (lines_[index]) lines_[index]->requireNoError();
    if (lines_[index] && dice_.oneIn(2)) {
      lines_[index]->superseded = true;
      lines_[index]->jolt(dice_);
      if (dice_.oneIn(2)) lines_[index]->link.server->close();
      formerLines_.push_back(std::move(lines_[index]));
    }
    lines_[index].reset();
    lines_[index] = std::make_unique<Line>(hosts_[index].root(), hosts_[index + 1].directory);
    bool const still =
        std::ranges::all_of(hosts_, [](Host const& host) { return host.observers.empty(); });
    if (still && dice_.oneIn(2)) awaitMark(index);
  }

  /// With nothing changing, the copy must be whole when it is marked so, and the mark must come.
  void awaitMark(std::size_t index) {
    Line& line = *lines_[index];
    auto const relayWhole = [&] {
      return index == 0 || hosts_[index].directory->entry("inventory")->status() ==
                               Vex::Dir::Entry::Status::synchronized;
    };
    bool const wholeAtFirst = relayWhole();
    bool wasWhole = wholeAtFirst;
    for (int turn = 0; !line.marked(); ++turn) {
      require(turn < 1000000, "the copy is never marked whole");
      // A relay's copy that is not whole fills until it is, and then stays as it is.
      std::size_t first = index;
      while (!wholeAtFirst && first > 0 && !lines_[first - 1]->marked()) --first;
      if (first != index) lines_[first]->creep();
      wasWhole = wasWhole || relayWhole();
      if (first == index || dice_.oneIn(2)) line.jolt(dice_);
      require(!line.marked() || wasWhole,
              "a relay's mirror is marked whole before the relay's copy is");
    }
    std::string const original = Dump(*hosts_[index].root()).text;
    std::string const copy = Dump(*hosts_[index + 1].root()).text;
    require(copy == original,
            "a copy is marked whole too early:" + original + "\n\nagainst" + copy);
  }

  /// Gives the host its role, in which it may also act from inside callbacks.
  void cast(Host& host, Role role) {
    host.role = role;
    if (dice_.oneIn(2)) return;
    for (EntityPtr const& entity : entitiesOf(*host.root())) {
      watch<Status>(host, entity);
      watch<Card>(host, entity);
      watch<XcvrSlot>(host, entity);
      watch<Port>(host, entity);
    }
  }

  template <class T>
  void watch(Host& host, EntityPtr const& entity) {
    if (!Vex::dynamicCast<T>(entity)) return;
    auto const observer = observeWeakly<Recorder<T>>(entity, journal_);
    observer->rethrows = true;
    observer->reaction = [this, &host] {
      if (host.role && dice_.oneIn(2) && reactions_++ < 100) move(host);
    };
    host.observers.push_back(observer);
  }

  void endRoles() {
    reactions_ = 0;
    for (Host& host : hosts_) {
      host.role.reset();
      host.observers.clear();
      host.slots.clear();
    }
  }

  /// Perhaps a move of a host that has a role, and perhaps a jolt of each kind of line.
  void step() {
    Host& host = hosts_[dice_.below(hosts_.size())];
    if (host.role) move(host);
    if (!dice_.oneIn(3)) dice_.among(lines_)->jolt(dice_);
    if (!formerLines_.empty() && dice_.oneIn(3)) dice_.among(formerLines_)->jolt(dice_);
  }

  /// A new connection brings the upstream tree, so a writer downstream has to wait for it.
  void reconnectAbove(std::size_t writer) {
    endRoles();
    connect(writer - 1);
    for (U32 count = dice_.below(30); count > 0; --count) step();
  }

  void aloneRound(std::size_t writer) {
    cast(hosts_[writer], {Role::Kind::alone});
    for (U32 count = dice_.below(250); count > 0 && hosts_[writer].role; --count) {
      step();
      if (dice_.oneIn(30)) disturbResend(writer);
      if (!dice_.oneIn(100)) continue;
      writer == 0 ? connect(dice_.below(lines_.size())) : reconnectAbove(writer);
    }
    settle();
  }

  void sharedRound() {
    hosts_[1].held.clear();
    std::erase_if(hosts_[0].held,
                  [&](EntityPtr const& entity) { return hosts_[0].inTree(entity); });
    for (U32 const half : {0, 1}) cast(hosts_[half], {Role::Kind::half, half});
    for (U32 count = dice_.below(250); count > 0; --count) step();
    if (dice_.oneIn(6)) reconnectAbove(1);
    settle();
  }

  /// One host sets `port` entries to the ports that another is writing, removing and letting go of.
  void portRound(std::size_t writer) {
    Host& owner = hosts_[writer];
    Host& referrer = hosts_[(writer + 1 + dice_.below(hosts_.size() - 1)) % hosts_.size()];
    if (Vex::Ptr<Card> const card = anyCard(*owner.root())) {
      card->xcvrSlotDel(9);
      card->xcvrSlotIs(1, 9, "Unit")->portIs(0, Vex::make<Port>(1, 0, "Unit"));
      settle();
    }
    for (EntityPtr const& entity : entitiesOf(*owner.root())) {
      if (!owner.inTree(entity) && !dice_.oneIn(4)) owner.held.push_back(entity);
    }
    for (EntityPtr const& entity : entitiesOf(*referrer.root())) {
      if (auto const slot = Vex::dynamicCast<XcvrSlot>(entity)) referrer.slots.push_back(slot);
    }
    if (referrer.slots.empty()) return;
    cast(owner, {Role::Kind::owner});
    cast(referrer, {Role::Kind::referrer});
    for (U32 count = dice_.below(250); count > 0; --count) step();
    settle();
  }

  static Vex::Ptr<Card> anyCard(Status& status) {
    for (EntityPtr const& entity : entitiesOf(status)) {
      if (auto card = Vex::dynamicCast<Card>(entity)) return card;
    }
    return nullptr;
  }

  /// The host changes more than the lines carry, and one other change must still reach every copy
  /// within a bounded amount of traffic. A small buffer lets less than the line's rate through.
  void loadRound(Host const& host) {
    constexpr std::size_t patience = 50000;  // Bytes.
    constexpr std::size_t turnsAtMost = 20000;
    std::vector<EntityPtr> const entities = entitiesOf(*host.root());
    std::vector<EntityPtr> busy(1 + dice_.below(dice_.oneIn(2) ? 3 : 100));
    for (EntityPtr& entity : busy) entity = dice_.among(entities);
    U32 const marked = dice_.below(entities.size());
    std::vector<Vex::Ptr<PhysicalEntity>> copies;
    for (Host const& each : hosts_) {
      copies.push_back(Vex::dynamicCast<PhysicalEntity>(entitiesOf(*each.root())[marked]));
    }
    if (!copies[0]) return;

    std::size_t const rate = 20 + dice_.below(300);
    std::size_t const slack = dice_.below(1000);
    Vex::Name const mark(Vex::valueToStrep(++stamp_));
    auto const arrived = [&](auto const& copy) {
      return copy->defaultChildTags(mark) && copy->description() == mark.text();
    };
    std::size_t carried = 0;
    for (std::size_t turn = 0; !std::ranges::all_of(copies, arrived); ++turn) {
      require(carried < patience && turn < turnsAtMost, "a change has starved");
      for (std::size_t count = rate / 4; count > 0; --count) keepBusy(*dice_.among(busy));
      if (auto& own = static_cast<PhysicalEntity&>(*entities[marked]); turn * rate > slack + rate) {
        own.descriptionIs(mark.text());
        own.defaultChildTagsIs(mark);
      }
      for (auto const& line : lines_) carried += line->trickle(rate, slack);
    }
    settle();
  }

  void keepBusy(Vex::Entity& entity) {
    U32 const stamp = ++stamp_;
    if (auto* const status = dynamic_cast<Status*>(&entity)) status->nextPhysicalIndexIs(stamp);
    if (auto* const slot = dynamic_cast<Slot*>(&entity)) slot->lastChangeTimeIs(stamp);
    if (auto* const hardware = dynamic_cast<Hardware*>(&entity)) {
      hardware->initStatusIs(static_cast<Hardware::InitStatus>(stamp));
      hardware->labelIs(Vex::valueToStrep(stamp));
    }
    if (auto* const fru = dynamic_cast<Fru*>(&entity)) {
      Vex::String8 const key = Vex::valueToStrep(stamp % 5);
      fru->deviationIs(key, !fru->deviation(key));
    }
  }

  /// An entity that the host may change, if one is drawn. Some have been removed from the tree.
  EntityPtr drawEntity(Host& host, std::function<bool(Vex::Entity const&)> const& wanted) {
    std::optional<U32> const half = host.role->half;
    bool const anywhere = !half && !host.is(Role::Kind::owner);
    std::vector<EntityPtr> candidates = host.held;
    for (EntityPtr const& entity : entitiesOf(*host.root())) {
      if (anywhere || (host.inTree(entity) && (!half || halfOf(entity).value_or(*half) == half)))
        candidates.push_back(entity);
    }
    std::erase_if(candidates, [&](EntityPtr const& entity) { return !wanted(*entity); });
    if (candidates.empty()) return nullptr;
    EntityPtr entity = dice_.among(candidates);
    if (dice_.oneIn(4)) host.held.push_back(entity);
    if (dice_.oneIn(8) && !host.held.empty()) {
      auto const dropped = host.held.begin() + dice_.below(host.held.size());
      candidates.push_back(*dropped);  // Its end runs callbacks, which must come after the erasing.
      host.held.erase(dropped);
    }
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

  /// Makes one change that the host's role allows.
  void move(Host& host) {
    auto const isPort = [](Vex::Entity const& any) {
      return dynamic_cast<Port const*>(&any) != nullptr;
    };
    auto const port = [&] { return Vex::staticCast<Port>(drawEntity(host, isPort)); };
    if (host.is(Role::Kind::referrer)) {
      Vex::Ptr<Port> const target = dice_.oneIn(3) ? nullptr : port();
      Vex::Ptr<XcvrSlot> const slot = dice_.among(host.slots);
      return slot->portIs(1 + 2 * dice_.below(2), target);
    }
    if (host.is(Role::Kind::owner) && dice_.oneIn(2)) {
      if (Vex::Ptr<Port> const written = port()) written->roleIs(dice_.text());
      return;
    }

    std::optional<U32> const half = host.role->half;
    std::size_t const index = drawChange();
    Change const& drawn = allChanges()[index];
    EntityPtr const entity = drawEntity(host, drawn.appliesTo);
    if (!entity) return growTrunk(host, half);

    bool const shared = half && host.inTree(entity) && !halfOf(entity);
    if (shared && drawn.kind == Change::Kind::value && index % 2 != half) return;
    if (shared && drawn.kind == Change::Kind::singleton) return;
    std::optional<U32> parity = shared ? half : std::nullopt;
    if (host.is(Role::Kind::owner) && drawn.kind == Change::Kind::map) parity = 0;
    drawn.make(*entity, {dice_, parity, port});
    ++changesMade_[index];
  }

  /// Gives an empty tree a device, and now and then switches it to the other kind.
  void growTrunk(Host const& host, std::optional<U32> half) {
    Vex::Ptr<Status> const status = host.root();
    if (half || (status->root() && !dice_.oneIn(60))) return;
    if (status->chassisDel() || (!status->fixedSystemDel() && dice_.oneIn(2))) {
      status->fixedSystemIs(1, 0, "Unit");
    } else {
      Vex::Ptr<Chassis> const chassis = status->chassisIs(1, 0, "Unit");
      // An observer may have been there first.
      if (!chassis->cardSlot(0)) chassis->cardSlotIs(1, 0, "Unit")->cardIs(1, 0, "Unit");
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
        dice_.among(entitiesOf(*root))->vexNboAttrLogSa(end->out());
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
      for (auto const& line : formerLines_) moved |= line->flush(dice_);
      if (!moved) return;
    }
    require(false, "the line never falls silent");
  }

  void settle() {
    drain();
    endRoles();
    for (auto const& line : std::exchange(formerLines_, {})) line->requireNoError();
    std::string const original = Dump(*hosts_[0].root()).text;
    for (std::size_t index = 0; index < lines_.size(); ++index) {
      lines_[index]->requireNoError();
      require(lines_[index]->link.server->idle() && lines_[index]->link.client->idle(),
              "something is owed but not sent");
      require(lines_[index]->marked(), "a copy is not marked whole");
      std::string const copy = Dump(*hosts_[index + 1].root()).text;
      require(copy == original, "the trees differ:" + original + "\n\nagainst" + copy);
    }
  }

  void requireNoSpareAdapter() {
    for (Host& host : hosts_) host.held.clear();
    std::size_t const entities = entitiesOf(*hosts_[0].root()).size();
    for (auto const& line : lines_) {
      require(line->link.server->demuxer()->reactorCount() == entities &&
                  line->link.client->demuxer()->reactorCount() == entities,
              "a removed entity has kept its adapter");
    }
  }

  Dice dice_;
  std::vector<int>& changesMade_;
  Journal journal_;
  int reactions_ = 0;
  U32 stamp_ = 0;
  std::vector<Host> hosts_;
  std::vector<std::unique_ptr<Line>> lines_;
  std::vector<std::unique_ptr<Line>> formerLines_;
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
