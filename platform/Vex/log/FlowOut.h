#pragma once

#include <Vex/core/Ptr.h>
#include <Vex/log/Wire.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace Vex {

class Entity;
class StreamAdapter;

namespace NboAttrLog {

class Scheduler;

/// A place in a circular queue. It leaves the queue when it is destroyed.
class QueueLink {
 public:
  QueueLink() = default;
  QueueLink(QueueLink const&) = delete;
  QueueLink& operator=(QueueLink const&) = delete;
  ~QueueLink() { unlink(); }

  bool linked() const noexcept { return next_ != this; }
  QueueLink& next() const noexcept { return *next_; }

  void moveBefore(QueueLink& other) noexcept {
    unlink();
    next_ = &other;
    previous_ = std::exchange(other.previous_, this);
    previous_->next_ = this;
  }
  void unlink() noexcept {
    previous_->next_ = next_;
    next_->previous_ = previous_;
    previous_ = next_ = this;
  }

 private:
  QueueLink* previous_ = this;
  QueueLink* next_ = this;
};

/// What one adapter still owes its peer. It exists only while something is owed; a library derives
/// from it to record which attributes and keys that is.
class VEX_EXPORT FlowOut : public PtrInterface, private QueueLink {
 public:
  /// Start attributes. A state is built with everything from its start attribute on pending.
  static constexpr AttributeId everything = 0;
  static constexpr AttributeId nothing = 0x7fffffff;

  virtual bool hasDirtyAttributes() const { return valueIter_ || !pendingAborts_.empty(); }

  /// Makes every attribute pending again, and gives up what is half sent.
  virtual void restart() {
    abortValue();
    resumeAt_ = everything;
    restarted_ = true;
    wake();
  }

  /// `target` has been announced, or with null, every entity that anything waits for may have been.
  /// What waited for that may be sent now.
  virtual void announced(Entity const* /*target*/) noexcept {}

  /// True while the peer has been sent the begin marker of a collection and not yet its end.
  virtual bool inTransaction() const noexcept { return !pendingAborts_.empty(); }

  /// The attribute that the state is currently about.
  AttributeId attrId() const noexcept { return attrId_; }
  void attrIdIs(AttributeId id) noexcept { attrId_ = id; }

  /// A writer is waiting for an entity to get its identifier.
  bool stalled() const noexcept { return stalled_; }
  void stalledIs(bool stalled) noexcept { stalled_ = stalled; }

  /// Where the one half-sent string goes on. It holds the text as it was when it started.
  struct ValueIter {
    AttributeId attribute;
    String8 text;
    std::uint32_t offset;
  };
  std::optional<ValueIter> const& valueIter() const noexcept { return valueIter_; }
  void valueIterIs(std::optional<ValueIter> rest) noexcept { valueIter_ = std::move(rest); }

  /// Gives up the half-sent string, if any. The peer is told at the start of the next pass.
  void abortValue() {
    if (valueIter_) pendingAbortIs(valueIter_->attribute);
    valueIter_.reset();
  }

  /// The attributes for which an abort marker is owed.
  std::vector<AttributeId> const& pendingAborts() const noexcept { return pendingAborts_; }
  bool pendingAbort(AttributeId id) const noexcept {
    return std::ranges::find(pendingAborts_, id) != pendingAborts_.end();
  }
  void pendingAbortIs(AttributeId id) {
    if (!pendingAbort(id)) pendingAborts_.push_back(id);
    wake();
  }
  void pendingAbortDel(AttributeId id) noexcept { std::erase(pendingAborts_, id); }

 protected:
  FlowOut() = default;
  ~FlowOut() override;

  /// Something more is owed, which does not wait for an announcement.
  void wake() noexcept;

 private:
  friend class Scheduler;

  AttributeId attrId_ = 0;
  AttributeId resumeAt_ = everything;
  bool stalled_ = false;
  bool parked_ = false;
  bool waiting_ = false;  // For an announcement, off the queue.
  bool woken_ = false;    // An announcement that it waits for has come during its pass.
  bool failureReported_ = false;
  bool restarted_ = false;   // During the pass that is running.
  bool cycleBegun_ = false;  // A full send counts from the next cycle on.
  StreamAdapter* adapter_ = nullptr;
  /// An announcement that it waits for, and how many of its changes wait for it.
  struct Awaited {
    Entity const* target;
    std::size_t changes;
  };
  Scheduler* scheduler_ = nullptr;  // While it is queued.
  std::vector<Awaited> awaited_;
  std::optional<ValueIter> valueIter_;
  std::vector<AttributeId> pendingAborts_;
};

}  // namespace NboAttrLog
}  // namespace Vex
