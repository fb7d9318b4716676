#include "stream/writer/Gate.h"

#include "stream/adapter/Children.h"
#include "types/EntityType.h"

namespace EntityMib::Stream {
namespace {

/// The begin and the end marker.
constexpr std::uint32_t markersPerResend = 2;

}  // namespace

FlowOutState* WriterGate::defer(Key const& key, Tried tried) const try {
  if (!adapter_.state()) {
    if (!adapter_.createFlowOut(FlowOutState::nothing)) return nullptr;
    adapter_.state()->attrIdIs(attribute_.id);
    // A host's slot may have changed the member as the state was made, and judged it against what
    // the peer held before this change, which the peer may still hold: the key stays seen.
    if (attribute_.keyed() && adapter_.state()->hasDirtyKey(attribute_.id, key)) tried = Tried::yes;
  }
  FlowOutState* const state = adapter_.state();
  if (!attribute_.keyed()) {
    state->pendingIs(attribute_, true);
    return state;
  }
  oweMember(*state, key, tried);
  // The host may have closed the connection as it was asked whether the peer may write.
  return adapter_.state();
} catch (...) {
  adapter_.changeLostIs();
  throw;
}

/// The stale mark of a child stops its adapter while the peer resends the parent's collection,
/// which would cross a change made here meanwhile. Unless something else stops it too, the change
/// is owed all the same and noted as held back: if the resend brings the child again, with all of
/// it, the peer's copy stands and the notes drop what they stand for; if it leaves the child out of
/// the tree, where the mark holds no more and the peer may keep its copy as this end does, the
/// change leaves. A read-only adapter holds nothing back, since it may not write, nor does the step
/// of a pass, which only tries again what is owed already; a change that a host's slot makes in the
/// pass is held back as any is. Only a begin marker marks an adapter stale, and only a child's: a
/// mark that the host has set on any other holds back nothing. Nor does a singleton, which no end
/// marker takes out: one that the resend leaves out stays muted until the peer sends it again, and
/// a change held back would keep the line from ever going idle.
void WriterGate::holdBack(Adapter& adapter, Model::Attribute const& attribute, Key const& key) {
  using Vex::AdapterFlag;
  // The steps of a pass that finds the adapter stopped write no member.
  bool const step = adapter.hasFlag(AdapterFlag::inFlowOutPass) && !attribute.keyed() &&
                    adapter.state() && adapter.state()->attrId() == attribute.id;
  if (step || adapter.hasFlag(AdapterFlag::readOnly) || !adapter.hasFlag(AdapterFlag::enabled) ||
      adapter.stopHeld() || adapter.standing() != Adapter::Standing::child ||
      adapter.table().keyType == Model::Type::none || !adapter.streamDemuxer() ||
      !adapter.entity() || !adapter.inMirroredTree()) {
    return;
  }
  FlowOutState* const state = WriterGate(adapter, attribute, Opened{}).defer(key);
  if (!state) return;
  // A member that has come and gone unseen is owed nothing, and no note stays for it.
  bool const owed =
      attribute.keyed() ? state->hasDirtyKey(attribute.id, key) : state->pending(attribute);
  if (owed) {
    adapter.staleEntries().heldBackIs(attribute.id, key);
  } else {
    adapter.staleEntries().heldBackDel(attribute.id, key);
  }
}

WriterGate::Verdict WriterGate::stopped(Adapter& adapter, Model::Attribute const& attribute) {
  if (!attribute.keyed() && adapter.hasFlag(Vex::AdapterFlag::stale)) {
    holdBack(adapter, attribute, Model::noKey);
  }
  return Verdict::stopped;
}

/// What is owed of a collection stays within what it holds. One that is to be resent owes no
/// member before its walk begins. Once it is under way, the walk alone sends the collection, each
/// member as it finds it, and the end marker removes at the peer whatever the walk has not sent: a
/// key beyond the walk's place is owed only while it has a member, or while the peer holds it as
/// one announced or written there meanwhile, so that keys which come and go cannot keep the walk
/// from its end. The member at its place may have left in part. One whose owed members would cost
/// more records than a resend is resent instead. A walk may be under way while a pass runs, so that
/// waits for the next change. A resend would remove at a peer that may write the collection too a
/// change that crossed it: such a peer is owed its members. Either peer is owed nothing for a
/// member that has come and gone unseen, as if it never came.
void WriterGate::oweMember(FlowOutState& state, Key const& key, Tried tried) const {
  Vex::AttributeId const id = attribute_.id;
  if (state.pending(attribute_) && !state.bookmark(id)) {
    state.dirtyKeyDel(id, key);
    return;
  }
  if (walkYetToReach(key)) {
    // One that the walk is to find stays owed, so that the walk may go past it while it waits; so
    // does one that the peer holds already, which the end marker would leave there.
    if (attribute_.members->find(entity(), key) || state.keyHeldAhead(id, key)) {
      state.dirtyKeyIs(id, key);
    } else {
      state.dirtyKeyDel(id, key);
    }
    return;
  }
  if (tried == Tried::yes) state.keySeenIs(id, key);
  if (state.unseenKey(id, key) && !attribute_.members->find(entity(), key)) {
    state.dirtyKeyDel(id, key);
    return;
  }
  if (tried == Tried::no && addsUnseenMember(state, key)) {
    state.addedKeyIs(id, key);
  } else {
    state.dirtyKeyIs(id, key);
  }
  if (adapter_.hasFlag(Vex::AdapterFlag::inFlowOutPass)) return;
  // The host's answer may close the connection, which lets go of the state, or let go of the
  // entity.
  Vex::Ptr<FlowOutState> const held(&state);
  if (adapter_.peerMayWrite(id) || adapter_.state() != &state || !adapter_.notifierEntity()) return;
  std::uint32_t const resendRecords = attribute_.members->count(entity()) + markersPerResend;
  if (state.dirtyKeyCount(id) > resendRecords) state.resendIs(attribute_);
}

/// Whether the writer is told of the member's insertion while the peer has been sent all that it
/// is owed of the key, which is then the key's absence. The writers of the stream adapters are told
/// of a change before any other notifiee, which might change the member again; but the host's slot
/// of one of them may put a member back within the pass of a removal that the writers after it
/// have yet to hear of, while their peers may hold the one removed. A walk or a pass tells of no
/// change. A child that the peer holds has an adapter here; a map entry shows whether it has just
/// been inserted or is being changed in place.
bool WriterGate::addsUnseenMember(FlowOutState const& state, Key const& key) const {
  Vex::AttributeId const id = attribute_.id;
  if (state.hasDirtyKey(id, key) || adapter_.hasFlag(Vex::AdapterFlag::inFlowOutPass)) {
    return false;
  }
  Vex::PtrInterface const* const member = attribute_.members->find(entity(), key);
  if (!member) return false;
  bool const inserted = attribute_.instantiating()
                            ? !childAdapter(adapter_, static_cast<EntityBase const&>(*member))
                            : Model::beingInserted(*member);
  return inserted && !Model::removalBeingTold(entity(), attribute_, key);
}

Key const* WriterGate::walkUnderWay() const noexcept {
  FlowOutState const* const state = adapter_.state();
  return state && state->pending(attribute_) ? state->bookmark(attribute_.id) : nullptr;
}

bool WriterGate::walkYetToReach(Key const& key) const {
  FlowOutState const* const state = adapter_.state();
  return state && state->aheadOfResend(attribute_, key);
}

void WriterGate::requireWritable() const {
  if (!adapter_.convertedToWritable()) adapter_.doThrowReadOnly(Types::cachedAttr(attribute_));
}

}  // namespace EntityMib::Stream
