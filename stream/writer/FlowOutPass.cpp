/// \file
/// The flow-out pass, which sends what an adapter owes: base level first, and by identifier.

#include <Vex/core/Scope.h>
#include <Vex/log/Scheduler.h>

#include <span>

#include "stream/adapter/Payload.h"
#include "stream/writer/Gate.h"
#include "stream/writer/Send.h"
#include "stream/writer/Slots.h"
#include "stream/writer/Strings.h"
#include "stream/writer/Writers.h"

namespace EntityMib {
namespace {

using Model::Attribute;
using Opened = Stream::WriterGate::Opened;
using Stream::Room;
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
  /// What the host does may also give the adapter another state, which the steps then reach
  /// through the adapter, as a writer outside a pass does.
  void gateIs() const noexcept {
    logIs();
    opened_ = adapter_.state() == &state_ && Stream::WriterGate::opensAtOnce(adapter_);
  }
  /// Finds the log that the steps look for room in, which only code of the host can take from the
  /// adapter.
  void logIs() const noexcept { out_ = adapter_.nboAttrLogOut().ptr(); }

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

  /// Runs the steps from `resumeId` on, base level first, and returns where to go on. A pass that
  /// resumes at a step goes on at once; one that starts a level waits for room first.
  AttributeId run(AttributeId resumeId) const {
    Attribute const* first = adapter_.table().attribute(resumeId);
    Room room = Room::unknown;
    if (!first || !first->streamed()) {
      // From any other place it starts with the first level whose steps all lie beyond it.
      first = firstStepFrom(0);
      while (first && first->id <= resumeId) first = firstStepFrom(first->depth() + 1);
      if (!first) return finished;
      if (!continueFlowOut()) return first->id;
      room = Room::found;
    }
    return runSteps(*first, room);
  }

 private:
  /// As the adapter's, on the log that has been found.
  bool continueFlowOut() const noexcept { return out_ && out_->hasSufficientBuffer(); }

  Attribute const* firstStepFrom(std::size_t depth) const noexcept {
    return adapter_.table().firstStreamedFrom(depth);
  }

  /// Inline, so that the pass, which lives in the caller, keeps its adapter and state in registers.
  /// Every step after the first is reached only once room has been found for it.
  VEX_INLINE AttributeId runSteps(Attribute const& from, Room room) const {
    for (Attribute const* step = &from;; room = Room::found) {
      bool const complete = runStep(*step, room);
      if (!complete && state_.stalled()) return step->id;
      Attribute const* next = step->nextStreamed();
      if (next && !continueFlowOut()) {
        if (!complete) return step->id;
        if (!restOfLevelOwesNothing(*step)) return next->id;
        next = nullptr;
      }
      if (!next) {
        // A level is left only once its last step is complete, and the next one waits for room.
        if (!complete) return step->id;
        next = firstStepFrom(step->depth() + 1);
        if (!next) return finished;
        if (!continueFlowOut()) return next->id;
      }
      step = next;
    }
  }

  /// After `step`, complete, has run out of room: true if the steps after it in its level owe
  /// nothing, so that the pass may go on to the next level.
  bool restOfLevelOwesNothing(Attribute const& step) const noexcept {
    bool const resumable = step.keyed() || step.kind == Model::Kind::string;
    return resumable && !state_.hasDirtyAttributes();
  }

  /// False if the attribute has been left part of the way through. Most steps are strings.
  bool runStep(Attribute const& attribute, Room room) const {
    state_.attrIdIs(attribute.id);
    if (attribute.kind == Model::Kind::string) {
      return !owes(attribute) || writeString(attribute, room);
    }
    if (attribute.keyed()) return owesNothing_ || writeAll(attribute);
    if (!owes(attribute)) return true;
    // A plain adapter's slot is its writer.
    if (opened_ && adapter_.plain() && attribute.kind == Model::Kind::value) {
      Stream::writeValue(Stream::WriterGate(adapter_, attribute, Opened{}));
      return true;
    }
    // The slot may be the host's; and announcing a child runs the slots of the child's adapter,
    // which may be the host's too.
    Stream::writeThroughSlot(adapter_, attribute);
    gateIs();
    return true;
  }

  /// The pass holds its state, which the walk can share. A child's adapter may be the host's, and
  /// whatever it does may change the gate; a walk that has run no member's writer has run no such
  /// code.
  bool writeAll(Attribute const& attribute) const {
    if (!opened_) {
      bool const complete = Stream::writeAll(adapter_, attribute);
      gateIs();
      return complete;
    }
    Stream::Walk const walked = Stream::writeAll(adapter_, attribute, state_);
    if (walked == Stream::Walk::untouched) return true;
    gateIs();
    return walked == Stream::Walk::complete;
  }

  /// Whether a value or a string is owed. A pass that owes nothing finds no value pending and no
  /// text half sent.
  bool owes(Attribute const& attribute) const noexcept {
    return state_.pending(attribute) ||
           (state_.valueIter() && state_.valueIter()->attribute == attribute.id);
  }

  bool writeString(Attribute const& attribute, Room room) const {
    if (!opened_) {
      // Its gate may ask the host whether a read-only adapter may write after all.
      bool const complete = Stream::writeString(adapter_, attribute);
      logIs();
      return complete;
    }
    return Stream::writeString(Stream::WriterGate(adapter_, attribute, Opened{}), out_, state_,
                               room);
  }

  Adapter& adapter_;
  FlowOutState& state_;
  bool owesNothing_ = false;
  mutable bool opened_ = false;
  mutable Vex::NboAttrLog::Out* out_ = nullptr;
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

  // A text left half sent before the cycle began is finished first, and leaves owed the one that
  // has replaced it since: the cycle sends no share of a full send.
  if (resumeId == Vex::NboAttrLog::FlowOut::everything && owed->valueIter() &&
      Stream::halfSentIsStale(*this, *owed)) [[unlikely]] {
    Vex::NboAttrLog::Scheduler::shareAfterThisCycle(*owed);
  }
  FlowOutPass pass(*this, *owed);
  pass.sendAborts();
  pass.sendUnresolved();
  if (!owed->hasDirtyAttributes()) pass.owesNothingIs();
  pass.gateIs();
  AttributeId const resume = pass.run(resumeId);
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
