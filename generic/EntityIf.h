#pragma once

#include <Vex/generic/GenericIfEntity.h>

#include <map>
#include <optional>

#include "generic/Arguments.h"
#include "types/EntityType.h"

namespace EntityMib::Generic {

/// The wrapper of every entity class. The table of the class that it was made for decides what it
/// answers, whatever the class of its entity.
class EntityIf final : public Vex::GenericIfEntity {
 public:
  EntityIf(Types::EntityType const& type, Vex::PtrInterface const* object, bool isConst);

  /// Raises an error if there is none.
  EntityBase& entity() const {
    auto* const entity = static_cast<EntityBase*>(vexNotifierEntity());
    // An entity that is being torn down leaves its classes one by one.
    if (!entity || (entity->pinned() && !entity->isA(table_.level))) throwNoEntity();
    return *entity;
  }

  /// The same, for what will keep it, as an iterator does: none whose deletion has begun.
  EntityBase& entityToKeep() const {
    EntityBase& held = entity();
    if (held.beingDeleted()) throwNoEntity();
    return held;
  }

  Vex::Ptr<GenericIf> clone() override;
  Vex::Ptr<GenericIf> attributeOp(AttributeOp const& op, Vex::Ptr<GenericIf const> const& index,
                                  Vex::Ptr<GenericIf> const& value) override;

  AttributeIteratorConst attributeIteratorConst(Vex::AttributeId id) const override;
  AttributeIteratorConst attributeIteratorKeyConst(
      Vex::AttributeId id, Vex::Ptr<GenericIf const> const& key) const override;

  void handleNotification(Vex::AttributeId id) override;
  /// A change of a member that waits to be told, as the wrapper is bound to another entity, is then
  /// told as one of the whole collection or map, whose members are the other entity's.
  void notifierIs(Vex::Ptr<Vex::PtrInterface const> const& notifier) override;
  /// Left out of a pass for lack of memory, it tells the change without a key.
  void onNotificationException(Vex::AttributeId id) override;
  /// A change of a member that waits to be told is then told as one of the whole collection or
  /// map, as after a rebinding: the member is gone with its entity.
  void handleNotifierDestroyed() noexcept override;

 private:
  void doNotification(Vex::AttributeId id, void* key) override;
  Vex::Entity const* asNotifier(Vex::PtrInterface const* candidate) const override;

  Vex::Ptr<GenericIf> attributeIterator_iterObj(AttributeIteratorConst const& at) const override;
  Vex::Ptr<GenericIf const> attributeIterator_iterKey(
      AttributeIteratorConst const& at) const override;
  Vex::PtrInterface const* attributeIterator_iterInc(
      AttributeIteratorConst const& at) const override;

  void forgetPendingKeys() noexcept;
  void tellMember(Model::Attribute const& attribute, Key const& key) const;
  void tellDeferred(Model::Attribute const& attribute, bool forced);

  Model::Class const& table_;
  /// The collections and maps with deferred changes: the key of the one change, or none if there
  /// have been more.
  std::map<Vex::AttributeId, std::optional<Key>> pending_;
};

}  // namespace EntityMib::Generic
