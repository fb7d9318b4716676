/// \file
/// The string writer of a flow-out pass, inline, since most of an entity's records are its strings:
/// most texts fit one record, and nothing else is half sent.

#pragma once

#include "stream/writer/Gate.h"

namespace EntityMib::Stream {

inline Vex::String8 const& currentText(WriterGate const& gate) {
  return *static_cast<Vex::String8 const*>(gate.attribute().get(gate.entity()));
}

/// Writes a chunk to `out`, the log of the open gate, and returns the offset of the next.
VEX_INLINE inline U32 sendChunk(WriterGate const& gate, Vex::NboAttrLog::Out& out,
                                Vex::String8 const& text, U32 offset) {
  Vex::NboAttrLog::Record record(out, gate.header(Vex::NboAttrLog::Form::variable));
  U32 const next = out.chunk(text, offset);
  record.commit();
  return next;
}

/// Goes on with the text that the state holds half sent, of this attribute or another. These take
/// the adapter and the attribute of an open gate, so that the gate of a pass stays in registers.
bool writeStarted(Adapter& adapter, Model::Attribute const& attribute, FlowOutState& state);
/// Sends what is left of this attribute's text, which has been read as `current`.
bool sendRest(Adapter& adapter, Model::Attribute const& attribute, FlowOutState& state,
              Vex::String8 const& current);
/// Whether the state holds half sent a text that its attribute no longer holds.
bool halfSentIsStale(Adapter const& adapter, FlowOutState const& state);

/// Whether the caller has just found room for a chunk, so that it need not be asked again.
enum class Room : bool { unknown, found };

/// A text that has been started is sent to its end even if the attribute has changed since, so that
/// frequent changes cannot keep every text from arriving. The attribute then stays pending, and a
/// cycle that began with the old text half sent has not sent what the attribute held at its start.
/// `out` is the adapter's log as the caller last found it, which only code of the host can take
/// away: a pass finds it once for its steps. It is looked at once there is room, and so is never
/// null then.
VEX_INLINE inline bool writeString(WriterGate const& gate, Vex::NboAttrLog::Out* out,
                                   FlowOutState& state, Room room = Room::unknown) {
  Model::Attribute const& attribute = gate.attribute();
  if (state.valueIter()) [[unlikely]] {
    return writeStarted(gate.adapter(), attribute, state);
  }
  if (!state.pending(attribute)) state.pendingIs(attribute, true);
  Vex::String8 const& text = currentText(gate);
  // The text is read, which counts, even if there is no room for it.
  if (room == Room::unknown && !gate.adapter().continueFlowOut()) return false;
  U32 const offset = sendChunk(gate, *out, text, 0);
  // Only a text that fills the chunk can have a rest, and so the text is read again only then.
  if (offset == Vex::NboAttrLog::Out::longestChunk && offset < text.length()) [[unlikely]] {
    state.valueIterIs({{attribute.id, text, offset}});
    return sendRest(gate.adapter(), attribute, state, text);
  }
  state.pendingIs(attribute, false);
  return true;
}

}  // namespace EntityMib::Stream
