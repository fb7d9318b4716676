/// \file
/// Finding and detaching an entity's adapters.

#include <Vex/core/Exception.h>
#include <Vex/log/Demuxer.h>
#include <Vex/log/StreamAdapter.h>

namespace Vex {

// With an output, finds the adapter that writes to it, directly or through the demuxer of its
// connection. With null, takes the first adapter that has a unified identifier and a demuxer.
Ptr<StreamAdapter> Entity::vexNboAttrLogSa(Ptr<NboAttrLog::Out const> const& out) {
  for (auto* at = notifiees().first(); at; at = NotifieeList::next(*at)) {
    if (!at->isStreamAdapter()) continue;
    auto& candidate = static_cast<StreamAdapter&>(*at);
    if (candidate.nboAttrLogOut() == out) return &candidate;
    if (!out) {
      if (candidate.hasUnifiedEntityId() && candidate.streamDemuxer()) return &candidate;
      continue;
    }
    // Another output of the same connection.
    if (!candidate.entityId().assigned()) continue;
    NboAttrLog::Demuxer const* const demuxer = demuxFor(out->reverseLog()).ptr();
    if (!demuxer) continue;
    StreamAdapter* const match = demuxer->reactor(candidate.entityId());
    // The identifier came from the candidate, so on this demuxer it may belong to another entity's
    // adapter; only one that notifies this entity counts.
    if (match && match->vexNotifierEntity() == this) return match;
  }
  return nullptr;
}

Ptr<StreamAdapter const> Entity::vexNboAttrLogSa(Ptr<NboAttrLog::Out const> const& out) const {
  return const_cast<Entity*>(this)->vexNboAttrLogSa(out);
}

ValidPtr<StreamAdapter> Entity::vexNboAttrLogSaIs(NotifieeFlags /*flags*/, unsigned /*mode*/,
                                                  Ptr<NboAttrLog::Out> const& /*out*/,
                                                  PtrInterface* /*channel*/) {
  throw AttrLogEntityException(briefName() + " cannot be mirrored");
}

// A null output detaches nothing here, although the lookup alone would accept null and could
// return an adapter.
Ptr<StreamAdapter> Entity::vexNboAttrLogSaDel(Ptr<NboAttrLog::Out const> const& out) {
  Ptr<NboAttrLog::Demuxer> const demuxer = out ? demuxFor(out->reverseLog()) : nullptr;
  Ptr<StreamAdapter> adapter = demuxer ? vexNboAttrLogSa(out) : nullptr;
  if (!adapter) return nullptr;
  // The peer may still name the entity by the adapter's identifier.
  if (demuxer->reactor(adapter->entityId()) == adapter) demuxer->takenOffIs(*adapter);
  // The check above looks the adapter up by its identifier, so it has to come before this removal.
  demuxer->reactorDel(*adapter);
  return adapter;
}

Ptr<StreamAdapter> Entity::vexNboAttrLogSaForMsgChannel(Ptr<StreamAdapter> const& other) const {
  if (!other) return nullptr;
  PtrInterface const* const channel = other->msgChannel();
  // The adapter must be another than `other`, with an identifier and a demuxer. If `other` has no
  // channel, one without a channel matches, and so does one with a unified identifier, whatever
  // its channel.
  return StreamAdapter::find(*this, [&](StreamAdapter const& adapter) {
    return adapter.entityId().assigned() && adapter.streamDemuxer() && other != &adapter &&
           (adapter.msgChannel() == channel || (!channel && adapter.hasUnifiedEntityId()));
  });
}

}  // namespace Vex
