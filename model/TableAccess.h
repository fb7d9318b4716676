/// \file
/// What the rows of the attribute tables are made of: the steps between an untyped operation and
/// the typed member that does the work.

#pragma once

#include <concepts>
#include <cstring>
#include <type_traits>
#include <utility>

#include "model/Class.h"

namespace EntityMib::Model {

template <class Owner, class Field>
Field const& fieldOf(EntityBase const& entity, Field Owner::*field) noexcept {
  return static_cast<Owner const&>(entity).*field;
}

/// The `T` at `address`, moved from it. An enumeration may be given as its number.
template <class T>
T valueTaken(void* address) noexcept {
  if constexpr (std::is_enum_v<T>) {
    T value;
    std::memcpy(&value, address, sizeof value);
    return value;
  } else {
    return std::move(*static_cast<T*>(address));
  }
}

template <class T>
T* entityAt(void const* address) noexcept {
  return static_cast<T*>(const_cast<EntityBase*>(static_cast<EntityBase const*>(address)));
}

inline void const* shownValue(EntityBase const& child) noexcept { return &child; }

template <class MapKey, class Value>
void const* shownValue(MapEntry<MapKey, Value> const& entry) noexcept {
  return &entry.fwkValue();
}

template <class MapKey, class Target>
void const* shownValue(MapEntry<MapKey, Vex::Ptr<Target>> const& entry) noexcept {
  return static_cast<EntityBase const*>(entry.fwkValue().ptr());
}

/// The child or target that `Field` holds, under `key` if it is keyed, read as its accessor reads
/// it but returned uncounted: a counted pointer would be taken and dropped again for nothing.
template <auto Field>
EntityBase* childOf(EntityBase const& entity, Key const& key) noexcept {
  entity.readCountInc();
  auto const& field = fieldOf(entity, Field);
  if constexpr (requires { field.child; }) {
    return field.child.ptr();
  } else if constexpr (requires { field.members(); }) {
    using Map = std::remove_cvref_t<decltype(field)>;
    auto const* const member = field[key.as<typename Map::KeyType>()];
    return member ? entityAt<EntityBase>(shownValue(*member)) : nullptr;
  } else {
    return field.ptr();
  }
}

/// The `Members` of the collection or map stored in `Field`.
template <auto Field>
class MembersOf {
  using Map = std::remove_cvref_t<decltype(fieldOf(std::declval<EntityBase const&>(), Field))>;
  using Entry = typename Map::EntryType;
  using MapKey = typename Map::KeyType;
  using Member = Members::Member;

  static Map const& map(EntityBase const& owner) noexcept { return fieldOf(owner, Field); }

 public:
  static constexpr Members table = {
      .count = [](EntityBase const& owner) { return map(owner).members(); },
      .version = [](EntityBase const& owner) { return map(owner).version(); },
      .find = [](EntityBase const& owner, Key const& key) -> Member* {
        return map(owner)[key.as<MapKey>()];
      },
      .startAt = [](EntityBase const& owner, Key const& key) -> Member* {
        return map(owner).startAtHash(key.as<MapKey>());
      },
      .next = [](EntityBase const& owner, Member const* member) -> Member* {
        return map(owner).findNextG(static_cast<Entry const*>(member));
      },
      .keyOf = [](Member const& member) { return Key(static_cast<Entry const&>(member).fwkKey()); },
      .precedes =
          [](Key const& left, Key const& right) {
            return Map::precedes(left.as<MapKey>(), right.as<MapKey>());
          },
      .valueOf = [](Member const& member) { return shownValue(static_cast<Entry const&>(member)); },
      .container = [](EntityBase const& owner) -> void const* { return &map(owner); },
  };
};

template <class T>
Vex::Ptr<EntityBase> makeEntity(Identity const& identity) {
  if constexpr (std::constructible_from<T, Vex::Name>) {
    return Vex::make<T>(Vex::Name(identity.text));
  } else {
    return Vex::make<T>(identity.physicalIndex, identity.relPos, identity.text);
  }
}

}  // namespace EntityMib::Model
