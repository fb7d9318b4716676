#pragma once

#include <EntityMib/FlowOutState.h>

#include <memory>
#include <set>

namespace EntityMib {

/// The entries of maps and sets that the peer has not sent again since the begin marker of their
/// attribute, nor this end written since: the end marker removes them. The marks are the
/// adapter's own, since the adapters of an entity on every connection share its entries; a child's
/// mark is on the child's adapter. Most adapters have none, and pay one word.
///
/// Beside them, under the negated identifier, are the changes of the adapter's own entity that its
/// stale mark has held back and left owed while the peer resends the entity: if the resend brings
/// the entity again they are owed no more, and if it leaves the entity out of the tree they leave.
class StaleEntries {
 public:
  using Entry = FlowOutState::AttributeKey;

  /// A change of the attribute, or of its member under `key`, is held back and owed.
  void heldBackIs(Vex::AttributeId id, Key const& key) { markIs(-id, key); }
  /// It is owed no more.
  void heldBackDel(Vex::AttributeId id, Key const& key) noexcept { markDel(-id, key); }
  bool heldBack(Vex::AttributeId id, Key const& key) const noexcept { return marked(-id, key); }
  /// Forgets every change held back, calling `each` with its identifier and key first. `each` must
  /// leave the marks as they are.
  template <class Each>
  void heldBackDelAll(Each each) {
    if (!marked_) return;
    for (auto at = marked_->begin(); at != marked_->end() && at->first < 0;) {
      each(-at->first, at->second);
      at = marked_->erase(at);
    }
    if (marked_->empty()) marked_.reset();
  }

  void markIs(Vex::AttributeId id, Key const& key) {
    if (!marked_) marked_ = std::make_unique<std::set<Entry>>();
    marked_->emplace(id, key);
  }
  bool empty() const noexcept { return !marked_; }
  bool marked(Vex::AttributeId id, Key const& key) const noexcept {
    return marked_ && marked_->contains({id, key});
  }

  /// The entry has arrived or gone, or this end writes it. Every member that either end changes
  /// comes here, and takes the short road unless a marker is under way.
  void markDel(Vex::AttributeId id, Key const& key) noexcept {
    if (marked_) [[unlikely]] {
      erase(id, key);
    }
  }
  /// At the end marker of the attribute. An abort marker leaves them, as it leaves those of
  /// children.
  void markDelAll(Vex::AttributeId id) noexcept {
    if (!marked_) return;
    marked_->erase(marked_->lower_bound({id, Key()}), marked_->lower_bound({id + 1, Key()}));
    if (marked_->empty()) marked_.reset();
  }
  void clear() noexcept { marked_.reset(); }

 private:
  [[gnu::noinline]] void erase(Vex::AttributeId id, Key const& key) noexcept {
    marked_->erase({id, key});
    if (marked_->empty()) marked_.reset();
  }

  std::unique_ptr<std::set<Entry>> marked_;
};

}  // namespace EntityMib
