/// \file
/// The flow-out pass, which sends what an adapter owes: base level first, and by identifier.

#include <Vex/core/Scope.h>

#include <algorithm>

#include "stream/adapter/Payload.h"
#include "stream/writer/Gate.h"
#include "stream/writer/Slots.h"
#include "stream/writer/Writers.h"

namespace EntityMib {
namespace {

using Model::Attribute;
using Vex::AttributeId;

/// The result of a pass that has reached the end.
constexpr AttributeId finished = 0;

class FlowOutPass {
 public:
  FlowOutPass(Adapter& adapter, FlowOutState& state) noexcept : adapter_(adapter), state_(state) {}

  /// A pass that owes nothing still walks its steps, so that it answers where to go on as any pass
  /// does, but asks no writer: a read-only adapter's would raise its error.
  void owesNothingIs() noexcept { owesNothing_ = true; }

  /// Tests the gates of the adapter once for the steps that follow, until code of the host may run.
  void gateIs() const noexcept { opened_ = Stream::WriterGate::opensAtOnce(adapter_); }

  void sendAborts() const {
    while (!state_.pendingAborts().empty()) {
      AttributeId const id = state_.pendingAborts().front();
      adapter_.sendTransactionMarker(id, Adapter::AttrTransactionType::abort);
      state_.pendingAbortDel(id);
    }
  }

  /// Like the aborts, these are no changes, and wait neither for room nor for an open gate.
  void sendUnresolved() const {
    if (!state_.hasUnresolved()) return;
    for (auto& owed = state_.unresolved(); !owed.empty(); owed.erase(owed.begin())) {
      auto const& [entry, target] = *owed.begin();
      Vex::NboAttrLog::Out& out = *adapter_.nboAttrLogOut();
      Vex::NboAttrLog::Record record(out,
                                     {adapter_.entityId(), Vex::NboAttrLog::unresolvedAttributeId});
      Stream::writeKey(out << entry.first, *adapter_.table().attribute(entry.first), entry.second);
      out << target;
      record.commit();
    }
  }

  /// Runs the steps of `level` and its bases from `resumeId` on, and returns where to go on.
  AttributeId runLevel(Model::Class const& level, AttributeId resumeId) const {
    Steps const steps = level.attributes;
    auto step = nextStep(steps.begin(), steps);
    if (step != steps.end() && resumeId >= step->id) {
      step = std::ranges::find(steps, resumeId, &Attribute::id);
      return step != steps.end() && step->streamed() ? runSteps(step, steps) : finished;
    }
    AttributeId const inBase = level.base() ? runLevel(*level.base(), resumeId) : finished;
    if (inBase != finished || step == steps.end()) return inBase;
    return adapter_.continueFlowOut() ? runSteps(step, steps) : step->id;
  }

 private:
  using Steps = std::span<Attribute const>;

  static Steps::iterator nextStep(Steps::iterator from, Steps steps) noexcept {
    while (from != steps.end() && !from->streamed()) ++from;
    return from;
  }

  AttributeId runSteps(Steps::iterator step, Steps steps) const {
    for (;;) {
      bool const complete = runStep(*step);
      if (!complete && state_.stalled()) return step->id;
      auto const next = nextStep(step + 1, steps);
      if (next == steps.end()) return complete ? finished : step->id;
      if (!adapter_.continueFlowOut()) {
        if (!complete) return step->id;
        bool const resumable = step->keyed() || step->kind == Model::Kind::string;
        return resumable && !state_.hasDirtyAttributes() ? finished : next->id;
      }
      step = next;
    }
  }

  /// False if the attribute has been left part of the way through.
  bool runStep(Attribute const& attribute) const {
    state_.attrIdIs(attribute.id);
    if (owesNothing_) return true;
    if (attribute.keyed()) {
      // A child's adapter may be the host's, and whatever it does may change the gate.
      bool const complete = Stream::writeAll(adapter_, attribute);
      gateIs();
      return complete;
    }
    bool const halfSent = state_.valueIter() && state_.valueIter()->attribute == attribute.id;
    if (!state_.pending(attribute) && !halfSent) return true;
    if (attribute.kind == Model::Kind::string) return writeString(attribute);
    // A plain adapter's slot is its writer.
    if (opened_ && adapter_.plain() && attribute.kind == Model::Kind::value) {
      Stream::writeValue(Stream::WriterGate(adapter_, attribute, Stream::WriterGate::Opened{}));
      return true;
    }
    Stream::writeThroughSlot(adapter_, attribute);
    if (!adapter_.plain()) gateIs();
    return true;
  }

  bool writeString(Attribute const& attribute) const {
    if (!opened_) return Stream::writeString(adapter_, attribute);
    return Stream::writeString(
        Stream::WriterGate(adapter_, attribute, Stream::WriterGate::Opened{}));
  }

  Adapter& adapter_;
  FlowOutState& state_;
  bool owesNothing_ = false;
  mutable bool opened_ = false;
};

}  // namespace

AttributeId Adapter::handleAttrFlowOut(AttributeId resumeId) {
  Vex::Ptr<Adapter> const held(this);
  Vex::Ptr<FlowOutState> const owed = state();
  if (!owed) return finished;

  constexpr auto inPass = Vex::AdapterFlag::inFlowOutPass;
  Vex::ScopeExit const restore([this, was = hasFlag(inPass)] { flagIs(inPass, was); });
  flagIs(inPass, true);
  owed->stalledIs(false);

  FlowOutPass pass(*this, *owed);
  pass.sendAborts();
  pass.sendUnresolved();
  if (!owed->hasDirtyAttributes()) pass.owesNothingIs();
  pass.gateIs();
  AttributeId const resume = pass.runLevel(table_, resumeId);
  // Members that wait for an announcement have not been tried, and have not left.
  if (owed->awaiting()) owed->stalledIs(true);
  return resume;
}

void Adapter::freeResyncState(Vex::Ptr<Vex::NboAttrLog::FlowOut> const& state) {
  auto* const owed = dynamic_cast<FlowOutState*>(state.ptr());
  if (!owed) return;
  owed->bookmarkDel(owed->attrId());
  if (owed->valueIter() && owed->valueIter()->attribute == owed->attrId()) owed->abortValue();
}

}  // namespace EntityMib
