// Rows sync and scale: the first sync of the large chassis, against protobuf's serialize and parse,
// and against itself at ten times the size. Neither side is charged for destroying its copy.

#include <ctime>

#include "bench/LargeChassis.h"
#include "bench/Pair.h"
#include "bench/Row.h"

namespace Bench {
namespace {

/// States the processor time of `copy`, in nanoseconds for each entity. Its result is dropped after
/// the clock has stopped.
template <class Copy>
void timeEachEntity(benchmark::State& state, LargeChassis const& chassis, Copy copy) {
  std::clock_t ticks = 0;
  for (auto _ : state) {
    settleHeap();
    std::clock_t const start = std::clock();
    auto const result = copy();
    ticks += std::clock() - start;
  }
  double const nanoseconds = 1e9 * static_cast<double>(ticks) / CLOCKS_PER_SEC;
  costIs(state, nanoseconds / static_cast<double>(state.iterations()) /
                    static_cast<double>(chassis.entityCount()));
}

template <std::uint32_t Cards>
void syncOurs(benchmark::State& state) {
  LargeChassis const chassis(Cards);
  auto const original = chassis.buildEntities();
  timeEachEntity(state, chassis, [&] {
    auto pair = std::make_unique<Pair>(original);
    pair->carry();
    require(state, pair->mirroredEntities() > chassis.entityCount(), "the mirror is not whole");
    return pair;
  });
}

void syncReference(benchmark::State& state) {
  LargeChassis const chassis;
  auto const original = chassis.buildMessages();
  std::string bytes;
  timeEachEntity(state, chassis, [&] {
    auto copy = std::make_unique<Messages::Chassis>();
    require(state, original->SerializeToString(&bytes) && copy->ParseFromString(bytes),
            "no copy was made");
    return copy;
  });
}

BENCHMARK(syncOurs<LargeChassis::plainCards>)->Name("sync/ours");
BENCHMARK(syncReference)->Name("sync/reference");
BENCHMARK(syncOurs<10 * LargeChassis::plainCards>)->Name("scale/ours");
BENCHMARK(syncOurs<LargeChassis::plainCards>)->Name("scale/reference");

}  // namespace
}  // namespace Bench
