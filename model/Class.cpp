/*
 * Answers questions about an entity from the constant table that `vexClass()` returns, leaving
 * identifiers the table lacks to the base `Entity`. Constructor values are compared through
 * `identityOf`, which picks the ones to read by the table's `named` flag. The removals being told
 * form a list for each thread, which `removeMember` extends while it announces.
 */
#include "model/Class.h"

#include <EntityMib/Entities.h>

namespace EntityMib {

bool EntityBase::isA(std::uint32_t level) const noexcept {
  return (vexClass().levels & level) != 0;
}

Vex::String8 EntityBase::attributeString(Vex::AttributeId id) const {
  Model::Attribute const* const attribute = vexClass().attribute(id);
  return attribute ? attribute->name : Entity::attributeString(id);
}

bool EntityBase::hasConstructorValuesOf(Entity const& other) const {
  return Entity::hasConstructorValuesOf(other) &&
         Model::identityOf(*this) == Model::identityOf(static_cast<EntityBase const&>(other));
}

namespace Model {

thread_local MemberRemoval const* removalTold = nullptr;

bool removalBeingTold(EntityBase const& owner, Attribute const& attribute, Key const& key) {
  for (MemberRemoval const* removal = removalTold; removal; removal = removal->outer) {
    // The container is compared first because `removal->key` has the key type of its own map:
    // `keyAt` may read it as this attribute's `keyType` only once both are the same.
    if (removal->members == attribute.members->container(owner) &&
        attribute.keyAt(removal->key) == key) {
      return true;
    }
  }
  return false;
}

Key Attribute::keyAt(void const* address) const noexcept {
  switch (keyType) {
    case Type::u32: return *static_cast<U32 const*>(address);
    case Type::parentIndex: return *static_cast<ParentIndex const*>(address);
    case Type::text: return *static_cast<Vex::String8 const*>(address);
    case Type::name: return *static_cast<Vex::Name const*>(address);
    default: return {};
  }
}

Identity identityOf(EntityBase const& entity) {
  // Named classes must leave here, since the cast below holds only for a `PhysicalEntity`.
  if (entity.vexClass().named) return {{}, {}, entity.name().text()};
  auto const& physical = static_cast<PhysicalEntity const&>(entity);
  return {physical.physicalIndex(), physical.relPos(), physical.tag()};
}

}  // namespace Model
}  // namespace EntityMib
