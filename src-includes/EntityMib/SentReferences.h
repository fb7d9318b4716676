#pragma once

#include <EntityMib/FlowOutState.h>

#include <cstdint>
#include <map>
#include <memory>

namespace EntityMib {

/// How an adapter has sent those of its references that have not changed since. It tells whether
/// the peer's report of an unresolved one is still news. Most adapters have none, and pay one word.
class SentReferences {
 public:
  using Entry = FlowOutState::AttributeKey;

  struct Target {
    Vex::EntityId id;
    std::uint32_t announcements;  // How often it had been announced by then.
  };

  /// Null if the entry has changed since it was last sent.
  Target const* target(Entry const& entry) const noexcept {
    return targets_ && targets_->contains(entry) ? &targets_->find(entry)->second : nullptr;
  }
  void targetIs(Entry const& entry, Target target) {
    if (!targets_) targets_ = std::make_unique<std::map<Entry, Target>>();
    (*targets_)[entry] = target;
  }
  void targetDel(Entry const& entry) noexcept {
    if (targets_) targets_->erase(entry);
  }

 private:
  std::unique_ptr<std::map<Entry, Target>> targets_;
};

}  // namespace EntityMib
