#pragma once

#include "model/Class.h"

namespace EntityMib::Stream {

/// Calls `visit` with each member of a collection or map, which it may change.
template <class Visit>
void forEachMember(EntityBase const& owner, Model::Attribute const& attribute, Visit visit) {
  Model::Members const& members = *attribute.members;
  for (Vex::Ptr<Vex::PtrInterface> at = members.next(owner, nullptr); at;
       at = members.next(owner, at.ptr())) {
    visit(*at);
  }
}

/// Calls `visit` with each attribute of the class, base levels first.
template <class Visit>
void forEachAttribute(Model::Class const& table, Visit visit) {
  for (Model::Class const* level : table.lineage) {
    for (Model::Attribute const& attribute : level->attributes) visit(attribute);
  }
}

}  // namespace EntityMib::Stream
