/// \file
/// What the readers of every library share: the peer's right to write, and the platform's records.

#include <Vex/core/Scope.h>
#include <Vex/entity/Dir.h>
#include <Vex/log/Demuxer.h>
#include <Vex/log/FullSend.h>
#include <Vex/log/StreamAdapter.h>
#include <Vex/text/Text.h>

#include <vector>

namespace Vex {

bool StreamAdapter::readOnlyRemoteOk(AttributeId id) const {
  Ptr<NboAttrLog::Demuxer> const demuxer = streamDemuxer();
  Ptr<Entity> const entity = vexNotifierEntity();
  if (!demuxer || !entity) return false;
  auto const& isOpen = demuxer->options().readOnlyRemoteOk;
  return isOpen && isOpen(*entity, id);
}

void StreamAdapter::throwReadOnlyProxy() const {
  NboAttrLog::throwReadOnlyProxy(nameInErrors(), out_ ? out_->peerName() : String8());
}

void StreamAdapter::doBaseVexNboAttrLogSaMsg(AttributeId id) const {
  throw AttrLogRecordException(format("no record %d is known for ", id) + nameInErrors());
}

StreamAdapter::SyncMode StreamAdapter::SyncModeInstance(std::uint32_t value) {
  SyncMode const mode{value};
  if (mode != SyncMode::synchronized && mode != SyncMode::resynchronizing) {
    throwRangeException("SyncMode");
  }
  return mode;
}

void StreamAdapter::readSyncMode(NboAttrLog::In& in) {
  SyncMode const mode = SyncModeInstance(in.nextU32());

  // Every connection that carries this entity under this identifier follows.
  std::vector<Ptr<StreamAdapter>> followers;
  if (Entity const* const entity = vexNotifierEntity()) {
    find(*entity, [&](StreamAdapter& adapter) {
      NboAttrLog::Demuxer const* const demuxer = adapter.streamDemuxer();
      if (demuxer && demuxer->reactor(entityId_) == &adapter) followers.emplace_back(&adapter);
      return false;
    });
  }
  // The mark tells the callbacks of the sweep why the members go. Writers send what the callbacks
  // change all the same.
  for (Ptr<StreamAdapter> const& adapter : followers) {
    adapter->flagIs(AdapterFlag::changingSyncMode, true);
    ScopeExit const done([&] { adapter->flagIs(AdapterFlag::changingSyncMode, false); });
    adapter->syncModeIs(mode);
  }

  msgChannelModeIs(MsgChannel::Mode::syncMode);
  if (mode == SyncMode::synchronized) tellDirectoryOfSync();
}

void StreamAdapter::tellDirectoryOfSync() {
  Entity const* const entity = vexNotifierEntity();
  Ptr<Dir> const directory = entity ? dynamicCast<Dir>(entity->parent()) : nullptr;
  if (!directory) return;
  flagIs(AdapterFlag::suppressEcho, false);
  Ptr<Dir::Entry> const entry = directory->entry(entity->name());
  if (!entry || entry->entity() != entity) return;
  entry->statusIs(Dir::Entry::Status::synchronized);
  NboAttrLog::FullSend::sourceWhole(*entity);
}

}  // namespace Vex
