/*
 * Ties an entity's adapter to its log: it marks the members held from the peer when the sync mode
 * changes, announces children and takes the adapters of a whole subtree off the log. All of this
 * is driven by table_, the model's description of the class, so no class needs code of its own.
 * Removal recurses: doRemountSelf calls childAdapterDel for each child, which calls doRemountSelf
 * on the child's adapter.
 */
#include <EntityMib/Adapter.h>
#include <Vex/core/Scope.h>

#include "stream/adapter/Children.h"
#include "stream/adapter/Payload.h"
#include "stream/adapter/Walk.h"

namespace EntityMib {

Adapter::Adapter(Model::Class const& table, Vex::NotifieeFlags flags, unsigned mode,
                 OutPtr const& out, Vex::PtrInterface* channel)
    : Adapter(Inline(), table, flags, mode, out, channel) {}

bool Adapter::isWhole(EntityBase const& served) const noexcept {
  return served.vexClass().isA(table_);
}

// A null candidate, an object of another kind and an entity of an unrelated class all give null.
Vex::Entity const* Adapter::asNotifier(Vex::PtrInterface const* candidate) const {
  auto const* const entity = dynamic_cast<EntityBase const*>(candidate);
  return entity && isWhole(*entity) ? entity : nullptr;
}

void Adapter::syncModeIs(SyncMode mode) {
  // The base goes first, since the pass below picks its marker by syncMode().
  StreamAdapter::syncModeIs(mode);
  // Children that this end has added and not yet sent are no part of what the peer has sent.
  runTransactionPass(Sweep::keepingOwn);
}

// Does nothing unless the echo mark is set and a connection is open. Resynchronizing gives a begin
// marker, and any other mode an end marker.
void Adapter::runTransactionPass(Sweep sweep) {
  if (!hasFlag(Vex::AdapterFlag::suppressEcho) || !streamDemuxer()) return;
  AttrTransactionType const type = syncMode() == SyncMode::resynchronizing
                                       ? AttrTransactionType::begin
                                       : AttrTransactionType::end;
  // Each collection is judged, whatever the callbacks of another's sweep raise.
  Vex::AllSteps transactions;
  Stream::forEachAttribute(table_, [&](Model::Attribute const& attribute) {
    if (attribute.keyed() || attribute.instantiating()) {
      transactions([&] { transaction(attribute, type, sweep); });
    }
  });
  transactions.finish();
}

void Adapter::doRemountSelf(OutPtr const& out) {
  // Leaving the log can drop the last other reference to this adapter while the method still runs.
  Vex::Ptr<Adapter> const held(this);
  // The children go first, since they are found by the log that this adapter is about to leave.
  if (Vex::Ptr<EntityBase> const owner = entity(); owner && nboAttrLogOut()) {
    Stream::forEachAttribute(table_, [&](Model::Attribute const& attribute) {
      // childAdapterDel takes null, so the singleton need not be set.
      if (attribute.kind == Model::Kind::singleton) childAdapterDel(attribute.child(*owner, {}));
      // The targets of a reference map are not walked, and keep their adapters.
      if (attribute.kind != Model::Kind::collection) return;
      Stream::forEachMember(*owner, attribute, [&](Vex::PtrInterface& member) {
        childAdapterDel(&static_cast<EntityBase&>(member));
      });
    });
  }
  // No marker of the log that it leaves is under way on the next.
  staleEntries_.clear();
  StreamAdapter::doRemountSelf(out);
}

// The id must be one that table_ lists, since the lookup's result is used unchecked.
Vex::Ptr<Adapter> Adapter::childAdapterIs(Vex::AttributeId id, Vex::NotifieeFlags flags,
                                          EntityBase* child, unsigned mode,
                                          Vex::PtrInterface* channel) {
  if (!child) return nullptr;
  return Stream::announceChild(*this, *table_.attribute(id), *child, {flags, mode, channel});
}

Vex::Ptr<Vex::StreamAdapter> Adapter::doAnnounceChild(Vex::Entity& child) {
  auto* const member = dynamic_cast<EntityBase*>(&child);
  EntityBase const* const owner = entity();
  Model::Attribute const* const attribute = member && owner && child.parentEntity() == owner
                                                ? table_.attribute(child.parentAttrId())
                                                : nullptr;
  // The attribute is unknown if table_ is that of a base class which lacks it; the child is then
  // not announced.
  if (!attribute || !attribute->instantiating() || !member->vexClass().isA(*attribute->target)) {
    return nullptr;
  }
  return Stream::announceOwnChild(*this, *attribute, *member);
}

Vex::Ptr<Adapter> Adapter::childAdapterDel(EntityBase const* child) {
  Vex::Ptr<Adapter> adapter = child ? Stream::childAdapter(*this, *child) : nullptr;
  if (adapter) adapter->doRemountSelf(nullptr);
  return adapter;
}

// Goes from the class itself up to its root: for C derived from B derived from A, the log gets C,
// B, A.
void Adapter::writeTypeIds(Vex::NboAttrLog::Out& out) const {
  for (Model::Class const* level = &table_; level; level = level->base()) {
    out << Vex::TypeId{level->qualifiedName};
  }
}

void Adapter::writeConstructorValues(Vex::NboAttrLog::Out& out) const {
  Stream::writeIdentity(out, *notifierEntity());
}

}  // namespace EntityMib
