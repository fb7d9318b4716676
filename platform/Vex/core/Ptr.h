#pragma once

#include <Vex/core/Export.h>
#include <Vex/core/ReferenceWord.h>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace Vex {

class VexType;
template <class T>
class Ptr;
template <class T, class... Args>
Ptr<T> make(Args&&... args);
template <class T, class... Args>
Ptr<T> makeAt(void* memory, Args&&... args);

/// Base of every counted object. Create one with `Vex::make`; it is destroyed when the last `Ptr`
/// lets go. A count that passes through zero during construction or destruction destroys nothing.
class VEX_EXPORT PtrInterface : public VFPtrInterface {
 public:
  class NotifieeConst;

  /// Drops one reference. Returns the count and pin that remain: 0 if the object was handed to
  /// `handleZeroRef`.
  VEX_INLINE std::uint32_t referencesDec() const noexcept {
    std::uint32_t const remaining = release();
    if (remaining == 0) handleZeroRef();
    return remaining;
  }

  /// Takes a reference that is never given back.
  void referencesLeak() const noexcept { referencesInc(); }

  /// True during construction and teardown, and for an object that `make` did not create.
  bool pinned() const noexcept { return (word() & pinnedBit) != 0; }

  /// True if dropping one reference would end the object.
  bool hasSoleReference() const noexcept { return (word() & keepAliveBits) == 1; }

  bool hasNotificationActive() const noexcept { return (word() & notificationActiveBit) != 0; }
  virtual void hasNotificationActiveIs(bool active) { flagIs(notificationActiveBit, active); }

  bool vexMarkedForDeletion() const noexcept { return (word() & markedForDeletionBit) != 0; }
  void vexMarkedForDeletionIs(bool marked) const noexcept { flagIs(markedForDeletionBit, marked); }

  /// The number of broken invariants found; a level with its top bit set asks for no audit.
  virtual unsigned auditErrors(unsigned level) const;
  virtual unsigned vexAuditErrors(unsigned /*level*/) const { return 0; }

  /// Called when the last reference is gone. An object that takes a new one here lives on. Out of
  /// line, so that every library's objects that do not override it share the one that
  /// `handleZeroRef` knows and need not call.
  virtual void zeroReferencesIs(bool zero);

  static VexType* _fwkType();
  /// The descriptor of the object's own type; null for a type that has none.
  virtual VexType* fwkType() const { return nullptr; }

  static void operator delete(void* object) noexcept { ::operator delete(object); }

 protected:
  explicit PtrInterface(std::uint32_t flags = 0) noexcept : VFPtrInterface(flags | pinnedBit) {}
  virtual ~PtrInterface();

 private:
  template <class T, class... Args>
  friend Ptr<T> make(Args&&... args);
  template <class T, class... Args>
  friend Ptr<T> makeAt(void* memory, Args&&... args);

  static void* operator new(std::size_t size) { return ::operator new(size); }
  /// Takes the only reference to an object that has just been constructed.
  template <class T>
  VEX_INLINE static inline Ptr<T> adopt(T* constructed);
  void unpin() const noexcept { flagIs(pinnedBit, false); }
  void handleZeroRef() const noexcept;
};

template <class From, class To>
concept PointerConvertibleTo = std::convertible_to<From*, To*>;

/// A counted pointer. It is emptied before it releases its object, so code that the release runs
/// never finds a pointer to something dying.
template <class T>
class Ptr {
 public:
  constexpr Ptr() noexcept = default;
  constexpr Ptr(std::nullptr_t) noexcept {}
  VEX_INLINE Ptr(T* object) noexcept : object_(object) {
    if (object_) object_->referencesInc();
  }
  Ptr(Ptr const& other) noexcept : Ptr(other.object_) {}
  Ptr(Ptr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  template <PointerConvertibleTo<T> U>
  Ptr(Ptr<U> const& other) noexcept : Ptr(other.object_) {}
  template <PointerConvertibleTo<T> U>
  Ptr(Ptr<U>&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}

  VEX_INLINE ~Ptr() {
    if (T* const object = std::exchange(object_, nullptr)) object->referencesDec();
  }

  Ptr& operator=(Ptr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }

  T* ptr() const noexcept { return object_; }
  T* operator->() const noexcept { return object_; }
  T& operator*() const noexcept { return *object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

  template <class U>
  bool operator==(Ptr<U> const& other) const noexcept {
    return object_ == other.ptr();
  }
  bool operator==(T const* other) const noexcept { return object_ == other; }

 private:
  template <class U>
  friend class Ptr;
  friend class PtrInterface;

  /// Holds the reference that `object` has already counted.
  struct Counted {};
  Ptr(T* object, Counted /*counted*/) noexcept : object_(object) {}

  T* object_ = nullptr;
};

/// Raises the range error "null ValidPtr".
[[noreturn]] VEX_EXPORT void throwNullValidPtr();

/// A counted pointer that refuses null.
template <class T>
class ValidPtr : public Ptr<T> {
 public:
  /// Inline, since each adapter that `vexNboAttrLogSaIs` makes is handed back through it.
  template <PointerConvertibleTo<T> U>
  VEX_INLINE ValidPtr(Ptr<U> object) : Ptr<T>(std::move(object)) {
    if (!*this) throwNullValidPtr();
  }
  ValidPtr(T* object) : ValidPtr(Ptr<T>(object)) {}
};

/// Creates a counted object; the result holds its only reference. Work that runs callbacks, which
/// must not meet a half-built object, is left to a member `vexOnConstructed`.
template <class T, class... Args>
Ptr<T> make(Args&&... args) {
  return PtrInterface::adopt(new T(std::forward<Args>(args)...));
}

/// As `make`, but in `memory`, which the deallocation function of `T` releases when the object
/// goes, or if its constructor throws.
template <class T, class... Args>
Ptr<T> makeAt(void* memory, Args&&... args) {
  T* constructed = nullptr;
  try {
    constructed = ::new (memory) T(std::forward<Args>(args)...);
  } catch (...) {
    T::operator delete(memory);
    throw;
  }
  return PtrInterface::adopt(constructed);
}

template <class T>
Ptr<T> PtrInterface::adopt(T* constructed) {
  static_cast<PtrInterface const&>(*constructed).firstReferenceIs();
  Ptr<T> object(constructed, typename Ptr<T>::Counted());
  if constexpr (requires { object->vexOnConstructed(); }) object->vexOnConstructed();
  return object;
}

/// The object as a `T`; null if it is none.
template <class T, class U>
Ptr<T> dynamicCast(Ptr<U> const& object) {
  return dynamic_cast<T*>(object.ptr());
}

/// The object as the `T` that it is known to be.
template <class T, class U>
Ptr<T> staticCast(Ptr<U> const& object) {
  return static_cast<T*>(object.ptr());
}

}  // namespace Vex
