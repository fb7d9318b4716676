/// \file
/// What the readers and writers tell the connection of the peer's entries that it has asked for
/// again: each road checks first whether the connection keeps any, which it seldom does.

#pragma once

#include <EntityMib/Adapter.h>
#include <Vex/log/Demuxer.h>

#include "model/Class.h"

namespace EntityMib::Stream {

/// The connection of the adapter while it keeps entries of the peer's that it has asked for
/// again; null otherwise.
inline Vex::NboAttrLog::Demuxer* missingEntriesOf(Adapter const& adapter) noexcept {
  Vex::NboAttrLog::Demuxer* const demuxer = adapter.streamDemuxer();
  return demuxer && demuxer->missesEntries() ? demuxer : nullptr;
}

/// The entry, as the connection knows it.
inline Vex::NboAttrLog::Demuxer::Entry entryOf(Model::Attribute const& attribute,
                                               Key const& key) noexcept {
  return {attribute.id, key.number, key.text};
}

}  // namespace EntityMib::Stream
