/*
 * Gives each entity class a descriptor that is tied to its model table, makes root entities from a
 * name, and keeps the attribute descriptors that streaming needs. Attributes must be described
 * before cacheAttrs runs, or null is cached.
 */
#include "types/EntityType.h"

namespace EntityMib {

Vex::VexType* EntityBase::fwkType() const { return vexClass().fwkType(); }

namespace Types {
namespace {

// The attribute must be the element in its owner's table, not a copy, as the position comes from
// its address.
std::size_t positionOf(Model::Attribute const& attribute) {
  return static_cast<std::size_t>(&attribute - attribute.owner->attributes.data());
}

}  // namespace

EntityType::EntityType(Model::Class const& table)
    : VexType(table.name, table.base() ? table.base()->fwkType() : Vex::Entity::_fwkType()),
      table_(table),
      cachedAttrs_(table.attributes.size()) {}

Vex::Ptr<Vex::Entity> EntityType::newEntity(Vex::Name const& name, Vex::Dir* /*dir*/) const {
  return table_.topOfTree() ? table_.make({{}, {}, name.text()}) : nullptr;
}

void EntityType::cacheAttrs() {
  for (Model::Attribute const& attribute : table_.attributes) {
    // The slots of attributes that are not streamed stay null.
    if (!attribute.streamed()) continue;
    cachedAttrs_[positionOf(attribute)] = scope().attr(attribute.name).ptr();
  }
}

Vex::VexAttr const* cachedAttr(Model::Attribute const& attribute) {
  return EntityType::of(*attribute.owner).cachedAttrs_[positionOf(attribute)];
}

}  // namespace Types
}  // namespace EntityMib
