/// \file
/// Entries of the peer's that name a target which this end does not hold. The peer sends such an
/// entry again, with its target, once asked, and may send its mark of the copy meanwhile: a copy
/// that misses one is not whole, and the peer marks it again once it has answered, after the
/// target's contents.

#include <Vex/entity/Dir.h>
#include <Vex/log/Demuxer.h>

#include <algorithm>
#include <limits>

namespace Vex::NboAttrLog {

StreamAdapter const* Demuxer::copyOf(StreamAdapter const& referrer) noexcept {
  StreamAdapter const* const root = referrer.rootAbove(referrer.vexNotifierEntity());
  // Outside every copy of the peer's, an entry keeps no mark waiting.
  return root && root->hasUnifiedEntityId() ? root : nullptr;
}

Demuxer::MissingEntry Demuxer::missingEntry(StreamAdapter const& root,
                                            StreamAdapter const& referrer, Entry const& entry) {
  return {root.entityId(), referrer.entityId(), entry.attribute, entry.number, entry.text};
}

void Demuxer::entryMissingIs(StreamAdapter const& referrer, Entry const& entry) {
  if (StreamAdapter const* const root = copyOf(referrer)) {
    missing_.insert(missingEntry(*root, referrer, entry));
  }
}

void Demuxer::entryMissingDel(StreamAdapter const& referrer, Entry const& entry,
                              Resolution resolution) noexcept try {
  StreamAdapter const* const root = copyOf(referrer);
  if (!root) return;
  auto node = missing_.extract(missingEntry(*root, referrer, entry));
  if (node && resolution == Resolution::sentAgain && !waitingMarks_.empty()) {
    answered_.insert(std::move(node));
  }
} catch (...) {
  // Short of memory to look it up, the entry is let go of when its copy is next looked at.
}

void Demuxer::entriesMissingDel(StreamAdapter const& referrer, AttributeId attribute) noexcept {
  StreamAdapter const* const root = copyOf(referrer);
  if (!root) return;
  EntityId const copy = root->entityId();
  auto at = missing_.lower_bound({copy, referrer.entityId(), attribute, 0, {}});
  auto const end = missing_.lower_bound({copy, referrer.entityId(), attribute + 1, 0, {}});
  while (at != end) {
    auto node = missing_.extract(at++);
    if (!waitingMarks_.empty()) answered_.insert(std::move(node));
  }
}

void Demuxer::forgetCopy(std::set<MissingEntry>& entries, EntityId copy) noexcept {
  auto const first =
      entries.lower_bound({copy, {}, std::numeric_limits<AttributeId>::min(), 0, {}});
  auto last = first;
  while (last != entries.end() && last->copy == copy) ++last;
  entries.erase(first, last);
}

void Demuxer::copyGone(EntityId id) noexcept {
  forgetCopy(missing_, id);
  forgetCopy(answered_, id);
}

bool Demuxer::holdsAny(std::set<MissingEntry>& entries, StreamAdapter const& root) noexcept {
  Entity const* const copy = root.vexNotifierEntity();
  auto at =
      entries.lower_bound({root.entityId(), {}, std::numeric_limits<AttributeId>::min(), 0, {}});
  while (at != entries.end() && at->copy == root.entityId()) {
    StreamAdapter const* const referrer = adapters_[at->referrer];
    for (Entity const* above = referrer ? referrer->vexNotifierEntity() : nullptr; above;
         above = above->parent().ptr()) {
      if (above == copy) return true;
    }
    at = entries.erase(at);
  }
  return false;
}

bool Demuxer::markWaits(StreamAdapter& root) {
  bool const waits = root.vexNotifierEntity() && holdsAny(missing_, root);
  auto const at = std::ranges::find(waitingMarks_, &root, &Ptr<StreamAdapter>::ptr);
  if (!waits && at != waitingMarks_.end()) waitingMarks_.erase(at);
  if (waits && at == waitingMarks_.end()) waitingMarks_.emplace_back(&root);
  // This mark has left after whatever the peer sent with the entries of its copy that it answered,
  // whichever other marks still wait.
  if (!waits) forgetCopy(answered_, root.entityId());
  if (waitingMarks_.empty()) answered_.clear();
  return waits;
}

void Demuxer::markWaitDel(StreamAdapter const& root) noexcept {
  std::erase_if(waitingMarks_, [&](Ptr<StreamAdapter> const& waiting) { return waiting == &root; });
  forgetCopy(answered_, root.entityId());
  if (waitingMarks_.empty()) answered_.clear();
}

void Demuxer::markWhatNoLongerWaits() noexcept {
  Ptr<Demuxer> const held(this);
  for (std::size_t at = 0; at < waitingMarks_.size();) {
    Ptr<StreamAdapter> const root = waitingMarks_[at];
    Ptr<Entity const> const copy(root->vexNotifierEntity());
    bool const carried =
        copy && adapters_[root->entityId()] == root.ptr() && Dir::peerEntryOf(copy.ptr());
    if (carried && (holdsAny(missing_, *root) || holdsAny(answered_, *root))) {
      ++at;
      continue;
    }
    waitingMarks_.erase(waitingMarks_.begin() + static_cast<std::ptrdiff_t>(at));
    if (waitingMarks_.empty()) answered_.clear();
    if (!carried) continue;
    try {
      root->tellDirectoryOfSync();
    } catch (...) {
      return failCopy(*copy);
    }
    if (closed()) return;
  }
}

}  // namespace Vex::NboAttrLog
