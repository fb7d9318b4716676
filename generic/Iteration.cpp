/// \file
/// Walking the collections and maps of a wrapped entity.

#include "generic/EntityIf.h"

namespace EntityMib::Generic {

GenericIf::AttributeIteratorConst EntityIf::attributeIteratorConst(Vex::AttributeId id) const {
  Model::Attribute const* const attribute = table_.attribute(id);
  if (!attribute || !attribute->keyed()) return GenericIfEntity::attributeIteratorConst(id);
  EntityBase& iterated = entityToKeep();
  // Passing null to `next` asks for the first member; `attributeIterator_iterInc` passes the
  // current one to get its follower.
  return {*this, id, iterated, attribute->members->next(iterated, nullptr)};
}

GenericIf::AttributeIteratorConst EntityIf::attributeIteratorKeyConst(
    Vex::AttributeId id, Vex::Ptr<GenericIf const> const& key) const {
  Model::Attribute const* const attribute = table_.attribute(id);
  if (!attribute || !attribute->keyed()) return GenericIfEntity::attributeIteratorKeyConst(id, key);
  // The key is read before the entity is asked for, so a key of the wrong type is reported even if
  // the entity has gone.
  Key const start = keyIn(key.ptr(), *attribute);
  EntityBase& iterated = entityToKeep();
  // `find` gives null for a key that is not there, so the walk does not move on to a neighbour.
  return {*this, id, iterated, attribute->members->find(iterated, start)};
}

Vex::Ptr<GenericIf> EntityIf::attributeIterator_iterObj(AttributeIteratorConst const& at) const {
  // The attribute is not checked again, since the iterators made above carry only ids that this
  // table knows as keyed.
  return wrapMember(*table_.attribute(at.attributeId()), &at.member(), isConst());
}

Vex::Ptr<GenericIf const> EntityIf::attributeIterator_iterKey(
    AttributeIteratorConst const& at) const {
  Model::Attribute const& attribute = *table_.attribute(at.attributeId());
  // The key's wrapper is const even where the entity's is not.
  return wrapKey(attribute.members->keyOf(at.member()), attribute.keyType, true);
}

Vex::PtrInterface const* EntityIf::attributeIterator_iterInc(
    AttributeIteratorConst const& at) const {
  Model::Members const& members = *table_.attribute(at.attributeId())->members;
  // The cast holds because the iterators above are built on an `EntityBase`.
  return members.next(static_cast<EntityBase const&>(at.entity()), &at.member());
}

}  // namespace EntityMib::Generic
