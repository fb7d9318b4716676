/// \file
/// The writer of whole collections and maps.

#include "stream/adapter/Walk.h"
#include "stream/writer/Gate.h"
#include "stream/writer/Writers.h"

namespace EntityMib::Stream {
namespace {

using Marker = Adapter::AttrTransactionType;
using Vex::NboAttrLog::Form;

/// Whether a member that has not left is waiting for its target's announcement, and not for room.
bool waitsForTarget(WriterGate const& gate, FlowOutState const& state) noexcept {
  return state.stalled() && gate.adapter().continueFlowOut();
}

/// Sends the members of a resend from its bookmark on, or else from the first. It stops at a member
/// that has not left, and at once, as complete, if a child's adapter, which may be a host's, lets
/// go of the entity. Out of line, so that the resend of an empty collection saves no registers for
/// the walk.
[[gnu::noinline]] Walk sendMembers(WriterGate const& gate, FlowOutState& state,
                                   Key const* bookmark) {
  Adapter& adapter = gate.adapter();
  Model::Attribute const& attribute = gate.attribute();
  Model::Members const& members = *attribute.members;
  Vex::Ptr<Vex::PtrInterface> at =
      bookmark ? members.startAt(gate.entity(), *bookmark) : members.next(gate.entity(), nullptr);
  Walk const walked = at ? Walk::complete : Walk::untouched;
  for (; at; at = members.next(gate.entity(), at.ptr())) {
    Key const key = members.keyOf(*at);
    state.bookmarkIs(attribute.id, key);
    bool const changed = state.hasDirtyKey(attribute.id, key);
    bool const sent = writeMember(adapter, attribute, key, Resending::yes);
    if (!adapter.notifierEntity()) return Walk::complete;
    if (sent) continue;
    if (!changed) state.dirtyKeyDel(attribute.id, key);  // The bookmark stands for it.
    if (!changed || !waitsForTarget(gate, state)) return Walk::unfinished;
  }
  return walked;
}

/// Sends every member between a begin and an end marker. The peer deletes what it has not been sent
/// by the end marker, so the walk never moves past a member that has not left, unless that has
/// changed anyway: one that keeps changing might never be ready, and it leaves as a dirty key.
Walk resend(WriterGate const& gate, FlowOutState& state) {
  Adapter& adapter = gate.adapter();
  Model::Attribute const& attribute = gate.attribute();

  Key const* const bookmark = state.bookmark(attribute.id);
  if (!bookmark) {
    adapter.sendTransactionMarker(gate.header(Form::marker), Marker::begin);
    // The begin marker marks at the peer what it holds, so the end marker removes what goes.
    if (state.hasDirtyKeys()) state.keysHeldAheadDel(attribute.id);
  }
  // Most collections are empty, which their count tells at less cost than a walk.
  Walk walked = Walk::untouched;
  if (bookmark || attribute.members->count(gate.entity()) != 0) {
    walked = sendMembers(gate, state, bookmark);
    if (walked == Walk::unfinished || !adapter.notifierEntity()) return walked;
  }
  state.bookmarkDel(attribute.id);
  // A walk made on the side, while the state is about something else, is made again by the pass.
  if (state.attrId() != attribute.id) return walked;
  adapter.sendTransactionMarker(gate.header(Form::marker), Marker::end);
  state.pendingIs(attribute, false);
  return walked;
}

/// The round of `replay` for a state that has dirty keys. Out of line, so that a state that has
/// none saves no registers for it.
[[gnu::noinline]] Walk replayDirty(WriterGate const& gate, FlowOutState& state) {
  Model::Attribute const& attribute = gate.attribute();
  Key const* const bookmark = state.bookmark(attribute.id);
  std::optional<Key> key = bookmark ? state.dueKeyFrom(attribute.id, *bookmark) : std::nullopt;
  if (!key) {
    state.roundInc();
    key = state.dueKeyFrom(attribute.id, Key());
  }
  Walk const walked = key ? Walk::complete : Walk::untouched;
  for (; key; key = state.dueKeyFrom(attribute.id, *key)) {
    if (writeMember(gate.adapter(), attribute, *key)) continue;
    if (!waitsForTarget(gate, state)) {
      state.bookmarkIs(attribute.id, *key);
      return Walk::unfinished;
    }
    state.postponeKey(attribute.id, *key);
  }
  state.bookmarkDel(attribute.id);
  return walked;
}

/// Sends one round of the members that have changed. It goes on where it last stopped, so that keys
/// which change often, keep coming or have to wait cannot hold up the rest.
Walk replay(WriterGate const& gate, FlowOutState& state) {
  if (state.hasDirtyKeys()) return replayDirty(gate, state);
  // As the search would find: nothing is due, so the round ends and keeps no bookmark.
  state.roundInc();
  state.bookmarkDel(gate.attribute().id);
  return Walk::untouched;
}

}  // namespace

bool writeAll(Adapter& adapter, Model::Attribute const& attribute) {
  WriterGate const gate(adapter, attribute, WriterGate::Change::no);
  return !gate.open() || writeAll(gate);
}

bool writeAll(WriterGate const& gate) {
  Adapter& adapter = gate.adapter();
  Model::Attribute const& attribute = gate.attribute();
  Vex::Ptr<FlowOutState> const state = adapter.state();
  if (!state) {
    // A member that waits, or announces a child, runs a host's slot, which may let go of the
    // entity. Each member's writer asks its own gate whether the adapter may still send.
    Vex::Ptr<EntityBase> const owner(&gate.entity());
    forEachMember(*owner, attribute, [&](Vex::PtrInterface const& member) {
      writeMember(adapter, attribute, attribute.members->keyOf(member));
    });
    return true;
  }
  return writeAll(adapter, attribute, *state) != Walk::unfinished;
}

Walk writeAll(Adapter& adapter, Model::Attribute const& attribute, FlowOutState& state) {
  WriterGate const gate(adapter, attribute, WriterGate::Opened{});
  Walk const resent = state.pending(attribute) ? resend(gate, state) : Walk::untouched;
  if (resent == Walk::unfinished || state.attrId() != attribute.id) return resent;
  Walk const replayed = replay(gate, state);
  return replayed == Walk::untouched ? resent : replayed;
}

void writeWholeChange(Adapter& adapter, Model::Attribute const& attribute) noexcept {
  EchoMark(adapter, attribute.id).keepForPeerChange();
}

}  // namespace EntityMib::Stream
