#pragma once

#include <Vex/log/FlowOut.h>
#include <Vex/log/Out.h>

#include <cstdint>
#include <unordered_map>

namespace Vex::NboAttrLog {

/// Gives the adapters that owe something their flow-out passes, in turn. The children that a pass
/// announces go next, so a tree leaves depth first and few states exist at a time.
///
/// A state whose pass could send nothing but what waits for the announcement of other entities
/// leaves the queue until one of them is announced, or it owes something else. If nothing else is
/// left to run, those that wait try again, since no pass will announce what they wait for.
class VEX_EXPORT Scheduler {
 public:
  /// Queues the new `state` of `adapter`. It leaves the queue when it is destroyed or cancelled.
  void schedule(StreamAdapter& adapter, FlowOut& state) noexcept;
  static void cancel(FlowOut& state) noexcept;

  /// A change that the state owes waits for the announcement of `target`, if its pass cannot go on
  /// without it. The state waits for it until it is announced, or until each change that waits for
  /// it has ended its wait (`awaitEnded`), so that the waits that it keeps are bounded by what it
  /// owes, however often the changes name entities that go before their announcement.
  /// Returns false if the wait could not be noted, for want of memory or of a queue: the state
  /// waits all the same, and no `awaitEnded` is to follow for this change.
  static bool await(FlowOut& state, Entity const& target) noexcept;
  static void awaitEnded(FlowOut& state, Entity const& target) noexcept;
  /// Puts back in the queue the states that wait for `target`.
  void announced(Entity const& target) noexcept;

  /// Runs passes until `out` has no room or nothing more can be sent. An adapter that can send
  /// nothing (its output is stopped, or its writer fails) is tried once in each run. If any is left
  /// waiting, the room that comes free is kept for the next run, and new changes queue up behind.
  void run(Out& out);
  bool running() const noexcept { return running_; }

  /// True if this run, room allowing, will give the state a pass.
  static bool willRun(FlowOut const& state) noexcept {
    return state.linked() && !state.parked_ && !state.waiting_;
  }
  bool empty() const noexcept {
    return !ready_.linked() && !parked_.linked() && !waiting_.linked();
  }

  /// Takes every state from its adapter.
  void clear() noexcept;

  /// A share of a full send that the state's adapter owes from now on leaves at the end of a cycle
  /// that starts later. The pass that is running, which host code may have reached, began its cycle
  /// before, even if it started at the beginning; it has set its place aside meanwhile. So has a
  /// cycle that a failed pass left part of the way, which has already set this.
  static void shareFromNextCycle(FlowOut& state) noexcept {
    bool const inPass = state.scheduler_ && state.scheduler_->current_ == &state;
    state.cycleBegun_ = state.cycleBegun_ || inPass || state.resumeAt_ != FlowOut::everything;
  }
  /// A member of the cycle under way is left owed, for a later one: this cycle sends no share.
  static void shareAfterThisCycle(FlowOut& state) noexcept { state.cycleBegun_ = true; }

  /// Changes whenever a state is queued or given a turn, or an entity is announced. Between two
  /// changes no cycle moves on and no adapter comes to owe anything, or to belong to a tree, that
  /// it had not already, so a second walk of the states for a send's shares finds nothing that the
  /// first has not taken.
  std::uint64_t generation() const noexcept { return generation_; }
  /// The same once an adapter has lost a change, which a walk for a send's shares takes in too.
  void generationInc() noexcept { ++generation_; }

  /// Calls `visit` with each adapter that owes something, and its state.
  template <class Visit>
  void forEach(Visit visit) const {
    for (QueueLink const* queue : {&ready_, &parked_, &waiting_}) {
      for (QueueLink* at = &queue->next(); at != queue; at = &at->next()) {
        FlowOut& state = static_cast<FlowOut&>(*at);
        visit(*state.adapter_, state);
      }
    }
  }

 private:
  friend class FlowOut;

  static FlowOut& first(QueueLink const& queue) noexcept {
    return static_cast<FlowOut&>(queue.next());
  }

  using Awaited = std::unordered_multimap<Entity const*, FlowOut*>;

  /// Puts back in the queue the states that wait for `target`, from `at`, the first of them.
  void wakeAwaiting(Entity const& target, Awaited::iterator at) noexcept;
  void unparkAll() noexcept;
  /// Lets every waiting state try again.
  void wakeAll() noexcept;
  void wake(FlowOut& state) noexcept;
  /// Ends the waits of `state`, or its wait for `target`.
  void forget(FlowOut& state) noexcept;
  void forget(FlowOut const& state, Entity const& target) noexcept;
  void giveTurn(FlowOut& state, Out const& out);
  /// Returns false if another pass would achieve no more.
  static bool runPass(StreamAdapter& adapter, FlowOut& state, Out const& out);

  QueueLink ready_;
  QueueLink parked_;
  QueueLink waiting_;
  Awaited awaited_;               // Each state once for each target.
  QueueLink* current_ = nullptr;  // The state whose pass is running.
  bool running_ = false;
  std::uint64_t generation_ = 0;
};

}  // namespace Vex::NboAttrLog
