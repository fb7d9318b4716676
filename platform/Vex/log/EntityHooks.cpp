/// \file
/// Finding and detaching an entity's adapters.

#include <Vex/core/Exception.h>
#include <Vex/log/Demuxer.h>
#include <Vex/log/StreamAdapter.h>

namespace Vex {

Ptr<StreamAdapter> Entity::vexNboAttrLogSa(Ptr<NboAttrLog::Out const> const& out) const {
  return StreamAdapter::find(*this, [&](StreamAdapter const& adapter) {
    return adapter.nboAttrLogOut() == out ||
           (!out && adapter.hasUnifiedEntityId() && adapter.streamDemuxer());
  });
}

ValidPtr<StreamAdapter> Entity::vexNboAttrLogSaIs(NotifieeFlags /*flags*/, unsigned /*mode*/,
                                                  Ptr<NboAttrLog::Out> const& /*out*/,
                                                  PtrInterface* /*channel*/) {
  throw AttrLogEntityException(briefName() + " cannot be mirrored");
}

Ptr<StreamAdapter> Entity::vexNboAttrLogSaDel(Ptr<NboAttrLog::Out const> const& out) {
  Ptr<NboAttrLog::Demuxer> const demuxer = out ? demuxFor(out->reverseLog()) : nullptr;
  Ptr<StreamAdapter> adapter = demuxer ? vexNboAttrLogSa(out) : nullptr;
  if (adapter) demuxer->reactorDel(*adapter);
  return adapter;
}

Ptr<StreamAdapter> Entity::vexNboAttrLogSaForMsgChannel(Ptr<StreamAdapter> const& other) const {
  if (!other) return nullptr;
  PtrInterface const* const channel = other->msgChannel();
  return StreamAdapter::find(*this, [&](StreamAdapter const& adapter) {
    return adapter.entityId().assigned() && adapter.streamDemuxer() && other != &adapter &&
           (adapter.msgChannel() == channel || (!channel && adapter.hasUnifiedEntityId()));
  });
}

}  // namespace Vex
