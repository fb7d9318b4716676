/*
 * Measures glibc's heap and tidies it between measurements.
 */
#include "bench/Row.h"

#include <malloc.h>

#include <cstdlib>

namespace Bench {

double heapBytes() {
  auto const heap = mallinfo2();
  // Blocks that malloc maps singly are counted only in `hblkhd`.
  return static_cast<double>(heap.uordblks + heap.hblkhd);
}

void settleHeap() {
  constexpr std::size_t largeRequest = 0x10000;
  void* const block = std::malloc(largeRequest);
  benchmark::DoNotOptimize(block);
  std::free(block);
}

}  // namespace Bench
