#pragma once

#include <Vex/generic/NotificationQueue.h>

#include <memory>
#include <vector>

namespace Vex {

/// Base of the wrappers of entities. The entity is the wrapper's notifier, so `notifierIs` rebinds
/// it and `hasNotificationActiveIs` mutes it. An object of another class counts as no entity, and a
/// request that needs the entity of a wrapper without one raises an `InternalException`.
class VEX_EXPORT GenericIfEntity : public GenericIf {
 public:
  /// The entity, uncounted; null if there is none.
  Entity const* obj() const noexcept { return vexNotifierEntity(); }
  Entity* obj() noexcept { return vexNotifierEntity(); }

  String8 strRep() const final;

  void listenerIs(Listener listener) final;
  void notificationQueueIs(Ptr<NotificationQueue> const& queue) final { queue_ = queue; }

 protected:
  using GenericIf::GenericIf;
  ~GenericIfEntity() override;

  /// Offers a change for deferral. If it is taken, `handleNotification` is called for it later.
  bool vexOnAttribute(AttributeId id) {
    if (queue_) defer(id);
    return static_cast<bool>(queue_);
  }

  bool hasListener() const noexcept { return listener_ != nullptr; }
  /// Tells the listener, if there is one. The caller holds the wrapper and its entity.
  void onAttribute(AttributeId id, Ptr<GenericIf const> const& key = {}) const;

  [[noreturn]] void throwNoEntity() const;

 private:
  using Ticket = NotificationQueue::Ticket;

  void defer(AttributeId id);

  std::shared_ptr<Listener const> listener_;  // Shared with its calls, which may replace it.
  Ptr<NotificationQueue> queue_;
  std::vector<Ptr<Ticket>> tickets_;
};

}  // namespace Vex
