// A chain of two to five copies of a tree goes through rounds of random changes, under random flow
// control, and must be equal after each. Some hosts give entities adapters of their own class,
// which do hostile or unusual things in their slots. SOAK_FIRST and SOAK_SEEDS choose other seeds
// than CI's.

#include <Vex/core/Scope.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>

#include "tests/stream/Changes.h"
#include "tests/stream/Dump.h"
#include "tests/stream/HostAdapters.h"
#include "tests/stream/Link.h"
#include "tests/stream/Records.h"
#include "tests/support/Heap.h"
#include "tests/support/Recorder.h"

namespace {

using namespace EntityMib;
using namespace Support;
using EntityPtr = Vex::Ptr<Vex::Entity>;

void require(bool condition, std::string const& otherwise) {
  if (!condition) throw std::logic_error(otherwise);
}

/// What a host's adapter throws from one of its slots.
struct Prank : std::runtime_error {
  Prank() : std::runtime_error("a host's adapter has thrown") {}
};

/// The first line in which two dumps differ, with bytes that a terminal would hide spelled out.
std::string firstDifference(std::string const& original, std::string const& copy) {
  auto const line = [](std::string const& text, std::size_t at) {
    std::size_t const begin = text.rfind('\n', at == 0 ? 0 : at - 1);
    std::string shown;
    for (char const byte : text.substr(begin == std::string::npos ? 0 : begin + 1, 300)) {
      if (byte == '\n') break;
      shown += byte >= ' ' && byte < 0x7f ? std::string(1, byte)
                                          : std::string(Vex::format("\\x%02x", byte & 0xff).view());
    }
    return shown;
  };
  std::size_t const at = std::ranges::mismatch(original, copy).in1 - original.begin();
  return "\n" + line(original, at) + "\nagainst\n" + line(copy, at);
}

/// A link whose bytes spend time on the way. Its offering end may start with little room, so that
/// the roots leave a record at a time.
struct Line {
  Line(std::vector<Vex::Ptr<Status>> const& roots, Vex::Ptr<Vex::Dir> const& directory,
       std::optional<std::size_t> slack = {}, Vex::NotifieeFlags flags = {})
      : link(directory, flags) {
    if (slack) link.server.slackIs(*slack);
    for (Vex::Ptr<Status> const& root : roots) link.server->mirror(root);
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
    if (dice.oneIn(8)) {
      failPasses(from, dice);
      // A mark that was due then may not have been given, and the line has ended.
      spoiled = spoiled || from->closed();
      return;
    }
    if (!dice.oneIn(4)) onTheWay += from.take(amount);
    if (dice.oneIn(4)) return;
    to->receive(std::string_view(onTheWay).substr(0, amount));
    onTheWay.erase(0, amount);
  }

  /// Carries one byte down and all that has been sent up, so that the copy can stop at a record's
  /// end. The copy may have to ask for what it misses before it is marked.
  void creep() {
    link.server.unblock();
    link.client.unblock();
    std::string& down = travelling[0];
    if (down.empty()) down = link.server.take(1);
    link.client->receive(std::string_view(down).substr(0, 1));
    down.erase(0, 1);
    link.server->receive(std::exchange(travelling[1], {}) + link.client.take());
  }

  /// Carries the next whole record down, and all that has been sent up. The end up the line writes
  /// only as far as `slack` goes beyond a longest record, unless it is the largest size.
  void carryRecord(std::size_t slack) {
    slack == SIZE_MAX ? link.server.unblock() : link.server.slackIs(slack);
    link.client.unblock();
    std::string& down = travelling[0];
    down += link.server.take();
    std::optional<Vex::NboAttrLog::Prefix> const prefix = Vex::NboAttrLog::Prefix::read(down);
    std::size_t const size =
        prefix ? std::min<std::size_t>(down.size(), prefix->size + prefix->length) : down.size();
    link.client->receive(std::string_view(down).substr(0, size));
    down.erase(0, size);
    link.server->receive(std::exchange(travelling[1], {}) + link.client.take());
  }

  /// Creeps on until the copy of `root` is marked whole, so that it may receive the rest of what it
  /// is offered and its mark while a relay's mirror of it stays in the middle of a pass.
  void rush(Vex::Name const& root) {
    constexpr int patience = 10000000;
    for (int turn = 0; !marked(root); ++turn) {
      require(turn < patience, "a copy is never marked whole");
      creep();
    }
  }

  /// Runs the passes of `end` while its longer records fail, or one of its allocations does.
  static void failPasses(End& end, Dice& dice) {
    std::vector<std::string> const earlier = end.errors;
    end->out()->recordLimitIs(dice.oneIn(2) ? dice.below(100) : SIZE_MAX);
    {
      // What a host's slot would do meanwhile could fail on any line, which would hear of it.
      Vex::ScopedValue const failing(shortOfMemory, true);
      FailingAllocation const failure(dice.below(30));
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

  /// Nothing is on the way, and neither end has anything more to send.
  bool carried() const {
    return travelling[0].empty() && travelling[1].empty() && link.server->idle() &&
           link.client->idle();
  }

  /// The offering end has said on this line that the copy is whole.
  bool marked(Vex::Name const& root = "inventory") const {
    Vex::Ptr<Vex::Dir::Entry> const entry = link.directory->entry(root);
    return entry && entry->status() == Vex::Dir::Entry::Status::synchronized &&
           entry->entity()->vexNboAttrLogSa(link.client->out());
  }

  void requireNoError() const {
    if (spoiled) return;
    for (End const* end : {&link.server, &link.client}) {
      require(end->errors.empty(), end->errors.empty() ? "" : end->errors.front());
      require(superseded || end->closedBecause.empty(), end->closedBecause);
    }
  }

  /// Set while a line runs short of memory.
  static inline bool shortOfMemory = false;

  Link link;
  std::array<std::string, 2> travelling;
  bool superseded = false;
  /// A host's adapter has closed it, taken itself off it or thrown, so that the copy may stay
  /// behind and the host may have heard of errors.
  bool spoiled = false;
  /// Adapters that a host has taken off the line and holds for as long as the line lives.
  std::vector<Vex::Ptr<Vex::StreamAdapter>> takenOff;
  /// The port outside every tree that the host offers as a root as well, while its copy of aux
  /// names it.
  EntityPtr outsideRoot;
};

/// A line on which a relay offers a part of its copy of the inventory to a far peer of its own.
struct PartLine {
  PartLine(EntityPtr entity, std::optional<std::size_t> slack)
      : part(std::move(entity)), line({}, Vex::make<Vex::Dir>(), slack) {
    line.link.server->mirror(part);
  }

  /// The far end has been told that its copy of the part is whole.
  bool marked() const { return line.marked(part->name()); }

  /// The far end's copy of the part; null until it has come.
  EntityPtr copy() const { return line.link.directory->entity(part->name()); }

  /// Mirrors on the line a part that looks alike the one that it carries, which the peer takes for
  /// that one: so that one is taken off the line, and the relay's host is told.
  void takeOver(EntityPtr const& entity) {
    std::vector<std::string> const earlier = line.link.server.errors;
    // The one on the line lives through the offer, which the peer takes it for.
    EntityPtr const replaced = std::exchange(part, entity);
    line.link.server->mirror(part);
    std::vector<std::string>& told = line.link.server.errors;
    require(told.size() == earlier.size() + 1 &&
                told.back().find(" is mirrored no more: ") != std::string::npos,
            "a part that a lookalike takes over is mirrored on unheard");
    told.pop_back();
    // Until the announcement arrives, the copy is the earlier's, and what was on its way or written
    // before the offer may still mark it, which a mark of the part would be taken for.
    Vex::Ptr<Vex::StreamAdapter> const own = part->vexNboAttrLogSa(line.link.server->out());
    while (!boundTo(own->entityId()) && !line.carried()) line.creep();
  }

  /// The peer's copy of the part follows the root that has this identifier on the line.
  bool boundTo(Vex::EntityId id) const {
    EntityPtr const far = copy();
    Vex::Ptr<Vex::StreamAdapter> const adapter =
        far ? far->vexNboAttrLogSa(line.link.client->out()) : nullptr;
    return adapter && adapter->entityId() == id;
  }

  EntityPtr part;
  Line line;
};

/// What a host may write in a round, so that no two write the same thing.
struct Role {
  enum class Kind {
    alone,     // Anything.
    half,      // Its own half, and its own attributes of what is shared.
    owner,     // Anything that no other host may be sending it whole; even `port` entries only.
    referrer,  // Odd `port` entries, to any port but a referent that a tree is yet to announce.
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
  /// Adapters of its own class that it holds on to.
  std::vector<Vex::Ptr<Adapter>> adapters;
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

/// Removes `child` from `up` if they are of these classes.
template <class Parent, class Child, class Remove>
bool removed(Vex::Entity& up, Vex::Entity& child, Remove remove) {
  auto* const parent = dynamic_cast<Parent*>(&up);
  if (!parent || !dynamic_cast<Child*>(&child)) return false;
  remove(*parent);
  return true;
}

/// Takes a physical entity out of its parent.
void detach(Vex::Entity& child) {
  EntityPtr const parent = child.parent();
  auto* const physical = dynamic_cast<PhysicalEntity*>(&child);
  if (!parent || !physical) return;
  Vex::Entity& up = *parent;
  ParentIndex const key = physical->relPos();
  auto const sensor = [key](auto& owner) { owner.sensorDel(key); };
  auto const supplySlot = [key](auto& owner) { owner.powerSupplySlotDel(key); };
  auto const traySlot = [key](auto& owner) { owner.fanTraySlotDel(key); };
  removed<Status, Chassis>(up, child, [](Status& owner) { owner.chassisDel(); }) ||
      removed<Status, FixedSystem>(up, child, [](Status& owner) { owner.fixedSystemDel(); }) ||
      removed<Fan, Sensor>(up, child, sensor) || removed<Lane, Sensor>(up, child, sensor) ||
      removed<Xcvr, Sensor>(up, child, sensor) || removed<Card, Sensor>(up, child, sensor) ||
      removed<PowerSupply, Sensor>(up, child, sensor) ||
      removed<FanContainer, Fan>(up, child, [key](FanContainer& owner) { owner.fanDel(key); }) ||
      removed<FanTraySlot, FanTray>(up, child, [](FanTraySlot& owner) { owner.fanTrayDel(); }) ||
      removed<Chassis, FanTraySlot>(up, child, traySlot) ||
      removed<FixedSystem, FanTraySlot>(up, child, traySlot) ||
      removed<Chassis, PowerSupplySlot>(up, child, supplySlot) ||
      removed<FixedSystem, PowerSupplySlot>(up, child, supplySlot) ||
      removed<PowerSupplySlot, PowerSupply>(
          up, child, [](PowerSupplySlot& owner) { owner.powerSupplyDel(); }) ||
      removed<Chassis, CardSlot>(up, child, [key](Chassis& owner) { owner.cardSlotDel(key); }) ||
      removed<Chassis, Cardplane>(up, child, [](Chassis& owner) { owner.cardplaneDel(); }) ||
      removed<CardSlot, Card>(up, child, [](CardSlot& owner) { owner.cardDel(); }) ||
      removed<Card, Port>(up, child, [key](Card& owner) { owner.portDel(key); }) ||
      removed<Card, XcvrSlot>(up, child, [key](Card& owner) { owner.xcvrSlotDel(key); }) ||
      removed<Card, Chip>(up, child, [key](Card& owner) { owner.chipDel(key); }) ||
      removed<Card, StorageDevices>(up, child,
                                    [key](Card& owner) { owner.storageDevicesDel(key); }) ||
      removed<XcvrSlot, Xcvr>(up, child, [](XcvrSlot& owner) { owner.xcvrDel(); }) ||
      removed<Xcvr, Lane>(up, child, [key](Xcvr& owner) { owner.laneDel(key); });
}

/// A peer that writes nothing follows the copy of one host on a line of its own, besides the
/// chain, which may stall for long stretches while the copy changes. Its directory and the
/// entities of its copy that it holds outlive the line, which a new one may replace, from the
/// same host or another: the new line brings the copy up to date and keeps the objects that are
/// still there.
struct Listener {
  std::size_t host;
  Vex::Ptr<Vex::Dir> directory = Vex::make<Vex::Dir>();
  std::unique_ptr<Line> line;
  bool stalled = false;
  std::vector<EntityPtr> held;
  /// Whether it offers its copy on to a far peer of its own, on a line that outlives the
  /// source's.
  bool relays = false;
  Vex::Ptr<Vex::Dir> farDirectory = Vex::make<Vex::Dir>();
  std::unique_ptr<Line> far;
  /// Whether its copy has been whole since it offered it on.
  bool wholeSinceFarOffer = false;

  Vex::Ptr<Status> copy() const { return directory->entity<Status>("inventory"); }
  bool whole() const {
    Vex::Ptr<Vex::Dir::Entry> const entry = directory->entry("inventory");
    return entry && entry->status() == Vex::Dir::Entry::Status::synchronized;
  }
};

class Scenario : Meddler {
 public:
  Scenario(std::uint64_t seed, std::vector<int>& changesMade, std::vector<int>& slotsMeddled)
      : dice_(seed),
        changesMade_(changesMade),
        slotsMeddled_(slotsMeddled),
        hostile_(dice_.oneIn(3)),
        // Told by the seed's number rather than the dice, so that every other seed plays as it did.
        quiet_(hostile_ && seed % 3 == 0),
        // Told by the seed's number as well, so that the other seeds play as they did.
        offersPart_(seed % 4 == 1),
        // And so is whether a cage serves many ports of another card.
        crowded_(seed % 5 == 2),
        // And so is whether a host's slot starts a long text before a change that it makes.
        textsAhead_(seed % 7 == 5),
        // And so is whether a host asks a stopped card's descriptor for a port now and then.
        passesStops_(seed % 19 == 4),
        // And so is whether a peer that only listens follows a host's copy on a line that stalls.
        listens_(seed % 13 == 8),
        // And so is whether a part that looks alike the one on the part's line goes on that line.
        partsAlike_(seed % 4 == 1 && seed % 3 != 2),
        // And so is whether the relay that offers a part carries aux, and may offer its copy of the
        // port outside aux as its part.
        partsOutside_(seed % 4 == 1 && seed % 11 == 3),
        // And so is whether the relay of aux offers its copy of the port outside aux as a root on
        // its line down, which names it too.
        rootsOutside_(seed % 31 == 12),
        // And so is whether an observer of a host offers its copy or its part again.
        offersInReaction_(seed % 17 == 9 || seed % 17 == 13),
        // And so is whether a host offers its tree or its part again while its peers stall.
        reoffersInStall_(seed % 5 == 3),
        // And so is whether a host's slot announces ports of a card itself, and takes some out.
        announcesPorts_(seed % 9 == 4),
        // And so is whether the host of a sync round of a card changes its ports in between.
        changesStalePorts_(seed % 7 == 3),
        // And so is whether a host takes the adapter of its copy's root off a line that a new one
        // replaces, which goes on feeding the rest of the copy until the new one takes it over.
        takesRootOff_(seed % 23 == 11),
        // And so is whether the host of a stall round that offers its tree again first takes the
        // adapter of its root off the line down.
        takesOwnRootOff_(seed % 5 == 3 && seed % 3 == 1),
        // And so is whether a host may offer its tree or its part while memory is short.
        offersShortOfMemory_(seed % 8 == 6),
        // And so is whether the host that writes changes an entity with many observers while
        // memory is short.
        changesShortOfMemory_(seed % 37 == 21),
        // And so is whether the first host adds many tags to an entity while a resend of them waits
        // part of the way.
        growsUnderResend_(seed % 23 == 7),
        // And so is whether the peer of a sync round resends the singleton children that it keeps.
        resendsSingletons_(seed % 29 == 17),
        // And so is whether the chain is two copies longer, so that a relay's source is a relay.
        hosts_((dice_.oneIn(3) ? 3 : 2) + (seed % 11 == 6 ? 2 : 0)) {}

  ~Scenario() {
    calm_ = true;
    endRoles();
  }

  void run() {
    hosts_[0].directory->entryIs(statusFactory("inventory"));
    hosts_[0].role = {Role::Kind::alone};
    for (U32 count = dice_.below(60); count > 0; --count) move(hosts_[0]);
    if (crowded_) crowdCage(*hosts_[0].root());
    lines_.resize(hosts_.size() - 1);
    if (partsOutside_ || dice_.oneIn(3)) startAux();
    // The relay offers its part as soon as its copy has begun to fill, or before the first round.
    partEarly_ = offersPart_ && dice_.oneIn(2);
    if (offersPart_) partRelay_ = 1 + dice_.below(hosts_.size() - 1);
    // Which is the relay of aux, or the host below it, whose line up brings the inventory too.
    if (partsOutside_) partRelay_ = auxRelay() + (auxRelay() == 0 || dice_.oneIn(2) ? 1 : 0);
    for (std::size_t index = 0; index < lines_.size(); ++index) {
      // A relay may offer its copy while that is still filling.
      if (index > 0 && dice_.oneIn(2)) drain();
      while (!hosts_[index].root()) lines_[index - 1]->creep();
      while (carriesAux(index) && !auxCopy(index)) aux_->creep();
      play("offer", [&] { connect(index); });
    }
    if (listens_) listen(dice_.below(hosts_.size()));
    calm_ = false;
    partEarly_ = false;
    if (offersPart_ && !part_) {
      play("part", [&] {
        if (offerPart()) perhapsAwaitPartMark();
      });
    }
    play("first", [&] { aloneRound(0); });
    for (U32 round = dice_.below(5); round > 0; --round) {
      U32 const writer = dice_.below(hosts_.size());
      U32 const line = dice_.below(lines_.size());
      // A part offered afresh goes through the round with its mark on the way.
      if (offersPart_ && dice_.oneIn(4)) {
        play("part", [&] {
          if (offerPart()) perhapsAwaitPartMark();
        });
      }
      switch (dice_.below(14)) {
        case 0: play("load", [&] { loadRound(hosts_[writer]); }); break;
        case 1:
        case 2: play("shared", [&] { sharedRound(); }); break;
        case 3:
        case 4: play("port", [&] { portRound(writer); }); break;
        case 8: play("mark", [&] { markRound(line); }); break;
        case 9: play("sync", [&] { syncRound(line); }); break;
        case 10: play("stall", [&] { stallRound(writer); }); break;
        case 11: play("read-only", [&] { readOnlyRound(hosts_[writer]); }); break;
        case 12:
        case 13: play("relay", [&] { relayRound(); }); break;
        default: play("alone", [&] { aloneRound(writer); });
      }
    }
    // A round may end unsettled, and a part offered at its start with its mark still on the way.
    if (offersPart_) settle();
    requireNoSpareAdapter();
  }

 private:
  /// Runs a round, and names it in what it throws.
  template <class Round>
  static void play(std::string const& name, Round round) {
    try {
      round();
    } catch (std::logic_error const& failure) {
      throw std::logic_error("in a " + name + " round, " + failure.what());
    }
  }

  /// The earlier line may stay, with bytes on the way, and its offering end may not know yet. It
  /// takes one more step unless `stepping` is false.
  void connect(std::size_t index, bool stepping = true) {
    Line* superseded = nullptr;
    if (lines_[index]) lines_[index]->requireNoError();
    if (lines_[index] && dice_.oneIn(2)) {
      lines_[index]->superseded = true;
      if (stepping) lines_[index]->jolt(dice_);
      if (dice_.oneIn(2)) closeTakingRootOff(*lines_[index], hosts_[index].root());
      if (takesRootOff_ && dice_.oneIn(2)) {
        Line const& former = *lines_[index];
        if (Vex::Ptr<Status> const copy = hosts_[index + 1].root()) {
          copy->vexNboAttrLogSaDel(former.link.client->out());
        }
      }
      formerLines_.push_back(std::move(lines_[index]));
      superseded = formerLines_.back().get();
    }
    lines_[index].reset();
    std::optional<std::size_t> slack;
    if (dice_.oneIn(2)) slack = dice_.among(std::array<std::size_t, 3>{0, 30, 400});
    lines_[index] =
        std::make_unique<Line>(std::vector<Vex::Ptr<Status>>{}, hosts_[index + 1].directory, slack);
    // The host may move its root's adapter from the earlier line, while it runs on, to this one,
    // which then offers it; the earlier line's send of it, if it is under way, never marks it. A
    // host whose own adapters the offer makes leaves it, since it would make a second one.
    bool const moved = superseded && takesRootOff_ && !hostile_ && dice_.oneIn(2) &&
                       moveRoot(*superseded, *lines_[index], index);
    int const pranksBefore = pranks_;
    std::size_t const longTextsBefore = longTexts_.size();
    // The dice are asked only in the seeds that start long texts, so that every other seed plays as
    // it did.
    std::optional<std::size_t> const retext =
        textsAhead_ && !calm_ && dice_.oneIn(2) ? std::optional(index) : std::nullopt;
    Vex::ScopedValue const retexting(retextLine_, retext);
    offer(index);
    // The earlier line runs on while this one sends the root, and may end.
    if (moved) {
      for (int turn = dice_.below(4); turn-- > 0;) superseded->jolt(dice_);
      if (dice_.oneIn(3)) superseded->link.server->close();
    }
    awaitOffer(index, pranks_ != pranksBefore, longTextsBefore);
  }

  /// Moves the adapter of the root of host `index` from the offering end of `from` to that of `to`.
  /// False if there is none.
  bool moveRoot(Line const& from, Line const& to, std::size_t index) {
    Vex::Ptr<Status> const root = hosts_[index].root();
    Vex::Ptr<Vex::StreamAdapter> const adapter =
        root ? root->vexNboAttrLogSa(from.link.server->out()) : nullptr;
    if (!adapter) return false;
    try {
      adapter->doRemountSelf(to.link.server->out());
    } catch (Prank const&) {
      // The host's adapter has noted the lines that its throw spoils.
    }
    return true;
  }

  /// Closes the offering end of `line`. The host may take `root` off the line first, while its send
  /// may be under way, and let go of the adapter, which must then owe no share of the line: that
  /// would hold the adapter, through the send, for as long as the root lives. An adapter of a child
  /// that the host holds, as it takes one off the line, may still owe one while it is held.
  void closeTakingRootOff(Line const& line, Vex::Ptr<Status> const& root) {
    Vex::Ptr<Vex::NboAttrLog::Out> const out = line.link.server->out();
    bool const takenOff = takesRootOff_ && root && dice_.oneIn(2);
    if (takenOff) root->vexNboAttrLogSaDel(out);
    line.link.server->close();
    require(!takenOff || !Vex::StreamAdapter::find(*root,
                                                   [&](Vex::StreamAdapter const& adapter) {
                                                     return adapter.nboAttrLogOut() == out &&
                                                            adapter.owesShare();
                                                   }),
            "the root's adapter owes a share of a closed line");
  }

  /// After the offer on line `index`, in which the hosts' slots may have acted, and given long
  /// texts to the entities of `longTexts_` from `longTextsBefore` on.
  void awaitOffer(std::size_t index, bool pranked, std::size_t longTextsBefore) {
    // The mark of the relay's part is awaited in place of the line's, which it may come after.
    if (partEarly_ && !part_ && index + 1 == partRelay_) return offerPartEarly();
    // A host's slot may have carried the offer to its mark, and another changed the tree after it,
    // which the copy then follows as it would any change.
    Line const& line = *lines_[index];
    bool const markedInOffer = pranked && (line.marked("inventory") || line.marked("aux"));
    if (!still() || spoiled() || !dice_.oneIn(2) || markedInOffer) return;
    // The marks that it awaits are those of lines that nothing hostile disturbs meanwhile.
    bool const wasCalm = std::exchange(calm_, true);
    awaitMark(index, longTextsBefore);
    calm_ = wasCalm;
  }

  /// No host watches its tree, so that nothing acts while the lines are looked at turn by turn.
  bool still() const {
    return std::ranges::all_of(hosts_, [](Host const& host) { return host.observers.empty(); });
  }

  /// Mirrors the trees of the host on its line down, having given some of their entities adapters
  /// of the host's own class, as a host may.
  void offer(std::size_t index) {
    Line& line = *lines_[index];
    std::vector<Vex::Ptr<Status>> roots = {hosts_[index].root()};
    if (carriesAux(index)) roots.insert(roots.begin() + dice_.below(2), auxCopy(index));
    U32 const share = hostile_ ? dice_.among(std::array<U32, 3>{1, 2, 6}) : 0;
    for (Vex::Ptr<Status> const& root : roots) {
      for (EntityPtr const& entity : share == 0 ? std::vector<EntityPtr>() : entitiesOf(*root)) {
        if (!dice_.oneIn(share) || !under(root, entity)) continue;
        unsigned const mode = entity == root ? Adapter::rootMode : Adapter::dependentMode;
        Vex::Ptr<Adapter> const own =
            hostAdapterIs(*entity, line.link.server->out(), mode, *this, index);
        if (own && dice_.oneIn(2)) hosts_[index].adapters.push_back(own);
      }
    }
    try {
      // First, so that aux names a root of the line.
      if (Vex::Ptr<Port> const outside = rootsOutside_ ? outsideAt(index) : nullptr) {
        line.outsideRoot = outside;
        line.link.server->mirror(outside);
      }
      for (Vex::Ptr<Status> const& root : roots) line.link.server->mirror(root);
    } catch (Prank const&) {
      // The host's adapter has noted the lines that its throw spoils.
    }
  }

  static bool under(Vex::Ptr<Status> const& root, EntityPtr entity) {
    while (entity && entity != root) entity = entity->parent();
    return static_cast<bool>(entity);
  }

  /// True if a line that a copy is filled through has been spoiled.
  bool spoiled() const {
    return (aux_ && aux_->spoiled) ||
           std::ranges::any_of(lines_, [](auto const& line) { return line && line->spoiled; });
  }

  /// Offers the trees afresh on each line that has been spoiled, so that its copy can catch up.
  void renewSpoiled() {
    for (std::size_t index = 0; index < lines_.size(); ++index) {
      if (!lines_[index]->spoiled) continue;
      lines_[index] =
          std::make_unique<Line>(std::vector<Vex::Ptr<Status>>{}, hosts_[index + 1].directory);
      offer(index);
    }
    if (aux_ && aux_->spoiled) {
      aux_ = std::make_unique<Line>(std::vector{auxDevice_->entity<Status>("aux")},
                                    hosts_[auxRelay()].directory);
    }
    if (part_ && part_->line.spoiled) part_ = std::make_unique<PartLine>(part_->part, std::nullopt);
    if (listener_ && listener_->line->spoiled) listen(listener_->host);
    if (listener_ && listener_->far && listener_->far->spoiled) {
      offerFar(*listener_, *listener_->copy());
    }
    drain();
  }

  /// Now and then, in a round in which hosts write, a host's adapter does something hostile or
  /// unusual in one of its slots; it changes the tree only if its host may. What spoils a line is
  /// noted on it; a change of the tree must reach every copy as any other does.
  void meddle(Adapter& adapter, AdapterSlot slot, std::size_t index) override {
    if (slot == AdapterSlot::syncMode && adapter.notifierEntity() == resent_ &&
        adapter.syncMode() == Adapter::SyncMode::resynchronizing) {
      resentMarked_ = true;
    }
    // An offer that is due comes before or after the library's part of a pass of the root's
    // adapter, while the pass has set its place in the cycle aside.
    if (slot == AdapterSlot::pass && offerDue_ &&
        adapter.notifierEntity() == offerDue_->root.ptr() && lineOf(adapter) == offerDue_->line &&
        dice_.oneIn(2)) {
      return offerDueNow();
    }
    // From an offer made in a round until its mark, even while the mark is awaited, a writer's slot
    // on the offered line may start a long text, which takes the room, and perhaps replace it at
    // once: the text that the entity holds leaves after the slot's step, and may trail the mark,
    // which must come all the same.
    if (slot == AdapterSlot::writer && retextLine_ && index == *retextLine_ &&
        lineOf(adapter) == lines_[index].get() && !stopsCards_ && !quiet_ && !Line::shortOfMemory &&
        hosts_[index].is(Role::Kind::alone) && hosts_[index].inTree(adapter.notifierEntity())) {
      // Held, since the text's notifiees may let go of the adapter, and of the entity with it.
      EntityPtr const entity = adapter.notifierEntity();
      if (startLongText(*entity)) {
        retextLine_.reset();
        ++pranks_;
        if (dice_.oneIn(2)) dynamic_cast<PhysicalEntity&>(*entity).descriptionIs(dice_.text());
        return;
      }
    }
    constexpr int pranksAtMost = 30;  // In each round.
    bool const writing =
        std::ranges::any_of(hosts_, [](Host const& each) { return each.role.has_value(); });
    // The slots that few calls reach are given more chances.
    bool const busy = slot == AdapterSlot::state || slot == AdapterSlot::pass ||
                      slot == AdapterSlot::writer || slot == AdapterSlot::record;
    if (quiet_ || calm_ || Line::shortOfMemory || !(writing || callingBack_) ||
        pranks_ >= pranksAtMost || !dice_.oneIn(busy ? 8 : 2)) {
      return;
    }
    Host& host = hosts_[index];
    ++pranks_;
    ++slotsMeddled_[static_cast<std::size_t>(slot)];
    Line* const line = lineOf(adapter);
    EntityPtr const entity = adapter.notifierEntity();
    // A host that writes nothing only calls its end.
    if (!writing) return callEnd(line, index);
    if (announcesPorts_ && dice_.oneIn(3)) return announcePorts(host, line, entity, index);
    switch (dice_.below(14)) {
      case 0:
      case 1:
        if (!line) return;
        line->spoiled = true;
        return line->link.server->close();
      case 2: return closeAny();
      case 3:
      case 4:
        if (host.role) move(host);
        return;
      case 5:
        if (entity && mayDetach(host, entity)) detach(*entity);
        return;
      case 6:
        if (!entity || !host.is(Role::Kind::alone) || !host.inTree(entity)) return;
        if (textsAhead_ && dice_.oneIn(2)) startLongText(*entity);
        return changeOf(host, entity);
      case 7:
        if (line && offTheLine(adapter) && writtenBelow(index)) return;
        return letGo(host, adapter, entity);
      case 8: {
        if (!line || !entity) return;
        // A relay may take off its copy's adapter on the line up instead, whose identifier the
        // peer chose.
        bool const up = index > 0 && index < lines_.size() && line == lines_[index].get() &&
                        lines_[index - 1] && dice_.oneIn(2);
        Line& off = up ? *lines_[index - 1] : *line;
        off.spoiled = true;
        Adapter::OutPtr const& out = up ? off.link.client->out() : off.link.server->out();
        Vex::Ptr<Vex::StreamAdapter> taken = entity->vexNboAttrLogSaDel(out);
        if (taken && (up ? writtenAbove(index) : writtenBelow(index))) {
          off.takenOff.push_back(std::move(taken));
        }
        return;
      }
      case 9:
        // A resend must not cross what a peer downstream writes meanwhile, which it would remove.
        if (!writtenBelow(index) && !crossesRound(index, entity.ptr())) adapter.doThis();
        return;
      case 10:
      case 11: return callEnd(line, index);
      default:
        // A follower's change of sync mode is the record's, which another line may have brought,
        // so any line may hear of it.
        for (auto const* lines : {&lines_, &formerLines_}) {
          for (std::unique_ptr<Line> const& each : *lines) {
            if (each) each->spoiled = true;
          }
        }
        if (aux_) aux_->spoiled = true;
        if (part_) part_->line.spoiled = true;
        if (listener_) listener_->line->spoiled = true;
        if (listener_ && listener_->far) listener_->far->spoiled = true;
        throw Prank();
    }
  }

  /// From a slot of an adapter of a card or of one of its children, the host asks the card's
  /// descriptor or adapter to announce some of the card's ports, or attaches to their adapters,
  /// which a resend of them may have yet to reach, and takes some of those out if it may: the peer
  /// takes them as sent within the resend, whose end marker would leave them there.
  void announcePorts(Host const& host, Line* line, EntityPtr const& entity, std::size_t index) {
    // As a resend, an announcement must not cross what a peer downstream writes meanwhile.
    if (!line || line != lines_[index].get() || !entity || writtenBelow(index)) return;
    Vex::Ptr<Card> card = Vex::dynamicCast<Card>(entity);
    if (!card) card = Vex::dynamicCast<Card>(entity->parent());
    Vex::Ptr<Vex::NboAttrLog::Out> const out = line->link.server->out();
    auto const adapter =
        card ? Vex::dynamicCast<Card::VexNboAttrLogSa>(card->vexNboAttrLogSa(out)) : nullptr;
    if (!adapter) return;
    // An attach tells the peer nothing, and so crosses no resend of the card.
    bool const attachOnly = card.ptr() == resent_;
    std::vector<Vex::Ptr<Port>> ports;
    for (Vex::Ptr<Port> const& port : card->portRange()) {
      if (dice_.oneIn(2)) ports.push_back(port);
    }
    for (Vex::Ptr<Port> const& port : ports) {
      switch (attachOnly ? 2 : dice_.below(3)) {
        case 0: Card::_fwkType()->childAttrLogIs(portAttribute(), port, out); break;
        case 1:
          adapter->portNboAttrLogAdapterIs(adapter->childFlags(), port,
                                           Vex::StreamAdapter::dependentMode, out, nullptr);
          break;
        default:
          // An attach to the port's adapter tells the peer nothing.
          if (port->vexNboAttrLogSa(out)) {
            port->vexNboAttrLogSaIs(adapter->childFlags(), Vex::StreamAdapter::dependentMode, out,
                                    nullptr);
          }
      }
    }
    for (Vex::Ptr<Port> const& port : ports) {
      if (!attachOnly && dice_.oneIn(2) && port->parent() == card && mayDetach(host, port)) {
        detach(*port);
      }
    }
  }

  /// The host calls its own end of the line from a slot: it gives it what the peer has sent, such
  /// as a report, or carries what the end has ready to the peer, or offers its tree again. Bytes on
  /// the way keep their place.
  void callEnd(Line* line, std::size_t index) {
    if (!line || line != lines_[index].get()) return;
    Link const& link = line->link;
    switch (dice_.below(3)) {
      case 0:
        if (line->travelling[1].empty()) link.server->receive(link.client.take());
        return;
      case 1:
        if (line->travelling[0].empty()) link.client->receive(link.server.take());
        return;
      default:
        // As a resend, an offer must not cross what a peer downstream writes meanwhile.
        if (!writtenBelow(index) && !crossesRound(index, hosts_[index].root().ptr())) {
          link.server->mirror(hosts_[index].root());
        }
    }
  }

  /// Some host below host `index` writes its copy: one that has a role, one whose role has ended
  /// while its changes may still be on their way up, or one that takes a cage out of its copy as an
  /// offer reaches its mark.
  bool writtenBelow(std::size_t index) const {
    if (cageTaker_ && *cageTaker_ > index) return true;
    if (formerWriter_ && *formerWriter_ > index) return true;
    return std::ranges::any_of(hosts_.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                               hosts_.end(),
                               [](Host const& each) { return each.role.has_value(); });
  }

  /// Some host above host `index` writes its tree or copy, or its role has ended while its changes
  /// may still be on their way down.
  bool writtenAbove(std::size_t index) const {
    if (formerWriter_ && *formerWriter_ < index) return true;
    return std::ranges::any_of(hosts_.begin(), hosts_.begin() + static_cast<std::ptrdiff_t>(index),
                               [](Host const& each) { return each.role.has_value(); });
  }

  /// Whether a full send of `entity` by host `index` takes in the entity of the sync round under
  /// way on its line. The peer has let go of that entity's members unheard, and a cage's entry
  /// elsewhere in its copy may hold one of its ports still, outside its tree. This end takes the
  /// peer to hold the port in the tree, and would announce it again, which makes a new port there
  /// that the entry does not name: the send crosses the peer's removals, as it would any write of a
  /// peer downstream. An attach tells the peer nothing, and so crosses no round.
  bool crossesRound(std::size_t index, Vex::Entity const* entity) const {
    if (!resent_ || index != resentHost_) return false;
    for (Vex::Entity const* above = resent_; above; above = above->parentEntity()) {
      if (above == entity) return true;
    }
    return false;
  }

  /// The line that carries the adapter; null once its connection has closed.
  Line* lineOf(Vex::StreamAdapter const& adapter) const {
    Vex::NboAttrLog::Out const* const out = adapter.nboAttrLogOut().ptr();
    auto const carries = [out](std::unique_ptr<Line> const& line) {
      return out && line &&
             (line->link.server->out().ptr() == out || line->link.client->out().ptr() == out);
    };
    for (auto const* lines : {&lines_, &formerLines_}) {
      for (std::unique_ptr<Line> const& line : *lines) {
        if (carries(line)) return line.get();
      }
    }
    return carries(aux_) ? aux_.get() : nullptr;
  }

  /// Closes either end of any line.
  void closeAny() {
    Line* line = aux_ && dice_.oneIn(4) ? aux_.get() : dice_.among(lines_).get();
    if (part_ && dice_.oneIn(4)) line = &part_->line;
    if (listener_ && dice_.oneIn(4)) line = listener_->line.get();
    if (!line) return;
    line->spoiled = true;
    (dice_.oneIn(2) ? line->link.server : line->link.client)->close();
  }

  static bool mayDetach(Host const& host, EntityPtr const& entity) {
    if (!host.role || !host.inTree(entity) || entity == host.root()) return false;
    return host.is(Role::Kind::alone) ||
           (host.is(Role::Kind::half) && halfOf(entity) == host.role->half);
  }

  /// Whether `adapter` has been taken off its line. Let go of, it has its entity come again, whole,
  /// when it is next named or offered: afresh in its parent's place at the peer if this end chose
  /// its identifier, or as the peer's own, which a copy then writes up the chain. Either crosses
  /// what a host on the far side of the line writes, which the host holding the adapter keeps from
  /// happening.
  static bool offTheLine(Adapter const& adapter) {
    Vex::NboAttrLog::Demuxer const* const demuxer = adapter.streamDemuxer();
    return demuxer && demuxer->reactor(adapter.entityId()) != &adapter;
  }

  /// The host lets go of the entity and of its own hold on the adapter.
  static void letGo(Host& host, Adapter const& adapter, EntityPtr const& entity) {
    // Released once they are erased, since their ends run callbacks.
    std::vector<Vex::Ptr<Vex::PtrInterface>> going;
    for (std::size_t at = host.held.size(); at-- > 0;) {
      if (host.held[at] != entity) continue;
      going.emplace_back(std::move(host.held[at]));
      host.held.erase(host.held.begin() + static_cast<std::ptrdiff_t>(at));
    }
    for (std::size_t at = host.adapters.size(); at-- > 0;) {
      if (host.adapters[at].ptr() != &adapter) continue;
      going.emplace_back(std::move(host.adapters[at]));
      host.adapters.erase(host.adapters.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }

  /// Each root must be marked whole only once the relay's copy of it is, and its copy must then
  /// equal the relay's, which stays as it is once whole; and the marks must come. A change made
  /// while the send was under way need not have left before its mark: the entities of `longTexts_`
  /// from `longTextsBefore` on, and the changes that their slots made after their long texts, which
  /// wait for room, may trail it.
  void awaitMark(std::size_t index, std::size_t longTextsBefore) {
    Line& line = *lines_[index];
    std::vector<Vex::Name> roots = {"inventory"};
    if (carriesAux(index)) roots.emplace_back("aux");
    auto const relayWhole = [&](Vex::Name const& root) { return copyWhole(index, root); };
    bool const wholeAtFirst = relayWhole("inventory");
    // One of the relay's copies may fill ahead of the other, so that its mark comes first, and
    // their sources may change them meanwhile, while the relay's mirror lets a record at a time by.
    U32 const lag = dice_.among(std::array<U32, 5>{1, 4, 8, 16, 64});
    bool const auxLeads = dice_.oneIn(2);
    Pace const pace = drawPace();
    // Or the relay's copy of the inventory may be made whole as soon as the port outside aux has
    // reached the relay, which may owe it on still.
    bool const inventoryCutsIn = carriesAux(index) && dice_.oneIn(2);
    if (dice_.oneIn(2)) line.link.server.slackIs(0);
    // Or, if nothing changes the relay's copy, the line may carry a record at a time while the
    // relay stops a card's output for a while.
    bool const stopping = !fillsAbove(index) && dice_.oneIn(2);
    // A stopped writer sends nothing and notes nothing, so no slot changes the copy meanwhile.
    Vex::ScopedValue const stops(stopsCards_, stopping);
    std::size_t const slack = stopping ? dice_.among(std::array<std::size_t, 2>{0, 30}) : 0;
    CardStop stop;
    std::vector<bool> wasWhole(roots.size());
    std::vector<bool> seen(roots.size());
    // The copies of a chain fill one after the other, a byte a turn, long texts and all: each line
    // has turns of its own.
    constexpr int turnsOfALine = 2000000;
    std::size_t filling = SIZE_MAX;
    for (int turn = 0; !std::ranges::all_of(seen, std::identity()); ++turn) {
      require(turn < turnsOfALine, "a copy is never marked whole");
      if (line.spoiled) break;
      // A relay's copy that is not whole fills until it is, and then stays as it is.
      std::size_t const first = wholeAtFirst ? index : fillingLine(index);
      if (std::exchange(filling, first) != first) turn = 0;
      bool const inventoryFills = first != index;
      bool const auxFills = carriesAux(index) && !aux_->marked("aux");
      bool const leaderFills = auxLeads ? auxFills : inventoryFills;
      auto const fed = [&](bool leads) { return leads || !leaderFills || dice_.oneIn(lag); };
      // A relay whose copy is whole already writes none of it, which would cross what its source
      // writes later.
      if (inventoryFills && fed(!auxLeads)) {
        fill(*lines_[first], *hosts_[first].root(), first == 0 ? pace : Pace{0, pace.rushEvery});
      }
      if (auxFills && fed(auxLeads)) fill(*aux_, *auxDevice_->entity<Status>("aux"), pace);
      if (inventoryCutsIn && inventoryFills && outsideArrived(index))
        lines_[first]->rush("inventory");
      for (std::size_t at = 0; at < roots.size(); ++at)
        wasWhole[at] = wasWhole[at] || relayWhole(roots[at]);
      if (stopping) {
        stopCard(index, stop);
        line.carryRecord(slack);
      } else if ((!inventoryFills && !auxFills) || dice_.oneIn(2)) {
        line.jolt(dice_);
      }
      for (std::size_t at = 0; at < roots.size(); ++at) {
        if (seen[at] || !line.marked(roots[at])) continue;
        seen[at] = true;
        requireWholeAtMark(std::string(roots[at].view()), wasWhole[at],
                           *hosts_[index].directory->entity<Status>(roots[at]),
                           *hosts_[index + 1].directory->entity<Status>(roots[at]), false,
                           std::span(longTexts_).subspan(longTextsBefore));
      }
    }
    // A card whose share was sent before its stop does not hold the mark back.
    if (stop.card) stop.card->flagIs(Vex::AdapterFlag::outputStopped, false);
  }

  /// Some copy that host `index`'s copies come from, of the inventory or of aux, has yet to be
  /// marked whole, so that it may change while it fills.
  bool fillsAbove(std::size_t index) const {
    return fillingLine(index) != index || (carriesAux(index) && !aux_->marked("aux"));
  }

  /// A card whose output is stopped while a mark is awaited, for as many turns again.
  struct CardStop {
    Vex::Ptr<Vex::StreamAdapter> card;
    U32 turns = 0;
    bool over = false;
  };

  /// Once in a send, stops the output of a card as soon as it has been announced, while a port of
  /// it that a cage names is not, as a host may stop any adapter's, and lets it go on some turns
  /// later. The cage names the port meanwhile, which the peer then keeps outside the tree, until
  /// the card announces it in its place and the entries that name it are sent again. The copy
  /// changes meanwhile in nothing, which the stopped writers would not send.
  void stopCard(std::size_t index, CardStop& stop) {
    if (stop.card && stop.turns-- == 0) {
      stop.card->flagIs(Vex::AdapterFlag::outputStopped, false);
      stop.card = nullptr;
      stop.over = true;
    }
    if (stop.card || stop.over) return;
    std::vector<Vex::Ptr<Vex::StreamAdapter>> const cards = cardsBeforeNamedPorts(index);
    if (cards.empty()) return;
    stop.card = dice_.among(cards);
    stop.card->flagIs(Vex::AdapterFlag::outputStopped, true);
    stop.turns = dice_.below(dice_.among(std::array<U32, 2>{20, 200}));
  }

  /// The adapters on line `index` of the cards that have been announced before a port of theirs
  /// that a cage names.
  std::vector<Vex::Ptr<Vex::StreamAdapter>> cardsBeforeNamedPorts(std::size_t index) const {
    Host const& host = hosts_[index];
    Vex::Ptr<Vex::NboAttrLog::Out> const out = lines_[index]->link.server->out();
    auto const announced = [&](Vex::Entity const& entity) {
      auto const adapter = entity.vexNboAttrLogSa(out);
      return adapter && adapter->standing() != Vex::StreamAdapter::Standing::unannounced;
    };
    std::vector<Vex::Ptr<Vex::StreamAdapter>> cards;
    for (EntityPtr const& entity : entitiesOf(*host.root())) {
      auto const cage = Vex::dynamicCast<XcvrSlot>(entity);
      if (!cage || !host.inTree(cage)) continue;
      for (auto const& [key, port] : cage->portRange()) {
        if (!port || !host.inTree(port) || announced(*port) || !announced(*port->parent()))
          continue;
        cards.push_back(port->parent()->vexNboAttrLogSa(out));
      }
    }
    return cards;
  }

  /// How a relay's copy fills while a mark is awaited: the source changes it about once in
  /// `changeEvery` turns, and the line rushes on to its mark about once in `rushEvery`; 0 is never.
  struct Pace {
    U32 changeEvery;
    U32 rushEvery;
  };

  Pace drawPace() {
    U32 const changeEvery = dice_.among(std::array<U32, 3>{0, 20, 200});
    U32 const rushEvery = dice_.among(std::array<U32, 4>{0, 30, 300, 3000});
    return {changeEvery, rushEvery};
  }

  /// One turn of a copy that fills through `upstream` from `source`.
  void fill(Line& upstream, Status& source, Pace pace) {
    pace.rushEvery != 0 && dice_.oneIn(pace.rushEvery) ? upstream.rush(source.name())
                                                       : upstream.creep();
    if (pace.changeEvery != 0 && dice_.oneIn(pace.changeEvery)) changeSomewhere(source);
  }

  /// The line through which the copies above host `index` fill now: the highest of the lines right
  /// above it that are not marked; `index` if there is none.
  std::size_t fillingLine(std::size_t index) const {
    std::size_t first = index;
    while (first > 0 && !lines_[first - 1]->marked()) --first;
    return first;
  }

  /// Host `index` holds its copy of `root` whole; the first host's inventory is its own.
  bool copyWhole(std::size_t index, Vex::Name const& root) const {
    if (index == 0 && root == "inventory") return true;
    Vex::Ptr<Vex::Dir::Entry> const entry = hosts_[index].directory->entry(root);
    return entry && entry->status() == Vex::Dir::Entry::Status::synchronized;
  }

  /// At the mark of a relay's mirror of `what`, the relay's copy must have been whole, and the far
  /// copy must equal the relay's, unless that may have changed since it was whole. The entities in
  /// `mayTrail` may differ; and if the two trees do not hold as many entities, they are not
  /// compared, since a change behind such an entity's long text may add or remove some.
  template <class Tree>
  static void requireWholeAtMark(std::string const& what, bool wasWhole, Tree& relayCopy,
                                 Tree& farCopy, bool changedSinceWhole = false,
                                 std::span<Vex::Entity const* const> mayTrail = {}) {
    require(wasWhole, "a relay's mirror of " + what + " is marked whole before its copy is");
    if (changedSinceWhole) return;
    Dump const original(relayCopy);
    Dump const copy(farCopy);
    std::string const tooEarly = "a copy of " + what + " is marked whole too early:";
    if (mayTrail.empty()) {
      return require(copy.text == original.text,
                     tooEarly + firstDifference(original.text, copy.text));
    }
    auto const lines = [](std::string const& text) {
      std::vector<std::string_view> each;
      for (std::size_t at = 0, end = 0; end != std::string::npos; at = end + 1) {
        end = text.find('\n', at);
        each.push_back(
            std::string_view(text).substr(at, end == std::string::npos ? end : end - at));
      }
      return each;
    };
    // Each entity's line starts with a line break.
    std::vector<std::string_view> const originalLines = lines(original.text);
    std::vector<std::string_view> const copyLines = lines(copy.text);
    if (copyLines.size() != originalLines.size() ||
        originalLines.size() != original.entities.size() + 1) {
      return;
    }
    for (std::size_t at = 0; at < original.entities.size(); ++at) {
      if (std::ranges::find(mayTrail, original.entities[at].ptr()) != mayTrail.end()) continue;
      require(copyLines[at + 1] == originalLines[at + 1],
              tooEarly + firstDifference(std::string(originalLines[at + 1]),
                                         std::string(copyLines[at + 1])));
    }
  }

  /// Offers a part of the relay's copy while the copy fills, soon after it has a device, or once it
  /// is whole if it never has; mostly watches the part's mark come.
  void offerPartEarly() {
    // Or, once the port outside aux has reached the relay, its copy of that port, while its copy
    // of aux fills.
    if (partsOutside_ && aux_ && dice_.oneIn(2)) {
      U32 creeps = dice_.among(std::array<U32, 3>{0, 10, 100});
      for (int turn = 0; !copyWhole(partRelay_, "aux") && (!outsideAt(partRelay_) || creeps-- > 0);
           ++turn) {
        require(turn < 1000000, "a copy of aux never comes");
        fillAux(Pace{0, 0});
      }
      if (offerPart(true)) perhapsAwaitPartMark(4);
      return;
    }
    U32 creeps = dice_.among(std::array<U32, 4>{0, 10, 100, 1000});
    while (fillingLine(partRelay_) != partRelay_ && (!hostsDevice(partRelay_) || creeps-- > 0)) {
      lines_[fillingLine(partRelay_)]->creep();
    }
    if (offerPart()) perhapsAwaitPartMark(4);
  }

  /// Host `index` has a copy with a chassis or a fixed system in it.
  bool hostsDevice(std::size_t index) const {
    Vex::Ptr<Status> const root = hosts_[index].root();
    return root && (root->chassis() || root->fixedSystem());
  }

  /// Offers a part of the relay's copy on a line of its own, in place of any earlier one, or the
  /// relay's copy of the port outside aux, as it must if `outside` and there is one. False if there
  /// is no copy yet, or it holds no part.
  bool offerPart(bool outside = false) {
    Host const& relay = hosts_[partRelay_];
    if (!relay.root()) return false;
    std::vector<EntityPtr> parts;
    for (EntityPtr const& entity : entitiesOf(*relay.root())) {
      bool const fits = Vex::dynamicCast<Chassis>(entity) || Vex::dynamicCast<Card>(entity) ||
                        Vex::dynamicCast<CardSlot>(entity) || Vex::dynamicCast<XcvrSlot>(entity);
      if (fits && relay.inTree(entity)) parts.push_back(entity);
    }
    // Which is a referent there, in no copy but named by one.
    Vex::Ptr<Port> const port = partsOutside_ ? outsideAt(partRelay_) : nullptr;
    if (port && (outside || parts.empty() || dice_.oneIn(2))) parts.assign({port});
    if (parts.empty()) return false;
    std::optional<std::size_t> slack;
    if (dice_.oneIn(2)) slack = dice_.among(std::array<std::size_t, 3>{0, 30, 400});
    EntityPtr const drawn = dice_.among(parts);
    if (partsAlike_ && part_ && !part_->line.spoiled && !ended(part_->line) &&
        drawn != part_->part && drawn->hasConstructorValuesOf(*part_->part)) {
      part_->takeOver(drawn);
      return true;
    }
    part_ = std::make_unique<PartLine>(drawn, slack);
    return true;
  }

  /// Either end of the line has closed.
  static bool ended(Line const& line) {
    return line.link.client->closed() || line.link.server->closed();
  }

  /// While nothing hostile disturbs the lines, watches the part's mark come, save once in
  /// `skipping`.
  void perhapsAwaitPartMark(U32 skipping = 2) {
    if (!still() || spoiled() || dice_.oneIn(skipping)) return;
    bool const wasCalm = std::exchange(calm_, true);
    awaitPartMark();
    calm_ = wasCalm;
  }

  /// One turn of the copies above the relay of the part, which fill through line `first`. True if
  /// the relay may have taken its copy's mark and changes after it at once.
  bool fillAbovePart(std::size_t first, Pace pace, U32 shortEvery, U32 moveEvery) {
    if (shortEvery != 0 && dice_.oneIn(shortEvery)) {
      // A copy above may lack memory as it receives, which may end its line.
      receiveShortOfMemory(*lines_[first]);
      return copyWhole(partRelay_, "inventory");
    }
    // The first host changes its tree, and the changes come down through the copies above that are
    // whole: a change of one of those would cross what the first host writes later.
    fill(*lines_[first], *hosts_[0].root(), pace);
    // While it writes alone, it may add, remove and refer as well.
    if (moveEvery != 0 && hosts_[0].role && dice_.oneIn(moveEvery)) move(hosts_[0]);
    for (std::size_t above = 0; above < first; ++above) lines_[above]->creep();
    return false;
  }

  /// The far copy of the part must be marked whole only once the relay's copy is, and must then
  /// equal the relay's part, which stays as it is once the copy is whole; and the mark must come.
  /// The copies above may lack memory as they fill, and a line that brings one may close and be
  /// replaced; the new one takes the copy over.
  void awaitPartMark() {
    PartLine& part = *part_;
    if (Vex::dynamicCast<Port>(part.part)) return awaitOutsideMark();
    Pace const pace = drawPace();
    U32 const replaceEvery = dice_.among(std::array<U32, 4>{0, 30, 300, 3000});
    U32 const moveEvery = dice_.among(std::array<U32, 3>{0, 40, 400});
    U32 const offerEvery = dice_.among(std::array<U32, 3>{0, 100, 1000});
    U32 const shortEvery = dice_.among(std::array<U32, 3>{0, 50, 500});
    U32 replacements = 2;
    if (dice_.oneIn(2)) part.line.link.server.slackIs(0);
    bool wasWhole = false;
    bool changedSinceWhole = false;
    // The relay may see the line go before the new one comes. A last step of the line that goes
    // could bring its mark and the changes after it at once.
    auto const replace = [&](std::size_t index) {
      if (dice_.oneIn(3)) {
        lines_[index]->superseded = true;
        lines_[index]->link.client->close();
      }
      connect(index, false);
      // The new line may have been awaited, and have made the copy whole.
      wasWhole = copyWhole(partRelay_, "inventory");
    };
    for (int turn = 0; !part.marked(); ++turn) {
      require(turn < 1000000, "a copy of a part is never marked whole");
      if (part.line.spoiled) return;
      // A part that has left the copy is never whole, and is looked at as the lines settle.
      if (!hosts_[partRelay_].inTree(part.part)) return;
      std::size_t const first = wasWhole ? partRelay_ : fillingLine(partRelay_);
      bool const fills = first != partRelay_;
      if (fills)
        changedSinceWhole = fillAbovePart(first, pace, shortEvery, moveEvery) || changedSinceWhole;
      wasWhole = wasWhole || copyWhole(partRelay_, "inventory");
      if (fills && !wasWhole && ended(*lines_[first])) {
        lines_[first]->spoiled = true;
        replace(first);
      } else if (fills && !wasWhole && replaceEvery != 0 && replacements > 0 &&
                 dice_.oneIn(replaceEvery)) {
        --replacements;
        replace(partRelay_ - 1);
      }
      // The relay may offer the part again, which the far end is to take as a send afresh.
      if (offerEvery != 0 && dice_.oneIn(offerEvery)) part.line.link.server->mirror(part.part);
      if (!fills || dice_.oneIn(2)) part.line.jolt(dice_);
    }
    requireWholeAtMark("a part of the inventory", wasWhole, *part.part, *part.copy(),
                       changedSinceWhole);
  }

  /// The same for the relay's copy of the port outside aux, which is in no copy: its far copy must
  /// be marked whole only once the relay's copy of aux is, which names it. Aux fills until then,
  /// and then stays as it is, while the line of the part moves at random. The relay's copy may lack
  /// memory as it receives, and a second line may take over the copy of the relay of aux.
  void awaitOutsideMark() {
    PartLine& part = *part_;
    Pace const pace = drawPace();
    U32 const offerEvery = dice_.among(std::array<U32, 3>{0, 100, 1000});
    U32 const replaceEvery = dice_.among(std::array<U32, 3>{0, 30, 300});
    U32 const shortEvery = dice_.among(std::array<U32, 3>{0, 50, 500});
    U32 replacements = 2;
    if (dice_.oneIn(2)) part.line.link.server.slackIs(0);
    bool wasWhole = false;
    bool changedSinceWhole = false;
    bool replaced = false;
    for (int turn = 0; !part.marked(); ++turn) {
      require(turn < 1000000, "a copy of a port outside every tree is never marked whole");
      if (part.line.spoiled || auxLine().spoiled || !partInCopy(part.part)) break;
      wasWhole = wasWhole || outsideWhole(*part.part);
      if (!aux_->marked("aux") && replaceEvery != 0 && replacements > 0 &&
          dice_.oneIn(replaceEvery)) {
        --replacements;
        replaceAux();
        replaced = true;
      } else if (!wasWhole && shortEvery != 0 && dice_.oneIn(shortEvery)) {
        // Which may bring the mark and the changes after it at once.
        receiveShortOfMemory(auxLine());
        changedSinceWhole = outsideWhole(*part.part);
      } else if (!wasWhole) {
        fillAux(pace);
      } else if (partRelay_ != auxRelay()) {
        // The line that brings aux below its relay brings the inventory too, and the port itself
        // if the relay of aux offers it as a root, either of which may hold the mark: they fill
        // on, unchanged.
        std::size_t const first = fillingLine(partRelay_);
        if (first != partRelay_) fillAbovePart(first, Pace{0, pace.rushEvery}, 0, 0);
        lines_[auxRelay()]->creep();
      }
      wasWhole = wasWhole || outsideWhole(*part.part);
      if (offerEvery != 0 && dice_.oneIn(offerEvery)) part.line.link.server->mirror(part.part);
      if (wasWhole || dice_.oneIn(2)) part.line.jolt(dice_);
    }
    bool const marked = part.marked();
    // What the first line has left on its way would make the copy whole before the second takes it
    // over, and then change it: the second is let reach its mark before the lines move on.
    if (replaced && !ended(*aux_)) aux_->rush("aux");
    if (!marked) return;
    requireWholeAtMark("the port outside aux", wasWhole, *part.part, *part.copy(),
                       changedSinceWhole);
  }

  /// The relay's copy that holds its port outside aux is whole: its copy of aux or, if the line up
  /// brings the port as a root of its own, the port's.
  bool outsideWhole(Vex::Entity const& port) const {
    Vex::Ptr<Vex::Dir::Entry> const entry = hosts_[partRelay_].directory->entry(port.name());
    if (entry && entry->entity() == &port) {
      return entry->status() == Vex::Dir::Entry::Status::synchronized;
    }
    return copyWhole(partRelay_, "aux");
  }

  /// The line that brings the relay its copy of aux.
  Line& auxLine() const { return partRelay_ == auxRelay() ? *aux_ : *lines_[auxRelay()]; }

  /// One turn of the relay's copy of aux, which fills through the line that brings aux and, below
  /// the relay of aux, through the line up, which brings the inventory as well. Aux changes only
  /// until its relay's copy is whole, and then stays as it is.
  void fillAux(Pace pace) {
    if (!aux_->marked("aux")) fill(*aux_, *auxDevice_->entity<Status>("aux"), pace);
    if (partRelay_ != auxRelay()) lines_[auxRelay()]->creep();
  }

  /// A second line brings aux to its relay, and takes the relay's copy over from the first, which
  /// may have closed.
  void replaceAux() {
    aux_->superseded = true;
    if (dice_.oneIn(3)) aux_->link.client->close();
    formerLines_.push_back(std::move(aux_));
    aux_ = std::make_unique<Line>(std::vector{auxDevice_->entity<Status>("aux")},
                                  hosts_[auxRelay()].directory);
  }

  /// Changes an entity of the tree, or a port outside it that the tree refers to.
  void changeSomewhere(Status& root) {
    std::vector<EntityPtr> const entities = entitiesOf(root);
    keepBusy(*dice_.among(entities));
  }

  /// A second device offers "aux" to the last relay, or to the first host if there is none, which
  /// offers it on with the inventory. A slot of aux refers to a port outside every tree.
  void startAux() {
    Vex::Ptr<Status> const root = statusFactory("aux");
    auxDevice_->entryIs(root);
    Vex::Ptr<FixedSystem> const box = root->fixedSystemIs(1, 0, "Unit");
    Vex::Ptr<XcvrSlot> const slot = box->xcvrSlotIs(1, 1, "Unit");
    Vex::Ptr<Port> const outside = Vex::make<Port>(1, 2, "Unit");
    outside->serialNumIs("serial");
    outside->roleIs(dice_.oneIn(2) ? Vex::String8("role") : dice_.text());
    slot->portIs(1, outside);
    // In the seeds whose relay offers the port as a root, what lies below the port is named too.
    if (rootsOutside_ && dice_.oneIn(2)) {
      Vex::Ptr<DefaultTags> const tags = outside->defaultChildTagsIs("t");
      for (U32 count = 1 + dice_.below(60); count > 0; --count) tags->tagIs(Tag(dice_.text()));
    }
    if (dice_.oneIn(2)) slot->portIs(2, box->portIs(1, 1, "Unit"));
    if (dice_.oneIn(2)) box->descriptionIs(dice_.text());
    std::optional<std::size_t> slack;
    if (dice_.oneIn(2)) slack = 0;
    aux_ = std::make_unique<Line>(std::vector{root}, hosts_[auxRelay()].directory, slack);
  }

  /// The relay's copy of the port outside aux holds what aux gave it at first.
  bool outsideArrived(std::size_t index) const {
    Vex::Ptr<Port> const outside = outsideAt(index);
    return outside && outside->serialNum() == "serial";
  }

  /// Host `index`'s copy of the port outside aux, as its copy of aux names it; null if it has none.
  /// The relay of aux has one, and the host below it.
  Vex::Ptr<Port> outsideAt(std::size_t index) const {
    bool const holdsAux = aux_ && (index == auxRelay() || index == auxRelay() + 1);
    Vex::Ptr<Status> const copy = holdsAux ? auxCopy(index) : nullptr;
    Vex::Ptr<FixedSystem> const box = copy ? copy->fixedSystem() : nullptr;
    Vex::Ptr<XcvrSlot> const slot = box ? box->xcvrSlot(1) : nullptr;
    return slot ? slot->port(1) : nullptr;
  }

  /// The relay's part lies in its copy: in the tree of the inventory or, as the port outside aux,
  /// named by its copy of aux.
  bool partInCopy(EntityPtr const& part) const {
    return hosts_[partRelay_].inTree(part) ||
           (Vex::dynamicCast<Port>(part) && part == outsideAt(partRelay_));
  }

  std::size_t auxRelay() const { return hosts_.size() - 2; }
  bool carriesAux(std::size_t index) const { return aux_ && index == auxRelay(); }
  Vex::Ptr<Status> auxCopy(std::size_t index) const {
    return hosts_[index].directory->entity<Status>("aux");
  }

  /// A cage of one card serves many ports of another, each named by several entries and with a
  /// text of its own, so that a send of the tree may reach the cage while the other card has yet to
  /// announce them.
  void crowdCage(Status& root) {
    if (root.fixedSystem()) return;
    Vex::Ptr<Chassis> const chassis =
        root.chassis() ? root.chassis() : root.chassisIs(1, 0, "Unit");
    std::array<Vex::Ptr<Card>, 2> cards;
    for (U32 const key : {6, 7}) {
      chassis->cardSlotDel(key);
      cards[key - 6] = chassis->cardSlotIs(1, key, "Unit")->cardIs(1, 0, "Unit");
    }
    Card& owner = *cards[0];
    for (U32 key = 1 + dice_.below(3); key > 0; --key)
      owner.portIs(1, key, "Unit")->roleIs(dice_.text());
    Vex::Ptr<XcvrSlot> const cage = cards[1]->xcvrSlotIs(1, 1, "Unit");
    for (U32 key = 1 + dice_.below(40); key > 0; --key)
      cage->portIs(key, owner.port(1 + dice_.below(owner.portCount())));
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
      if (offersInReaction_ && host.role && reactions_ < 100 && dice_.oneIn(6)) {
        ++reactions_;
        return offerInReaction(host);
      }
      if (host.role && dice_.oneIn(2) && reactions_++ < 100) move(host);
    };
    host.observers.push_back(observer);
  }

  /// From an observer, which may hear of what a record of the peer changes while it is applied, the
  /// host offers its copy on its line down again, or the relay its part on the part's line.
  void offerInReaction(Host const& host) {
    auto const index = static_cast<std::size_t>(&host - hosts_.data());
    if (part_ && index == partRelay_ && dice_.oneIn(2)) {
      return part_->line.link.server->mirror(part_->part);
    }
    // As a resend, an offer must not cross what a peer downstream writes meanwhile.
    if (index >= lines_.size() || !lines_[index] || writtenBelow(index) ||
        crossesRound(index, host.root().ptr())) {
      return;
    }
    try {
      lines_[index]->link.server->mirror(host.root());
    } catch (Prank const&) {
      // The host's adapter has noted the lines that its throw spoils.
    }
  }

  void endRoles() {
    reactions_ = 0;
    pranks_ = 0;
    for (Host& host : hosts_) {
      host.role.reset();
      host.observers.clear();
      host.slots.clear();
    }
  }

  /// Perhaps a move of a host that has a role, perhaps a jolt of each kind of line, and now and
  /// then a part offered anew.
  void step() {
    requireRelayedMarksBehind();
    Host& host = hosts_[dice_.below(hosts_.size())];
    if (host.role) move(host);
    if (dice_.oneIn(60) && writers() <= 1) {
      return receiveShortOfMemory(part_ && dice_.oneIn(4) ? part_->line : *dice_.among(lines_));
    }
    if (offersShortOfMemory_ && dice_.oneIn(60) && writers() <= 1) return offerShortOfMemory();
    if (changesShortOfMemory_ && dice_.oneIn(20) && writers() == 1) return changeShortOfMemory();
    if (passesStops_ && dice_.oneIn(20)) {
      std::size_t const index = dice_.below(lines_.size());
      dice_.oneIn(2) ? passStopOn(index) : passStopOnBelow(index);
    }
    if (!dice_.oneIn(3)) dice_.among(lines_)->jolt(dice_);
    if (!formerLines_.empty() && dice_.oneIn(3)) dice_.among(formerLines_)->jolt(dice_);
    if (aux_ && dice_.oneIn(8)) aux_->jolt(dice_);
    if (part_ && dice_.oneIn(3)) part_->line.jolt(dice_);
    if (listener_) nudgeListener();
    // The relay may offer its part again, or another part in its place on a new line.
    if (!offersPart_ || !dice_.oneIn(100)) return;
    if (part_ && dice_.oneIn(2)) {
      part_->line.link.server->mirror(part_->part);
    } else {
      offerPart();
    }
  }

  /// A relay's mirror of its copy is marked no sooner than the copy, and its mark is taken back
  /// with the copy's: once the line onward has carried all that the relay has sent.
  void requireRelayedMarksBehind() const {
    for (std::size_t index = 1; index < lines_.size(); ++index) {
      Line const* const line = lines_[index].get();
      if (!line || line->spoiled || ended(*line) || !line->carried()) continue;
      require(!line->marked() || copyWhole(index, "inventory"),
              "a relay's mirror is marked while its copy is not");
    }
  }

  /// The host of line `index` stops the output of a card that the line has announced, asks the
  /// card's descriptor for one of its ports, which takes the stop with the card's flags, and lets
  /// the card go on. The card may owe nothing that announces the port again, so the port's stop
  /// has to end with the card's. Nothing changes meanwhile, which the stopped writers would not
  /// send, and no host's adapter acts in its slots.
  void passStopOn(std::size_t index) {
    // As a resend, an announcement must not cross what a peer downstream writes meanwhile.
    if (writtenBelow(index)) return;
    Host const& host = hosts_[index];
    Line const& line = *lines_[index];
    Vex::Ptr<Vex::NboAttrLog::Out> const out = line.link.server->out();
    std::vector<Vex::Ptr<Port>> ports;
    for (EntityPtr const& entity : entitiesOf(*host.root())) {
      auto const port = Vex::dynamicCast<Port>(entity);
      auto const card = port ? Vex::dynamicCast<Card>(port->parent()) : nullptr;
      auto const adapter = card ? card->vexNboAttrLogSa(out) : nullptr;
      if (adapter && adapter->standing() != Vex::StreamAdapter::Standing::unannounced &&
          !adapter->hasFlag(Vex::AdapterFlag::outputStopped) && host.inTree(port)) {
        ports.push_back(port);
      }
    }
    if (ports.empty()) return;
    Vex::Ptr<Port> const port = dice_.among(ports);
    Vex::Ptr<Vex::StreamAdapter> const card = port->parent()->vexNboAttrLogSa(out);
    Vex::ScopedValue const calm(calm_, true);
    card->flagIs(Vex::AdapterFlag::outputStopped, true);
    Vex::ScopeExit const goesOn([&] { card->flagIs(Vex::AdapterFlag::outputStopped, false); });
    Card::_fwkType()->childAttrLogIs(portAttribute(), port, out);
  }

  /// The host below line `index` stops the output of a card of its copy while it takes in all that
  /// is on the way down or ready to leave, so that a port that the peer adds to the card takes the
  /// stop with the card's flags, and lets the card go on. Nothing binds the port again, so its stop
  /// has to end with the card's. No host changes the copy meanwhile, nor acts in its adapters'
  /// slots.
  void passStopOnBelow(std::size_t index) {
    Host const& host = hosts_[index + 1];
    Line& line = *lines_[index];
    if (!host.root() || !host.observers.empty()) return;
    Vex::Ptr<Vex::NboAttrLog::Out> const out = line.link.client->out();
    std::vector<Vex::Ptr<Vex::StreamAdapter>> cards;
    for (EntityPtr const& entity : entitiesOf(*host.root())) {
      auto const adapter = Vex::dynamicCast<Card>(entity) ? entity->vexNboAttrLogSa(out) : nullptr;
      if (adapter && adapter->standing() != Vex::StreamAdapter::Standing::unannounced &&
          !adapter->hasFlag(Vex::AdapterFlag::outputStopped) && host.inTree(entity)) {
        cards.push_back(adapter);
      }
    }
    if (cards.empty()) return;
    Vex::Ptr<Vex::StreamAdapter> const card = dice_.among(cards);
    Vex::ScopedValue const calm(calm_, true);
    card->flagIs(Vex::AdapterFlag::outputStopped, true);
    Vex::ScopeExit const goesOn([&] { card->flagIs(Vex::AdapterFlag::outputStopped, false); });
    line.link.client->receive(std::exchange(line.travelling[0], {}) + line.link.server.take());
  }

  static Vex::Ptr<Vex::VexAttr const> portAttribute() {
    for (auto const& attribute : Card::_fwkType()->attributeQ()) {
      if (attribute->name() == "port") return attribute;
    }
    return nullptr;
  }

  /// Offers the copy of host `host` to the listener on a new line. An open line that it replaces is
  /// closed by the new one's root, or by its own end.
  void listen(std::size_t host) {
    if (!hosts_[host].root()) host = 0;  // The copy has yet to come.
    if (!listener_) {
      listener_.emplace();
      listener_->relays = dice_.oneIn(2);
    }
    Listener& listener = *listener_;
    if (listener.line && !listener.line->spoiled) {
      listener.line->superseded = true;
      if (dice_.oneIn(2)) listener.line->link.server->close();
      formerLines_.push_back(std::move(listener.line));
    }
    listener.host = host;
    listener.stalled = false;
    std::optional<std::size_t> slack;
    if (dice_.oneIn(2)) slack = dice_.among(std::array<std::size_t, 3>{0, 30, 400});
    Vex::NotifieeFlags const flags =
        dice_.oneIn(2) ? Vex::NotifieeFlags(Vex::AdapterFlag::readOnlyProxy) : Vex::NotifieeFlags();
    listener.line =
        std::make_unique<Line>(std::vector{hosts_[host].root()}, listener.directory, slack, flags);
  }

  /// One step of the listener: its line stalls or goes on, it holds on to an entity of its copy or
  /// lets go of one, or it listens afresh.
  void nudgeListener() {
    Listener& listener = *listener_;
    if (dice_.oneIn(300)) return listen(dice_.below(hosts_.size()));
    if (dice_.oneIn(30)) {
      listener.stalled = !listener.stalled;
      if (listener.stalled) listener.line->link.server.block();
      return;
    }
    if (!listener.stalled && dice_.oneIn(3)) listener.line->jolt(dice_);
    Vex::Ptr<Status> const copy = listener.copy();
    if (listener.relays && copy) nudgeFarListener(listener, *copy);
    if (copy && dice_.oneIn(10)) listener.held.push_back(dice_.among(entitiesOf(*copy)));
    if (!listener.held.empty() && dice_.oneIn(10)) {
      EntityPtr const dropped = std::move(listener.held.back());
      listener.held.pop_back();
    }
  }

  /// The listener offers its copy on once it has one, and the far copy must be marked whole only
  /// once the listener's has been whole since the offer, whatever source it has taken since.
  void nudgeFarListener(Listener& listener, Status& copy) {
    if (!listener.far) offerFar(listener, copy);
    if (dice_.oneIn(3)) listener.far->jolt(dice_);
    watchFarMark();
  }

  /// Looked at after each step that may carry the far line or fill the listener's copy.
  void watchFarMark() {
    if (!listener_ || !listener_->far) return;
    Listener& listener = *listener_;
    listener.wholeSinceFarOffer = listener.wholeSinceFarOffer || listener.whole();
    require(!listener.far->marked() || listener.wholeSinceFarOffer || listener.far->spoiled,
            "a listener's far copy is marked whole before the listener's copy is");
  }

  void offerFar(Listener& listener, Status& copy) {
    std::optional<std::size_t> slack;
    if (dice_.oneIn(2)) slack = dice_.among(std::array<std::size_t, 3>{0, 30, 400});
    listener.far =
        std::make_unique<Line>(std::vector{Vex::Ptr<Status>(&copy)}, listener.farDirectory, slack);
    listener.wholeSinceFarOffer = listener.whole();
  }

  /// Once the chain has settled with the listener stalled, the listener catches up, and must be
  /// marked whole with a copy equal to its host's.
  void settleListener() {
    Listener& listener = *listener_;
    listener.stalled = false;
    drain();
    Line const& line = *listener.line;
    line.requireNoError();
    require(line.link.server->idle() && line.link.client->idle(), "something heard is owed");
    require(line.marked(), "a listener's copy is not marked whole");
    std::string const original = Dump(*hosts_[listener.host].root()).text;
    std::string const copy = Dump(*listener.directory->entity<Status>("inventory")).text;
    require(copy == original, "a listener's copy differs:" + firstDifference(original, copy));
    if (!listener.far) return;
    Line const& far = *listener.far;
    far.requireNoError();
    require(far.link.server->idle() && far.link.client->idle(), "something relayed is owed");
    require(far.marked(), "a listener's far copy is not marked whole");
    std::string const relayed = Dump(*listener.farDirectory->entity<Status>("inventory")).text;
    require(relayed == original,
            "a listener's far copy differs:" + firstDifference(original, relayed));
  }

  void requireNoSpareListenerAdapter() {
    listener_->held.clear();
    std::size_t const entities = entitiesOf(*hosts_[listener_->host].root()).size();
    Link const& link = listener_->line->link;
    require(link.server->demuxer()->reactorCount() == entities &&
                link.client->demuxer()->reactorCount() == entities,
            "a removed entity has kept a listener's adapter");
    if (!listener_->far) return;
    Link const& far = listener_->far->link;
    require(far.server->demuxer()->reactorCount() == entities &&
                far.client->demuxer()->reactorCount() == entities,
            "a removed entity has kept a far listener's adapter");
  }

  /// Delivers some of what one end of a line has sent while one allocation fails. A record that the
  /// other end has lost for it ends that connection, whose copy then catches up afresh; whatever is
  /// not lost must reach every copy as ever. A writer of any line may lose a change meanwhile,
  /// which its host hears of and its next pass makes up for by sending its entity whole. That would
  /// cross what a writing peer changes meanwhile, so only one host writes.
  void receiveShortOfMemory(Line& line) {
    bool const down = !dice_.oneIn(3);
    End& from = down ? line.link.server : line.link.client;
    End const& to = down ? line.link.client : line.link.server;
    std::string& onTheWay = line.travelling[down ? 0 : 1];
    onTheWay += from.take(1 + dice_.below(2000));
    shortOfMemory([&] { to->receive(std::exchange(onTheWay, {})); });
    if (to->closed()) line.spoiled = true;
  }

  /// A host offers its tree on its line down, or the relay its part, while an allocation fails. An
  /// offer that raises leaves the peer as it was and owes the tree whole, so the copy must still
  /// come to equal it, and be marked.
  void offerShortOfMemory() {
    bool const ofPart = part_ && dice_.oneIn(4);
    std::size_t const index = dice_.below(lines_.size());
    Host const& host = hosts_[index];
    // As a resend, an offer must not cross what a peer downstream writes meanwhile.
    if (!ofPart && (writtenBelow(index) || crossesRound(index, host.root().ptr()))) return;
    Line& line = ofPart ? part_->line : *lines_[index];
    if (ended(line)) return;
    EntityPtr const offered = ofPart ? part_->part : EntityPtr(host.root());
    shortOfMemory([&] {
      try {
        line.link.server->mirror(offered);
      } catch (std::bad_alloc const&) {
        // The host hears of it, and the tree is sent once memory is there again.
      }
    });
    if (line.link.server->closed() || line.link.client->closed()) line.spoiled = true;
  }

  /// The host that writes gives an entity of its tree more observers than a notification pass
  /// holds without memory of its own, and changes its label while one allocation fails: the change
  /// is made and reaches every copy, or is not made at all.
  void changeShortOfMemory() {
    auto const writer =
        std::ranges::find_if(hosts_, [](Host const& each) { return each.role.has_value(); });
    if (writer == hosts_.end() || !writer->root()) return;
    auto const entity = Vex::dynamicCast<PhysicalEntity>(dice_.among(entitiesOf(*writer->root())));
    if (!entity || !writer->inTree(entity)) return;
    constexpr int observers = 16;
    for (int count = 0; count < observers; ++count) {
      writer->observers.push_back(observeWeakly<Recorder<PhysicalEntity>>(entity, journal_));
    }
    Vex::String8 const label(Vex::valueToStrep(++stamp_) + Vex::String8(" when memory is short"));
    shortOfMemory([&] {
      try {
        entity->labelIs(label);
      } catch (std::bad_alloc const&) {
        // The host hears of it, and the label is as it was.
      }
    });
  }

  /// Runs `act` while one allocation fails. What a host hears meanwhile, which may be of any line,
  /// is no fault; nor is the end of a line that the failure brings about, now or at the line's next
  /// run, which leaves its copy to catch up afresh: a relay's line onward ends when it cannot take
  /// back a mark that its copy's source takes back.
  template <class Act>
  void shortOfMemory(Act act) {
    std::vector<Line*> all;
    for (auto const* lines : {&lines_, &formerLines_}) {
      for (std::unique_ptr<Line> const& each : *lines) {
        if (each) all.push_back(each.get());  // Null while not offered yet.
      }
    }
    for (Line* const each :
         {aux_.get(), part_ ? &part_->line : nullptr, listener_ ? listener_->line.get() : nullptr,
          listener_ ? listener_->far.get() : nullptr}) {
      if (each) all.push_back(each);
    }
    std::vector<std::pair<End*, std::vector<std::string>>> earlier;
    // A line that has ended, or is to end, already is no work of the lack of memory.
    std::vector<bool> endedBefore;
    for (Line* const each : all) {
      for (End* end : {&each->link.server, &each->link.client})
        earlier.emplace_back(end, end->errors);
      endedBefore.push_back(ends(*each));
    }
    {
      Vex::ScopedValue const failing(Line::shortOfMemory, true);
      FailingAllocation const failure(dice_.below(40));
      act();
    }
    for (auto& [end, errors] : earlier) end->errors = std::move(errors);
    for (std::size_t index = 0; index < all.size(); ++index) {
      if (!endedBefore[index] && ends(*all[index])) all[index]->spoiled = true;
    }
  }

  /// Whether the line has ended, or ends at its next run.
  static bool ends(Line const& line) {
    return std::ranges::any_of(
        std::array{&line.link.server, &line.link.client},
        [](End const* end) { return (*end)->closed() || (*end)->demuxer()->markLost(); });
  }

  std::size_t writers() const {
    return static_cast<std::size_t>(
        std::ranges::count_if(hosts_, [](Host const& each) { return each.role.has_value(); }));
  }

  /// A new connection brings the upstream tree, so a writer downstream has to wait for it.
  void reconnectAbove(std::size_t writer) {
    endRoles();
    // What the writer changed in its role may still be on its way up while the lines step on.
    Vex::ScopedValue const lately(formerWriter_, std::optional(writer));
    connect(writer - 1);
    for (U32 count = dice_.below(30); count > 0; --count) step();
  }

  void aloneRound(std::size_t writer) {
    cast(hosts_[writer], {Role::Kind::alone});
    for (U32 count = dice_.below(250); count > 0 && hosts_[writer].role; --count) {
      step();
      if (dice_.oneIn(30)) disturbResend(writer);
      if (growsUnderResend_ && writer == 0 && dice_.oneIn(100)) growUnderResend();
      // In the seeds whose slots start long texts, the host offers its tree more often while it
      // writes, so that an offer's slot starts one.
      if (textsAhead_ && writer == 0 && dice_.oneIn(25)) connect(0);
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
    std::size_t const referring = (writer + 1 + dice_.below(hosts_.size() - 1)) % hosts_.size();
    Host& referrer = hosts_[referring];
    if (Vex::Ptr<Card> const card = anyCard(*owner.root())) {
      card->xcvrSlotDel(9);
      card->xcvrSlotIs(1, 9, "Unit")->portIs(0, Vex::make<Port>(1, 0, "Unit"));
      settle();
    }
    // The referrer's entries draw reports from the peer that it offers them to. Its adapters of
    // its own class are those of the entities that were there when it offered, so it may offer
    // afresh, for its slots to answer through its own class.
    if (hostile_ && referring < lines_.size() && dice_.oneIn(2)) {
      connect(referring);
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
    if (dice_.oneIn(2)) referAndOfferAgain(referring);
  }

  /// With all settled, the host refers to a port outside its tree, which the peer on its line down
  /// may have let go of, and at once offers its tree again on that line. The peer asks for the
  /// entry while the mark of the offer is on its way, and must not take that mark for its copy
  /// before it has the entry and the port. Nothing else changes meanwhile, but that the peer's host
  /// may take the cage out of its copy, which the mark then no longer waits for. A pass of the
  /// root's adapter may then offer the tree again.
  void referAndOfferAgain(std::size_t index) {
    Host& host = hosts_[index];
    std::vector<Vex::Ptr<Port>> ports;
    for (EntityPtr const& entity : host.held) {
      auto const port = Vex::dynamicCast<Port>(entity);
      if (port && !host.inTree(port)) ports.push_back(port);
    }
    std::vector<Vex::Ptr<XcvrSlot>> cages;
    for (EntityPtr const& entity : entitiesOf(*host.root())) {
      auto const cage = Vex::dynamicCast<XcvrSlot>(entity);
      if (cage && host.inTree(cage)) cages.push_back(cage);
    }
    if (index >= lines_.size() || ports.empty() || cages.empty()) return;
    leaveCopyAstray(index);
    Vex::Ptr<XcvrSlot> const cage = dice_.among(cages);
    cage->portIs(1 + dice_.below(4), dice_.among(ports));
    lines_[index]->link.server->mirror(host.root());
    Vex::Ptr<XcvrSlot> const taken = dice_.oneIn(2) ? copyOf(index, cage) : nullptr;
    creepToMarkOfOffer(index, dice_.oneIn(2) ? dice_.below(200) : SIZE_MAX, taken);
    requireOfferedWhole(index);
    if (!quiet_) offerFromRootsPass(index);
    settle();
  }

  /// The copy below line `index` has been marked whole after an offer, and must equal the tree.
  void requireOfferedWhole(std::size_t index) const {
    std::string const original = Dump(*hosts_[index].root()).text;
    std::string const copy = Dump(*hosts_[index + 1].root()).text;
    require(copy == original,
            "a copy offered again is marked whole too early:" + firstDifference(original, copy));
  }

  /// If the root's adapter on line `index` is the host's, the copy below goes astray again, the
  /// host changes the root while the line has no room, and the adapter offers the tree from a slot
  /// of a pass that sends the change. Such a pass has begun its cycle before the offer, and may
  /// stop halfway for room; the cycle that the offer waits for must start later, or the mark would
  /// leave before the children that the root's share starts again, which put the copy right. The
  /// copy must hold all of the tree at the mark.
  void offerFromRootsPass(std::size_t index) {
    Vex::Ptr<Status> const root = hosts_[index].root();
    Line& line = *lines_[index];
    if (!dynamic_cast<HostAdapter<Status>*>(root->vexNboAttrLogSa(line.link.server->out()).ptr()))
      return;
    // What the offers before have left on the way arrives first, so that no mark of theirs is
    // taken for this one's.
    while (!line.carried()) line.carryRecord(SIZE_MAX);
    leaveCopyAstray(index);
    line.link.server.block();
    for (char const* const attribute : {"systemMacAddr", "nextPhysicalIndex"}) {
      Change const& change =
          *std::ranges::find(allChanges(), std::string_view(attribute), &Change::attribute);
      change.make(*root, {dice_, std::nullopt, {}});
    }
    offerDue_ = {&line, root};
    // With so little room a pass sends a record at most.
    std::size_t const slack = dice_.below(8);
    creepToMarkOfOffer(index, slack, nullptr);
    // A pass whose slots have not offered the tree leaves that to the host.
    if (offerDue_) {
      offerDueNow();
      creepToMarkOfOffer(index, slack, nullptr);
    }
    requireOfferedWhole(index);
  }

  /// Makes the offer that is due.
  void offerDueNow() {
    auto const [line, root] = *std::exchange(offerDue_, std::nullopt);
    line->link.server->mirror(root);
  }

  /// A change of a physical entity that the host below line `index` keeps from the line leaves its
  /// copy apart, if there is one to change; an offer, which writes all of the tree, puts that right
  /// before its mark.
  void leaveCopyAstray(std::size_t index) {
    Host const& peer = hosts_[index + 1];
    Adapter::OutPtr const& out = lines_[index]->link.client->out();
    std::vector<Vex::Ptr<PhysicalEntity>> entities;
    for (EntityPtr const& entity : entitiesOf(*peer.root())) {
      auto const physical = Vex::dynamicCast<PhysicalEntity>(entity);
      if (physical && peer.inTree(physical) && physical->vexNboAttrLogSa(out))
        entities.push_back(physical);
    }
    if (entities.empty()) return;
    Vex::Ptr<PhysicalEntity> const astray = dice_.among(entities);
    astray->vexNboAttrLogSa(out)->flagIs(Vex::AdapterFlag::suppressEcho, true);
    astray->descriptionIs(Vex::valueToStrep(++stamp_));
  }

  /// The entity at the place of `entity` in the copy below line `index`, which equals the tree.
  template <class T>
  Vex::Ptr<T> copyOf(std::size_t index, Vex::Ptr<T> const& entity) const {
    std::vector<EntityPtr> const entities = entitiesOf(*hosts_[index].root());
    auto const at = std::ranges::find(entities, EntityPtr(entity)) - entities.begin();
    return Vex::dynamicCast<T>(entitiesOf(*hosts_[index + 1].root()).at(at));
  }

  /// Carries the offer on line `index` a record at a time, with room for a longest record and
  /// `slack` more (all the room there is at its largest), until its mark has been taken back and
  /// given again. If `cage` is given, the peer's host takes it out of the copy once the offer has
  /// arrived, with its mark, so that the change crosses none of it.
  void creepToMarkOfOffer(std::size_t index, std::size_t slack, Vex::Ptr<XcvrSlot> cage) {
    Line& line = *lines_[index];
    // The host's adapters may call its end from their slots meanwhile, and may carry all of the
    // offer at once. If the peer's host is to take out the cage, they offer the tree no more: an
    // offer made before its removal reaches the host would bring the cage back to the copy, whose
    // mark would wait for an entry that the host no longer sends, and the copies would differ.
    Vex::ScopedValue const calling(callingBack_, dice_.oneIn(2));
    Vex::ScopedValue const taking(cageTaker_, cage ? std::optional(index + 1) : std::nullopt);
    bool taken = false;
    for (int turn = 0; !((taken || line.carried()) && line.marked()); ++turn) {
      require(turn < 10000000, "a copy offered again is never marked whole");
      taken = taken || !line.marked();
      if (cage && line.link.client->demuxer()->marksWait()) {
        Vex::staticCast<Card>(cage->parent())->xcvrSlotDel(cage->relPos());
        cage = nullptr;
      }
      line.carryRecord(slack);
    }
  }

  /// A host sets the suppression mark of an adapter for a change that the peer has made as well, or
  /// for a new child, which cannot be the peer's. Either way the mark ends with that change, and
  /// the next change leaves as usual.
  void markRound(std::size_t index) {
    Line const& line = *lines_[index];
    for (U32 count = 1 + dice_.below(8); count > 0; --count) {
      bool const down = dice_.oneIn(2);
      Host const& host = hosts_[down ? index : index + 1];
      Host const& peer = hosts_[down ? index + 1 : index];
      End const& end = down ? line.link.server : line.link.client;
      End const& peerEnd = down ? line.link.client : line.link.server;
      std::vector<EntityPtr> const entities = entitiesOf(*host.root());
      std::size_t const drawn = dice_.below(entities.size());
      auto const own = Vex::dynamicCast<PhysicalEntity>(entities[drawn]);
      // A change that has gone astray earlier in the round leaves the copies unlike, which the
      // round's end reports; until then the peer may hold no entity at the same place.
      std::vector<EntityPtr> const copies = entitiesOf(*peer.root());
      auto const copy =
          drawn < copies.size() ? Vex::dynamicCast<PhysicalEntity>(copies[drawn]) : nullptr;
      if (!own || !copy || !host.inTree(own) || !own->vexNboAttrLogSa(end->out()) ||
          !copy->vexNboAttrLogSa(peerEnd->out()))
        continue;
      Vex::String8 const fresh = Vex::valueToStrep(++stamp_);
      if (dice_.oneIn(2)) {
        bool const entry = Vex::dynamicCast<Fru>(own) && dice_.oneIn(2);
        for (auto const& [entity, at] : {std::pair{own, &end}, std::pair{copy, &peerEnd}}) {
          entity->vexNboAttrLogSa((*at)->out())->flagIs(Vex::AdapterFlag::suppressEcho, true);
          entry ? Vex::staticCast<Fru>(entity)->deviationIs(fresh, true)
                : entity->descriptionIs(fresh);
        }
      } else {
        own->vexNboAttrLogSa(end->out())->flagIs(Vex::AdapterFlag::suppressEcho, true);
        addChild(*own, fresh);
      }
      own->labelIs(fresh);
      drain();
    }
    settle();
  }

  /// Adds a child where the entity has none, under a name or index that it has not had. A
  /// singleton or key that is taken would refuse other constructor values.
  void addChild(PhysicalEntity& entity, Vex::String8 const& fresh) {
    U32 const index = stamp_;
    auto* const chassis = dynamic_cast<Chassis*>(&entity);
    auto* const slot = dynamic_cast<XcvrSlot*>(&entity);
    auto* const card = dynamic_cast<Card*>(&entity);
    if (chassis && !chassis->cardplane() && dice_.oneIn(2)) {
      chassis->cardplaneIs(index, 1, "");
    } else if (slot && !slot->xcvr() && dice_.oneIn(2)) {
      slot->xcvrIs(index, 0, "Unit");
    } else if (card && !card->sensor(index) && dice_.oneIn(2)) {
      card->sensorIs(index, index, "Unit");
    } else {
      entity.defaultChildTagsIs(Vex::Name(fresh));
    }
  }

  /// The peer lets go of every member and entry of an entity, under its mark, and then sends sync
  /// mode 2 and 1 for it, so that the host lets go of them too. A callback of the host changes the
  /// entity meanwhile, and that change must reach the peer like any other.
  void syncRound(std::size_t index) {
    Host& host = hosts_[index];
    Line& line = *lines_[index];
    std::vector<EntityPtr> const entities = entitiesOf(*host.root());
    std::size_t drawn = dice_.below(entities.size());
    if (changesStalePorts_) {
      // A card that has ports, if there is one.
      std::vector<std::size_t> cards;
      for (std::size_t at = 0; at < entities.size(); ++at) {
        auto const card = Vex::dynamicCast<Card>(entities[at]);
        if (card && card->portCount() > 0) cards.push_back(at);
      }
      if (!cards.empty()) drawn = cards[dice_.below(cards.size())];
    }
    if (resendsSingletons_ && dice_.oneIn(2)) {
      // An entity that keeps singleton children, if there is one.
      std::vector<std::size_t> holders;
      for (std::size_t at = 0; at < entities.size(); ++at) {
        if (!singletonsOf(*entities[at]).empty()) holders.push_back(at);
      }
      if (!holders.empty()) drawn = holders[dice_.below(holders.size())];
    }
    EntityPtr const entity = entities[drawn];
    EntityPtr const copy = entitiesOf(*hosts_[index + 1].root())[drawn];
    Vex::Ptr<Vex::StreamAdapter> const adapter = copy->vexNboAttrLogSa(line.link.client->out());
    if (!host.inTree(entity) || !adapter) return;
    // What the peer's resend brings between its markers: the singleton children that its copy
    // keeps, in the seeds that draw them. The other seeds leave out an entity that keeps any.
    std::optional<std::string> const singletons =
        resendsSingletons_ ? singletonsResent(*copy, line.link.client->out()) : std::string();
    if (!singletons || (!resendsSingletons_ && !singletonsOf(*copy).empty())) return;
    adapter->flagIs(Vex::AdapterFlag::suppressEcho, true);
    forgetKeyed(*copy);
    // A mark that no change has used is the host's to take back.
    adapter->flagIs(Vex::AdapterFlag::suppressEcho, false);
    line.link.client.unblock();
    // The removals reach the host before its callback starts to write: a write made as they come
    // would cross the peer's full send, and crossing writes may leave the copies apart.
    line.link.server->receive(std::exchange(line.travelling[1], {}) + line.link.client.take());
    host.role = {Role::Kind::alone};
    watchAs<FixedSystem, Chassis, Card, XcvrSlot, Xcvr, Lane, Fan, PowerSupply, FanContainer, Fru,
            PhysicalEntity>(host, entity, [this, &host, entity] {
      if (host.role && reactions_++ < 100) changeOf(host, entity);
    });
    // The host may stop the output of a singleton child that the resend brings again, which the
    // peer's announcement leaves stopped. An announcement of the child by this end gives it the
    // parent's flags, as a full send of the entity does that makes up for a change lost meanwhile.
    Vex::Ptr<Vex::StreamAdapter> const stopped =
        resendsSingletons_ && !singletons->empty() && dice_.oneIn(2)
            ? singletonStopped(*entity, line.link.server->out())
            : nullptr;
    std::uint32_t const announced = stopped ? stopped->announcements() : 0;
    std::uint64_t const id = adapter->entityId().value();
    resent_ = entity.ptr();
    for (auto const& [name, child] : singletonsOf(*entity))
      resentSingletons_.push_back(child.ptr());
    resentHost_ = index;
    resentMarked_ = false;
    if (auto const card = Vex::dynamicCast<Card>(entity); changesStalePorts_ && card) {
      line.travelling[1] += Wire::syncMode(id, 2);
      drain();
      resentMarked_ = true;
      for (Vex::Ptr<Port> const& port : card->portRange()) {
        if (host.role && dice_.oneIn(2)) changeOf(host, port);
      }
      line.travelling[1] += *singletons + Wire::syncMode(id, 1);
    } else {
      line.travelling[1] += Wire::syncMode(id, 2) + *singletons + Wire::syncMode(id, 1);
    }
    for (U32 count = dice_.below(20); count > 0; --count) line.jolt(dice_);
    if (stopped) {
      drain();
      require(stopped->hasFlag(Vex::AdapterFlag::outputStopped) ||
                  stopped->announcements() != announced,
              "the peer's resend lifts a stop of the host's");
      stopped->flagIs(Vex::AdapterFlag::outputStopped, false);
    }
    settle();
    resent_ = nullptr;
    resentSingletons_.clear();
  }

  /// Makes the adapter of `entity` on `end` wait for a flow-out pass, as a host may; null if it
  /// has none, or one that waits already.
  static Vex::Ptr<Vex::StreamAdapter> flagged(Vex::Entity& entity, End const& end) {
    Vex::Ptr<Vex::StreamAdapter> const adapter = entity.vexNboAttrLogSa(end->out());
    if (!adapter || adapter->hasFlag(Vex::AdapterFlag::alwaysDefer)) return nullptr;
    adapter->flagIs(Vex::AdapterFlag::alwaysDefer, true);
    return adapter;
  }

  /// Stops the output of one of the singleton children of `entity` on `out`, as a host may stop
  /// any adapter's; null if it finds none that is not stopped already. The host changes none of
  /// them while the resend lasts, which a stopped writer would neither send nor owe.
  Vex::Ptr<Vex::StreamAdapter> singletonStopped(Vex::Entity& entity,
                                                Vex::Ptr<Vex::NboAttrLog::Out> const& out) {
    auto const children = singletonsOf(entity);
    if (children.empty()) return nullptr;
    Vex::Ptr<Vex::StreamAdapter> const adapter = dice_.among(children).second->vexNboAttrLogSa(out);
    if (!adapter || adapter->hasFlag(Vex::AdapterFlag::outputStopped)) return nullptr;
    adapter->flagIs(Vex::AdapterFlag::outputStopped, true);
    return adapter;
  }

  /// Whether a change of the entity of a sync round would cross the peer's resend, which a host's
  /// slot may make before the markers come: one made before the host has taken sync mode 2 leaves
  /// as the peer resends without it, and the peer's markers remove it here but not there. Nor may
  /// a change give it a singleton child, which the markers say the peer does not keep. Nor may one
  /// change a singleton child that the peer resends: the resend takes back what the host changes
  /// of it meanwhile, since it brings the child with all of it, which these records leave out.
  bool crossesResend(Vex::Entity const& entity, Change const& change) const {
    if (std::ranges::find(resentSingletons_, &entity) != resentSingletons_.end()) return true;
    if (&entity != resent_) return false;
    return !resentMarked_ || change.kind == Change::Kind::singleton;
  }

  /// Watches `entity` as the first of `Classes` that it is, so that it hears all of its callbacks.
  template <class First, class... Rest>
  void watchAs(Host& host, EntityPtr const& entity, std::function<void()> const& reaction) {
    if (!Vex::dynamicCast<First>(entity)) {
      if constexpr (sizeof...(Rest) > 0) watchAs<Rest...>(host, entity, reaction);
      return;
    }
    auto const observer = observeWeakly<Recorder<First>>(entity, journal_);
    observer->rethrows = true;
    observer->reaction = reaction;
    host.observers.push_back(observer);
  }

  /// One random change of the entity itself.
  void changeOf(Host& host, EntityPtr const& entity) {
    std::vector<std::size_t> fitting;
    for (std::size_t index = 0; index < allChanges().size(); ++index) {
      if (allChanges()[index].appliesTo(*entity)) fitting.push_back(index);
    }
    std::size_t const index = dice_.among(fitting);
    if (crossesResend(*entity, allChanges()[index])) return;
    auto const port = [&] {
      return Vex::staticCast<Port>(drawEntity(
          host, [](Vex::Entity const& any) { return dynamic_cast<Port const*>(&any) != nullptr; }));
    };
    allChanges()[index].make(*entity, {dice_, std::nullopt, port});
    ++changesMade_[index];
  }

  /// Gives a physical entity a fresh description longer than a line's room, so that a change that a
  /// slot makes after it in a pass may wait behind its rest: the peer takes one text at a time.
  /// False if it may not.
  bool startLongText(Vex::Entity& entity) {
    auto* const physical = dynamic_cast<PhysicalEntity*>(&entity);
    Change const& description =
        *std::ranges::find(allChanges(), std::string_view("description"), &Change::attribute);
    if (!physical || crossesResend(entity, description)) return false;
    std::string text(Vex::NboAttrLog::Out::defaultCapacity + dice_.below(40000), 't');
    text += Vex::valueToStrep(++stamp_).view();
    physical->descriptionIs(text);
    longTexts_.emplace_back(&entity);
    return true;
  }

  /// The singleton children that `entity` keeps, by the names of their attributes. A peer that
  /// resends an entity resends them, and these stay stale, sending nothing, until it does. The
  /// markers of a sync round carry none, so the entity that it draws must have none, unless its
  /// peer resends them as well.
  static std::vector<std::pair<std::string_view, Vex::Ptr<PhysicalEntity>>> singletonsOf(
      Vex::Entity& entity) {
    std::vector<std::pair<std::string_view, Vex::Ptr<PhysicalEntity>>> children;
    auto const kept = [&](std::string_view name, Vex::Ptr<PhysicalEntity> const& child) {
      if (child) children.emplace_back(name, child);
    };
    if (auto* const status = dynamic_cast<Status*>(&entity)) {
      kept("fixedSystem", status->fixedSystem());
      kept("chassis", status->chassis());
    }
    if (auto* const chassis = dynamic_cast<Chassis*>(&entity))
      kept("cardplane", chassis->cardplane());
    if (auto* const fans = dynamic_cast<FanTraySlot*>(&entity)) kept("fanTray", fans->fanTray());
    if (auto* const cage = dynamic_cast<XcvrSlot*>(&entity)) kept("xcvr", cage->xcvr());
    if (auto* const cards = dynamic_cast<CardSlot*>(&entity)) kept("card", cards->card());
    if (auto* const supplies = dynamic_cast<PowerSupplySlot*>(&entity)) {
      kept("powerSupply", supplies->powerSupply());
    }
    return children;
  }

  /// The announcements of the singleton children that the copy keeps, as the peer's resend of it
  /// brings them again; none if one of them has no identifier on the line.
  static std::optional<std::string> singletonsResent(Vex::Entity& copy,
                                                     Vex::Ptr<Vex::NboAttrLog::Out> const& out) {
    std::string records;
    for (auto const& [name, child] : singletonsOf(copy)) {
      auto const adapter = child->vexNboAttrLogSa(out);
      if (!adapter || !adapter->entityId().assigned()) return std::nullopt;
      auto const attributes = copy.fwkType()->attributeQ();
      auto const attribute =
          std::ranges::find(attributes, name, [](auto const& each) { return each->name().view(); });
      if (attribute == attributes.end()) return std::nullopt;
      records += Wire::child(copy.vexNboAttrLogSa(out)->entityId().value(), (*attribute)->id(),
                             Wire::identity(child->physicalIndex().value(), child->relPos().value(),
                                            child->tag().view()),
                             adapter->entityId().value());
    }
    return records;
  }

  /// Empties every collection and map of the entity, which leaves its singletons.
  static void forgetKeyed(Vex::Entity& entity) {
    if (auto* const any = dynamic_cast<PhysicalEntity*>(&entity)) any->defaultChildTagsDelAll();
    if (auto* const tags = dynamic_cast<DefaultTags*>(&entity)) tags->tagDelAll();
    if (auto* const fru = dynamic_cast<Fru*>(&entity)) fru->deviationDelAll();
    if (auto* const fan = dynamic_cast<Fan*>(&entity)) fan->sensorDelAll();
    if (auto* const fans = dynamic_cast<FanContainer*>(&entity)) fans->fanDelAll();
    if (auto* const lane = dynamic_cast<Lane*>(&entity)) lane->sensorDelAll();
    if (auto* const xcvr = dynamic_cast<Xcvr*>(&entity)) {
      xcvr->laneDelAll();
      xcvr->sensorDelAll();
    }
    if (auto* const slot = dynamic_cast<XcvrSlot*>(&entity)) slot->portDelAll();
    if (auto* const card = dynamic_cast<Card*>(&entity)) {
      card->sensorDelAll();
      card->portDelAll();
      card->xcvrSlotDelAll();
      card->chipDelAll();
      card->storageDevicesDelAll();
    }
    if (auto* const supply = dynamic_cast<PowerSupply*>(&entity)) supply->sensorDelAll();
    if (auto* const chassis = dynamic_cast<Chassis*>(&entity)) {
      chassis->powerSupplySlotDelAll();
      chassis->cardSlotDelAll();
      chassis->fanTraySlotDelAll();
    }
    if (auto* const box = dynamic_cast<FixedSystem*>(&entity)) {
      box->powerSupplySlotDelAll();
      box->fanTraySlotDelAll();
    }
  }

  /// The peers of a host read nothing while it adds and removes a member or entry under a fresh key
  /// each time. What it keeps for them must not grow with the number of keys, since the tree does
  /// not.
  void stallRound(std::size_t writer) {
    constexpr int warmUp = 300;
    constexpr int churns = 1500;
    constexpr std::int64_t growthAtMost = 32 * 1024;  // Bytes; each key kept would cost over 70.
    Host& host = hosts_[writer];
    std::vector<End const*> ends;
    if (writer < lines_.size()) ends.push_back(&lines_[writer]->link.server);
    if (writer > 0) ends.push_back(&lines_[writer - 1]->link.client);
    if (part_ && writer == partRelay_) ends.push_back(&part_->line.link.server);
    if (listener_ && writer == listener_->host && !listener_->stalled)
      ends.push_back(&listener_->line->link.server);
    for (End const* end : ends) end->block();
    std::vector<EntityPtr> entities = entitiesOf(*host.root());
    std::erase_if(entities, [&](EntityPtr const& entity) {
      return !host.inTree(entity) || !Vex::dynamicCast<PhysicalEntity>(entity);
    });
    if (entities.empty()) return;
    EntityPtr const entity = dice_.among(entities);
    U32 const kind = dice_.below(4);
    auto* const card = dynamic_cast<Card*>(entity.ptr());
    auto* const slot = dynamic_cast<XcvrSlot*>(entity.ptr());
    auto* const fru = dynamic_cast<Fru*>(entity.ptr());
    auto& physical = static_cast<PhysicalEntity&>(*entity);
    auto const add = [&](U32 key) {
      Vex::String8 const text = Vex::valueToStrep(key);
      if (kind == 0 && card) {
        card->chipIs(1, key, "Unit");
      } else if (kind == 1 && slot) {
        slot->portIs(key, Vex::make<Port>(1, key, "Unit"));
      } else if (kind == 2 && fru) {
        fru->deviationIs(text, true);
        if (key % 2 == 0) fru->deviationIs(text, false);  // A change in place, before it leaves.
      } else {
        physical.defaultChildTagsIs(Vex::Name(text));
      }
    };
    auto const remove = [&](U32 key) {
      Vex::String8 const text = Vex::valueToStrep(key);
      if (kind == 0 && card) {
        card->chipDel(key);
      } else if (kind == 1 && slot) {
        slot->portDel(key);
      } else if (kind == 2 && fru) {
        fru->deviationDel(text);
      } else {
        physical.defaultChildTagsDel(Vex::Name(text));
      }
    };
    // The host may offer its tree or a part of it, and the relay its part, again and again
    // meanwhile, as it would to put a copy right, which must not pile up either.
    std::vector<std::pair<End const*, EntityPtr>> offers;
    if (reoffersInStall_ && writer < lines_.size()) {
      offers.emplace_back(&lines_[writer]->link.server, host.root());
      // A part of the tree as well, which stays a child at the peer.
      offers.emplace_back(&lines_[writer]->link.server, dice_.among(entities));
    }
    if (reoffersInStall_ && part_ && writer == partRelay_) {
      offers.emplace_back(&part_->line.link.server, part_->part);
    }
    // The host may take the adapter of its root off the line first, and hold on to it, as a send
    // of the tree under way does, and offer the tree again at once, which puts the root back. It
    // may have offered the tree just before, so that such a send is under way. Or it takes off the
    // adapter of a part, and offers the part or the tree. Either adapter it may let go of instead.
    Vex::Ptr<Vex::StreamAdapter> takenOff;
    Vex::Ptr<Vex::StreamAdapter> deferred;
    if (takesOwnRootOff_ && writer < lines_.size() && !writtenBelow(writer)) {
      End const& end = lines_[writer]->link.server;
      auto const offer = [&](EntityPtr const& offered) {
        try {
          end->mirror(offered);
        } catch (Prank const&) {
          // The host's adapter has noted the lines that its throw spoils.
        }
      };
      EntityPtr const part = dice_.oneIn(3) ? entity : nullptr;
      if (dice_.oneIn(2)) offer(host.root());
      takenOff = (part ? part : host.root())->vexNboAttrLogSaDel(end->out());
      if (dice_.oneIn(2)) takenOff = nullptr;
      // The peer's host may have set a flag of its own on the adapter of its copy, which the
      // peer's announcement of the root again leaves.
      Vex::Ptr<Status> const copy = hosts_[writer + 1].root();
      if (dice_.oneIn(2) && copy) deferred = flagged(*copy, lines_[writer]->link.client);
      offer(part && dice_.oneIn(2) ? part : host.root());
    }
    auto const churn = [&] {
      U32 const key = 1000 + ++stamp_;
      add(key);
      remove(key);
      for (auto const& [end, root] : offers) {
        try {
          (*end)->mirror(root);
        } catch (Prank const&) {
          // The host's adapter has noted the lines that its throw spoils.
        }
      }
    };
    // Every other time a peer that may write nothing watches the host as well. It has seen some
    // members that go while it stalls, which its copy must lose once it reads again.
    std::optional<Line> watcher;
    std::vector<U32> seen;
    if (stamp_ % 2 == 0) {
      watcher.emplace(std::vector{host.root()}, Vex::make<Vex::Dir>(), std::nullopt,
                      Vex::NotifieeFlags(Vex::AdapterFlag::readOnlyProxy));
      for (int count = 0; count < 8; ++count) add(seen.emplace_back(1000 + ++stamp_));
      watcher->link.drain();
      watcher->link.server.block();
    }
    for (int count = 0; count < warmUp; ++count) churn();
    HeapWatch const heap;
    for (int count = 0; count < churns; ++count) churn();
    std::int64_t const growth = heap.liveBytes();
    require(growth < growthAtMost, "a stalled peer's backlog has grown by " +
                                       std::to_string(growth) + " bytes over " +
                                       std::to_string(churns) + " fresh keys");
    for (U32 const key : seen) remove(key);
    for (End const* end : ends) end->unblock();
    settle();
    if (deferred) {
      require(deferred->hasFlag(Vex::AdapterFlag::alwaysDefer),
              "the peer's offer of its root again drops a flag of the host's");
      deferred->flagIs(Vex::AdapterFlag::alwaysDefer, false);
    }
    if (!watcher) return;
    watcher->link.server.unblock();
    watcher->link.drain();
    watcher->requireNoError();
    std::string const original = Dump(*host.root()).text;
    std::string const copy = Dump(*watcher->link.directory->entity<Status>("inventory")).text;
    require(copy == original,
            "a read-only peer's copy differs after a stall:" + firstDifference(original, copy));
  }

  /// A peer that may write nothing answers every `port` entry, again and again, as one that it
  /// could not resolve. Beyond the tree that it is offered, and one answer of each entry with its
  /// port whole, since the host has not changed them, it may draw at most a bounded multiple of
  /// what it sends.
  void readOnlyRound(Host const& host) {
    constexpr std::size_t amplificationAtMost = 8;
    constexpr int portId = 0x204;
    if (dice_.oneIn(2)) {
      for (EntityPtr const& entity : entitiesOf(*host.root())) {
        if (auto const port = Vex::dynamicCast<Port>(entity)) port->descriptionIs(dice_.text());
      }
      settle();
    }
    Line line({host.root()}, Vex::make<Vex::Dir>(), std::nullopt,
              Vex::NotifieeFlags(Vex::AdapterFlag::readOnlyProxy));
    std::size_t const offered = line.link.drain();
    auto const idOf = [&](Vex::Entity const& entity) {
      return entity.vexNboAttrLogSa(line.link.server->out())->entityId().value();
    };
    std::size_t answerable = 0;
    for (EntityPtr const& entity : entitiesOf(*host.root())) {
      auto const slot = Vex::dynamicCast<XcvrSlot>(entity);
      if (!slot || !host.inTree(slot)) continue;
      for (auto const& [key, port] : slot->portRange()) {
        if (port) answerable += sizeWhole(port);
      }
    }
    std::size_t heard = 0;
    std::size_t said = 0;
    for (U32 times = 1 + dice_.below(4); times > 0; --times) {
      Wire::Bytes answers;
      for (EntityPtr const& entity : entitiesOf(*host.root())) {
        auto const slot = Vex::dynamicCast<XcvrSlot>(entity);
        if (!slot || !host.inTree(slot)) continue;
        for (auto const& [key, port] : slot->portRange()) {
          if (port) answers += Wire::unresolved(idOf(*slot), portId, Wire::u32(key), idOf(*port));
        }
      }
      heard += answers.size();
      line.link.server->receive(answers);
      said += line.link.drain();
    }
    require(said <= offered + answerable + amplificationAtMost * heard,
            "a read-only peer has drawn " + std::to_string(said) + " bytes for " +
                std::to_string(heard) + ", beyond the " + std::to_string(offered) +
                " of the tree and the " + std::to_string(answerable) + " of one answer an entry");
    // The answers are false, so the peer's copy need not stay equal.
    line.requireNoError();
  }

  /// With all settled, the source of a relay's copy offers it again, and the relay offers its copy
  /// on while it fills. The source then replaces a text that is half sent, since it leaves in
  /// pieces, with a short one. The relay's mirror may still be sending the long text as the copy is
  /// marked whole after the short one, and the far copy must not be marked whole before it holds
  /// the short text.
  void relayRound() {
    bool const ofAux = aux_ && (hosts_.size() < 3 || dice_.oneIn(2));
    if (hosts_.size() < 3 && !ofAux) return;
    std::size_t const relay = ofAux ? auxRelay() : 1;
    Line& above = ofAux ? *aux_ : *lines_[0];
    Line& onward = *lines_[relay];
    Vex::Name const root = ofAux ? "aux" : "inventory";
    Vex::Ptr<Status> const source = ofAux ? auxDevice_->entity<Status>(root) : hosts_[0].root();
    Vex::Ptr<Status> const copy = hosts_[relay].directory->entity<Status>(root);
    std::vector<EntityPtr> const entities = entitiesOf(*source);
    std::size_t const drawn = dice_.below(entities.size());
    auto const lengthy = Vex::dynamicCast<PhysicalEntity>(entities[drawn]);
    auto const relayed = Vex::dynamicCast<PhysicalEntity>(entitiesOf(*copy).at(drawn));
    if (!lengthy || !relayed) return;
    above.link.server.slackIs(0);
    above.link.server->mirror(source);
    for (int turn = 0; copyWhole(relay, root); ++turn) {
      require(turn < 1000, "a copy offered again keeps its mark");
      above.carryRecord(0);
    }
    onward.link.server->mirror(copy);
    onward.link.drain();
    // The relay's mirror has room to start the long text as the relay's copy takes it, and may
    // have little once the copy is whole.
    onward.link.server.unblock();
    std::size_t const slack = dice_.among(std::array<std::size_t, 3>{0, 30, SIZE_MAX});
    std::string const text(Vex::NboAttrLog::Out::longestChunk + 1 + dice_.below(40000), 'l');
    lengthy->descriptionIs(text);
    for (int turn = 0; turn < 10 && !halfSent(*lengthy, above); ++turn) above.carryRecord(0);
    lengthy->descriptionIs(dice_.text());
    // The far end's line may stall while the relay's mirror has the long text half sent, until the
    // relay's copy is whole.
    bool const stalls = !dice_.oneIn(4);
    std::optional<std::string> whole;
    for (int turn = 0; !onward.marked(root); ++turn) {
      require(turn < 1000000, "a relay's mirror is never marked whole");
      above.carryRecord(0);
      if (!whole && copyWhole(relay, root)) whole = Dump(*copy).text;
      bool const stalled = stalls && !whole && halfSent(*relayed, onward);
      if (!stalled && dice_.oneIn(2)) onward.carryRecord(whole ? slack : SIZE_MAX);
    }
    // The source's changes need not come before its mark, since it made them as its send went on.
    requireWholeAtMark(std::string(root.view()), whole.has_value(), *copy,
                       *hosts_[relay + 1].directory->entity<Status>(root),
                       whole != Dump(*copy).text);
    settle();
  }

  /// The entity's adapter on the line has a text of it half sent.
  static bool halfSent(Vex::Entity& entity, Line const& line) {
    Vex::Ptr<Vex::StreamAdapter> const adapter = entity.vexNboAttrLogSa(line.link.server->out());
    return adapter && adapter->flowOut() && adapter->flowOut()->valueIter();
  }

  /// What the port and all that it holds take when they are sent on their own, in as many outputs
  /// as a long text needs.
  static std::size_t sizeWhole(Vex::Ptr<Port> const& port) {
    Link const alone;
    alone.server->mirror(port);
    std::size_t size = 0;
    while (std::size_t const taken = alone.server.take().size()) size += taken;
    return size;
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

  std::size_t hostIndex(Host const& host) const {
    return static_cast<std::size_t>(&host - hosts_.data());
  }

  /// Whether the host's `port` stands for one that a host across some line holds in its tree,
  /// where that host's end sent it as a referent before it could announce it. The announcement will
  /// send again every entry that names it, as that host's write, so a host that writes other keys
  /// must not name it. A port outside every tree never comes into one, so its copies may be named.
  bool standsForPortOfATree(std::size_t index, Vex::Entity const& port,
                            Line const* from = {}) const {
    // The line up, which the first host lacks, and the line down.
    for (std::size_t const at : {index - 1, index}) {
      if (at >= lines_.size() || !lines_[at] || lines_[at].get() == from) continue;
      Link const& link = lines_[at]->link;
      bool const down = at == index;
      End const& near = down ? link.server : link.client;
      End const& far = down ? link.client : link.server;
      Vex::Ptr<Vex::StreamAdapter const> const adapter = port.vexNboAttrLogSa(near->out());
      if (!adapter || adapter->standing() != Vex::StreamAdapter::Standing::referent) continue;
      Vex::StreamAdapter const* const source = far->demuxer()->reactor(adapter->entityId());
      Vex::Entity* const original = source ? source->vexNotifierEntity() : nullptr;
      if (!original) continue;
      std::size_t const peer = down ? index + 1 : index - 1;
      if (hosts_[peer].inTree(original) || standsForPortOfATree(peer, *original, lines_[at].get()))
        return true;
    }
    return false;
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
      U32 const key = 1 + 2 * dice_.below(2);
      // Drawn all the same, so that every other seed plays as it did.
      if (target && standsForPortOfATree(hostIndex(host), *target)) return;
      return slot->portIs(key, target);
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
    if (crossesResend(*entity, drawn)) return;
    std::optional<U32> parity = shared ? half : std::nullopt;
    if (host.is(Role::Kind::owner) && drawn.kind == Change::Kind::map) parity = 0;
    drawn.make(*entity, {dice_, parity, port});
    ++changesMade_[index];
  }

  /// Gives an empty tree a device, and now and then switches it to the other kind.
  void growTrunk(Host const& host, std::optional<U32> half) {
    Vex::Ptr<Status> const status = host.root();
    if (half || (status->root() && !dice_.oneIn(60))) return;
    if (status.ptr() == resent_) return;  // It would give the entity a singleton child.
    if (status->chassisDel() || (!status->fixedSystemDel() && dice_.oneIn(2))) {
      status->fixedSystemIs(1, 0, "Unit");
    } else {
      Vex::Ptr<Chassis> const chassis = status->chassisIs(1, 0, "Unit");
      // An observer may have been there first.
      if (!chassis->cardSlot(0)) chassis->cardSlotIs(1, 0, "Unit")->cardIs(1, 0, "Unit");
    }
  }

  /// Starts a resend away from the writer, or makes one that is under way lose its place.
  /// The first host sends an entity's default child tags again on its line down, which has little
  /// room, and once the walk may have stopped part of the way, takes out a tag and adds enough for
  /// the collection to grow twice over. The walk goes on from where it stopped, in the grown
  /// collection, and the copies must still come to agree.
  void growUnderResend() {
    Host const& host = hosts_[0];
    Line& line = *lines_[0];
    Adapter::OutPtr const& out = line.link.server->out();
    std::vector<Vex::Ptr<PhysicalEntity>> entities;
    for (EntityPtr const& entity : entitiesOf(*host.root())) {
      auto const physical = Vex::dynamicCast<PhysicalEntity>(entity);
      if (physical && host.inTree(physical) && physical->vexNboAttrLogSa(out)) {
        entities.push_back(physical);
      }
    }
    if (entities.empty()) return;
    Vex::Ptr<PhysicalEntity> const entity = dice_.among(entities);
    std::vector<Vex::Name> names;
    for (auto const& tags : entity->defaultChildTagsRange()) names.push_back(tags->name());
    for (; names.size() > 8; names.pop_back()) entity->defaultChildTagsDel(names.back());
    auto const fresh = [&] {
      Vex::Name const name(Vex::valueToStrep(++stamp_));
      entity->defaultChildTagsIs(name);
      return name;
    };
    while (names.size() < 4) names.push_back(fresh());
    drain();
    // A host's slot may have taken the adapter off the line meanwhile.
    Vex::Ptr<Vex::StreamAdapter> const adapter = entity->vexNboAttrLogSa(out);
    if (!adapter || line.spoiled) return;
    line.link.server.slackIs(0);
    try {
      adapter->doThis();
    } catch (Prank const&) {
      // The host's adapter has noted the lines that its throw spoils.
    }
    for (U32 count = dice_.below(6); count > 0; --count) line.carryRecord(0);
    line.link.server.block();
    entity->defaultChildTagsDel(dice_.among(names));
    for (int count = 0; count < 40; ++count) fresh();
    line.link.server.unblock();
  }

  void disturbResend(std::size_t writer) {
    std::size_t const index = dice_.below(lines_.size());
    bool const downstream = index >= writer;
    End const& end = downstream ? lines_[index]->link.server : lines_[index]->link.client;
    Vex::Ptr<Status> const root = hosts_[downstream ? index : index + 1].root();
    if (!root) return;
    Vex::Ptr<Vex::StreamAdapter> const adapter =
        dice_.among(entitiesOf(*root))->vexNboAttrLogSa(end->out());
    try {
      if (dice_.oneIn(4)) {
        end->mirror(root);
      } else if (adapter && adapter->flowOut() && dice_.oneIn(2)) {
        adapter->freeResyncState(adapter->flowOut());
      } else if (adapter) {
        adapter->doThis();
      }
    } catch (Prank const&) {
      // The host's adapter has noted the lines that its throw spoils.
    }
  }

  void drain() {
    constexpr int patience = 100000;
    for (int turn = 0; turn < patience; ++turn) {
      bool moved = false;
      for (auto const& line : lines_) moved |= line && line->flush(dice_);
      for (auto const& line : formerLines_) moved |= line->flush(dice_);
      if (aux_) moved |= aux_->flush(dice_);
      if (part_) moved |= part_->line.flush(dice_);
      if (listener_ && !listener_->stalled) moved |= listener_->line->flush(dice_);
      if (listener_ && listener_->far) moved |= listener_->far->flush(dice_);
      watchFarMark();
      if (!moved) return;
    }
    require(false, "the line never falls silent");
  }

  void settle() {
    drain();
    endRoles();
    renewSpoiled();
    for (auto const& line : std::exchange(formerLines_, {})) line->requireNoError();
    std::string const original = Dump(*hosts_[0].root()).text;
    for (std::size_t index = 0; index < lines_.size(); ++index) {
      lines_[index]->requireNoError();
      require(lines_[index]->link.server->idle() && lines_[index]->link.client->idle(),
              "something is owed but not sent");
      require(lines_[index]->marked(), "a copy is not marked whole");
      std::string const copy = Dump(*hosts_[index + 1].root()).text;
      require(copy == original, "the trees differ:" + firstDifference(original, copy));
    }
    if (aux_) settleAux();
    if (rootsOutside_) settleOutsideRoots();
    if (offersPart_) settlePart();
    if (listener_) settleListener();
  }

  void settleAux() {
    Line const& relay = *lines_[auxRelay()];
    aux_->requireNoError();
    require(aux_->link.server->idle() && aux_->link.client->idle(), "something of aux is owed");
    require(aux_->marked("aux") && relay.marked("aux"), "a copy of aux is not marked whole");
    std::string const original = Dump(*auxDevice_->entity<Status>("aux")).text;
    for (std::size_t const index : {auxRelay(), auxRelay() + 1}) {
      std::string const copy = Dump(*auxCopy(index)).text;
      require(copy == original, "the copies of aux differ:" + firstDifference(original, copy));
    }
  }

  /// A port that a line carries as a root and as a referent, which the peer's copy of aux names, is
  /// one entity at the peer, marked whole with all that it holds.
  void settleOutsideRoots() const {
    for (std::size_t index = 0; index < lines_.size(); ++index) {
      Line const& line = *lines_[index];
      if (!line.outsideRoot) continue;
      Vex::Name const name = line.outsideRoot->name();
      require(line.marked(name), "a port outside every tree offered as a root is not marked whole");
      EntityPtr const far = hosts_[index + 1].directory->entity(name);
      require(far && Dump(*far).text == Dump(*line.outsideRoot).text,
              "the copies of a port outside every tree offered as a root differ");
      if (line.outsideRoot != outsideAt(index)) continue;
      require(far == outsideAt(index + 1),
              "a port outside every tree offered as a root is a second copy at the peer");
    }
  }

  /// A part that has left the relay's copy is mirrored on as it is, but its mark need not come; a
  /// fresh part is offered in its place, as one is if the copy had none. The line goes if there is
  /// none, since it would keep the part and its adapters on every line.
  void settlePart() {
    if (part_) {
      requirePartSettled();
      if (partInCopy(part_->part)) return;
    }
    if (!offerPart()) return part_.reset();
    drain();
    requirePartSettled();
  }

  /// The part's line is silent and its far copy equals the relay's part, which it is marked as
  /// while the part is in the relay's copy.
  void requirePartSettled() const {
    PartLine const& part = *part_;
    Link const& link = part.line.link;
    part.line.requireNoError();
    require(link.server->idle() && link.client->idle(), "something of a part is owed but not sent");
    require(part.marked() || !partInCopy(part.part), "a copy of a part is not marked whole");
    require(part.copy() != nullptr, "a part has never reached its far peer");
    std::string const original = Dump(*part.part).text;
    std::string const copy = Dump(*part.copy()).text;
    require(copy == original, "the copies of a part differ:" + firstDifference(original, copy));
  }

  void requireNoSpareAdapter() {
    for (Host& host : hosts_) {
      host.held.clear();
      host.adapters.clear();
    }
    std::size_t const inventory = entitiesOf(*hosts_[0].root()).size();
    std::size_t const aux = aux_ ? entitiesOf(*auxDevice_->entity<Status>("aux")).size() : 0;
    for (std::size_t index = 0; index < lines_.size(); ++index) {
      std::size_t entities = inventory + (carriesAux(index) ? aux : 0);
      // A port offered as a root that aux names no more is known beside it.
      if (EntityPtr const& root = lines_[index]->outsideRoot; root && root != outsideAt(index)) {
        entities += Dump(*root).entities.size();
      }
      Link const& link = lines_[index]->link;
      require(link.server->demuxer()->reactorCount() == entities &&
                  link.client->demuxer()->reactorCount() == entities,
              "a removed entity has kept its adapter");
    }
    if (part_) requireNoSparePartAdapter();
    if (listener_) requireNoSpareListenerAdapter();
  }

  /// The far end knows the part and the ports that it refers to, with what they hold. The relay
  /// may know more: a port outside the part that the part once referred to keeps its adapters
  /// while it lives.
  void requireNoSparePartAdapter() const {
    Link const& link = part_->line.link;
    std::vector<EntityPtr> const known = Dump(*part_->part).entities;
    auto const inPort = [](EntityPtr entity) {
      while (entity && !Vex::dynamicCast<Port>(entity)) entity = entity->parent();
      return static_cast<bool>(entity);
    };
    std::size_t others = 0;
    for (EntityPtr const& entity : entitiesOf(*hosts_[partRelay_].root())) {
      others += inPort(entity) && std::ranges::find(known, entity) == known.end();
    }
    std::size_t const relays = link.server->demuxer()->reactorCount();
    require(relays >= known.size() && relays <= known.size() + others &&
                link.client->demuxer()->reactorCount() == known.size(),
            "a removed entity of a part has kept its adapter");
  }

  Dice dice_;
  std::vector<int>& changesMade_;
  std::vector<int>& slotsMeddled_;
  /// Whether the hosts give adapters of their own class to some entities.
  bool hostile_;
  /// Whether those adapters do only what the library's do. Nothing that they do then breaks a
  /// cycle that their slots keep going.
  bool quiet_;
  /// Whether a relay also offers a part of its copy to a far peer.
  bool offersPart_;
  /// Whether a cage of the device serves many ports of another card.
  bool crowded_;
  /// Whether a host's slot may start a long text before a change that it makes of the entity.
  bool textsAhead_;
  /// Whether a host may stop a card's output for a moment, in which it asks the card's descriptor
  /// for a port.
  bool passesStops_;
  /// Whether a peer that only listens follows a host's copy.
  bool listens_;
  /// Whether a part that looks alike the one on the part's line takes that one's place there.
  bool partsAlike_;
  /// Whether the part may be the relay's copy of the port outside aux.
  bool partsOutside_;
  /// Whether the relay of aux offers its copy of the port outside aux as a root too.
  bool rootsOutside_;
  /// Whether a host's observer may offer its copy or its part again.
  bool offersInReaction_;
  /// Whether a host offers its tree or its part again and again while its peers stall.
  bool reoffersInStall_;
  /// Whether a host's slot may announce ports of a card through the card's descriptor or adapter,
  /// ahead of the walk of a resend of them, and then take some of them out.
  bool announcesPorts_;
  /// Whether the host of a sync round of a card changes some of its ports between the two sync
  /// modes, while they are stale: the second takes them out of the tree, and a cage's entry may
  /// hold them still.
  bool changesStalePorts_;
  /// Whether a host takes the adapter of its copy's root off a line that a new one replaces.
  bool takesRootOff_;
  bool takesOwnRootOff_;
  /// Whether a host may offer its tree or its part while an allocation fails.
  bool offersShortOfMemory_;
  bool changesShortOfMemory_;
  /// Whether the first host grows a collection whose resend has stopped part of the way.
  bool growsUnderResend_;
  /// Whether the peer of a sync round resends the singleton children that it keeps, and so may
  /// resend an entity that has some.
  bool resendsSingletons_;
  /// The singleton children of the entity of a sync round, which its peer resends.
  std::vector<Vex::Entity const*> resentSingletons_;
  /// Set while the lines are first offered, if the relay offers its part as soon as it can.
  bool partEarly_ = false;
  /// While set, no host's adapter acts in its slots, but for the long text of `retextLine_`.
  bool calm_ = true;
  /// The line on which a host offers its tree, while a writer's slot there may start a long text.
  std::optional<std::size_t> retextLine_;
  /// Set while a mark is awaited with a card's output stopped for a while.
  bool stopsCards_ = false;
  /// The entities to which the hosts' slots have given long texts, in turn; not held, since the
  /// tree decides how long they live.
  std::vector<Vex::Entity const*> longTexts_;
  /// While set, a host's adapter may call its end from its slots even if its host writes nothing.
  bool callingBack_ = false;
  /// The entity of a sync round while it runs.
  Vex::Entity const* resent_ = nullptr;
  /// Set once the host has taken the round's sync mode 2, which marks what the peer is to resend.
  bool resentMarked_ = false;
  /// The host of the sync round.
  std::size_t resentHost_ = 0;
  /// The host that takes a cage out of its copy while an offer creeps to its mark, if any.
  std::optional<std::size_t> cageTaker_;
  /// The writer whose role has ended while the lines step on before the round settles, if any.
  std::optional<std::size_t> formerWriter_;
  /// The line on which a pass of the root's adapter is to offer the tree from a slot, and the root.
  struct OfferDue {
    Line* line;
    Vex::Ptr<Status> root;
  };
  std::optional<OfferDue> offerDue_;
  int pranks_ = 0;
  Journal journal_;
  int reactions_ = 0;
  U32 stamp_ = 0;
  std::vector<Host> hosts_;
  std::vector<std::unique_ptr<Line>> lines_;
  std::vector<std::unique_ptr<Line>> formerLines_;
  Vex::Ptr<Vex::Dir> auxDevice_ = Vex::make<Vex::Dir>();
  std::unique_ptr<Line> aux_;
  /// The relay that offers a part, and the line on which it does.
  std::size_t partRelay_ = 0;
  std::unique_ptr<PartLine> part_;
  std::optional<Listener> listener_;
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
  std::vector<int> slotsMeddled(static_cast<std::size_t>(AdapterSlot::writer) + 1);

  for (std::uint64_t seed = first; seed < first + count; ++seed) {
    HeapWatch const heap;
    ASSERT_NO_THROW(Scenario(seed, changesMade, slotsMeddled).run()) << "seed " << seed;
    ASSERT_EQ(heap.liveBlocks(), 0) << "seed " << seed;
  }
  for (std::size_t index = 0; count >= 200 && index < changesMade.size(); ++index) {
    EXPECT_GT(changesMade[index], 0) << allChanges()[index].attribute << " was never changed";
  }
  // A few slots are reached by a few dozen calls in a thousand seeds, in bursts, so that some
  // thousands reach none of them: those are looked at over ten thousand.
  for (std::size_t index = 0; count >= 1000 && index < slotsMeddled.size(); ++index) {
    auto const slot = static_cast<AdapterSlot>(index);
    bool const rare = slot == AdapterSlot::freeResync || slot == AdapterSlot::syncMode ||
                      slot == AdapterSlot::marker;
    if (rare && count < 10000) continue;
    EXPECT_GT(slotsMeddled[index], 0) << "no host's adapter has acted in slot " << index;
  }
}

}  // namespace
