#pragma once

#include <Vex/entity/Entity.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

namespace Vex {

class ReactorOwner;

/// The head of each owner and each reactor in memory. It leads to the first head of the allocation,
/// which counts the objects that live there, so that an owner can share one allocation with its
/// reactor, which may outlive it.
class alignas(__STDCPP_DEFAULT_NEW_ALIGNMENT__) Lodging {
 public:
  /// Room for one object of `size` bytes.
  static void* lodge(std::size_t size) {
    auto* const first = static_cast<Lodging*>(::operator new(sizeof(Lodging) + size));
    new (first) Lodging(first, 1);
    return first + 1;
  }

  /// Room for an owner of `ownerSize` bytes, first, and a reactor of `reactorSize` bytes.
  static std::pair<void*, void*> lodgeTogether(std::size_t ownerSize, std::size_t reactorSize) {
    std::size_t const ownerRooms = (ownerSize + sizeof(Lodging) - 1) / sizeof(Lodging);
    auto* const first =
        static_cast<Lodging*>(::operator new((ownerRooms + 2) * sizeof(Lodging) + reactorSize));
    Lodging* const second = first + 1 + ownerRooms;
    new (first) Lodging(first, 2);
    new (second) Lodging(first, 0);
    return {first + 1, second + 1};
  }

  /// The object that `lodge` or `lodgeTogether` made room for has gone. The last one to go
  /// releases the allocation.
  static void leave(void* object) noexcept {
    Lodging* const first = (static_cast<Lodging*>(object) - 1)->first_;
    if (first->residentLeaves() == 0) ::operator delete(first);
  }

 private:
  Lodging(Lodging* first, std::uint32_t residents) noexcept
      : first_(first), residents_(residents) {}

  /// Returns how many are left. The owner and its reactor may be dropped on two threads, as any
  /// counted object may, so this is atomic whenever reference words are.
  std::uint32_t residentLeaves() noexcept {
    if (VFPtrInterface::enableThreadSafePointers) [[unlikely]] {
      return residents_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    }
    std::uint32_t const left = residents_.load(std::memory_order_relaxed) - 1;
    residents_.store(left, std::memory_order_relaxed);
    return left;
  }

  Lodging* first_;
  std::atomic<std::uint32_t> residents_;
};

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

  static void operator delete(void* object) noexcept { Lodging::leave(object); }

 protected:
  ReactorOwner() = default;
  ReactorOwner(Vex_BitSet flags, bool weak) noexcept : NotifieeConst(flags, weak) {}
  ~ReactorOwner() override;

  /// Takes `reactor`, and `notifier` for both. Call it once, from the constructor. `notifier` must
  /// be of the reactor's class, and the reactor must react for this owner, as `Reactor` does.
  void observe(Entity const* notifier, ReactorRef&& reactor) noexcept;
  /// The same, from the constructor of a class that leaves `vexReactor` as it is, so that the owner
  /// reacts for itself: `streamAdapter` is what its `isStreamAdapter` says, which places both in
  /// the order of telling without asking.
  void observe(Entity const* notifier, ReactorRef&& reactor, bool streamAdapter) noexcept;

 private:
  /// `observe`, with the owner's place in the order of telling if it is known.
  void observePlaced(Entity const* notifier, ReactorRef&& reactor,
                     std::optional<bool> streamAdapter) noexcept;

  template <class T, class... Args>
  friend Ptr<T> make(Args&&... args);

  static void* operator new(std::size_t size) { return Lodging::lodge(size); }

  ReactorRef reactor_;
};

inline Ptr<ReactorOwner> ReactorLink::vexReactorAdapter() const noexcept { return owner_; }

/// A weak notifiee that hands the callbacks of `Interface` to its owner. A notification pass may
/// keep it alive after the owner has gone; it then does nothing.
template <class Interface>
class Reactor : public Interface, public ReactorLink {
 public:
  PtrInterface::NotifieeConst* vexRawReactor() const override { return owner_; }

  static void operator delete(void* object) noexcept { Lodging::leave(object); }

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

 private:
  template <class T, class... Args>
  friend Ptr<T> make(Args&&... args);

  static void* operator new(std::size_t size) { return Lodging::lodge(size); }
};

/// A new reactor of class `T`, for `ReactorOwner::observe`.
template <class T>
ReactorOwner::ReactorRef newReactor() {
  Ptr<T> reactor = make<T>();
  ReactorLink* const link = reactor.ptr();
  return {std::move(reactor), link};
}

/// Makes an owner of class `T` with a new reactor of class `R` in the same allocation, which goes
/// when both have. The reactor comes first among the arguments of `T`'s constructor. Inline, since
/// each factory of adapters is this alone.
template <class T, class R, class... Args>
VEX_INLINE inline Ptr<T> makeWithReactor(Args&&... args) {
  static_assert(alignof(T) <= alignof(Lodging) && alignof(R) <= alignof(Lodging));
  static_assert(std::is_nothrow_default_constructible_v<R>);
  auto const [owner, room] = Lodging::lodgeTogether(sizeof(T), sizeof(R));
  Ptr<R> reactor = makeAt<R>(room);
  ReactorLink* const link = reactor.ptr();
  return makeAt<T>(owner, ReactorOwner::ReactorRef{std::move(reactor), link},
                   std::forward<Args>(args)...);
}

}  // namespace Vex
