/// \file
/// The writer of strings, which may take several records and several passes.

#include "stream/writer/Gate.h"
#include "stream/writer/Writers.h"

namespace EntityMib::Stream {
namespace {

using Vex::AdapterFlag;

/// Outside a pass, a string starts only with this much room.
constexpr std::size_t roomForFirstChunk = 0xc000;

Vex::String8 const& currentText(WriterGate const& gate) {
  return *static_cast<Vex::String8 const*>(gate.attribute().get(gate.entity()));
}

/// Returns the offset of the next chunk.
VEX_INLINE inline U32 sendChunk(WriterGate const& gate, Vex::String8 const& text, U32 offset) {
  Vex::NboAttrLog::Out& out = gate.out();
  Vex::NboAttrLog::Record record(out, gate.header(Vex::NboAttrLog::Form::variable));
  U32 const next = out.chunk(text, offset);
  record.commit();
  return next;
}

/// With nothing else owed, one chunk may go at once; any rest waits for a pass.
bool startAtOnce(WriterGate const& gate) {
  if (gate.out().room() < roomForFirstChunk) {
    gate.defer();
    return false;
  }
  Vex::String8 const& text = currentText(gate);
  U32 offset = 0;
  try {
    // The state comes first: a text must not be started unless its rest can be kept.
    if (text.length() > Vex::NboAttrLog::Out::longestChunk) gate.defer();
    offset = sendChunk(gate, text, offset);
  } catch (...) {
    gate.defer();
    throw;
  }
  if (offset == text.length()) return true;
  gate.adapter().state()->valueIterIs({{gate.attribute().id, text, offset}});
  return false;
}

}  // namespace

bool writeString(Adapter& adapter, Model::Attribute const& attribute) {
  WriterGate const gate(adapter, attribute);
  return !gate.open() || writeString(gate);
}

bool writeString(WriterGate const& gate) {
  Adapter& adapter = gate.adapter();
  FlowOutState* const state = adapter.state();
  if (!state) return startAtOnce(gate);
  if (!adapter.hasFlag(AdapterFlag::inFlowOutPass)) {
    gate.defer();
    return false;
  }
  return writeString(gate, *state);
}

/// A text that has been started is sent to its end even if the attribute has changed since, so that
/// frequent changes cannot keep every text from arriving. The attribute then stays pending.
bool writeString(WriterGate const& gate, FlowOutState& state) {
  Model::Attribute const& attribute = gate.attribute();
  auto const& rest = state.valueIter();
  // The peer puts together one string of an entity at a time.
  if (rest && rest->attribute != attribute.id) {
    writeString(gate.adapter(), *gate.adapter().table().attribute(rest->attribute));
    if (rest) return false;
  }
  Vex::String8 const& current = currentText(gate);
  if (!state.pending(attribute)) state.pendingIs(attribute, true);
  while (gate.adapter().continueFlowOut()) {
    Vex::String8 const& text = rest ? rest->text : current;
    U32 const offset = sendChunk(gate, text, rest ? rest->offset : 0);
    if (offset < text.length()) {
      state.valueIterIs({{attribute.id, text, offset}});
      continue;
    }
    state.pendingIs(attribute, text != current);
    if (rest) state.valueIterIs(std::nullopt);
    return true;
  }
  return false;
}

}  // namespace EntityMib::Stream
