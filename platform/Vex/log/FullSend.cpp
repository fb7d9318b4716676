#include <Vex/entity/Dir.h>
#include <Vex/log/Demuxer.h>
#include <Vex/log/FullSend.h>

namespace Vex::NboAttrLog {
namespace {

/// Whether the adapter belongs to the tree of `root`. A referent may.
bool partOf(StreamAdapter const& adapter, Entity const* root) {
  if (adapter.standing() == StreamAdapter::Standing::referent) return true;
  for (Ptr<Entity> at = adapter.vexNotifierEntity(); at; at = at->parent()) {
    if (at == root) return true;
  }
  return false;
}

}  // namespace

FullSend::FullSend(StreamAdapter& root) noexcept
    : root_(&root), fromPeer_(Dir::peerEntryOf(root.vexNotifierEntity())) {}

FullSend::~FullSend() = default;

void FullSend::start(StreamAdapter& root) {
  Demuxer* const demuxer = root.streamDemuxer();
  if (!demuxer) return;
  // Asked again before the peer has been told, the root sends its share again, and the peer is told
  // once, after that.
  Ptr<FullSend> send;
  for (Ptr<FullSend> const& earlier : demuxer->fullSends_) {
    if (earlier->root_ == &root) send = earlier;
  }
  if (!send) {
    send = make<FullSend>(root);
    demuxer->fullSends_.push_back(send);
  }
  // A send that still waits for this entity, as a part of a larger tree, waits for the new one.
  if (root.fullSend_ != send && !send->within_) send->within_ = std::move(root.fullSend_);
  owe(root, *send);
}

void FullSend::join(StreamAdapter& adapter, StreamAdapter const& announcer) noexcept {
  if (announcer.fullSend_) owe(adapter, *announcer.fullSend_);
}

void FullSend::owe(StreamAdapter& adapter, FullSend& send) noexcept {
  if (adapter.fullSend_ == &send) return;
  leave(adapter);
  adapter.fullSend_ = &send;
  ++send.owed_;
}

void FullSend::shareSent(StreamAdapter& adapter) noexcept {
  if (!adapter.changeLost_) leave(adapter);
}

void FullSend::leave(StreamAdapter& adapter) noexcept {
  for (Ptr<FullSend> send = std::move(adapter.fullSend_); send && --send->owed_ == 0;) {
    if (Demuxer* const demuxer = send->root_->streamDemuxer()) demuxer->marksDue_ = true;
    Ptr<FullSend> within = std::move(send->within_);
    send = std::move(within);
  }
}

void FullSend::sourceWhole(Entity const& entity) noexcept {
  StreamAdapter::find(entity, [&](StreamAdapter const& adapter) {
    Demuxer* const demuxer = adapter.streamDemuxer();
    if (!demuxer) return false;
    for (Ptr<FullSend> const& send : demuxer->fullSends_) {
      if (send->root_ != &adapter) continue;
      demuxer->scheduler_.forEach([&](StreamAdapter& owing, FlowOut& state) {
        if (owing.fullSend_ || !partOf(owing, &entity)) return;
        owe(owing, *send);
        Scheduler::shareFromNextCycle(state);
      });
      demuxer->marksDue_ = true;
    }
    return false;
  });
}

bool FullSend::due() const noexcept {
  if (!complete() || !fromPeer_) return complete();
  // A copy that has left its directory will never be whole.
  Ptr<Dir::Entry> const entry = Dir::peerEntryOf(root_->vexNotifierEntity());
  return entry && entry->status() == Dir::Entry::Status::synchronized;
}

bool FullSend::markSent() const {
  if (!complete()) return false;
  Demuxer const* const demuxer = root_->streamDemuxer();
  bool const stillRoot = demuxer && demuxer->reactor(root_->entityId()) == root_.ptr() &&
                         root_->standing() == StreamAdapter::Standing::root;
  if (!stillRoot) return true;
  if (!due()) return false;
  Out& out = *root_->nboAttrLogOut();
  if (root_->outputStopped() || (root_->flowOut() && root_->flowOut()->inTransaction())) {
    return false;
  }
  Record record(out, {root_->entityId(), syncModeAttributeId});
  out << static_cast<unsigned>(StreamAdapter::SyncMode::synchronized);
  record.commit();
  return true;
}

}  // namespace Vex::NboAttrLog
