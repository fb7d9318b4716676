/// \file
/// An adapter's life on its log, and its deferred output.

#include <Vex/core/Exception.h>
#include <Vex/log/Demuxer.h>
#include <Vex/log/StreamAdapter.h>

namespace Vex {

using NboAttrLog::Demuxer;
using NboAttrLog::FlowOut;

void StreamAdapter::letGoDone() noexcept {
  Entity const* const entity = NotifieeConst::vexNotifierEntity();
  if (Demuxer* const demuxer = streamDemuxer(); demuxer && entity) demuxer->letGoDel(*entity);
}

bool StreamAdapter::letGoMarked() const noexcept {
  Entity const* const entity = NotifieeConst::vexNotifierEntity();
  Demuxer const* const demuxer = streamDemuxer();
  return entity && demuxer && demuxer->letGo(*entity);
}

bool StreamAdapter::mayBeLetGoOf(Entity const* entity) const noexcept {
  return (standing_ == Standing::child || standing_ == Standing::referent) && entity &&
         !entity->pinned();
}

bool StreamAdapter::peersAfterLetGo() const noexcept {
  Entity const* const entity = NotifieeConst::vexNotifierEntity();
  Demuxer const* const demuxer = streamDemuxer();
  return standing_ == Standing::unannounced && out_ && out_->adapterTakenOff() && entity &&
         demuxer && demuxer->letGoPeers(*entity).assigned();
}

StreamAdapter::StreamAdapter(NotifieeFlags flags, unsigned mode, Ptr<NboAttrLog::Out> const& out,
                             PtrInterface* channel) noexcept
    : StreamAdapter(Inline(), flags, mode, out, channel) {}

StreamAdapter::~StreamAdapter() {
  // Let go of by the host while off the log, its entity living on (`Demuxer::letGo`).
  Entity const* const entity = NotifieeConst::vexNotifierEntity();  // Still registered.
  if (Demuxer* const demuxer = streamDemuxer();
      demuxer && demuxer->reactor(entityId_) != this && mayBeLetGoOf(entity)) [[unlikely]] {
    try {
      demuxer->letGoIs(*entity, entityId_, boundByPeer_);
    } catch (...) {
      // The entity's copy at the peer may go astray once it is announced again.
      demuxer->markLostFor(*this, "the host let go of an adapter");
    }
  }
  flowOutDel();
  NboAttrLog::FullSend::leave(*this);
}

void StreamAdapter::vexOnInit() {
  Demuxer* const demuxer = streamDemuxer();
  if (!demuxer) throw EntityIdUnavailableException("the log has no open connection");
  if (!entityId_.assigned()) [[likely]] {
    if (out_->adapterTakenOff()) [[unlikely]] {
      // The entity is the peer's, which names it by the identifier that it chose.
      Entity const* const entity = NotifieeConst::vexNotifierEntity();
      EntityId const peers = entity ? demuxer->letGoPeers(*entity) : EntityId();
      if (peers.assigned() && !demuxer->reactor(peers)) {
        demuxer->reactorIs(peers, *this);
        boundByPeer_ = true;
        return demuxer->letGoDel(*entity);
      }
    }
    return demuxer->reactorIs(demuxer->newEntityId(), *this);
  }
  if (demuxer->reactor(entityId_) == this) [[likely]] {
    return;
  }
  // The host has taken the adapter off the log and holds it, or a send of it does. It is to be
  // announced, and the peer will address it by its identifier, which an entity that the peer has
  // brought back may hold by now.
  if (demuxer->reactor(entityId_)) return doRemountSelf(out_);
  EntityId const id = entityId_;
  try {
    demuxer->reactorIs(id, *this);
  } catch (...) {
    entityId_ = id;
    throw;
  }
  // Back on the log, it no longer needs its mark.
  if (Entity const* const entity = NotifieeConst::vexNotifierEntity())
    demuxer->heldDel(*entity, id);
}

void StreamAdapter::doEntityIdIs(EntityId id, Demuxer& demuxer, Standing standing) {
  if (demuxer.reactor(id) != this) {
    if (out_->adapterTakenOff()) [[unlikely]]
      letGoDone();
    demuxer.reactorIs(id, *this);
    standing_ = standing;
    boundByPeer_ = demuxer.chosenByPeer(id);
    flowIn_ = {};  // Nothing will go on with what was sent under another identifier.
  }
  doFixChildFlags(*this);
}

void StreamAdapter::leaveDemuxer() noexcept {
  flowOutDel();
  NboAttrLog::FullSend::leave(*this);
  if (Demuxer* const demuxer = streamDemuxer()) demuxer->reactorDel(*this);
}

void StreamAdapter::doRemountSelf(Ptr<NboAttrLog::Out> const& out) {
  Ptr<StreamAdapter> const held(this);
  leaveDemuxer();
  out_ = out;
  entityId_ = {};
  standing_ = Standing::unannounced;
  boundByPeer_ = false;
  changeLost_ = false;
  flowIn_ = {};
  if (streamDemuxer()) vexOnInit();
}

FlowOut* StreamAdapter::createFlowOut(AttributeId startAttribute) {
  Demuxer* const demuxer = streamDemuxer();
  if (!demuxer || flowOut_) return flowOut_.ptr();
  NboAttrLog::Out const* const out = out_.ptr();
  Ptr<FlowOut> state = flowOutIs(startAttribute);
  // A host's class may override the slot, and close the connection there, which takes the adapter
  // off the log, or make a change that needs a state of its own, which then owes this one's too.
  // Out of line, so that making the state saves no registers for it.
  if (out_.ptr() != out || flowOut_) [[unlikely]] {
    auto const settled = [&]() __attribute__((noinline)) {
      if (flowOut_ && startAttribute != FlowOut::nothing) flowOut_->restart();
      return flowOut_.ptr();
    };
    return settled();
  }
  flowOut_ = std::move(state);
  flagIs(AdapterFlag::flowControlled, false);
  demuxer->scheduler().schedule(*this, *flowOut_);
  return flowOut_.ptr();
}

void StreamAdapter::flowOutDel() noexcept {
  if (flowOut_) NboAttrLog::Scheduler::cancel(*flowOut_);
  flowOut_ = nullptr;
  flagIs(AdapterFlag::flowControlled, true);
}

void StreamAdapter::doThis() try {
  if (flowOut_) {
    // Out of line, so that the first, which makes the state, saves no registers for it.
    auto const restart = [&]() __attribute__((noinline)) { flowOut_->restart(); };
    restart();
  } else {
    createFlowOut(FlowOut::everything);
  }
  changeLost_ = false;
} catch (...) {
  changeLostIs();
  throw;
}

void StreamAdapter::doThisWithin(StreamAdapter const& announcer) {
  try {
    NboAttrLog::FullSend::rejoin(*this, announcer);
  } catch (...) {
    // The announcer's cycle fails with this, and starts the entity again in a later one.
    changeLostIs();
    throw;
  }
  doThis();
}

void StreamAdapter::changeLostIs() noexcept {
  changeLost_ = true;
  if (Demuxer* const demuxer = streamDemuxer()) demuxer->changeLostIs();
}

bool StreamAdapter::convertedToWritable() {
  Ptr<Demuxer> const demuxer = streamDemuxer();
  Ptr<Entity> const entity = vexNotifierEntity();
  if (!demuxer || !entity) return false;
  auto const& mayConvert = demuxer->options().convertToWritable;
  if (!mayConvert || !mayConvert(*entity)) return false;
  flagIs(AdapterFlag::readOnly | AdapterFlag::readOnlyProxy, false);
  return true;
}

void StreamAdapter::doThrowReadOnly(Ptr<VexAttr const> const& attribute) const {
  throw ReadOnlyException((attribute ? attribute->name().text() : "an attribute") + " of " +
                          nameInErrors() + " is read-only");
}

String8 StreamAdapter::nameInErrors() const {
  return vexNotifierEntity() ? vexNotifierEntity()->briefName() : String8();
}

void StreamAdapter::onNotificationException(AttributeId id) {
  // Left out of a pass for lack of memory, it has not written the change, and makes up for it as
  // for one that it could not note; unless the change is the peer's, which it is applying.
  if (SnapshotIterator::tellingLeftOut() && !handlingFlowInFor(id)) changeLostIs();
  if (Ptr<Demuxer> const demuxer = streamDemuxer()) demuxer->report(std::current_exception());
}

void StreamAdapter::tellChannel(MsgChannel::Mode mode) const noexcept {
  if (auto* const entry = dynamic_cast<MsgChannel::Constrainer::VexEntry*>(channel_.ptr())) {
    entry->modeIs(mode);
  }
}

}  // namespace Vex
