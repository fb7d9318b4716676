#pragma once

#include <Vex/entity/Entity.h>

namespace Vex {

class ReactorOwner;

/// A reactor's way back to its owner. It is uncounted, and the owner clears it when it goes.
class ReactorLink {
 public:
  Ptr<ReactorOwner> vexReactorAdapter() const noexcept;
  void vexReactorAdapterIs(ReactorOwner* owner) noexcept { owner_ = owner; }

 protected:
  ReactorOwner* owner_ = nullptr;
};

/// An object that stands for an entity (a stream adapter, a generic wrapper) and learns of its
/// changes through a reactor. The owner is never registered itself; its reactor follows it from
/// notifier to notifier and in and out of muting.
class VEX_EXPORT ReactorOwner : public PtrInterface::NotifieeConst {
 public:
  /// A reactor as its two bases.
  struct ReactorRef {
    Ptr<NotifieeConst> notifiee;
    ReactorLink* link = nullptr;
  };

  /// An attribute has changed. For a keyed attribute `key` points to the key, in its own type.
  virtual void doNotification(AttributeId /*id*/, void* /*key*/) {}

  void notifierIs(Ptr<PtrInterface const> const& notifier) override;
  void hasNotificationActiveIs(bool active) override;
  void vexDoZombieReactors(bool zombie) override;

 protected:
  ReactorOwner() = default;
  ~ReactorOwner() override;

  /// Takes `reactor`, and `notifier` for both. Call it once, from the constructor. `notifier` must
  /// be of the reactor's class.
  void observe(Entity const* notifier, ReactorRef reactor) noexcept;

 private:
  ReactorRef reactor_;
};

inline Ptr<ReactorOwner> ReactorLink::vexReactorAdapter() const noexcept { return owner_; }

/// A weak notifiee that hands the callbacks of `Interface` to its owner. A notification pass may
/// keep it alive after the owner has gone; it then does nothing.
template <class Interface>
class Reactor : public Interface, public ReactorLink {
 public:
  PtrInterface::NotifieeConst* vexRawReactor() const override { return owner_; }

  void hasNotificationActiveIs(bool active) override {
    if (active == this->hasNotificationActive()) return;
    Interface::hasNotificationActiveIs(active);
    if (owner_ && !this->vexMarkedForDeletion())
      vexReactorAdapter()->hasNotificationActiveIs(active);
  }

  void onNotificationException(AttributeId id) override {
    if (owner_) vexReactorAdapter()->onNotificationException(id);
  }

  void onZeroReferences() override {
    if (owner_) vexReactorAdapter()->onZeroReferences();
    hasNotificationActiveIs(false);
  }

 protected:
  void relay(AttributeId id, void* key = nullptr) const {
    if (owner_) vexReactorAdapter()->doNotification(id, key);
  }
};

/// A new reactor of class `T`, for `ReactorOwner::observe`.
template <class T>
ReactorOwner::ReactorRef newReactor() {
  Ptr<T> reactor = make<T>();
  ReactorLink* const link = reactor.ptr();
  return {std::move(reactor), link};
}

}  // namespace Vex
