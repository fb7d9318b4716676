#pragma once

#include <Vex/core/Export.h>

#include <atomic>
#include <cstdint>

namespace Vex {

/// The reference word of a counted object or string buffer: a count and three flags.
class VEX_EXPORT VFPtrInterface {
 public:
  /// While true, every change of a reference word is atomic, so pointers and strings may be copied
  /// and dropped on several threads. Set it before a second thread starts.
  static bool enableThreadSafePointers;

  static constexpr std::uint32_t countBits = 0x1fffffff;
  static constexpr std::uint32_t notificationActiveBit = 0x20000000;
  /// While this is set, a count that falls to zero destroys nothing.
  static constexpr std::uint32_t pinnedBit = 0x40000000;
  static constexpr std::uint32_t markedForDeletionBit = 0x80000000;

  VFPtrInterface(VFPtrInterface const&) = delete;
  VFPtrInterface& operator=(VFPtrInterface const&) = delete;

  std::uint32_t references() const noexcept { return word() & countBits; }
  VEX_INLINE void referencesInc() const noexcept { add(1); }

 protected:
  static constexpr std::uint32_t keepAliveBits = countBits | pinnedBit;

  explicit VFPtrInterface(std::uint32_t word) noexcept : word_(word) {}
  ~VFPtrInterface() = default;

  VEX_INLINE std::uint32_t word() const noexcept {
    if (enableThreadSafePointers) [[unlikely]] {
      return shared().load(std::memory_order_relaxed);
    }
    return word_;
  }

  /// Drops one reference and returns what still keeps the object alive.
  VEX_INLINE std::uint32_t release() const noexcept { return add(~0U) & keepAliveBits; }

  /// Takes the first reference to an object that has just been constructed, and unpins it.
  VEX_INLINE void firstReferenceIs() const noexcept {
    if (!enableThreadSafePointers) [[likely]] {
      word_ = (word_ + 1) & ~pinnedBit;
    } else {
      shared().fetch_add(1, std::memory_order_acq_rel);
      shared().fetch_and(~pinnedBit, std::memory_order_acq_rel);
    }
  }

  VEX_INLINE void flagIs(std::uint32_t bit, bool set) const noexcept {
    if (!enableThreadSafePointers) [[likely]] {
      word_ = set ? word_ | bit : word_ & ~bit;
    } else if (set) {
      shared().fetch_or(bit, std::memory_order_acq_rel);
    } else {
      shared().fetch_and(~bit, std::memory_order_acq_rel);
    }
  }

 private:
  VEX_INLINE std::uint32_t add(std::uint32_t step) const noexcept {
    if (enableThreadSafePointers) [[unlikely]] {
      return shared().fetch_add(step, std::memory_order_acq_rel) + step;
    }
    return word_ += step;
  }

  /// The word as several threads may use it.
  std::atomic_ref<std::uint32_t> shared() const noexcept { return std::atomic_ref(word_); }

  /// Plain while one thread has the objects, so that the compiler may keep it in a register and
  /// the memory around it too; atomic, through `shared()`, once several may.
  mutable std::uint32_t word_;
};

}  // namespace Vex
