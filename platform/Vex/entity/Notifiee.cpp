/*
 * Switches a notifiee's registration, muting and hold on its notifier. Muting remembers in a flag
 * whether the notifiee was registered, and unmuting reads that flag to restore it.
 */
#include <Vex/entity/Entity.h>

namespace Vex {

using Notifiee = PtrInterface::NotifieeConst;

Notifiee::~NotifieeConst() { bind(nullptr); }

Entity const* Notifiee::asNotifier(PtrInterface const* candidate) const {
  return dynamic_cast<Entity const*>(candidate);
}

void Notifiee::notifierIs(Ptr<PtrInterface const> const& notifier) {
  bind(asNotifier(notifier.ptr()));
}

String8 Notifiee::name() const { return notifier_ ? notifier_->name().text() : String8(); }

void Notifiee::isRegisteredNotifieeIs(bool registered) const noexcept {
  // The new state is stored even without a notifier. Registering twice keeps the place in the
  // order.
  if (std::exchange(registered_, registered) || !registered || !notifier_) return;
  auto& self = const_cast<Notifiee&>(*this);
  notifier_->notifiees_.remove(self);
  notifier_->notifiees_.insert(self);
}

void Notifiee::notifierHeldIs(bool held) const noexcept {
  if (held) {
    notifier_->referencesInc();
  } else {
    notifier_->referencesDec();
  }
}

void Notifiee::hasNotificationActiveIs(bool active) {
  if (active == hasNotificationActive()) return;
  PtrInterface::hasNotificationActiveIs(active);
  if (!active) {
    // Saved before the next call clears `registered_`; a notifiee that was unregistered when muted
    // therefore stays so afterwards.
    flagIs(AdapterFlag::registeredWhenActive, registered_);
    isRegisteredNotifieeIs(false);
  } else if (hasFlag(AdapterFlag::registeredWhenActive)) {
    isRegisteredNotifieeIs(true);
  }
}

void Notifiee::vexDoZombieReactors(bool zombie) {
  if (zombie == vexMarkedForDeletion()) return;
  // Without a notifier only the mark changes.
  if (notifier_) hasNotificationActiveIs(!zombie);
  vexMarkedForDeletionIs(zombie);
}

}  // namespace Vex
