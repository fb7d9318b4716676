#include <Vex/entity/NotifieeList.h>

#include <Vex/core/Scope.h>
#include <Vex/entity/Reactor.h>

#include <algorithm>

namespace Vex {

using Notifiee = PtrInterface::NotifieeConst;

namespace {

/// Of the pass on this thread.
thread_local bool leftOutTold = false;

}  // namespace

bool SnapshotIterator::tellingLeftOut() noexcept { return leftOutTold; }

void SnapshotIterator::tellOwnFailure(Notifiee& notifiee, AttributeId id) {
  ScopedValue const own(leftOutTold, false);
  notifiee.onNotificationException(id);
}

void NotifieeList::insert(Notifiee& notifiee) noexcept {
  // Alone in the list, it needs no place.
  if (!head_) return insert(notifiee, true);
  Ptr<Notifiee> const reactor = notifiee.vexReactor();
  insert(notifiee, reactor && reactor->isStreamAdapter());
}

void NotifieeList::insert(Notifiee& notifiee, bool first) noexcept {
  if (!head_) {
    head_ = notifiee.previous_ = &notifiee;
    return;
  }
  Notifiee* const tail = std::exchange(head_->previous_, &notifiee);
  notifiee.previous_ = tail;
  if (first) {
    notifiee.next_ = std::exchange(head_, &notifiee);
  } else {
    tail->next_ = &notifiee;
  }
}

void NotifieeList::remove(Notifiee& notifiee) noexcept {
  (notifiee.next_ ? notifiee.next_ : head_)->previous_ = notifiee.previous_;
  (&notifiee == head_ ? head_ : notifiee.previous_->next_) = notifiee.next_;
  notifiee.next_ = notifiee.previous_ = nullptr;
}

void Notifiee::bind(Entity const* notifier) noexcept { bind(notifier, std::nullopt); }

void Notifiee::bind(Entity const* notifier, std::optional<bool> first) noexcept {
  if (notifier == notifier_) return;
  Entity* const previous = std::exchange(notifier_, const_cast<Entity*>(notifier));
  if (previous) previous->notifiees_.remove(*this);
  if (notifier_ && first) {
    notifier_->notifiees_.insert(*this, *first);
  } else if (notifier_) {
    notifier_->notifiees_.insert(*this);
  }
  if (weak_) return;
  if (notifier_) notifier_->referencesInc();
  if (previous) previous->referencesDec();
}

// Here, next to `bind` and the list, so that both binds of each `observe` are made inline.
VEX_INLINE inline void ReactorOwner::observePlaced(Entity const* notifier, ReactorRef&& reactor,
                                                   std::optional<bool> streamAdapter) noexcept {
  reactor_ = std::move(reactor);
  reactor_.link->vexReactorAdapterIs(this);
  reactor_.notifiee->isRegisteredNotifieeIs(true);
  reactor_.notifiee->isWeakReferenceIs(true);
  bind(notifier, streamAdapter);
  // The reactor reacts for this owner, and so is told first if this is a stream adapter.
  reactor_.notifiee->bind(notifier, streamAdapter ? *streamAdapter : isStreamAdapter());
}

[[gnu::flatten]] void ReactorOwner::observe(Entity const* notifier, ReactorRef&& reactor) noexcept {
  observePlaced(notifier, std::move(reactor), std::nullopt);
}

[[gnu::flatten]] void ReactorOwner::observe(Entity const* notifier, ReactorRef&& reactor,
                                            bool streamAdapter) noexcept {
  observePlaced(notifier, std::move(reactor), streamAdapter);
}

void SnapshotIterator::takeRest(Notifiee& first, std::uint32_t levelBit) {
  try {
    copyRest(first, levelBit);
  } catch (...) {
    discard();
    throw;
  }
}

void SnapshotIterator::takeRest(Notifiee& first, std::uint32_t levelBit, AttributeId id) noexcept {
  Entity const* const notifier = first.notifier_;
  try {
    copyRest(first, levelBit);
  } catch (...) {
    // Each of the rest is held while it hears, and so is the next, which it may let go of or bind
    // elsewhere. The walk goes on from the one that has heard while it is still in the list, from
    // the next while that is, and ends where neither is.
    ScopedValue const telling(leftOutTold, true);
    for (Ptr<Notifiee> at(&first); at;) {
      Ptr<Notifiee> const next(at->next_);
      if (hears(*at, levelBit)) {
        try {
          at->onNotificationException(id);
        } catch (...) {
          // It has heard of the failure; what it raises in turn has nobody to go to.
        }
      }
      if (at->notifier_ == notifier) {
        at = at->next_;
      } else {
        at = next && next->notifier_ == notifier ? next : nullptr;
      }
    }
    // What they have done meanwhile may have let go of the first of those that fit, or bound it
    // elsewhere, before it is told.
    if (at_ != end_ && ((*at_)->hasSoleReference() || (*at_)->notifier_ != notifier)) {
      next(notifier);
    }
  }
}

void SnapshotIterator::copyRest(Notifiee& first, std::uint32_t levelBit) {
  std::size_t capacity = inlineCapacity;
  for (Notifiee const* notifiee = &first; notifiee; notifiee = notifiee->next_) ++capacity;
  heap_ = new Notifiee*[capacity];
  at_ = heap_;
  end_ = std::copy(inline_.begin(), inline_.end(), heap_);
  for (Notifiee* notifiee = &first; notifiee; notifiee = notifiee->next_) {
    if (!hears(*notifiee, levelBit)) continue;
    notifiee->referencesInc();
    *end_++ = notifiee;
  }
}

void SnapshotIterator::discard() noexcept {
  while (at_ != end_) (*at_++)->referencesDec();
  delete[] heap_;
}

}  // namespace Vex
