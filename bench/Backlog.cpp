// Row backlog: what the heap has grown by since the first sync, when the peer has stopped reading.

#include <vector>

#include "bench/LargeChassis.h"
#include "bench/Pair.h"
#include "bench/Row.h"

namespace Bench {
namespace {

using namespace EntityMib;

/// Strings, values, map entries and children of every transceiver change in turn.
template <std::size_t Changes>
void backlog(benchmark::State& state) {
  auto const original = LargeChassis().buildEntities();
  std::vector<Vex::Ptr<Xcvr>> xcvrs;
  for (auto const& cardSlot : original->chassis()->cardSlotRange()) {
    for (auto const& slot : cardSlot->card()->xcvrSlotRange()) xcvrs.push_back(slot->xcvr());
  }
  Pair const pair(original);
  pair.carry();

  constexpr std::size_t changesPerTurn = 5;
  double const before = heapBytes();
  for (auto _ : state) {
    for (U32 turn = 0; turn < Changes / changesPerTurn; ++turn) {
      Xcvr& xcvr = *xcvrs[turn % xcvrs.size()];
      bool const odd = turn / xcvrs.size() % 2 != 0;
      xcvr.descriptionIs(descriptionOf(turn));
      xcvr.swappabilityIs(odd ? Swappability::coldSwappable : Swappability::hotSwappable);
      xcvr.deviationIs("rework", odd);
      xcvr.sensorDel(1);
      xcvr.sensorIs(turn, 1, "Sensor");
    }
  }
  costIs(state, heapBytes() - before);
}

BENCHMARK(backlog<10'000'000>)->Name("backlog/ours")->Iterations(1)->Repetitions(3);
BENCHMARK(backlog<1'000'000>)->Name("backlog/reference")->Iterations(1)->Repetitions(3);

}  // namespace
}  // namespace Bench
