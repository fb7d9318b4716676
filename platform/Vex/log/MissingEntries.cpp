/// \file
/// Entries of the peer's that name a target which this end does not hold. The peer sends such an
/// entry again, with its target, once asked, and may send its mark of the copy meanwhile: a copy
/// that misses one is not whole, and the peer marks it again once it has answered, after the
/// target's contents.
///
/// A waiting mark is looked at again only once its copy has changed in a way that may release it,
/// so that marks that wait for good cost next to nothing while the rest of the connection goes on.

#include <Vex/entity/Dir.h>
#include <Vex/log/Demuxer.h>

#include <limits>
#include <utility>

namespace Vex::NboAttrLog {
namespace {

/// Runs `action` on the iterator of each entry of the referrer's under `attribute`.
template <class Entries, class Action>
void forEachOf(Entries& entries, typename Entries::value_type const& first, Action action) {
  EntityId const referrer = first.referrer;
  AttributeId const attribute = first.attribute;
  auto at = entries.lower_bound(first);
  while (at != entries.end() && at->referrer == referrer && at->attribute == attribute) {
    action(at++);
  }
}

/// Erases the elements of `entries` from `first` on for as long as they are the referrer's. The
/// referrer's identifier may be the highest, which has no next to end the range with.
template <class Entries, class OfReferrer>
void eraseFrom(Entries& entries, typename Entries::key_type const& first, OfReferrer ofReferrer) {
  auto const begin = entries.lower_bound(first);
  auto end = begin;
  while (end != entries.end() && ofReferrer(*end)) ++end;
  entries.erase(begin, end);
}

/// What `resends_` holds for an attribute whose resend is not under way.
constexpr std::uint64_t noResend = 0;

bool liesWithin(Entity const* entity, Entity const* top) noexcept {
  for (; entity; entity = entity->parent().ptr()) {
    if (entity == top) return true;
  }
  return false;
}

}  // namespace

Demuxer::MissingEntry Demuxer::firstOf(EntityId referrer, AttributeId attribute) {
  return {referrer, attribute, 0, {}};
}

StreamAdapter const* Demuxer::copyOf(StreamAdapter const& referrer) noexcept {
  StreamAdapter const* const root = referrer.rootAbove(referrer.vexNotifierEntity());
  // Outside every copy of the peer's, an entry keeps no mark waiting.
  return root && root->hasUnifiedEntityId() ? root : nullptr;
}

Demuxer::CopyEntries* Demuxer::filedFor(StreamAdapter const& referrer) noexcept {
  auto const filed = referrers_.find(referrer.entityId());
  if (filed == referrers_.end()) return nullptr;
  auto const copy = copies_.find(filed->second);
  return copy == copies_.end() ? nullptr : &copy->second;
}

void Demuxer::entryMissingIs(StreamAdapter const& referrer, Entry const& entry) {
  StreamAdapter const* const root = copyOf(referrer);
  if (!root) return;
  // Filed first, so that an entry that is kept always goes with its referrer and a resend of its
  // attribute can be noted without memory.
  referrers_.insert_or_assign(referrer.entityId(), root->entityId());
  resends_.try_emplace({referrer.entityId(), entry.attribute}, noResend);
  auto const copy = copies_.try_emplace(root->entityId()).first;
  try {
    copy->second.missing.insert(
        {referrer.entityId(), entry.attribute, entry.number, entry.text, ++resendsCounted_});
  } catch (...) {
    tidy(copy);
    throw;
  }
}

void Demuxer::entryMissingDel(StreamAdapter const& referrer, Entry const& entry,
                              Resolution resolution) noexcept {
  CopyEntries* const copy = filedFor(referrer);
  if (!copy) return;
  auto node =
      copy->missing.extract({referrer.entityId(), entry.attribute, entry.number, entry.text});
  if (!node || !copy->waitingRoot) return;
  if (resolution == Resolution::sentAgain) copy->answered.insert(std::move(node));
  lookAgain(copy->waitingRoot->entityId());
}

bool Demuxer::answerAwaitsMark(StreamAdapter const& referrer, Entry const& entry) const noexcept {
  auto const filed = referrers_.find(referrer.entityId());
  if (filed == referrers_.end()) return false;
  auto const copy = copies_.find(filed->second);
  return copy != copies_.end() &&
         copy->second.answered.contains(
             {referrer.entityId(), entry.attribute, entry.number, entry.text});
}

void Demuxer::entriesResent(StreamAdapter const& referrer, AttributeId attribute,
                            bool ended) noexcept {
  CopyEntries* const copy = filedFor(referrer);
  auto const resend = resends_.find({referrer.entityId(), attribute});
  if (!copy || resend == resends_.end()) return;
  // Entries asked for from here on are not covered by the resend.
  if (!ended) {
    resend->second = ++resendsCounted_;
    return;
  }
  std::uint64_t const began = std::exchange(resend->second, noResend);
  if (began == noResend) return;
  forEachOf(copy->missing, firstOf(referrer.entityId(), attribute), [&](auto at) {
    if (at->reported < began) copy->missing.erase(at);
  });
  if (copy->waitingRoot) lookAgain(copy->waitingRoot->entityId());
}

void Demuxer::entriesChangedHere(StreamAdapter const& referrer, AttributeId attribute,
                                 Entry const* entry) noexcept {
  if (entry) return entryMissingDel(referrer, *entry, Resolution::removed);
  CopyEntries* const copy = filedFor(referrer);
  if (!copy) return;
  forEachOf(copy->missing, firstOf(referrer.entityId(), attribute),
            [&](auto at) { copy->missing.erase(at); });
  if (copy->waitingRoot) lookAgain(copy->waitingRoot->entityId());
}

void Demuxer::entriesGone(StreamAdapter const& adapter) noexcept {
  EntityId const id = adapter.entityId();
  AttributeId const least = std::numeric_limits<AttributeId>::min();
  eraseFrom(resends_, {id, least}, [&](auto const& resend) { return resend.first.first == id; });
  if (adapter.standing() == StreamAdapter::Standing::root) {
    if (auto const copy = copies_.find(id); copy != copies_.end()) {
      copy->second.missing.clear();
      copy->second.answered.clear();
      // The waiting mark is let go of once it is looked at, not while its root leaves.
      lookAgain(id);
      tidy(copy);
    }
  }
  auto const filed = referrers_.find(id);
  if (filed == referrers_.end()) return;
  if (auto const copy = copies_.find(filed->second); copy != copies_.end()) {
    for (std::set<MissingEntry>* const entries : {&copy->second.missing, &copy->second.answered}) {
      eraseFrom(*entries, firstOf(id),
                [&](MissingEntry const& entry) { return entry.referrer == id; });
    }
    lookAgain(copy->first);
    tidy(copy);
  }
  referrers_.erase(filed);
}

void Demuxer::childChanged(StreamAdapter const& adapter) noexcept {
  if (StreamAdapter const* const root = copyOf(adapter)) lookAgain(root->entityId());
}

void Demuxer::lookAgain(EntityId id) noexcept try {
  auto const copy = copies_.find(id);
  if (copy != copies_.end() && copy->second.waitingRoot) lookAgain_.insert(id);
} catch (...) {
  lookAtAll_ = true;
}

void Demuxer::tidy(Copies::iterator copy) noexcept {
  CopyEntries const& entries = copy->second;
  if (entries.missing.empty() && entries.answered.empty() && !entries.waitingRoot) {
    copies_.erase(copy);
  }
}

void Demuxer::stopWaiting(CopyEntries& copy) noexcept {
  if (copy.waitingRoot) --marksWaiting_;
  copy.waitingRoot = nullptr;
  copy.answered.clear();
}

bool Demuxer::holdsAny(std::set<MissingEntry>& entries, StreamAdapter const& root) noexcept {
  Entity const* const copy = root.vexNotifierEntity();
  for (auto at = entries.begin(); at != entries.end(); at = entries.erase(at)) {
    StreamAdapter const* const referrer = adapters_[at->referrer];
    if (referrer && liesWithin(referrer->vexNotifierEntity(), copy)) return true;
  }
  return false;
}

bool Demuxer::markWaits(StreamAdapter& root) noexcept {
  auto const copy = copies_.find(root.entityId());
  if (copy == copies_.end()) return false;
  CopyEntries& entries = copy->second;
  // This mark has left after whatever the peer sent with the entries that it answered, so it waits
  // only for those that are missing still.
  entries.answered.clear();
  bool const waits = root.vexNotifierEntity() && holdsAny(entries.missing, root);
  if (waits) {
    if (!entries.waitingRoot) ++marksWaiting_;
    entries.waitingRoot = &root;
  } else {
    stopWaiting(entries);
    tidy(copy);
  }
  return waits;
}

void Demuxer::markWaitDel(StreamAdapter const& root) noexcept {
  auto const copy = copies_.find(root.entityId());
  if (copy == copies_.end()) return;
  stopWaiting(copy->second);
  tidy(copy);
}

bool Demuxer::markUnlessItWaits(EntityId id) noexcept {
  auto const copy = copies_.find(id);
  if (copy == copies_.end() || !copy->second.waitingRoot) return true;
  CopyEntries& entries = copy->second;
  Ptr<StreamAdapter> const root = entries.waitingRoot;
  Ptr<Entity const> const entity(root->vexNotifierEntity());
  bool const carried = entity && adapters_[id] == root.ptr() && Dir::peerEntryOf(entity.ptr());
  if (carried && (holdsAny(entries.missing, *root) || holdsAny(entries.answered, *root))) {
    return true;
  }
  stopWaiting(entries);
  tidy(copy);
  if (!carried) return true;
  try {
    root->tellDirectoryOfSync();
  } catch (...) {
    failCopy(*entity);
    return false;
  }
  return !closed();
}

void Demuxer::markWhatNoLongerWaits() noexcept {
  Ptr<Demuxer> const held(this);
  // What the host does as a copy is marked may change others, which are looked at next time.
  std::set<EntityId> const changed = std::exchange(lookAgain_, {});
  if (std::exchange(lookAtAll_, false)) {
    // Giving a mark may let go of its copy's entries, or run host code that changes others.
    EntityId last;
    for (auto at = copies_.begin(); at != copies_.end(); at = copies_.upper_bound(last)) {
      last = at->first;
      if (!markUnlessItWaits(last)) return;
    }
    return;
  }
  for (EntityId const id : changed) {
    if (!markUnlessItWaits(id)) return;
  }
}

}  // namespace Vex::NboAttrLog
