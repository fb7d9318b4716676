#pragma once

#include <Vex/log/FlowOut.h>
#include <Vex/log/Out.h>

namespace Vex::NboAttrLog {

/// Gives the adapters that owe something their flow-out passes, in turn. The children that a pass
/// announces go next, so a tree leaves depth first and few states exist at a time.
class Scheduler {
 public:
  /// Queues the new `state` of `adapter`. It leaves the queue when it is destroyed or cancelled.
  void schedule(StreamAdapter& adapter, FlowOut& state) noexcept;
  static void cancel(FlowOut& state) noexcept { state.unlink(); }

  /// Runs passes until `out` has no room or nothing more can be sent. An adapter that can send
  /// nothing (its output is stopped, or its writer fails) is tried once in each run. If any is left
  /// waiting, the room that comes free is kept for the next run, and new changes queue up behind.
  void run(Out& out);
  bool running() const noexcept { return running_; }

  /// True if this run, room allowing, will give the state a pass.
  static bool willRun(FlowOut const& state) noexcept { return state.linked() && !state.parked_; }
  bool empty() const noexcept { return !ready_.linked() && !parked_.linked(); }

  /// Takes every state from its adapter.
  void clear() noexcept;

  /// A share of a full send that the state's adapter owes from now on leaves at the end of a cycle
  /// that starts later.
  static void shareFromNextCycle(FlowOut& state) noexcept {
    state.cycleBegun_ = state.resumeAt_ != FlowOut::everything;
  }

  /// Calls `visit` with each adapter that owes something, and its state.
  template <class Visit>
  void forEach(Visit visit) const {
    for (QueueLink const* queue : {&ready_, &parked_}) {
      for (QueueLink* at = &queue->next(); at != queue; at = &at->next()) {
        FlowOut& state = static_cast<FlowOut&>(*at);
        visit(*state.adapter_, state);
      }
    }
  }

 private:
  static FlowOut& first(QueueLink const& queue) noexcept {
    return static_cast<FlowOut&>(queue.next());
  }

  void unparkAll() noexcept;
  void giveTurn(FlowOut& state, Out const& out);
  /// Returns false if another pass would achieve no more.
  static bool runPass(StreamAdapter& adapter, FlowOut& state, Out const& out);

  QueueLink ready_;
  QueueLink parked_;
  QueueLink* current_ = nullptr;  // The state whose pass is running.
  bool running_ = false;
};

}  // namespace Vex::NboAttrLog
