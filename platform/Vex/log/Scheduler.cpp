#include <Vex/core/Scope.h>
#include <Vex/log/Scheduler.h>
#include <Vex/log/StreamAdapter.h>

namespace Vex::NboAttrLog {
namespace {

/// Without one nothing is owed: an announcement, if it comes, schedules everything.
bool hasCopyAtPeer(StreamAdapter const& adapter) noexcept {
  return adapter.vexNotifierEntity() && adapter.standing() != StreamAdapter::Standing::unannounced;
}

}  // namespace

void Scheduler::schedule(StreamAdapter& adapter, FlowOut& state) noexcept {
  state.adapter_ = &adapter;
  state.moveBefore(current_ && current_->linked() ? *current_ : ready_);
}

void Scheduler::run(Out& out) {
  if (running_) return;
  ScopedValue const running(running_, true);
  unparkAll();
  out.reservedIs(false);
  while (ready_.linked() && out.hasSufficientBuffer()) giveTurn(first(ready_), out);
  out.reservedIs(ready_.linked());
}

void Scheduler::clear() noexcept {
  unparkAll();
  while (ready_.linked()) first(ready_).adapter_->flowOutDel();
}

void Scheduler::unparkAll() noexcept {
  while (parked_.linked()) {
    first(parked_).parked_ = false;
    first(parked_).moveBefore(ready_);
  }
}

void Scheduler::giveTurn(FlowOut& state, Out const& out) {
  Ptr<FlowOut> const heldState(&state);
  Ptr<StreamAdapter> const adapter(state.adapter_);
  // The state stays at the front meanwhile, so whatever is put before it comes next.
  ScopedValue const turn(current_, &state);
  bool const hopeful = runPass(*adapter, state, out);
  if (!state.linked()) return;
  if (!hasCopyAtPeer(*adapter)) return adapter->flowOutDel();
  if (!state.hasDirtyAttributes()) {
    FullSend::shareSent(*adapter);
    return adapter->flowOutDel();
  }
  state.parked_ = !hopeful;
  state.moveBefore(hopeful ? ready_ : parked_);
}

bool Scheduler::runPass(StreamAdapter& adapter, FlowOut& state, Out const& out) {
  std::size_t const before = out.pending().size();
  AttributeId const from = std::exchange(state.resumeAt_, FlowOut::everything);
  state.restarted_ = false;
  try {
    state.resumeAt_ = adapter.handleAttrFlowOut(from);
  } catch (...) {
    if (!std::exchange(state.failureReported_, true))
      adapter.onNotificationException(state.attrId_);
    return false;
  }
  // Having gone from the start to the end without waiting, it has sent all that it had at the
  // start.
  bool const wholeCycle = state.resumeAt_ == FlowOut::everything && !state.restarted_ &&
                          !std::exchange(state.cycleBegun_, false);
  if (wholeCycle && !state.stalled_ && !adapter.outputStopped()) FullSend::shareSent(adapter);
  // A stall waits for an adapter that is ahead in the queue, and so cannot spin.
  bool const wrapped = from != FlowOut::everything && state.resumeAt_ == FlowOut::everything;
  return state.stalled_ || wrapped || out.pending().size() != before;
}

}  // namespace Vex::NboAttrLog
