#pragma once

#include <EntityMib/Adapter.h>
#include <Vex/core/Scope.h>

#include "model/Class.h"

namespace EntityMib::Stream {

/// A child that the peer has announced.
struct Arrival {
  Model::Identity identity;
  Vex::EntityId id;
};

/// The scope in which one change of the peer is applied. It sets the suppression mark, and lets the
/// writer tell that change from any that a callback makes before the writer is told.
class PeerChange {
 public:
  /// What the change leaves under the key at the peer.
  enum class Leaves : bool { member, nothing };

  PeerChange(Adapter& adapter, Model::Attribute const& attribute, Key const& key,
             Leaves leaves = Leaves::member, Arrival const* arrival = nullptr)
      : key_(key),
        arrival_(arrival),
        suppression_(adapter, attribute.id),
        current_(adapter.peerChange(), this) {
    // What the peer writes it holds, even where this end finds nothing to change. Most changes,
    // those of a first sync among them, find nothing owed.
    FlowOutState* const state = adapter.state();
    if (state && attribute.keyed()) [[unlikely]] {
      noteMember(adapter, *state, attribute, leaves);
    }
  }

  Key const& key() const noexcept { return key_; }
  /// Null unless the change creates a child.
  Arrival const* arrival() const noexcept { return arrival_; }

 private:
  /// Beyond the place of a resend under way the member has lost the begin marker's mark there, so
  /// the end marker would leave it, and its removal is owed. A removal, which a sweep makes of many
  /// members at once, leaves nothing there to remove.
  [[gnu::noinline]] void noteMember(Adapter& adapter, FlowOutState& state,
                                    Model::Attribute const& attribute, Leaves leaves) {
    // What the stale mark has held back of the member the peer's change undoes, as a resend that
    // brings the entity again undoes all of it: both ends hold what the peer sends. A peer that
    // keeps its resend open could otherwise make this end owe, and note, every key that has come
    // and gone meanwhile.
    if (!adapter.staleEntries().empty() && adapter.staleEntries().heldBack(attribute.id, key_))
        [[unlikely]] {
      adapter.staleEntries().heldBackDel(attribute.id, key_);
      state.dirtyKeyDel(attribute.id, key_);
    }
    if (state.aheadOfResend(attribute, key_)) [[unlikely]] {
      if (leaves == Leaves::member) {
        state.keyHeldAheadIs(attribute.id, key_);
      } else {
        state.dirtyKeyDel(attribute.id, key_);
      }
    } else {
      state.keySeenIs(attribute.id, key_);
    }
  }

  Key const& key_;
  Arrival const* arrival_;
  Adapter::EchoSuppression suppression_;
  Vex::ScopedValue<PeerChange const*> current_;
};

}  // namespace EntityMib::Stream
