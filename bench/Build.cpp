// Rows build and memory: the large chassis against protobuf messages on the heap.

#include "bench/LargeChassis.h"
#include "bench/Row.h"

namespace Bench {
namespace {

template <auto Build>
void buildAndDestroy(benchmark::State& state) {
  LargeChassis const chassis;
  for (auto _ : state) {
    // The tree dies with this statement, so its destruction is timed too, and `settleHeap` finds
    // its blocks already freed.
    benchmark::DoNotOptimize((chassis.*Build)());
    settleHeap();
  }
}

template <auto Build>
void weigh(benchmark::State& state) {
  LargeChassis const chassis;
  for (auto _ : state) {
    double const before = heapBytes();
    // Has to live past the second reading, or the difference would miss the tree.
    auto const tree = (chassis.*Build)();
    costIs(state, heapBytes() - before);
  }
}

BENCHMARK(buildAndDestroy<&LargeChassis::buildEntities>)->Name("build/ours");
BENCHMARK(buildAndDestroy<&LargeChassis::buildMessages>)->Name("build/reference");
// Each iteration overwrites the cost counter, so one is enough.
BENCHMARK(weigh<&LargeChassis::buildEntities>)->Name("memory/ours")->Iterations(1);
BENCHMARK(weigh<&LargeChassis::buildMessages>)->Name("memory/reference")->Iterations(1);

}  // namespace
}  // namespace Bench
