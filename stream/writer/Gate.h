#pragma once

#include <EntityMib/Adapter.h>

#include "model/Class.h"

namespace EntityMib::Stream {

/// The tests that every writer starts with. Once they are passed no code of the host runs until the
/// writer is done, so it need hold nothing.
class WriterGate {
 public:
  enum class Verdict {
    open,
    notNow,   // The adapter is changing its sync mode.
    echo,     // The change is the peer's own.
    stopped,  // The adapter has no output, or its flags have turned that off.
  };

  /// Raises the read-only error if the adapter may not write.
  WriterGate(Adapter& adapter, Model::Attribute const& attribute)
      : adapter_(adapter), attribute_(attribute) {
    if (adapter.hasFlag(Vex::AdapterFlag::changingSyncMode)) {
      verdict_ = Verdict::notNow;
    } else if (adapter.handlingFlowInFor(attribute.id)) {
      verdict_ = Verdict::echo;
    } else {
      admitLocalChange();
    }
  }

  Verdict verdict() const noexcept { return verdict_; }
  bool open() const noexcept { return verdict_ == Verdict::open; }

  /// Lets the suppression mark end with the change that it stood for.
  void consumeEcho() const noexcept {
    if (verdict_ == Verdict::echo) adapter_.flagIs(Vex::AdapterFlag::suppressEcho, false);
  }

  /// Decides anew, for a change that has turned out not to be the peer's.
  void admitLocalChange() {
    if (adapter_.hasFlag(Vex::AdapterFlag::readOnly) && canSend()) requireWritable();
    verdict_ = canSend() ? Verdict::open : Verdict::stopped;
  }

  Adapter& adapter() const noexcept { return adapter_; }
  Model::Attribute const& attribute() const noexcept { return attribute_; }
  /// These two are there while the gate is open.
  EntityBase& entity() const noexcept {
    return static_cast<EntityBase&>(*adapter_.vexNotifierEntity());
  }
  Vex::NboAttrLog::Out& out() const noexcept { return *adapter_.nboAttrLogOut(); }

  Vex::NboAttrLog::MsgHeader header(Vex::NboAttrLog::Form form,
                                    bool removal = false) const noexcept {
    return {adapter_.entityId(), removal ? -attribute_.id : attribute_.id, form};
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

  /// Notes that the value, or the member under `key`, is owed. Null if the connection has closed.
  FlowOutState* defer(Key const& key = Model::noKey) const;
  /// Notes that it no longer is.
  void settle(Key const& key = Model::noKey) const noexcept;

 private:
  bool canSend() const noexcept { return adapter_.entity() && !adapter_.outputStopped(); }
  void oweMember(FlowOutState& state, Key const& key) const;
  void requireWritable() const;

  Adapter& adapter_;
  Model::Attribute const& attribute_;
  Verdict verdict_ = Verdict::stopped;
};

}  // namespace EntityMib::Stream
