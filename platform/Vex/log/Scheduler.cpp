#include <Vex/core/Scope.h>
#include <Vex/log/Scheduler.h>
#include <Vex/log/StreamAdapter.h>

#include <algorithm>
#include <limits>
#include <new>

namespace Vex::NboAttrLog {
namespace {

/// Without one nothing is owed: an announcement, if it comes, schedules everything.
bool hasCopyAtPeer(StreamAdapter const& adapter) noexcept {
  return adapter.vexNotifierEntity() && adapter.standing() != StreamAdapter::Standing::unannounced;
}

}  // namespace

FlowOut::~FlowOut() {
  // Most states wait for no announcement.
  if (scheduler_ && !awaited_.empty()) scheduler_->forget(*this);
}

void FlowOut::wake() noexcept {
  if (scheduler_) scheduler_->wake(*this);
}

void Scheduler::schedule(StreamAdapter& adapter, FlowOut& state) noexcept {
  state.adapter_ = &adapter;
  state.scheduler_ = this;
  ++generation_;
  state.moveBefore(current_ && current_->linked() ? *current_ : ready_);
}

void Scheduler::cancel(FlowOut& state) noexcept {
  // Most states wait for no announcement.
  if (state.scheduler_ && !state.awaited_.empty()) state.scheduler_->forget(state);
  state.scheduler_ = nullptr;
  state.waiting_ = false;
  state.unlink();
}

/// Without room to note the wait, the state waits all the same, and tries again with the rest.
bool Scheduler::await(FlowOut& state, Entity const& target) noexcept try {
  Scheduler* const scheduler = state.scheduler_;
  if (!scheduler) return false;
  auto const noted = std::ranges::find(state.awaited_, &target, &FlowOut::Awaited::target);
  if (noted != state.awaited_.end()) {
    ++noted->changes;
    return true;
  }
  state.awaited_.push_back({&target, 1});
  scheduler->awaited_.emplace(&target, &state);
  return true;
} catch (std::bad_alloc const&) {
  std::erase_if(state.awaited_,
                [&](FlowOut::Awaited const& noted) { return noted.target == &target; });
  return false;
}

void Scheduler::awaitEnded(FlowOut& state, Entity const& target) noexcept {
  auto const noted = std::ranges::find(state.awaited_, &target, &FlowOut::Awaited::target);
  if (noted == state.awaited_.end() || --noted->changes != 0) return;
  state.awaited_.erase(noted);
  if (state.scheduler_) state.scheduler_->forget(state, target);
}

void Scheduler::announced(Entity const& target) noexcept {
  // The adapter of an entity that the peer has come to know may owe a share of a send now.
  ++generation_;
  // Most announcements are of an entity that nothing waits for, which one search tells.
  auto const first = awaited_.find(&target);
  if (first != awaited_.end()) wakeAwaiting(target, first);
}

[[gnu::noinline]] void Scheduler::wakeAwaiting(Entity const& target,
                                               Awaited::iterator at) noexcept {
  for (; at != awaited_.end(); at = awaited_.find(&target)) {
    FlowOut& state = *at->second;
    awaited_.erase(at);
    std::erase_if(state.awaited_,
                  [&](FlowOut::Awaited const& noted) { return noted.target == &target; });
    state.announced(&target);
    state.woken_ = true;
    wake(state);
  }
}

void Scheduler::run(Out& out) {
  if (running_) return;
  ScopedValue const running(running_, true);
  unparkAll();
  out.reservedIs(false);
  for (std::size_t atLastWake = std::numeric_limits<std::size_t>::max();;) {
    while (ready_.linked() && out.hasSufficientBuffer()) giveTurn(first(ready_), out);
    // No pass is left that could announce what the others wait for. Once trying again has achieved
    // nothing, they wait for a change.
    if (ready_.linked() || !waiting_.linked() || out.pending().size() == atLastWake) break;
    atLastWake = out.pending().size();
    wakeAll();
  }
  out.reservedIs(ready_.linked());
}

void Scheduler::clear() noexcept {
  unparkAll();
  wakeAll();
  while (ready_.linked()) first(ready_).adapter_->flowOutDel();
}

void Scheduler::wakeAll() noexcept {
  while (waiting_.linked()) {
    FlowOut& state = first(waiting_);
    forget(state);
    state.announced(nullptr);
    wake(state);
  }
}

void Scheduler::wake(FlowOut& state) noexcept {
  if (!state.waiting_) return;
  state.waiting_ = false;
  state.moveBefore(current_ && current_->linked() ? *current_ : ready_);
}

// Out of line, since most states wait for nothing, and their teardown should not pay for the loop.
[[gnu::noinline]] void Scheduler::forget(FlowOut& state) noexcept {
  for (FlowOut::Awaited const& noted : state.awaited_) forget(state, *noted.target);
  state.awaited_.clear();
}

void Scheduler::forget(FlowOut const& state, Entity const& target) noexcept {
  auto [at, end] = awaited_.equal_range(&target);
  while (at != end && at->second != &state) ++at;
  if (at != end) awaited_.erase(at);
}

void Scheduler::unparkAll() noexcept {
  while (parked_.linked()) {
    first(parked_).parked_ = false;
    first(parked_).moveBefore(ready_);
  }
}

/// Inline, since every turn takes it.
VEX_INLINE inline bool Scheduler::runPass(StreamAdapter& adapter, FlowOut& state, Out const& out) {
  std::size_t const before = out.pending().size();
  AttributeId const from = std::exchange(state.resumeAt_, FlowOut::everything);
  state.restarted_ = false;
  state.woken_ = false;
  try {
    state.resumeAt_ = adapter.handleAttrFlowOut(from);
  } catch (...) {
    // The pass may have stopped anywhere, and the next one starts at the beginning, while a walk
    // goes on from its place: what lies behind that place waits for a later cycle, which alone
    // sends a share.
    Scheduler::shareAfterThisCycle(state);
    if (!std::exchange(state.failureReported_, true))
      SnapshotIterator::tellOwnFailure(adapter, state.attrId_);
    return false;
  }
  // Having gone from the start to the end without waiting, it has sent all that it had at the
  // start.
  bool const wholeCycle = state.resumeAt_ == FlowOut::everything && !state.restarted_ &&
                          !std::exchange(state.cycleBegun_, false);
  if (wholeCycle && !state.stalled_ && adapter.owesShare() && !adapter.outputStopped()) {
    FullSend::shareSent(adapter);
  }
  // A stall waits for an adapter that is ahead in the queue, and so cannot spin.
  bool const wrapped = from != FlowOut::everything && state.resumeAt_ == FlowOut::everything;
  return state.stalled_ || wrapped || out.pending().size() != before;
}

void Scheduler::giveTurn(FlowOut& state, Out const& out) {
  Ptr<FlowOut> const heldState(&state);
  Ptr<StreamAdapter> const adapter(state.adapter_);
  // The state stays at the front meanwhile, so whatever is put before it comes next.
  ScopedValue const turn(current_, &state);
  ++generation_;
  std::size_t const before = out.pending().size();
  bool const hopeful = runPass(*adapter, state, out);
  if (!state.linked()) return;
  if (!hasCopyAtPeer(*adapter)) return adapter->flowOutDel();
  if (!state.hasDirtyAttributes()) {
    // Most passes that end owing nothing have sent the share already.
    if (adapter->owesShare()) FullSend::shareSent(*adapter);
    return adapter->flowOutDel();
  }
  // All that it could send waits for an announcement that has not come meanwhile.
  if (state.stalled_ && !state.woken_ && out.pending().size() == before) {
    state.waiting_ = true;
    return state.moveBefore(waiting_);
  }
  state.parked_ = !hopeful;
  state.moveBefore(hopeful ? ready_ : parked_);
}

}  // namespace Vex::NboAttrLog
