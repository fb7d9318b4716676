/// \file
/// What the readers of every library share: the peer's right to write, and the platform's records.

#include <Vex/core/Scope.h>
#include <Vex/entity/Dir.h>
#include <Vex/log/Demuxer.h>
#include <Vex/log/FullSend.h>
#include <Vex/log/StreamAdapter.h>
#include <Vex/text/Text.h>

namespace Vex {
namespace {

/// True if `adapter` carries its entity under `id` on a connection that is still open.
bool carries(StreamAdapter const& adapter, EntityId id) noexcept {
  NboAttrLog::Demuxer const* const demuxer = adapter.streamDemuxer();
  return demuxer && demuxer->reactor(id) == &adapter;
}

/// Switches every adapter that carries `entity` under `id`, each by its own `syncModeIs`. That can
/// run the host's code, which may add adapters of the entity or take others off their connections:
/// so the adapters are marked first, while no host code runs, and each is looked at again when it
/// is reached. The marks take no memory, however many connections carry the entity.
void switchFollowers(Entity const& entity, EntityId id, StreamAdapter::SyncMode mode,
                     AllSteps& steps) {
  StreamAdapter::find(entity, [id](StreamAdapter& adapter) {
    adapter.flagIs(AdapterFlag::following, carries(adapter, id));
    return false;
  });
  ScopeExit const unmarkTheRest([&] {
    StreamAdapter::find(entity, [](StreamAdapter& adapter) {
      adapter.flagIs(AdapterFlag::following, false);
      return false;
    });
  });
  auto const marked = [](StreamAdapter const& adapter) {
    return adapter.hasFlag(AdapterFlag::following);
  };
  while (StreamAdapter* const next = StreamAdapter::find(entity, marked)) {
    Ptr<StreamAdapter> const adapter(next);
    adapter->flagIs(AdapterFlag::following, false);
    if (!carries(*adapter, id)) continue;
    // The mark tells the callbacks of the sweep why the members go. Writers send what the
    // callbacks change all the same.
    adapter->flagIs(AdapterFlag::changingSyncMode, true);
    ScopeExit const done([&] { adapter->flagIs(AdapterFlag::changingSyncMode, false); });
    steps([&] { adapter->syncModeIs(mode); });
  }
}

}  // namespace

bool StreamAdapter::readOnlyRemoteOk(AttributeId id) const {
  Ptr<NboAttrLog::Demuxer> const demuxer = streamDemuxer();
  Ptr<Entity> const entity = vexNotifierEntity();
  if (!demuxer || !entity) return false;
  auto const& isOpen = demuxer->options().readOnlyRemoteOk;
  return isOpen && isOpen(*entity, id);
}

void StreamAdapter::throwReadOnlyProxy() const {
  NboAttrLog::throwReadOnlyProxy(nameInRefusal(), out_ ? out_->peerName() : String8());
}

String8 StreamAdapter::nameInRefusal() const {
  Entity const* const entity = vexNotifierEntity();
  if (!entity) return {};
  for (Entity const* at = entity; at; at = at->parent().ptr()) {
    if (Dir::peerEntryOf(at)) return entity->briefNameBelow(*at->parent());
  }
  return entity->fullName();
}

bool StreamAdapter::peerMayWrite(AttributeId id) const {
  if (!hasFlag(AdapterFlag::readOnlyProxy) || readOnlyRemoteOk(id)) return true;
  Ptr<NboAttrLog::Demuxer> const demuxer = streamDemuxer();
  return demuxer && demuxer->options().convertToWritable;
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

  // Every connection that carries this entity under this identifier follows, whatever the
  // callbacks of a sweep raise.
  AllSteps steps;
  if (Entity const* const entity = vexNotifierEntity()) {
    switchFollowers(*entity, entityId_, mode, steps);
  }

  msgChannelModeIs(MsgChannel::Mode::syncMode);
  // Only the peer that sent this end its copy can say that the copy is whole: one that this end
  // mirrors it to may resend it, which says nothing of what the copy has received.
  bool const source = hasUnifiedEntityId() && Dir::peerEntryOf(vexNotifierEntity());
  NboAttrLog::Demuxer* const connection = streamDemuxer();
  if (source && connection && mode != SyncMode::synchronized) connection->markWaitDel(*this);
  if (!source || mode != SyncMode::synchronized) return steps.finish();
  Ptr<Entity const> const copy(vexNotifierEntity());
  try {
    // A step that has failed may have left a sweep undone, and the copy is then not whole.
    steps.finish();
    // The peer may send its mark before it has heard that an entry is missing here.
    if (connection && !connection->closed() && connection->markWaits(*this)) return;
    tellDirectoryOfSync();
  } catch (...) {
    // The copy, and every mirror of it that waits for it, would never be marked whole.
    if (NboAttrLog::Demuxer* const demuxer = streamDemuxer()) demuxer->failCopy(*copy);
  }
}

void StreamAdapter::tellDirectoryOfSync() {
  Ptr<Dir::Entry> const entry = Dir::peerEntryOf(vexNotifierEntity());
  if (!entry) return;
  flagIs(AdapterFlag::suppressEcho, false);
  // First, so that a lack of memory leaves the copy unmarked rather than its mirrors marked early.
  NboAttrLog::FullSend::sourceWhole(*this);
  entry->statusIs(Dir::Entry::Status::synchronized);
}

}  // namespace Vex
