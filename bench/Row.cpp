#include "bench/Row.h"

#include <malloc.h>

namespace Bench {

double heapBytes() {
  auto const heap = mallinfo2();
  return static_cast<double>(heap.uordblks + heap.hblkhd);
}

}  // namespace Bench
