#pragma once

#include <cstdint>

namespace Support {

/// Watches `operator new` and `operator delete`, in the whole process, from its construction on.
class HeapWatch {
 public:
  HeapWatch() noexcept;

  /// Blocks allocated, whether freed since or not.
  std::int64_t allocations() const noexcept;
  /// Blocks allocated less blocks freed.
  std::int64_t liveBlocks() const noexcept;
  /// Bytes allocated less bytes freed.
  std::int64_t liveBytes() const noexcept;

 private:
  std::int64_t allocations_;
  std::int64_t liveBlocks_;
  std::int64_t liveBytes_;
};

/// Within its scope, lets `successes` allocations through and fails the next with `std::bad_alloc`.
class FailingAllocation {
 public:
  explicit FailingAllocation(std::int64_t successes = 0) noexcept;
  FailingAllocation(FailingAllocation const&) = delete;
  FailingAllocation& operator=(FailingAllocation const&) = delete;
  ~FailingAllocation();
};

}  // namespace Support
