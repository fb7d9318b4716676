/// \file
/// The writer of strings, which may take several records and several passes.

#include "stream/writer/Gate.h"
#include "stream/writer/Writers.h"

namespace EntityMib::Stream {
namespace {

using Position = Vex::String8::IteratorConst;
using Vex::AdapterFlag;

/// Outside a pass, a string starts only with this much room.
constexpr std::size_t roomForFirstChunk = 0xc000;

Vex::String8 const& currentText(WriterGate const& gate) {
  return *static_cast<Vex::String8 const*>(gate.attribute().get(gate.entity()));
}

void sendChunk(WriterGate const& gate, Position& position) {
  Vex::NboAttrLog::Record record(gate.out(), gate.header(Vex::NboAttrLog::Form::variable));
  gate.out() << position;
  record.commit();
}

/// With nothing else owed, one chunk may go at once; any rest waits for a pass.
bool startAtOnce(WriterGate const& gate) {
  if (gate.out().room() < roomForFirstChunk) {
    gate.defer();
    return false;
  }
  Position position = currentText(gate).begin();
  try {
    sendChunk(gate, position);
  } catch (...) {
    gate.defer();
    throw;
  }
  if (position.eot()) return true;
  gate.defer()->valueIterIs({{gate.attribute().id, position}});
  return false;
}

/// A text that has been started is sent to its end even if the attribute has changed since, so that
/// frequent changes cannot keep every text from arriving. The attribute then stays pending.
bool continueInPass(WriterGate const& gate, FlowOutState& state) {
  bool const resumed = state.valueIter().has_value();
  Position position = resumed ? state.valueIter()->position : currentText(gate).begin();
  state.pendingIs(gate.attribute(), true);
  for (;;) {
    if (!gate.adapter().continueFlowOut()) return false;
    sendChunk(gate, position);
    if (position.eot()) break;
    state.valueIterIs({{gate.attribute().id, position}});
  }
  state.valueIterIs(std::nullopt);
  if (!resumed || position.text() == currentText(gate)) gate.settle();
  return true;
}

}  // namespace

bool writeString(Adapter& adapter, Model::Attribute const& attribute) {
  WriterGate const gate(adapter, attribute);
  if (!gate.open()) {
    gate.consumeEcho();
    return gate.verdict() != WriterGate::Verdict::notNow;
  }
  Vex::Ptr<FlowOutState> const state = adapter.state();
  if (!state) return startAtOnce(gate);
  if (!adapter.hasFlag(AdapterFlag::inFlowOutPass)) {
    gate.defer();
    return false;
  }
  // The peer puts together one string of an entity at a time.
  if (state->valueIter() && state->valueIter()->attribute != attribute.id) {
    writeString(adapter, *adapter.table().attribute(state->valueIter()->attribute));
    if (state->valueIter()) return false;
  }
  return continueInPass(gate, *state);
}

}  // namespace EntityMib::Stream
