#include <Vex/log/MsgChannel.h>

namespace Vex::MsgChannel {
namespace {

thread_local Ptr<Constrainer> current;

}  // namespace

Ptr<Constrainer> constrainer() noexcept { return current; }

void constrainerIs(Ptr<Constrainer> constrainer) noexcept { current = std::move(constrainer); }

DeserializingEidAnchor::DeserializingEidAnchor(EntityId id, Entity* parent) noexcept
    : constrainer_(current) {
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
