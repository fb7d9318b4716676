#pragma once

#include <Vex/entity/Notifiee.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace Vex {

/// Everything that has one entity as its notifier, uncounted, in the order of telling: the reactors
/// of stream adapters, newest first, then the others, oldest first. Notifiees that are not
/// registered are listed too, so that none is left pointing at the entity when it goes.
class VEX_EXPORT NotifieeList {
 public:
  using Notifiee = PtrInterface::NotifieeConst;

  Notifiee* first() const noexcept { return head_; }
  static Notifiee* next(Notifiee const& notifiee) noexcept { return notifiee.next_; }

  /// Puts the notifiee first if it reacts for a stream adapter, and else last.
  void insert(Notifiee& notifiee) noexcept;
  /// The same for a notifiee whose place is known, which is not asked.
  void insert(Notifiee& notifiee, bool first) noexcept;
  void remove(Notifiee& notifiee) noexcept;

 private:
  Notifiee* head_ = nullptr;  // Its `previous_` is the tail.
};

/// The registered notifiees of one class level as they stood when a notification pass began. Each
/// is kept alive until the pass has left it behind.
class VEX_EXPORT SnapshotIterator {
 public:
  using Notifiee = PtrInterface::NotifieeConst;

  /// A `levelBit` of 0 takes the notifiees of every level. Without the memory for a snapshot of
  /// more notifiees than fit in the iterator, it holds those that fit, the reactors of stream
  /// adapters first among them, and tells each of the rest `onNotificationException(id)` at once:
  /// a failure after the change has been stored is heard, and a connection still hears the change.
  VEX_INLINE SnapshotIterator(NotifieeList const& list, std::uint32_t levelBit, AttributeId id) {
    Notifiee* const rest = takeFirst(list, levelBit);
    if (rest) [[unlikely]] {
      takeRest(*rest, levelBit, id);
    }
  }
  /// As above, but raising what the lack of memory raises, and holding none.
  VEX_INLINE SnapshotIterator(NotifieeList const& list, std::uint32_t levelBit) {
    Notifiee* const rest = takeFirst(list, levelBit);
    if (rest) [[unlikely]] {
      takeRest(*rest, levelBit);
    }
  }
  SnapshotIterator(SnapshotIterator const&) = delete;
  SnapshotIterator& operator=(SnapshotIterator const&) = delete;
  /// True while a pass that lacks that memory tells those that it has left out: they have heard
  /// nothing of the change itself, which each makes up for as it can.
  static bool tellingLeftOut() noexcept;
  /// Tells `notifiee` that its notification of `id` has failed for a cause of its own, which says
  /// nothing of a pass that it may run within one that tells those it has left out.
  static void tellOwnFailure(Notifiee& notifiee, AttributeId id);
  VEX_INLINE ~SnapshotIterator() {
    if (at_ != end_ || heap_) [[unlikely]] {
      discard();
    }
  }

  explicit operator bool() const noexcept { return at_ != end_; }
  Notifiee& operator*() const noexcept { return **at_; }

  /// Passes over the notifiees whose owners have let go of them since the pass began, and those
  /// that have been bound to an entity other than `notifier`, or to none, since.
  VEX_INLINE void next(Entity const* notifier) noexcept {
    do {
      (*at_++)->referencesDec();
    } while (at_ != end_ && ((*at_)->hasSoleReference() || (*at_)->notifier_ != notifier));
  }

 private:
  static constexpr std::size_t inlineCapacity = 16;

  static bool hears(Notifiee const& notifiee, std::uint32_t levelBit) noexcept {
    return notifiee.registered_ && (notifiee.levels_ & levelBit) == levelBit;
  }
  /// Takes the first notifiees that fit in the iterator, and returns the first of the rest.
  VEX_INLINE Notifiee* takeFirst(NotifieeList const& list, std::uint32_t levelBit) noexcept {
    Notifiee** end = inline_.data();
    Notifiee* notifiee = list.first();
    for (; notifiee && end != inline_.data() + inline_.size(); notifiee = notifiee->next_) {
      if (!hears(*notifiee, levelBit)) continue;
      notifiee->referencesInc();
      *end++ = notifiee;
    }
    end_ = end;
    return notifiee;
  }
  void takeRest(Notifiee& first, std::uint32_t levelBit);
  void takeRest(Notifiee& first, std::uint32_t levelBit, AttributeId id) noexcept;
  /// Copies the first notifiees and the rest into memory of its own; if there is none, the
  /// snapshot is left as it was.
  void copyRest(Notifiee& first, std::uint32_t levelBit);
  void discard() noexcept;

  std::array<Notifiee*, inlineCapacity> inline_;
  Notifiee** heap_ = nullptr;
  Notifiee** at_ = inline_.data();
  Notifiee** end_;
};

}  // namespace Vex
