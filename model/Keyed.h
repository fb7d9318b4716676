/// \file
/// The operations of child collections and maps. They reach one another through the owner's own
/// members, which a subclass may override.

#pragma once

#include <EntityMib/Entities.h>
#include <Vex/core/Scope.h>

#include <concepts>
#include <type_traits>
#include <utility>

#include "model/Change.h"
#include "model/Class.h"

namespace EntityMib {

struct MapEngine {
  template <class Key, class Value>
  static Value& valueOf(MapEntry<Key, Value>& entry) noexcept {
    return entry.value_;
  }
};

namespace Model {

template <class Owner, class Map>
using Announce = void (Owner::*)(typename Map::KeyType);

/// What a removal gives back: the child, or the value of the map entry.
template <class Entry>
auto removalResult(Vex::Ptr<Entry> const& removed) {
  if constexpr (std::derived_from<Entry, EntityBase>) {
    return removed;
  } else {
    return removed ? removed->fwkValue() : std::remove_cvref_t<decltype(removed->fwkValue())>();
  }
}

template <class Map>
using RemovalResult = decltype(removalResult(Vex::Ptr<typename Map::EntryType>()));

/// Raises the name-in-use error unless `existing` was made from these values.
void requireSameValues(PhysicalEntity const& existing, PhysicalIndex physicalIndex,
                       Vex::String8 const& tag);

/// The values are forwarded, so that each reaches the child's constructor without a copy of its
/// own.
template <class Child, class MapKey, class... Values>
Vex::Ptr<Child> newMember(EntityBase& owner, Vex::HashMap<Child, MapKey>& children,
                          Vex::AttributeId id, Values&&... values) {
  Vex::Ptr<Child> child = Vex::make<Child>(std::forward<Values>(values)...);
  child->parentAttrIdIs(id);
  children.newMemberG(*child);
  child->ownerIs(&owner);
  return child;
}

/// The create-or-return. `values` are the child's constructor values, `key` among them, forwarded
/// to `create` as `newMember` forwards them.
template <class Owner, class Child, class MapKey, class... Values, class... Given>
Vex::ValidPtr<Child> memberIs(Owner& owner, Vex::HashMap<Child, MapKey>& children,
                              Vex::Ptr<Child> (Owner::*create)(Values...),
                              void (Owner::*announce)(MapKey), MapKey key, Given&&... values) {
  if (Child* const existing = children[key]) {
    if constexpr (std::derived_from<Child, PhysicalEntity>) {
      [&](PhysicalIndex physicalIndex, ParentIndex /*relPos*/, Vex::String8 const& tag) {
        requireSameValues(*existing, physicalIndex, tag);
      }(values...);
    }
    owner.versionInc();
    return existing;
  }
  Vex::Ptr<Child> child = (owner.*create)(std::forward<Given>(values)...);
  owner.versionInc();
  (owner.*announce)(std::move(key));
  return child;
}

template <class Owner, class Map>
RemovalResult<Map> removeMember(Owner& owner, Map& map, Announce<Owner, Map> announce,
                                typename Map::EntryType* member, typename Map::KeyType key) {
  Vex::Ptr<typename Map::EntryType> const removed =
      member ? map.deleteMember(*member, key) : nullptr;
  if (removed) {
    owner.versionInc();
    if constexpr (requires { removed->ownerIs(nullptr); }) removed->ownerIs(nullptr);
    MemberRemoval const removal{&map, &key, removalTold};
    Vex::ScopedValue const told(removalTold, &removal);
    (owner.*announce)(key);
  }
  return removalResult(removed);
}

template <class Owner, class Map>
RemovalResult<Map> remove(Owner& owner, Map& map, Announce<Owner, Map> announce,
                          typename Map::KeyType const& key) {
  return removeMember(owner, map, announce, map[key], key);
}

/// An iterator whose member is gone, or belongs to another collection, removes nothing.
template <class Owner, class Map>
RemovalResult<Map> remove(Owner& owner, Map& map, Announce<Owner, Map> announce,
                          typename Map::Iterator const& at) {
  return at ? removeMember(owner, map, announce, at.ptr(), at.key()) : RemovalResult<Map>();
}

template <class Owner, class Map>
using RemoveAt = RemovalResult<Map> (Owner::*)(typename Map::Iterator&);

template <class Owner, class Map>
void removeAll(Owner& owner, Map& map, RemoveAt<Owner, Map> removeAt) {
  Vex::Ptr<Owner> const held(&owner);
  for (auto at = map.begin(); at; ++at) (owner.*removeAt)(at);
}

template <class Map, class Value>
Vex::Ptr<typename Map::EntryType> newEntry(Map& map, typename Map::KeyType key, Value value) {
  auto entry = Vex::make<typename Map::EntryType>(std::move(key), std::move(value));
  map.newMemberG(*entry);
  return entry;
}

/// Shows `beingInserted` for the notification pass that runs meanwhile: a change in place leaves
/// the same entry under its key, so nothing else tells it from an insertion. A pass that a notifiee
/// starts within another tells of its own change.
class InsertionMark {
 public:
  InsertionMark(Vex::PtrInterface& entry, bool inserted) noexcept
      : entry_(&entry), was_(beingInserted(entry)) {
    entry.hasNotificationActiveIs(inserted);
  }
  InsertionMark(InsertionMark const&) = delete;
  InsertionMark& operator=(InsertionMark const&) = delete;
  ~InsertionMark() { entry_->hasNotificationActiveIs(was_); }

 private:
  Vex::Ptr<Vex::PtrInterface> entry_;
  bool was_;
};

/// The create-or-update.
template <class Owner, class Map, class Value>
void entryIs(Owner& owner, Map& map, Announce<Owner, Map> announce, typename Map::KeyType key,
             Value const& value) {
  Vex::Ptr<Owner> const held(&owner);
  Vex::Ptr<typename Map::EntryType> entry(map[key]);
  if (entry && entry->fwkValue() == value) return;
  bool const inserted = !entry;
  if (inserted) entry = newEntry(map, key, value);
  // Letting go of a previous target runs callbacks, which must not take the change for an
  // insertion either.
  InsertionMark const mark(*entry, inserted);
  if (!inserted) MapEngine::valueOf(*entry) = value;
  owner.versionInc();
  (owner.*announce)(std::move(key));
}

/// The create-or-update of a map of references, which stores no null.
template <class Owner, class Map, class Target>
void referenceIs(Owner& owner, Map& map, Announce<Owner, Map> announce, typename Map::KeyType key,
                 Vex::Ptr<Target> const& target) {
  if (target) {
    entryIs(owner, map, announce, key, target);
  } else {
    remove(owner, map, announce, key);
  }
}

}  // namespace Model
}  // namespace EntityMib
