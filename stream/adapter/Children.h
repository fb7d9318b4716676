/// \file
/// The adapters of children, and the two ways in which a child gets its identifier.

#pragma once

#include <EntityMib/Adapter.h>

#include "model/Class.h"

namespace EntityMib::Stream {

/// How a child's adapter is to be made, if it has none.
struct ChildOptions {
  Vex::NotifieeFlags flags;
  unsigned mode;
  Vex::PtrInterface* channel;
  /// Announce the child even if `announceOnce` is set and the peer knows it.
  bool always = false;

  static ChildOptions inheritedFrom(Adapter const& parent) noexcept {
    return {parent.childFlags(), Adapter::dependentMode, parent.msgChannel()};
  }
};

/// Keeps the entity's adapter on `out` if it is of `named` or of a class derived from it, and else
/// makes one of `named`, which is the entity's class or a base of it. Another adapter of the entity
/// on that log is taken off it first.
Vex::ValidPtr<Vex::StreamAdapter> attach(EntityBase& entity, Model::Class const& named,
                                         Vex::NotifieeFlags flags, unsigned mode,
                                         Adapter::OutPtr const& out, Vex::PtrInterface* channel);

/// The adapter of the child's own class on the parent's log; uncounted.
Adapter* childAdapter(Adapter const& parent, EntityBase const& child);

/// Finds or makes the child's adapter and writes the announcement. Null without an open connection.
Vex::Ptr<Adapter> announceChild(Adapter& parent, Model::Attribute const& attribute,
                                EntityBase& child, ChildOptions const& options);

/// The same, for a child that the platform asks the parent to announce: it is this end's own, and
/// takes no mark of a resend under way from the parent.
Vex::Ptr<Adapter> announceOwnChild(Adapter& parent, Model::Attribute const& attribute,
                                   EntityBase& child);

/// The changes that the adapter's stale mark has held back are owed no more: the peer's resend has
/// brought the entity again, with all of it, or may have done so before it hears of this end's
/// announcement of it. Either way the peer's copy stands, and a change sent after it would cross
/// it. Out of line, since every announcement looks for the mark.
[[gnu::cold]] void dropHeldBack(Adapter& adapter) noexcept;

}  // namespace EntityMib::Stream
