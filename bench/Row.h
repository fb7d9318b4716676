/// \file
/// A row compares two benchmarks that do the same work, named "<row>/ours" and "<row>/reference".
/// To add one, register the two in a file of their own and give the row its target in main.cpp.

#pragma once

#include <benchmark/benchmark.h>

namespace Bench {

inline constexpr char const* costCounter = "cost";

/// A benchmark's cost is the processor time of one iteration, unless it states another here.
inline void costIs(benchmark::State& state, double cost) { state.counters[costCounter] = cost; }

/// Fails the run unless the benchmark has done the work that it claims.
inline void require(benchmark::State& state, bool done, char const* complaint) {
  if (!done) state.SkipWithError(complaint);
}

/// The bytes that the process holds on the heap, the allocator's overhead included.
double heapBytes();

/// Makes the allocator merge the small blocks that have been freed, which it otherwise puts off
/// until chance brings a large request. A benchmark that frees much calls this in every iteration:
/// it then pays for its own frees, and leaves no scattered heap to the next one.
void settleHeap();

}  // namespace Bench
