/// \file
/// How a writer behind an open gate sends a record or leaves the change owed. Inline, since every
/// value that a flow-out pass sends takes this road.

#pragma once

#include <Vex/core/Exception.h>

#include "stream/adapter/Payload.h"
#include "stream/writer/Gate.h"

namespace EntityMib::Stream {

/// Leaves the change owed until the entry's target has been announced. Outside a pass, the change
/// that adds the target may not have reached its writer yet, and the next pass tries again.
void awaitTarget(WriterGate const& gate, Key const& key);

/// Runs `send`, or leaves the change owed. True if it was sent. `send` returns false if a host's
/// slot that it ran has changed the member since, whose writer has left that owed: it stays owed,
/// for the next round.
template <class Send>
VEX_INLINE inline bool sendOrDefer(WriterGate const& gate, Key const& key, Send send) {
  if (gate.mustWait()) {
    gate.defer(key);
    return false;
  }
  bool current = true;
  try {
    current = send();
  } catch (Vex::EntityIdUnavailableException const&) {
    awaitTarget(gate, key);
    return false;
  } catch (...) {
    gate.defer(key, WriterGate::Tried::yes);
    throw;
  }
  if (current) {
    gate.settle(key);
  } else {
    gate.adapter().state()->postponeKey(gate.attribute().id, key);
  }
  return true;
}

/// The writer of a value, behind a gate that is open.
VEX_INLINE inline void writeValue(WriterGate const& gate) {
  Model::Attribute const& attribute = gate.attribute();
  sendOrDefer(gate, Model::noKey, [&] {
    Vex::NboAttrLog::Record record(gate.out(), gate.header(formOf(attribute.type)));
    writeScalar(gate.out(), attribute.type, attribute.get(gate.entity()));
    record.commit();
    return true;
  });
}

}  // namespace EntityMib::Stream
