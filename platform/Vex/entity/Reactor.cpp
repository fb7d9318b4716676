#include <Vex/entity/Reactor.h>

namespace Vex {

ReactorOwner::~ReactorOwner() {
  if (!reactor_.notifiee) return;
  reactor_.notifiee->isRegisteredNotifieeIs(false);
  reactor_.notifiee->bind(nullptr);
  reactor_.link->vexReactorAdapterIs(nullptr);
}

void ReactorOwner::observe(Entity const* notifier, ReactorRef&& reactor) noexcept {
  reactor_ = std::move(reactor);
  reactor_.link->vexReactorAdapterIs(this);
  reactor_.notifiee->isRegisteredNotifieeIs(true);
  reactor_.notifiee->isWeakReferenceIs(true);
  bind(notifier);
  // The reactor reacts for this owner, and so is told first if this is a stream adapter.
  reactor_.notifiee->bind(notifier, isStreamAdapter());
}

void ReactorOwner::notifierIs(Ptr<PtrInterface const> const& notifier) {
  Entity const* const entity = asNotifier(notifier.ptr());
  if (reactor_.notifiee) reactor_.notifiee->bind(entity);
  bind(entity);
}

void ReactorOwner::hasNotificationActiveIs(bool active) {
  if (active == hasNotificationActive()) return;
  NotifieeConst::hasNotificationActiveIs(active);
  if (reactor_.notifiee) reactor_.notifiee->hasNotificationActiveIs(active);
}

void ReactorOwner::vexDoZombieReactors(bool zombie) {
  if (zombie == vexMarkedForDeletion()) return;
  if (reactor_.notifiee) reactor_.notifiee->vexDoZombieReactors(zombie);
  vexMarkedForDeletionIs(zombie);
}

}  // namespace Vex
