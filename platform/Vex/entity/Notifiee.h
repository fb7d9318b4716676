#pragma once

#include <Vex/core/Ptr.h>
#include <Vex/text/String.h>

#include <cstdint>
#include <optional>
#include <utility>

namespace Vex {

class Entity;

/// Names an attribute within its class. On a log, the negation announces a removal.
using AttributeId = std::int32_t;

/// What `onNotificationException` is given when `onZeroReferences` has thrown.
inline constexpr AttributeId zeroReferencesAttributeId = 5;

/// The bits of a notifiee's flag word. All but the last two steer stream adapters.
enum class AdapterFlag : std::uint32_t {
  readOnly = 0x04,       // A local change raises the read-only error.
  readOnlyProxy = 0x08,  // The peer's changes are refused.
  suppressEcho = 0x10,   // A reader is applying the peer's change.
  stale = 0x20,          // Not received again since the begin marker.
  weakReference = 0x40,  // The adapter does not keep its entity alive.
  outputStopped = 0x100,
  // Three marks of a transfer in progress that this platform never sets.
  transferMark0 = 0x400,
  transferMark1 = 0x800,
  transferMark2 = 0x1000,
  changingSyncMode = 0x2000,  // A received sync mode is being applied; for the host's callbacks.
  flowControlled = 0x100000,  // The adapter has no flow-out state.
  following = 0x200000,       // A received sync mode has yet to reach the adapter.
  inFlowOutPass = 0x400000,
  announceOnce = 0x2000000,  // A child that the peer knows is not announced again.
  alwaysDefer = 0x8000000,   // Output waits for a flow-out pass even when there is room.
  registeredWhenActive = 0x80000,
  enabled = 0x4000000,
  stopPassedOn = 0x1000000,  // The stop came with a parent's flags, and lasts as theirs does.
  platformReserved = stopPassedOn,  // The earlier name of that bit.
};

/// Observes one entity, its notifier. A notifiee is told of changes while it has a notifier and is
/// registered. It keeps the notifier alive unless it is weak; nothing keeps the notifiee alive but
/// the pointers of whoever made it, which must be done with `Vex::make`.
class VEX_EXPORT PtrInterface::NotifieeConst : public PtrInterface {
 public:
  /// A set of `AdapterFlag`s.
  class Vex_BitSet {
   public:
    constexpr Vex_BitSet() noexcept = default;
    constexpr Vex_BitSet(AdapterFlag flag) noexcept : value_(static_cast<std::uint32_t>(flag)) {}
    constexpr explicit Vex_BitSet(std::uint32_t value) noexcept : value_(value) {}

    /// The flags that the platform keeps for itself.
    static constexpr Vex_BitSet platformFlags() noexcept {
      return Vex_BitSet(AdapterFlag::enabled) | AdapterFlag::flowControlled |
             AdapterFlag::following | AdapterFlag::inFlowOutPass | AdapterFlag::stopPassedOn;
    }
    /// The flags that are a caller's to set.
    static constexpr Vex_BitSet notificationBitMask() noexcept {
      return Vex_BitSet(~platformFlags().value());
    }

    /// Takes the caller's flags from `flags` and keeps the platform's.
    constexpr void notificationFlagsIs(Vex_BitSet flags) noexcept {
      *this = (flags & notificationBitMask()) | without(notificationBitMask());
    }

    constexpr std::uint32_t value() const noexcept { return value_; }
    /// True if any of `flags` is set.
    constexpr bool has(Vex_BitSet flags) const noexcept { return (value_ & flags.value_) != 0; }
    constexpr Vex_BitSet without(Vex_BitSet flags) const noexcept {
      return Vex_BitSet(value_ & ~flags.value_);
    }
    constexpr Vex_BitSet operator|(Vex_BitSet other) const noexcept {
      return Vex_BitSet(value_ | other.value_);
    }
    constexpr Vex_BitSet operator&(Vex_BitSet other) const noexcept {
      return Vex_BitSet(value_ & other.value_);
    }
    constexpr bool operator==(Vex_BitSet const& other) const noexcept = default;

   private:
    std::uint32_t value_ = 0;
  };

  /// The notifier, uncounted; null when there is none or it has been destroyed.
  Entity* vexNotifierEntity() const noexcept { return notifier_; }
  /// An object of a class that this notifiee cannot observe counts as none.
  virtual void notifierIs(Ptr<PtrInterface const> const& notifier);
  /// The notifier's name.
  virtual String8 name() const;

  bool isRegisteredNotifiee() const noexcept { return registered_; }
  /// Registering puts the notifiee last in the order of telling, or first if it reacts for a stream
  /// adapter.
  virtual void isRegisteredNotifieeIs(bool registered) const noexcept;

  bool isWeakReference() const noexcept { return weak_; }
  /// Inline, since every new adapter and its reactor set it before they have a notifier.
  void isWeakReferenceIs(bool weak) noexcept {
    if (std::exchange(weak_, weak) != weak && notifier_) notifierHeldIs(!weak);
  }

  /// False mutes the notifiee; true registers it again if it was registered then.
  void hasNotificationActiveIs(bool active) override;

  /// Mutes the notifiee and marks it for deletion, or undoes both.
  virtual void vexDoZombieReactors(bool zombie);

  Vex_BitSet vex_bitSet() const noexcept { return flags_; }
  /// A word without the stop carries no mark that a stop was passed on.
  void vex_bitSetIs(Vex_BitSet flags) noexcept {
    flags_ =
        flags.has(AdapterFlag::outputStopped) ? flags : flags.without(AdapterFlag::stopPassedOn);
  }
  bool hasFlag(Vex_BitSet flags) const noexcept { return flags_.has(flags); }
  /// A stop that the caller sets or lifts is its own from then on, even where a parent had passed
  /// one on.
  void flagIs(Vex_BitSet flags, bool set) noexcept {
    flags_ = set ? flags_ | flags : flags_.without(flags);
    if (flags.has(AdapterFlag::outputStopped)) flags_ = flags_.without(AdapterFlag::stopPassedOn);
  }

  /// The object for which this notifiee reacts: itself, unless it is somebody's reactor.
  virtual NotifieeConst* vexRawReactor() const { return const_cast<NotifieeConst*>(this); }
  virtual Ptr<NotifieeConst> vexReactor() const { return vexRawReactor(); }
  virtual bool isStreamAdapter() const { return false; }

  /// A callback for that attribute has thrown. This runs inside the handler, so `throw;` yields the
  /// exception. Whatever this lets out ends the notification pass and reaches the setter's caller.
  virtual void onNotificationException(AttributeId /*id*/) {}

  /// The notifier has lost its last reference and is about to be torn down.
  virtual void onZeroReferences() {}

  /// A notifiee that is about to be destroyed hears nothing more.
  void zeroReferencesIs(bool /*zero*/) override { registered_ = false; }

 protected:
  NotifieeConst() noexcept : PtrInterface(notificationActiveBit) {}
  /// One with `flags`, as `vex_bitSetIs` takes them, which is weak if `weak` says so.
  NotifieeConst(Vex_BitSet flags, bool weak) noexcept : NotifieeConst() {
    vex_bitSetIs(flags);
    weak_ = weak;
  }
  ~NotifieeConst() override;

  /// `candidate` as a notifier; null if this notifiee cannot observe it.
  virtual Entity const* asNotifier(PtrInterface const* candidate) const;

  /// Takes `notifier` without asking `asNotifier`.
  void bind(Entity const* notifier) noexcept;

  /// Declares that this object implements the callbacks of one class level.
  void levelIs(std::uint32_t levelBit) noexcept { levels_ |= levelBit; }

 private:
  friend class Entity;
  friend class NotifieeList;
  friend class ReactorOwner;
  friend class SnapshotIterator;

  /// Takes or gives back the reference to the notifier that a notifiee holds unless it is weak.
  void notifierHeldIs(bool held) const noexcept;
  /// `bind`, and for a notifiee whose place in the order of telling is known, `first` says it.
  void bind(Entity const* notifier, std::optional<bool> first) noexcept;

  /// The destroyed notifier has let go of this notifiee, which may now end itself.
  virtual void handleNotifierDestroyed() noexcept {}

  Vex_BitSet flags_ = AdapterFlag::enabled;
  Entity* notifier_ = nullptr;
  NotifieeConst* next_ = nullptr;
  NotifieeConst* previous_ = nullptr;
  std::uint32_t levels_ = 0;
  mutable bool registered_ = false;
  bool weak_ = false;
};

using NotifieeFlags = PtrInterface::NotifieeConst::Vex_BitSet;

constexpr NotifieeFlags operator|(AdapterFlag left, AdapterFlag right) noexcept {
  return NotifieeFlags(left) | right;
}

}  // namespace Vex
