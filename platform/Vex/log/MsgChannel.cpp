#include <Vex/log/MsgChannel.h>

#include <atomic>

namespace Vex::MsgChannel {
namespace {

thread_local Ptr<Constrainer> current;
/// Until a thread has been given a constrainer, an anchor need not look for its own, which costs a
/// call. A thread sees what it has set itself, whatever the order in which others see it.
std::atomic<bool> everGiven = false;

}  // namespace

Ptr<Constrainer> constrainer() noexcept { return current; }

void constrainerIs(Ptr<Constrainer> constrainer) noexcept {
  if (constrainer) everGiven.store(true, std::memory_order_relaxed);
  current = std::move(constrainer);
}

DeserializingEidAnchor::DeserializingEidAnchor(EntityId id, Entity* parent) noexcept
    : constrainer_(everGiven.load(std::memory_order_relaxed) ? current : nullptr) {
  if (!constrainer_) return;
  previousId_ = constrainer_->deserializingEid();
  previousParent_ = constrainer_->deserializingInParent();
  constrainer_->deserializingEidIs(id);
  constrainer_->deserializingInParentIs(parent);
}

DeserializingEidAnchor::~DeserializingEidAnchor() {
  if (!constrainer_) return;
  constrainer_->deserializingEidIs(previousId_);
  constrainer_->deserializingInParentIs(previousParent_);
}

}  // namespace Vex::MsgChannel
