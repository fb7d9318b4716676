// Rows sync and scale: the first sync of the large chassis, against protobuf's serialize and parse
// into an arena, and against itself at ten times the size. Neither side is charged for destroying
// its copy, nor for the check that the copy is whole.

#include <google/protobuf/arena.h>

#include <ctime>

#include "bench/LargeChassis.h"
#include "bench/Pair.h"
#include "bench/Row.h"

namespace Bench {
namespace {

using namespace EntityMib;

/// States the processor time of `copy`, in nanoseconds for each entity. Its result is checked with
/// `whole` and dropped after the clock has stopped.
template <class Copy, class Whole>
void timeEachEntity(benchmark::State& state, LargeChassis const& chassis, Copy copy, Whole whole) {
  std::clock_t ticks = 0;
  for (auto _ : state) {
    settleHeap();
    std::clock_t const start = std::clock();
    auto const result = copy();
    ticks += std::clock() - start;
    require(state, whole(*result), "the copy is not whole");
  }
  double const nanoseconds = 1e9 * static_cast<double>(ticks) / CLOCKS_PER_SEC;
  costIs(state, nanoseconds / static_cast<double>(state.iterations()) /
                    static_cast<double>(chassis.entityCount()));
}

Vex::Ptr<Card> cardAt(Status const& status, ParentIndex slot) {
  auto const cardSlot = status.chassis()->cardSlot(slot);
  return cardSlot ? cardSlot->card() : nullptr;
}

/// The port entries of the mirror's cages that point where the original's do: to the mirror's own
/// port at the same card and position, and not to a copy outside its tree.
std::size_t portsServedAlike(Status const& original, Status const& mirror) {
  std::size_t alike = 0;
  for (auto const& cardSlot : original.chassis()->cardSlotRange()) {
    for (auto const& cage : cardSlot->card()->xcvrSlotRange()) {
      auto const mirrorCard = cardAt(mirror, cardSlot->relPos());
      auto const mirrorCage = mirrorCard ? mirrorCard->xcvrSlot(cage->relPos()) : nullptr;
      for (auto const& [key, port] : cage->portRange()) {
        auto const portSlot = Vex::staticCast<CardSlot>(port->parent()->parent());
        auto const portCard = cardAt(mirror, portSlot->relPos());
        auto const served = mirrorCage ? mirrorCage->port(key) : nullptr;
        if (served && portCard && served == portCard->port(port->relPos())) ++alike;
      }
    }
  }
  return alike;
}

// Each side's iteration is a function `syncOnce` that starts with the sender's work (the
// constructor of `Pair`, or `serialize`), and whose receiver's work is a function of its own, so
// that a profiler can count syncs and tell one end from the other. Neither is inlined.

[[gnu::noinline]] std::unique_ptr<Pair> syncOnce(Vex::Ptr<Status> const& original) {
  auto pair = std::make_unique<Pair>(original);
  pair->carry();
  return pair;
}

template <std::uint32_t Cards>
void syncOurs(benchmark::State& state) {
  LargeChassis const chassis(Cards);
  auto const original = chassis.buildEntities();
  timeEachEntity(
      state, chassis, [&] { return syncOnce(original); },
      [&](Pair const& pair) {
        auto const mirror = pair.mirror();
        return mirror && pair.mirroredEntities() > chassis.entityCount() &&
               portsServedAlike(*original, *mirror) == chassis.servedPortCount();
      });
}

[[gnu::noinline]] bool serialize(Messages::Chassis const& original, std::string& bytes) {
  return original.SerializeToString(&bytes);
}

[[gnu::noinline]] std::unique_ptr<google::protobuf::Arena> parse(std::string const& bytes,
                                                                 Messages::Chassis const*& copy) {
  auto arena = std::make_unique<google::protobuf::Arena>();
  auto* const made = google::protobuf::Arena::CreateMessage<Messages::Chassis>(arena.get());
  copy = made->ParseFromString(bytes) ? made : nullptr;
  return arena;
}

[[gnu::noinline]] std::unique_ptr<google::protobuf::Arena> syncOnce(
    Messages::Chassis const& original, std::string& bytes, Messages::Chassis const*& copy) {
  copy = nullptr;
  return serialize(original, bytes) ? parse(bytes, copy)
                                    : std::make_unique<google::protobuf::Arena>();
}

void syncReference(benchmark::State& state) {
  LargeChassis const chassis;
  auto const original = chassis.buildMessages();
  std::string bytes;
  Messages::Chassis const* copy = nullptr;
  timeEachEntity(
      state, chassis, [&] { return syncOnce(*original, bytes, copy); },
      [&](google::protobuf::Arena const&) { return copy && copy->ByteSizeLong() == bytes.size(); });
}

BENCHMARK(syncOurs<LargeChassis::plainCards>)->Name("sync/ours");
BENCHMARK(syncReference)->Name("sync/reference");
BENCHMARK(syncOurs<10 * LargeChassis::plainCards>)->Name("scale/ours");
BENCHMARK(syncOurs<LargeChassis::plainCards>)->Name("scale/reference");

}  // namespace
}  // namespace Bench
