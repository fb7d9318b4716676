#include "stream/writer/Gate.h"

#include "types/EntityType.h"

namespace EntityMib::Stream {

FlowOutState* WriterGate::defer(Key const& key) const try {
  if (!adapter_.state()) {
    if (!adapter_.createFlowOut(FlowOutState::nothing)) return nullptr;
    adapter_.state()->attrIdIs(attribute_.id);
  }
  FlowOutState* const state = adapter_.state();
  if (attribute_.keyed()) {
    state->dirtyKeyIs(attribute_.id, key);
  } else {
    state->pendingIs(attribute_, true);
  }
  return state;
} catch (...) {
  adapter_.changeLostIs();
  throw;
}

void WriterGate::settle(Key const& key) const noexcept {
  FlowOutState* const state = adapter_.state();
  if (!state) return;
  if (attribute_.keyed()) {
    state->dirtyKeyDel(attribute_.id, key);
  } else {
    state->pendingIs(attribute_, false);
  }
}

void WriterGate::requireWritable() const {
  if (!adapter_.convertedToWritable()) adapter_.doThrowReadOnly(Types::cachedAttr(attribute_));
}

}  // namespace EntityMib::Stream
