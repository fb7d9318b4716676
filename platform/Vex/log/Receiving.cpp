/// \file
/// What the readers of every library share: the peer's right to write, and the platform's records.

#include <Vex/core/Scope.h>
#include <Vex/entity/Dir.h>
#include <Vex/log/Demuxer.h>
#include <Vex/log/FullSend.h>
#include <Vex/log/StreamAdapter.h>
#include <Vex/text/Text.h>

#include <array>
#include <cstddef>
#include <vector>

namespace Vex {
namespace {

/// The adapters that a sync-mode record switches, held while they are switched, since that can run
/// the host's code. One entity is seldom mirrored on many connections, so they are kept in place;
/// only an unusual number of them takes memory.
class Followers {
 public:
  void add(StreamAdapter& adapter) {
    if (count_ < inPlace_.size()) {
      inPlace_[count_++] = &adapter;
    } else {
      more_.emplace_back(&adapter);
    }
  }

  template <class Action>
  void forEach(Action action) const {
    for (std::size_t index = 0; index < count_; ++index) action(*inPlace_[index]);
    for (Ptr<StreamAdapter> const& adapter : more_) action(*adapter);
  }

 private:
  static constexpr std::size_t inPlaceCapacity = 8;

  std::array<Ptr<StreamAdapter>, inPlaceCapacity> inPlace_;
  std::size_t count_ = 0;
  std::vector<Ptr<StreamAdapter>> more_;
};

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

  // Every connection that carries this entity under this identifier follows.
  Followers followers;
  if (Entity const* const entity = vexNotifierEntity()) {
    find(*entity, [&](StreamAdapter& adapter) {
      NboAttrLog::Demuxer const* const demuxer = adapter.streamDemuxer();
      if (demuxer && demuxer->reactor(entityId_) == &adapter) followers.add(adapter);
      return false;
    });
  }
  // The mark tells the callbacks of the sweep why the members go. Writers send what the callbacks
  // change all the same.
  followers.forEach([&](StreamAdapter& adapter) {
    adapter.flagIs(AdapterFlag::changingSyncMode, true);
    ScopeExit const done([&] { adapter.flagIs(AdapterFlag::changingSyncMode, false); });
    adapter.syncModeIs(mode);
  });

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
  // First, so that a lack of memory leaves the copy unmarked rather than its mirrors marked early.
  NboAttrLog::FullSend::sourceWhole(*entity);
  entry->statusIs(Dir::Entry::Status::synchronized);
}

}  // namespace Vex
