#pragma once

#include <Vex/generic/GenericIf.h>

#include <deque>

namespace Vex {

/// Where the changes that wrappers defer wait for the host; see `GenericIf::notificationQueueIs`.
/// An attribute of a wrapper waits once, however often it changes. The queue keeps no wrapper
/// alive: the changes of one that has gone are forgotten. It belongs to the thread of its trees.
class VEX_EXPORT NotificationQueue : public PtrInterface {
 public:
  ~NotificationQueue() override;

  /// True if `dispatch` has nothing to do.
  bool empty() const noexcept { return tickets_.empty(); }

  /// Tells what is waiting, in the order of first change. What the listeners change meanwhile waits
  /// for the next call, as does the rest if a listener throws; the exception reaches the caller.
  void dispatch();

 private:
  friend class GenericIfEntity;

  /// One waiting attribute. The queue and the wrapper share it, and each clears its own pointer
  /// when it lets go.
  struct Ticket : PtrInterface {
    Ticket(GenericIf& changed, AttributeId attribute) noexcept : wrapper(&changed), id(attribute) {}

    GenericIf* wrapper;
    NotificationQueue const* queue = nullptr;
    AttributeId id;
  };

  void enqueue(Ptr<Ticket> const& ticket);

  std::deque<Ptr<Ticket>> tickets_;
};

}  // namespace Vex
