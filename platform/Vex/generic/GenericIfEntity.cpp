/*
 * Parks a wrapper's changes as tickets in a queue, or calls its listener. Wrapper and queue share
 * each ticket, and whichever dies first clears its own pointer there, so the other never follows a
 * dangling one.
 */
#include <Vex/entity/Reference.h>
#include <Vex/generic/GenericIfEntity.h>

#include <algorithm>

namespace Vex {

GenericIfEntity::~GenericIfEntity() {
  for (Ptr<Ticket> const& ticket : tickets_) ticket->wrapper = nullptr;
}

String8 GenericIfEntity::strRep() const { return valueToStrepOfRawPtr(obj()); }

void GenericIfEntity::listenerIs(Listener listener) {
  // The previous listener may hold the last reference to this wrapper, so it goes last.
  auto const previous = std::exchange(
      listener_, listener ? std::make_shared<Listener const>(std::move(listener)) : nullptr);
}

void GenericIfEntity::onAttribute(AttributeId id, Ptr<GenericIf const> const& key) const {
  if (std::shared_ptr<Listener const> const listener = listener_) (*listener)(id, key);
}

void GenericIfEntity::defer(AttributeId id) {
  // A ticket loses its queue when it is dispatched or the queue dies, so what remains still waits.
  std::erase_if(tickets_, [](Ptr<Ticket> const& ticket) { return !ticket->queue; });
  bool const waiting = std::any_of(tickets_.begin(), tickets_.end(), [&](auto const& ticket) {
    // One waiting in an earlier queue does not count.
    return ticket->id == id && queue_ == ticket->queue;
  });
  if (!waiting) queue_->enqueue(tickets_.emplace_back(make<Ticket>(*this, id)));
}

void GenericIfEntity::throwNoEntity() const {
  throwInternalException("the " + type()->name().text() + " wrapper holds no entity");
}

}  // namespace Vex
