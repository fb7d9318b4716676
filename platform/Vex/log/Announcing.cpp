/// \file
/// How an adapter's entity, its children and what it refers to become known to the peer.

#include <Vex/core/Exception.h>
#include <Vex/core/Scope.h>
#include <Vex/log/Demuxer.h>
#include <Vex/log/FullSend.h>
#include <Vex/log/StreamAdapter.h>

namespace Vex {

using NboAttrLog::Form;
using NboAttrLog::PayloadSection;

NotifieeFlags StreamAdapter::childFlags() const noexcept {
  // The marks of a transfer in progress.
  constexpr NotifieeFlags notInherited =
      NotifieeFlags(AdapterFlag::suppressEcho) | AdapterFlag::stale | AdapterFlag::transferMark0 |
      AdapterFlag::transferMark1 | AdapterFlag::transferMark2 | AdapterFlag::changingSyncMode;
  return passingOn((vex_bitSet() & NotifieeFlags::notificationBitMask()).without(notInherited));
}

void StreamAdapter::bindChild(Entity& child, EntityId id) const {
  NboAttrLog::Demuxer* const demuxer = streamDemuxer();
  if (!demuxer) return;
  StreamAdapter const* const known = adapterOf(child);
  NotifieeFlags const flags =
      known ? demuxer->flagsOfAnnounced(*known, childFlags()) : childFlags();
  ValidPtr<StreamAdapter> const adapter =
      child.vexNboAttrLogSaIs(flags, dependentMode, out_, msgChannel());
  // A child that arrives loses the mark of the resend, which an attach leaves.
  adapter->flagIs(AdapterFlag::stale, false);
  adapter->doEntityIdIs(id, *demuxer, Standing::child);
}

NotifieeFlags StreamAdapter::passingOnStop(NotifieeFlags flags) const noexcept {
  return stopHeld() ? flags | AdapterFlag::stopPassedOn : flags.without(AdapterFlag::outputStopped);
}

void StreamAdapter::callerFlagsIs(NotifieeFlags flags) noexcept {
  // Those marks are the reader's. It puts back those of a record as the record ends; a host's slot
  // may announce the entity before the library's part of a sync mode, whose sweep needs the echo
  // mark. The stale mark lasts until the peer sends the entity again, or is told of it.
  constexpr NotifieeFlags readers =
      NotifieeFlags(AdapterFlag::suppressEcho) | AdapterFlag::changingSyncMode | AdapterFlag::stale;
  bool const ownStop = hasFlag(AdapterFlag::outputStopped) && !hasFlag(AdapterFlag::stopPassedOn);
  bool const held = stopHeld();
  NotifieeFlags merged = vex_bitSet();
  merged.notificationFlagsIs(flags.without(readers) | (vex_bitSet() & readers));
  bool const passedOn = flags.has(AdapterFlag::stopPassedOn) && !ownStop;
  vex_bitSetIs(passedOn ? merged | AdapterFlag::stopPassedOn
                        : merged.without(AdapterFlag::stopPassedOn));
  // As when the host sets or lifts the stop itself. An adapter that the peer has yet to hear of,
  // as one that an announcement binds, has passed its stop on to no child.
  if (held != stopHeld() && standing_ != Standing::unannounced) endStopsPassedOn();
}

/// A parent that no longer carries the entity would never announce it again, which is what lifts
/// a stop that it has passed on. A parent's stop that was passed on itself holds only as its own
/// parent's does.
bool StreamAdapter::parentStopHeld() const noexcept {
  Entity const* const entity = vexNotifierEntity();
  Entity const* const parent = entity ? entity->parentEntity() : nullptr;
  StreamAdapter const* const above = parent ? adapterOf(*parent) : nullptr;
  return above && above->stopHeld();
}

void StreamAdapter::stopIs(NotifieeFlags flags, bool set) noexcept {
  bool const held = stopHeld();
  NotifieeConst::flagIs(flags, set);
  if (held != stopHeld()) endStopsPassedOn();
}

void StreamAdapter::endStopsPassedOn() noexcept {
  NboAttrLog::Demuxer const* const demuxer = streamDemuxer();
  Entity const* const entity = vexNotifierEntity();
  if (!demuxer || !entity) return;
  for (Ptr<StreamAdapter> const& other : demuxer->reactors()) {
    if (other.ptr() == this || !other->hasFlag(AdapterFlag::stopPassedOn)) continue;
    // The stop came from this one's unless an adapter in between holds a stop of its own.
    Entity const* const served = other->vexNotifierEntity();
    Entity const* above = served ? served->parentEntity() : nullptr;
    for (; above && above != entity; above = above->parentEntity()) {
      StreamAdapter const* const between = adapterOf(*above);
      if (between && between->hasFlag(AdapterFlag::outputStopped) &&
          !between->hasFlag(AdapterFlag::stopPassedOn)) {
        break;
      }
    }
    // A word without the stop keeps no mark that it was passed on.
    if (above == entity)
      other->vex_bitSetIs(other->vex_bitSet().without(AdapterFlag::outputStopped));
  }
}

void StreamAdapter::doFixChildFlags(StreamAdapter& child) noexcept {
  child.flagIs(AdapterFlag::weakReference, true);
  child.isWeakReferenceIs(true);
}

bool StreamAdapter::prepareChild(StreamAdapter& child) const {
  if (standing_ == Standing::unannounced) return false;
  bool const afterLetGo = child.unannouncedAfterLetGo();
  if (child.standing_ == Standing::referent || child.standing_ == Standing::root || afterLetGo)
      [[unlikely]] {
    // The peer keeps its copy under no parent, so that identifier cannot name a child as well; or
    // takes the child for a new copy.
    if (!inMirroredTree()) return false;
    child.startAfresh();
    if (afterLetGo) child.letGoDone();
    // The host's slots may have closed the connection, or taken the child away.
    if (!stillAnnounces(child)) return false;
  }
  child.vexOnInit();
  doFixChildFlags(child);
  return true;
}

bool StreamAdapter::stillAnnounces(StreamAdapter const& child) const noexcept {
  Entity const* const entity = child.vexNotifierEntity();
  return child.streamDemuxer() && streamDemuxer() && standing_ != Standing::unannounced && entity &&
         entity->parentEntity() == vexNotifierEntity();
}

/// Making a state runs a slot that a host's class may override, and let go of the connection there,
/// which the walk must outlive: closing it takes every adapter off, and so ends the walk.
///
/// Owing an adapter's entries runs a host's slot, which may write an entry naming the entity into
/// an adapter that has been looked at already. Such an entry waits for the announcement: sent now,
/// it would carry the identifier of the copy that the peer is to let go of, and nothing would owe
/// it again.
void StreamAdapter::startAfresh() {
  Ptr<NboAttrLog::Demuxer> const demuxer = streamDemuxer();
  NboAttrLog::Demuxer::Afresh const afresh{this, demuxer->afresh()};
  demuxer->afreshIs(&afresh);
  {
    ScopeExit const done([&] { demuxer->afreshIs(afresh.outer); });
    for (Ptr<StreamAdapter> const& other : demuxer->reactors()) {
      if (other->standing_ != Standing::unannounced) other->oweReferencesInto(*vexNotifierEntity());
    }
  }
  doRemountSelf(out_);
}

void StreamAdapter::announcedAs(Standing standing) {
  ++announcements_;
  if (standing_ != Standing::unannounced) return;
  standing_ = standing;  // The peer knows it from here on, whatever fails next.
  Entity const* const parent =
      standing == Standing::child ? vexNotifierEntity()->parentEntity() : nullptr;
  if (StreamAdapter const* const above = parent ? adapterOf(*parent) : nullptr) {
    NboAttrLog::FullSend::join(*this, *above);
  }
  if (NboAttrLog::Demuxer* const demuxer = streamDemuxer()) {
    demuxer->scheduler().announced(*vexNotifierEntity());
  }
  // The peer keeps a referent only for the record that follows, which must be the entry naming it:
  // making the state runs a slot that a host's class may override, and write a record there.
  if (standing != Standing::referent) doThis();
}

void StreamAdapter::serializeOrphan(Standing standing) {
  if (!streamDemuxer() || !vexNotifierEntity()) return;
  // The peer may still hold a referent or a removed child, and would not take that for a root;
  // or it holds the entity under the identifiers of an adapter that the host has let go of. Nor
  // does a root take back an identifier that the peer chose: the peer holds its own entity under
  // it.
  bool const peers = standing == Standing::root && peersAfterLetGo();
  if (standing == Standing::root && standing_ != Standing::unannounced && !inMirroredTree()) {
    startAfresh();
    if (!streamDemuxer()) return;  // The host's slots have closed the connection.
  } else if (unannouncedAfterLetGo() || peers) [[unlikely]] {
    // Kept until the start has held, so that a retry starts afresh as well.
    if (peers) streamDemuxer()->letGoAfresh(*vexNotifierEntity());
    startAfresh();
    letGoDone();
    if (!streamDemuxer()) return;
  }
  // A root that has been announced within the send of it under way has taken the peer's mark back
  // until that send's, which nothing gives meanwhile, or is a child there: another announcement
  // would tell the peer nothing more, and would pile up while it reads nothing. One that the host
  // has taken off the line since is announced again, which enters it again.
  if (standing == Standing::root && standing_ != Standing::unannounced) {
    NboAttrLog::FullSend const* const send = NboAttrLog::FullSend::pendingFor(*this);
    bool const entered = streamDemuxer()->reactor(entityId_) == this;
    if (send && send->rootAnnounced() && entered) return doThis();
  }
  vexOnInit();
  // The host's slots that announcing runs may let go of the log.
  Ptr<NboAttrLog::Out> const held = out_;
  NboAttrLog::Out& out = *held;
  NboAttrLog::Record record(out,
                            {NboAttrLog::orphanEntityId, NboAttrLog::orphanAttributeId,
                             standing == Standing::referent ? Form::referent : Form::variable});
  out.currentPayloadSectionIs(PayloadSection::types);
  writeTypeIds(out);
  out.currentPayloadSectionIs(PayloadSection::constructorValues);
  writeConstructorValues(out);
  out.currentPayloadSectionIs(PayloadSection::entityId);
  out << entityId_;
  record.commit();
  if (standing == Standing::root) NboAttrLog::FullSend::announced(*this);

  announcedAs(standing);
  if (standing != Standing::referent) doThis();
}

EntityId StreamAdapter::entityIdOf(Entity& target) const {
  Ptr<StreamAdapter> announced;
  EntityId const id = entityIdOf(target, announced);
  if (announced) announced->doThis();
  return id;
}

EntityId StreamAdapter::entityIdOf(Entity& target, Ptr<StreamAdapter>& announced) const {
  Ptr<StreamAdapter> adapter = adapterOf(target);
  // If the peer has let go of its copy, it will say so, and take no mark of the tree before it has
  // the entry again.
  if (adapter && adapter->standing_ != Standing::unannounced) {
    NboAttrLog::Demuxer* const demuxer = streamDemuxer();
    if (demuxer && demuxer->startingAfresh(*adapter)) {
      demuxer->referenceWaitsInc();
      throw EntityIdUnavailableException(target.briefName() + " is being started afresh");
    }
    noteIfOfAnotherTree(*adapter);
    return adapter->entityId_;
  }
  if (inMirroredTree(&target) && announcementPending(target)) {
    streamDemuxer()->referenceWaitsInc();
    throw EntityIdUnavailableException(target.briefName() + " has not been announced yet");
  }
  // Its tree has announced it, and will not again: it comes there afresh, as a child. As a referent
  // it would be a second copy at the peer.
  bool const afterLetGo =
      adapter ? adapter->unannouncedAfterLetGo() || adapter->peersAfterLetGo()
              : out_->adapterTakenOff() && (streamDemuxer()->letGo(target) ||
                                            streamDemuxer()->letGoPeers(target).assigned());
  if (afterLetGo && inMirroredTree(&target)) [[unlikely]] {
    Ptr<StreamAdapter> const child = announcedInItsTree(target, out_);
    if (child && child->standing_ == Standing::child) {
      noteIfOfAnotherTree(*child);
      return child->entityId_;
    }
  }
  if (!adapter) adapter = target.vexNboAttrLogSaIs(childFlags(), dependentMode, out_, msgChannel());
  doFixChildFlags(*adapter);
  // Made before the announcement, so that a lack of memory leaves the peer as it was.
  Ptr<NboAttrLog::FullSend::Set> const sends = NboAttrLog::FullSend::underWay(*this);
  adapter->serializeOrphan(Standing::referent);
  if (adapter->standing_ != Standing::referent) {
    noteIfOfAnotherTree(*adapter);
    return adapter->entityId_;
  }
  NboAttrLog::FullSend::join(*adapter, sends);
  announced = adapter;
  return adapter->entityId_;
}

Ptr<StreamAdapter> StreamAdapter::announcedInItsTree(Entity& entity,
                                                     Ptr<NboAttrLog::Out> const& out) {
  Entity* const parent = entity.parentEntity();
  if (!parent) return nullptr;
  Ptr<StreamAdapter> above = parent->vexNboAttrLogSa(out);
  if (!above || above->standing_ == Standing::unannounced) above = announcedInItsTree(*parent, out);
  return above && above->inMirroredTree() ? above->doAnnounceChild(entity) : nullptr;
}

bool StreamAdapter::inMirroredTree() const { return inMirroredTree(vexNotifierEntity()); }

bool StreamAdapter::inMirroredTree(Entity const* entity) const { return rootAbove(entity); }

void StreamAdapter::noteIfOfAnotherTree(StreamAdapter& named) const {
  // Such an entity is sent as no referent, and so belongs to no tree that names it, unless it is
  // noted.
  NboAttrLog::Demuxer* const demuxer = streamDemuxer();
  if (demuxer && !demuxer->namedAcross(named.entityId_) && ofAnotherTree(named)) {
    NboAttrLog::FullSend::named(named);
  }
}

bool StreamAdapter::ofAnotherTree(StreamAdapter const& other) const {
  if (&other == this) return false;
  if (other.standing_ == Standing::root) return true;
  if (other.standing_ != Standing::child) return false;
  Entity const* const theirs = other.vexNotifierEntity();
  Entity const* const mine = vexNotifierEntity();
  if (!theirs || !mine) return false;
  auto const top = [](Entity const* entity) {
    while (Entity const* const parent = entity->parentEntity()) entity = parent;
    return entity;
  };
  Entity const* const whole = top(mine);
  if (top(theirs) != whole) return true;
  // Most entries name an entity of their own tree, which the line brings whole. A root's tree on
  // the line holds no other root: one below it is announced as its child.
  StreamAdapter const* const wholeOnLine = adapterOf(*whole);
  if (wholeOnLine && wholeOnLine->standing_ == Standing::root) return false;
  StreamAdapter const* const root = rootAbove(mine);
  Entity const* const tree = root ? root->vexNotifierEntity() : nullptr;
  for (Entity const* at = theirs; at; at = at->parentEntity()) {
    if (at == tree) return false;
  }
  return true;
}

StreamAdapter* StreamAdapter::rootAbove(Entity const* entity) const {
  for (; entity; entity = entity->parent().ptr()) {
    StreamAdapter* const adapter = adapterOf(*entity);
    if (adapter && adapter->standing_ == Standing::root) return adapter;
  }
  return nullptr;
}

bool StreamAdapter::treeMarkOnItsWay() const {
  StreamAdapter const* const root = rootAbove(vexNotifierEntity());
  NboAttrLog::FullSend const* const send = root ? NboAttrLog::FullSend::pendingFor(*root) : nullptr;
  if (!send) return false;
  // What this adapter owes leaves before that mark only if it owes a share of it.
  bool const owes = flowOut_ || changeLost_;
  return !owes || (fullSends_ && fullSends_->has(*send));
}

void StreamAdapter::markTreeAgain(StreamAdapter* referent) {
  // Making the root's state runs a slot that a host's class may override, and let go of either.
  Ptr<StreamAdapter> const heldReferent(referent);
  Ptr<StreamAdapter> const root(rootAbove(vexNotifierEntity()));
  // Only the source of a tree says when a copy of it is whole.
  if (!root || root->hasUnifiedEntityId()) return;
  try {
    root->createFlowOut(NboAttrLog::FlowOut::nothing);
  } catch (...) {
    // The root is owed whole, as a change that could not be noted is, and the mark after it.
    root->changeLostIs();
    NboAttrLog::FullSend::startAfter(*root, *this, referent);
    throw;
  }
  NboAttrLog::FullSend::startAfter(*root, *this, referent);
}

void StreamAdapter::joinSendsUnderWay() {
  Ptr<NboAttrLog::FullSend::Set> const sends = NboAttrLog::FullSend::underWay(*this);
  if (!sends) return;
  NboAttrLog::FullSend::join(*this, sends);
  if (flowOut_) NboAttrLog::Scheduler::shareFromNextCycle(*flowOut_);
}

/// Outside a pass, the change that adds the entity may not even have reached its writer yet. Inside
/// one, only the nearest announced ancestor can still bring it, and only if it has a pass to come.
/// One that is waiting itself is not waited for, or two could wait for each other.
bool StreamAdapter::announcementPending(Entity const& entity) const {
  if (!streamDemuxer()->scheduler().running()) return true;
  for (Entity const* above = entity.parent().ptr(); above; above = above->parent().ptr()) {
    StreamAdapter const* const adapter = adapterOf(*above);
    if (!adapter || adapter->standing_ == Standing::unannounced) continue;
    return adapter != this && adapter->flowOut_ && !adapter->flowOut_->stalled() &&
           NboAttrLog::Scheduler::willRun(*adapter->flowOut_);
  }
  return false;
}

}  // namespace Vex
