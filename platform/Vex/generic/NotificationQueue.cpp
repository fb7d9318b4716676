/*
 * Delivers deferred changes first in, first out.
 */
#include <Vex/generic/NotificationQueue.h>

namespace Vex {

NotificationQueue::~NotificationQueue() {
  for (Ptr<Ticket> const& ticket : tickets_) ticket->queue = nullptr;
}

void NotificationQueue::enqueue(Ptr<Ticket> const& ticket) {
  tickets_.push_back(ticket);
  ticket->queue = this;
}

void NotificationQueue::dispatch() {
  if (empty()) return;
  Ptr<NotificationQueue> const held(this);
  // Ends the loop: tickets that listeners add land behind this one.
  Ptr<Ticket> const last = tickets_.back();
  while (last->queue) {
    Ptr<Ticket> const ticket = std::move(tickets_.front());
    tickets_.pop_front();
    // Cleared before the call, so that a change made during it gets a new ticket.
    ticket->queue = nullptr;
    if (ticket->wrapper) ticket->wrapper->handleNotification(ticket->id);
  }
}

}  // namespace Vex
