#include <string>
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

void Demuxer::entryMissingIs(MissingEntry entry) { missing_.insert(std::move(entry)); }

void Demuxer::entryMissingDel(MissingEntry const& entry, bool sent) noexcept {
  auto node = missing_.extract(entry);
  if (node && sent && !waitingMarks_.empty()) answered_.insert(std::move(node));
}

void Demuxer::entriesMissingDel(EntityId referrer, AttributeId attribute) noexcept {
  auto at = missing_.lower_bound({referrer, attribute, 0, {}});
  auto const end = missing_.lower_bound({referrer, attribute + 1, 0, {}});
  while (at != end) {
    auto node = missing_.extract(at++);
    if (!waitingMarks_.empty()) answered_.insert(std::move(node));
  }
}

void Demuxer::forgetMissing(EntityId referrer) noexcept {
  for (std::set<MissingEntry>* const entries : {&missing_, &answered_}) {
    auto const first =
        entries->lower_bound({referrer, std::numeric_limits<AttributeId>::min(), 0, {}});
    auto last = first;
    while (last != entries->end() && last->referrer == referrer) ++last;
    entries->erase(first, last);
  }
}

void Demuxer::rootLetGoIs(EntityId id) noexcept try {
  rootsLetGo_.insert(id);
} catch (...) {
}

bool Demuxer::holdsAny(std::set<MissingEntry> const& entries, Entity const& root) const noexcept {
  for (MissingEntry const& entry : entries) {
    StreamAdapter const* const referrer = adapters_[entry.referrer];
    for (Entity const* at = referrer ? referrer->vexNotifierEntity() : nullptr; at;
         at = at->parent().ptr()) {
      if (at == &root) return true;
    }
  }
  return false;
}

bool Demuxer::markWaits(StreamAdapter& root) {
  Entity const* const copy = root.vexNotifierEntity();
  bool const waits = copy && holdsAny(missing_, *copy);
  auto const at = std::ranges::find(waitingMarks_, &root, &Ptr<StreamAdapter>::ptr);
  if (!waits && at != waitingMarks_.end()) waitingMarks_.erase(at);
  if (waits && at == waitingMarks_.end()) waitingMarks_.emplace_back(&root);
  // This mark has left after whatever the peer sent with the entries that it answered.
  if (waitingMarks_.empty()) answered_.clear();
  return waits;
}

void Demuxer::markWaitDel(StreamAdapter const& root) noexcept {
  std::erase_if(waitingMarks_, [&](Ptr<StreamAdapter> const& waiting) { return waiting == &root; });
  if (waitingMarks_.empty()) answered_.clear();
}

void Demuxer::markWhatNoLongerWaits() noexcept {
  Ptr<Demuxer> const held(this);
  for (std::size_t at = 0; at < waitingMarks_.size();) {
    Ptr<StreamAdapter> const root = waitingMarks_[at];
    Ptr<Entity const> const copy(root->vexNotifierEntity());
    bool const carried =
        copy && adapters_[root->entityId()] == root.ptr() && Dir::peerEntryOf(copy.ptr());
    if (carried && (holdsAny(missing_, *copy) || holdsAny(answered_, *copy))) {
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
