#pragma once

#include <EntityMib/Adapter.h>

#include "model/Class.h"

namespace EntityMib::Stream {

/// The tests that every writer starts with. It holds the entity and the log while the writer runs.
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
      : adapter_(adapter),
        attribute_(attribute),
        entity_(adapter.entity()),
        out_(adapter.nboAttrLogOut()) {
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
    if (canSend() && adapter_.hasFlag(Vex::AdapterFlag::readOnly)) requireWritable();
    verdict_ = canSend() ? Verdict::open : Verdict::stopped;
  }

  Adapter& adapter() const noexcept { return adapter_; }
  Model::Attribute const& attribute() const noexcept { return attribute_; }
  bool hasEntity() const noexcept { return static_cast<bool>(entity_); }
  EntityBase& entity() const noexcept { return *entity_; }
  Vex::NboAttrLog::Out& out() const noexcept { return *out_; }

  Vex::NboAttrLog::MsgHeader header(Vex::NboAttrLog::Form form,
                                    bool removal = false) const noexcept {
    return {adapter_.entityId(), removal ? -attribute_.id : attribute_.id, form};
  }

  /// True if the change has to wait for a flow-out pass.
  bool mustWait() const noexcept {
    bool const room = out_->hasSufficientBuffer();
    if (adapter_.hasFlag(Vex::AdapterFlag::flowControlled)) {
      return !room || adapter_.hasFlag(Vex::AdapterFlag::alwaysDefer);
    }
    if (attribute_.keyed())
      return !room || !adapter_.prepareImmediateTransmission(attribute_.id, false);
    return !adapter_.prepareImmediateTransmission(attribute_.id, !room);
  }

  /// Notes that the value, or the member under `key`, is owed. Null if the connection has closed.
  FlowOutState* defer(Key const& key = {}) const;
  /// Notes that it no longer is.
  void settle(Key const& key = {}) const noexcept;

 private:
  bool canSend() const noexcept { return entity_ && !adapter_.outputStopped(); }
  void requireWritable() const;

  Adapter& adapter_;
  Model::Attribute const& attribute_;
  Vex::Ptr<EntityBase> const entity_;
  Adapter::OutPtr const out_;
  Verdict verdict_ = Verdict::stopped;
};

}  // namespace EntityMib::Stream
