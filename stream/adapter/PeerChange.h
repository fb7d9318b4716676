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
      : adapter_(adapter),
        attribute_(attribute),
        key_(key),
        arrival_(arrival),
        suppression_(adapter, attribute.id),
        current_(adapter.peerChange(), this) {
    // What the peer writes it holds, even where this end finds nothing to change. Most changes,
    // those of a first sync among them, find nothing owed.
    FlowOutState* const state = adapter.state();
    if (state && attribute.keyed()) [[unlikely]] {
      noteMember(*state, leaves);
    }
  }
  PeerChange(PeerChange const&) = delete;
  PeerChange& operator=(PeerChange const&) = delete;
  ~PeerChange() {
    if (removalBehind_) [[unlikely]] {
      settleRemoval();
    }
  }

  Key const& key() const noexcept { return key_; }
  /// Null unless the change creates a child.
  Arrival const* arrival() const noexcept { return arrival_; }

 private:
  /// Beyond the place of a resend under way the member has lost the begin marker's mark there, so
  /// the end marker would leave it, and its removal is owed. A removal, which a sweep makes of many
  /// members at once, leaves nothing there to remove.
  [[gnu::noinline]] void noteMember(FlowOutState& state, Leaves leaves) {
    // What the stale mark has held back of the member the peer's change undoes, as a resend that
    // brings the entity again undoes all of it: both ends hold what the peer sends. A peer that
    // keeps its resend open could otherwise make this end owe, and note, every key that has come
    // and gone meanwhile.
    if (!adapter_.staleEntries().empty() && adapter_.staleEntries().heldBack(attribute_.id, key_))
        [[unlikely]] {
      adapter_.staleEntries().heldBackDel(attribute_.id, key_);
      state.dirtyKeyDel(attribute_.id, key_);
    }
    if (state.aheadOfResend(attribute_, key_)) [[unlikely]] {
      if (leaves == Leaves::member) {
        state.keyHeldAheadIs(attribute_.id, key_);
      } else {
        state.dirtyKeyDel(attribute_.id, key_);
      }
    } else if (leaves == Leaves::member) {
      state.keyWrittenByPeerIs(attribute_.id, key_);
    } else {
      removalBehind_ = true;
    }
  }

  /// A removal leaves nothing at the peer, and this end then holds nothing either, unless a
  /// callback has put a member back meanwhile. If nothing of the member had left from here, it is
  /// owed nothing: a peer that reads nothing, and removes each member that the host adds, would
  /// otherwise make this end owe a removal for every key.
  [[gnu::noinline]] void settleRemoval() noexcept {
    FlowOutState* const state = adapter_.state();
    if (!state) return;
    EntityBase* const entity = adapter_.entity();
    if (entity && !attribute_.members->find(*entity, key_) &&
        state->peerRemovedKey(attribute_.id, key_)) {
      return;
    }
    state->keySeenIs(attribute_.id, key_);
  }

  Adapter& adapter_;
  Model::Attribute const& attribute_;
  Key const& key_;
  Arrival const* arrival_;
  bool removalBehind_ = false;
  Adapter::EchoSuppression suppression_;
  Vex::ScopedValue<PeerChange const*> current_;
};

}  // namespace EntityMib::Stream
