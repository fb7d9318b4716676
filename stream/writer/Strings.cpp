/// \file
/// The writer of strings, which may take several records and several passes.

#include "stream/writer/Strings.h"

#include "stream/writer/Writers.h"

namespace EntityMib::Stream {
namespace {

using Vex::AdapterFlag;

/// Outside a pass, a string starts only with this much room.
constexpr std::size_t roomForFirstChunk = 0xc000;

/// With nothing else owed, one chunk may go at once; any rest waits for a pass.
bool startAtOnce(WriterGate const& gate) {
  if (gate.out().room() < roomForFirstChunk) {
    gate.defer();
    return false;
  }
  Vex::String8 const& text = currentText(gate);
  U32 offset = 0;
  try {
    // The state comes first: a text must not be started unless its rest can be kept. Making it
    // may run a host's slot, which may close the connection, or start a text of the entity that
    // the state then holds half sent: the peer puts together one at a time, so this one waits.
    if (text.length() > Vex::NboAttrLog::Out::longestChunk) {
      FlowOutState const* const state = gate.defer();
      if (!state) return true;
      if (state->valueIter()) return false;
    }
    offset = sendChunk(gate, gate.out(), text, offset);
  } catch (...) {
    gate.defer();
    throw;
  }
  // As in a pass, only a chunk that came out full can leave a rest.
  if (offset != Vex::NboAttrLog::Out::longestChunk || offset == text.length()) return true;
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
  return writeString(gate, adapter.nboAttrLogOut().ptr(), *state);
}

bool writeStarted(Adapter& adapter, Model::Attribute const& attribute, FlowOutState& state) {
  WriterGate const gate(adapter, attribute, WriterGate::Opened{});
  auto const& rest = state.valueIter();
  // Owed before anything is tried: a text of another attribute that is half sent goes first and may
  // find no room, and a change that a host's slot makes in a pass has no step there to owe it.
  if (!state.pending(attribute)) state.pendingIs(attribute, true);
  // The peer puts together one string of an entity at a time.
  if (rest->attribute != attribute.id) {
    writeString(adapter, *adapter.table().attribute(rest->attribute));
    return !rest && writeString(gate, adapter.nboAttrLogOut().ptr(), state);
  }
  return sendRest(adapter, attribute, state, currentText(gate));
}

bool halfSentIsStale(Adapter const& adapter, FlowOutState const& state) {
  auto const& rest = state.valueIter();
  EntityBase const* const entity = adapter.notifierEntity();
  if (!rest || !entity) return false;
  Model::Attribute const& attribute = *adapter.table().attribute(rest->attribute);
  return rest->text != *static_cast<Vex::String8 const*>(attribute.get(*entity));
}

bool sendRest(Adapter& adapter, Model::Attribute const& attribute, FlowOutState& state,
              Vex::String8 const& current) {
  WriterGate const gate(adapter, attribute, WriterGate::Opened{});
  auto const& rest = state.valueIter();
  while (adapter.continueFlowOut()) {
    U32 const offset = sendChunk(gate, gate.out(), rest->text, rest->offset);
    if (offset < rest->text.length()) {
      state.valueIterIs({{attribute.id, rest->text, offset}});
      continue;
    }
    state.pendingIs(attribute, rest->text != current);
    state.valueIterIs(std::nullopt);
    return true;
  }
  return false;
}

}  // namespace EntityMib::Stream
