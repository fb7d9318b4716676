/*
 * Keeps an owner and its reactor in step: binding, muting and zombie marking of the owner are
 * passed on to the reactor, and the owner's destructor unties the two.
 */
#include <Vex/entity/Reactor.h>

namespace Vex {

ReactorOwner::~ReactorOwner() {
  if (!reactor_.notifiee) return;
  reactor_.notifiee->isRegisteredNotifieeIs(false);
  reactor_.notifiee->bind(nullptr);
  reactor_.link->vexReactorAdapterIs(nullptr);
}

void ReactorOwner::notifierIs(Ptr<PtrInterface const> const& notifier) {
  Entity const* const entity = asNotifier(notifier.ptr());
  if (reactor_.notifiee) reactor_.notifiee->bind(entity);
  bind(entity);
}

void ReactorOwner::hasNotificationActiveIs(bool active) {
  if (active == hasNotificationActive()) return;
  NotifieeConst::hasNotificationActiveIs(active);
  // The reactor's override may call back here; each side changes its own state before calling the
  // other, so the second call finds nothing to do.
  if (reactor_.notifiee) reactor_.notifiee->hasNotificationActiveIs(active);
}

void ReactorOwner::vexDoZombieReactors(bool zombie) {
  if (zombie == vexMarkedForDeletion()) return;
  if (reactor_.notifiee) reactor_.notifiee->vexDoZombieReactors(zombie);
  vexMarkedForDeletionIs(zombie);
}

}  // namespace Vex
