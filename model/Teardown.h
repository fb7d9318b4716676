/// \file
/// The steps of an entity's destructor. It has no caller to pass an exception to, so none ends it.

#pragma once

#include <utility>

#include "model/Keyed.h"

namespace EntityMib::Model {

template <class Step>
void swallowing(Step step) noexcept {
  try {
    step();
  } catch (...) {
  }
}

template <class Owner, class Map>
void tearDown(Owner& owner, Map& map, RemoveAt<Owner, Map> removeAt) noexcept {
  if (map.members() == 0) return;
  for (auto at = map.begin(); at; ++at) swallowing([&] { (owner.*removeAt)(at); });
}

template <class Owner, class Child>
void tearDown(Owner& owner, Vex::Ptr<Child> (Owner::*remove)()) noexcept {
  swallowing([&] { (owner.*remove)(); });
}

/// Each of these empties a field without a word, and returns whether it held anything.
template <class Entry, class MapKey, class Shown>
bool release(Vex::HashMap<Entry, MapKey, Shown>& map) noexcept {
  if (map.members() == 0) return false;
  map.emptyAllBuckets([](Entry& entry) {
    if constexpr (std::derived_from<Entry, EntityBase>) entry.ownerIs(nullptr);
  });
  return true;
}

template <class Target>
bool release(Vex::Ptr<Target>& reference) noexcept {
  return std::exchange(reference, nullptr) != nullptr;
}

template <class Child>
bool release(OnlyChild<Child>& slot) noexcept {
  if (slot.child) slot.child->ownerIs(nullptr);
  return release(slot.child);
}

/// Lets go of the entities that one class level still holds: those it refers to, and children that
/// callbacks have created meanwhile. A release may run callbacks that fill any of the fields again,
/// so all must be empty before the first of them is destroyed.
template <class... Fields>
void releaseRest(Fields&... fields) noexcept {
  while ((release(fields) || ...)) {
  }
}

}  // namespace EntityMib::Model
