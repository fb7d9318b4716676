#pragma once

#include <EntityMib/FlowOutState.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace EntityMib {

/// How an adapter has sent those of its references that have not changed since. It tells whether
/// the peer's report of an unresolved one is still news. Most adapters have none, and pay one word.
class SentReferences {
 public:
  using Entry = FlowOutState::AttributeKey;

  struct Target {
    Vex::EntityId id;
    std::uint32_t announcements;  // How often it had been announced by then.
    bool operator==(Target const&) const = default;
  };

  /// Null if the entry has changed since it was last sent, or is being sent again.
  Target const* target(Entry const& entry) const noexcept {
    Sent const* const sent = find(entry);
    return sent && sent->target ? &*sent->target : nullptr;
  }
  void targetIs(Entry const& entry, Target target) { sent(entry).target = target; }
  /// The entry is being sent again. An answer stays as it is, but a report that this write
  /// overtakes marks the tree again.
  void targetDel(Entry const& entry) noexcept {
    if (Sent* const sent = find(entry)) {
      sent->target.reset();
      sent->markedAgain = false;
    }
  }

  /// Once for each change of the entry, a report of it is answered with the target whole: what the
  /// peer's reports make this end send is bounded by the changes made here.
  bool answered(Entry const& entry) const noexcept {
    Sent const* const sent = find(entry);
    return sent && sent->answered;
  }

  /// The target as the report found it, if the next write of the entry is to announce it afresh
  /// just before the entry, which keeps it at the peer.
  std::optional<Target> renewal(Entry const& entry) const noexcept {
    Sent const* const sent = find(entry);
    return sent ? sent->renewal : std::nullopt;
  }
  void renewalIs(Entry const& entry, Target renewal) { sent(entry).renewal = renewal; }
  /// The entry has been written, and its target has been announced with it or not.
  void renewalDone(Entry const& entry, bool announced) noexcept {
    if (Sent* const sent = find(entry)) {
      sent->renewal.reset();
      sent->answered |= announced;
    }
  }

  /// Once for each write of the entry, a report of it that an earlier write or a change has
  /// overtaken makes this end mark its tree again, since the peer, which holds no mark that came
  /// meanwhile, may have the entry by now. A mark that an earlier write's report drew does not
  /// follow a resend that names the target anew, once it has started afresh, so the peer would
  /// wait for good for the mark after that resend.
  bool markedAgain(Entry const& entry) const noexcept {
    Sent const* const sent = find(entry);
    return sent && sent->markedAgain;
  }
  void markedAgainIs(Entry const& entry) { sent(entry).markedAgain = true; }

  /// The entry has changed, at either end.
  void changed(Entry const& entry) noexcept {
    if (sent_) sent_->erase(entry);
  }
  /// Every entry of the attribute may have changed.
  void changed(Vex::AttributeId id) noexcept {
    if (sent_) sent_->erase(sent_->lower_bound({id, Key()}), sent_->lower_bound({id + 1, Key()}));
  }

 private:
  struct Sent {
    std::optional<Target> target;
    std::optional<Target> renewal;
    bool answered = false;
    bool markedAgain = false;  // In what was padding, so that the layout stays as it was.
  };

  Sent* find(Entry const& entry) const noexcept {
    if (!sent_) return nullptr;
    auto const at = sent_->find(entry);
    return at == sent_->end() ? nullptr : &at->second;
  }
  Sent& sent(Entry const& entry) {
    if (!sent_) sent_ = std::make_unique<std::map<Entry, Sent>>();
    return (*sent_)[entry];
  }

  std::unique_ptr<std::map<Entry, Sent>> sent_;
};

}  // namespace EntityMib
