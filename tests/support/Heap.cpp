/*
 * Replaces the global `new` and `delete` with versions over `malloc` that keep count and can fail
 * on demand. The totals are shared by all threads; a `HeapWatch` copies them when it is built and
 * reports the difference since then. A `FailingAllocation` sets a countdown that belongs to its
 * own thread, and its destructor switches it off, whether or not the failure came.
 */
#include "tests/support/Heap.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace Support {
namespace {

constexpr std::int64_t never = -1;

std::atomic<std::int64_t> totalAllocations = 0;
std::atomic<std::int64_t> totalBlocks = 0;
std::atomic<std::int64_t> totalBytes = 0;
thread_local std::int64_t successesBeforeFailure = never;

std::int64_t sizeOf(void* block) { return static_cast<std::int64_t>(malloc_usable_size(block)); }

void* allocate(std::size_t size) noexcept {
  // Starting from 2, two calls succeed and the third fails. That last decrement turns 0 into -1,
  // which is `never`, so one failure is all that a countdown causes.
  if (successesBeforeFailure != never && successesBeforeFailure-- == 0) return nullptr;
  void* const block = std::malloc(size);
  if (!block) return nullptr;
  ++totalAllocations;
  ++totalBlocks;
  totalBytes += sizeOf(block);
  return block;
}

void* allocateOrThrow(std::size_t size) {
  if (void* const block = allocate(size)) return block;
  throw std::bad_alloc();
}

void release(void* block) noexcept {
  if (!block) return;
  --totalBlocks;
  // The size has to be read before `free`, while the block is still valid.
  totalBytes -= sizeOf(block);
  std::free(block);
}

}  // namespace

HeapWatch::HeapWatch() noexcept
    : allocations_(totalAllocations), liveBlocks_(totalBlocks), liveBytes_(totalBytes) {}

std::int64_t HeapWatch::allocations() const noexcept { return totalAllocations - allocations_; }
// Negative when more blocks have been released than allocated since the watch began.
std::int64_t HeapWatch::liveBlocks() const noexcept { return totalBlocks - liveBlocks_; }
std::int64_t HeapWatch::liveBytes() const noexcept { return totalBytes - liveBytes_; }

FailingAllocation::FailingAllocation(std::int64_t successes) noexcept {
  successesBeforeFailure = successes;
}
FailingAllocation::~FailingAllocation() { successesBeforeFailure = never; }

}  // namespace Support

// Every form is replaced, since a sanitizer brings its own version of any that is not.
void* operator new(std::size_t size) { return Support::allocateOrThrow(size); }
void* operator new[](std::size_t size) { return Support::allocateOrThrow(size); }
void* operator new(std::size_t size, std::nothrow_t const&) noexcept {
  return Support::allocate(size);
}
void* operator new[](std::size_t size, std::nothrow_t const&) noexcept {
  return Support::allocate(size);
}
void operator delete(void* block) noexcept { Support::release(block); }
void operator delete[](void* block) noexcept { Support::release(block); }
void operator delete(void* block, std::size_t) noexcept { Support::release(block); }
void operator delete[](void* block, std::size_t) noexcept { Support::release(block); }
