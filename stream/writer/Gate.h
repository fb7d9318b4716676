#pragma once

#include <EntityMib/Adapter.h>

#include <EntityMib/FlowOutState.h>

#include "model/Class.h"

namespace EntityMib::Stream {

/// Headers copy an attribute's identifier bytes from its row, which holds none for an identifier
/// that does not take two: every identifier of a class of at most `maxLevels` levels takes two.
constexpr bool takesTwoBytes(std::uint32_t id) noexcept {
  return Vex::NboAttrLog::Varint::twoBytes(
             Vex::NboAttrLog::Varint::fromSigned(static_cast<Vex::AttributeId>(id)).value) != 0;
}
static_assert(takesTwoBytes(Model::firstId) &&
              takesTwoBytes(Model::firstId + Model::idsPerLevel * FlowOutState::maxLevels - 1));

/// The suppression mark as one writer call finds it. A mark that covers the call's attribute stands
/// for the change that the call is about, and ends with the call, whichever way it leaves, so that
/// it cannot swallow a later change.
class EchoMark {
 public:
  EchoMark(Adapter& adapter, Vex::AttributeId id) noexcept
      : adapter_(adapter), covers_(adapter.handlingFlowInFor(id)), ends_(covers_) {}
  /// For an adapter that has no mark set.
  explicit EchoMark(Adapter& adapter) noexcept : adapter_(adapter), covers_(false), ends_(false) {}
  EchoMark(EchoMark const&) = delete;
  EchoMark& operator=(EchoMark const&) = delete;
  ~EchoMark() {
    // The notifiee's own, which has no stop to look after.
    if (ends_) adapter_.NotifieeConst::flagIs(Vex::AdapterFlag::suppressEcho, false);
  }

  bool covers() const noexcept { return covers_; }
  /// For a call that stands for no change.
  void keep() noexcept { ends_ = false; }
  /// For a change that is not the one the mark was set for. A change of the peer that a reader is
  /// applying keeps it until its own writer is told; one that the host has set ends all the same.
  void keepForPeerChange() noexcept {
    if (adapter_.peerChange()) ends_ = false;
  }

 private:
  Adapter& adapter_;
  bool const covers_;
  bool ends_;
};

/// The tests that every writer starts with. It holds nothing but the end of the suppression mark: a
/// writer that runs code of the host, as an announcement does, looks afterwards at what that code
/// may have changed.
class WriterGate {
 public:
  enum class Verdict {
    open,
    echo,     // The change is the peer's own.
    stopped,  // The adapter has no output, or its flags have turned that off.
  };
  /// Whether the writer stands for a change, which ends the suppression mark.
  enum class Change : bool { no, yes };
  /// Selects the gate of a flow-out pass that has found the adapter open.
  struct Opened {};

  /// Whether every gate of the adapter opens without a test of its own: no mark is set, the
  /// adapter may write and it can send. That cannot change until code of the host runs.
  static bool opensAtOnce(Adapter const& adapter) noexcept {
    return !adapter.hasFlag(Vex::AdapterFlag::suppressEcho) &&
           !adapter.hasFlag(Vex::AdapterFlag::readOnly) && canSend(adapter);
  }

  /// Raises the read-only error if the adapter may not write. A change of sync mode is no reason
  /// to stop: what its sweep removes comes as the peer's change, and what callbacks do meanwhile
  /// leaves as any change does.
  WriterGate(Adapter& adapter, Model::Attribute const& attribute, Change change = Change::yes)
      : mark_(adapter, attribute.id), adapter_(adapter), attribute_(attribute) {
    if (change == Change::no) mark_.keep();
    if (mark_.covers()) {
      verdict_ = Verdict::echo;
    } else {
      admitLocalChange();
    }
  }

  /// For an adapter that `opensAtOnce()`.
  WriterGate(Adapter& adapter, Model::Attribute const& attribute, Opened /*opened*/) noexcept
      : mark_(adapter), adapter_(adapter), attribute_(attribute), verdict_(Verdict::open) {}

  Verdict verdict() const noexcept { return verdict_; }
  bool open() const noexcept { return verdict_ == Verdict::open; }

  /// Decides anew, for a change that has turned out not to be the peer's.
  void admitLocalChange() {
    mark_.keepForPeerChange();
    if (adapter_.hasFlag(Vex::AdapterFlag::readOnly) && canSend(adapter_)) requireWritable();
    verdict_ = canSend(adapter_) ? Verdict::open : stopped(adapter_, attribute_);
  }

  /// For a gate that has stopped the change of the member under `key`: if the stale mark alone has,
  /// it holds the change back (`holdBack`).
  void holdBackIfStale(Key const& key) const {
    if (adapter_.hasFlag(Vex::AdapterFlag::stale)) [[unlikely]]
      holdBack(adapter_, attribute_, key);
  }

  Adapter& adapter() const noexcept { return adapter_; }
  Model::Attribute const& attribute() const noexcept { return attribute_; }
  /// These two are there while the gate is open.
  EntityBase& entity() const noexcept { return *adapter_.notifierEntity(); }
  Vex::NboAttrLog::Out& out() const noexcept { return *adapter_.nboAttrLogOut(); }

  Vex::NboAttrLog::PreparedHeader header(Vex::NboAttrLog::Form form,
                                         bool removal = false) const noexcept {
    if (removal)
      return Vex::NboAttrLog::PreparedHeader({adapter_.entityId(), -attribute_.id, form});
    return {{adapter_.entityId(), attribute_.id, form}, attribute_.idBytes};
  }

  /// True if the change has to wait for a flow-out pass.
  bool mustWait() const noexcept {
    bool const room = out().hasSufficientBuffer();
    if (adapter_.hasFlag(Vex::AdapterFlag::flowControlled)) {
      return !room || adapter_.hasFlag(Vex::AdapterFlag::alwaysDefer);
    }
    if (!room && attribute_.keyed()) return true;
    return !adapter_.prepareImmediateTransmission(attribute_.id, !room);
  }

  /// Whether a record of the change may have left before it failed.
  enum class Tried : bool { no, yes };

  /// The bookmark of a resend of the collection that is under way; else null. Only the walk sends
  /// the collection meanwhile, so that it gets the line and finishes.
  Key const* walkUnderWay() const noexcept;

  /// Notes that the value, or the member under `key`, is owed. Null if the connection has closed.
  FlowOutState* defer(Key const& key = Model::noKey, Tried tried = Tried::no) const;
  /// Notes that it no longer is. Inline, since every record that a writer commits ends here.
  void settle(Key const& key = Model::noKey) const noexcept {
    FlowOutState* const state = adapter_.state();
    if (!state) return;
    if (attribute_.keyed()) {
      state->dirtyKeyDel(attribute_.id, key);
    } else {
      state->pendingIs(attribute_, false);
    }
  }

 private:
  static bool canSend(Adapter const& adapter) noexcept {
    return adapter.entity() && !adapter.outputStopped();
  }
  /// The verdict on a local change that the adapter may not send now. The writer of a keyed
  /// attribute knows the member, and holds it back itself. Out of line, as `holdBack` is.
  [[gnu::cold]] static Verdict stopped(Adapter& adapter, Model::Attribute const& attribute);
  /// Takes no gate, so that the writers whose gate has stopped the change keep it out of registers.
  [[gnu::cold]] static void holdBack(Adapter& adapter, Model::Attribute const& attribute,
                                     Key const& key);
  void oweMember(FlowOutState& state, Key const& key, Tried tried) const;
  bool addsUnseenMember(FlowOutState const& state, Key const& key) const;
  /// Whether the key lies beyond the place of a walk that is under way.
  bool walkYetToReach(Key const& key) const;
  void requireWritable() const;

  EchoMark mark_;
  Adapter& adapter_;
  Model::Attribute const& attribute_;
  Verdict verdict_ = Verdict::stopped;
};

}  // namespace EntityMib::Stream
