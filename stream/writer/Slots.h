/// \file
/// The writer slots: the virtual `on<Attr>()` and `on<Coll>(key)` of the adapters. A replayed
/// notification, an echo of anything but a string, an answer to the peer's report of an entry, and
/// the value and singleton steps of a pass reach the writers through these, so that a subclass that
/// overrides a slot sees them. A local change and a string's echo do not: they run the writer of
/// the adapter's own class.

#pragma once

#include <EntityMib/Adapter.h>

#include <bit>
#include <span>

#include "model/Class.h"
#include "stream/writer/Writers.h"

namespace EntityMib::Stream {

/// Calls one slot through the virtual table.
using WriterSlot = void (*)(Adapter& adapter, Key const& key);

template <class Level>
struct SlotOf;
template <class Level>
struct SlotOf<void (Level::*)()> {
  static void call(Adapter& adapter, Key const& /*key*/, void (Level::*slot)()) {
    (static_cast<Level&>(adapter).*slot)();
  }
};
template <class Level, class K>
struct SlotOf<void (Level::*)(K)> {
  static void call(Adapter& adapter, Key const& key, void (Level::*slot)(K)) {
    (static_cast<Level&>(adapter).*slot)(key.as<K>());
  }
};

template <auto slot>
void callSlot(Adapter& adapter, Key const& key) {
  SlotOf<decltype(slot)>::call(adapter, key, slot);
}

/// For each entity class, in the order of their level bits, one per attribute that it declares;
/// null where the attribute is not streamed.
extern std::span<WriterSlot const> const writerSlots[];

/// Runs the slot of a streamed attribute, which runs its writer unless a subclass says otherwise.
inline void writeThroughSlot(Adapter& adapter, Model::Attribute const& attribute,
                             Key const& key = Model::noKey) {
  if (adapter.plain()) return write(adapter, attribute, key);
  Model::Class const& owner = *attribute.owner;
  std::size_t const position = &attribute - owner.attributes.data();
  writerSlots[std::countr_zero(owner.level)][position](adapter, key);
}

}  // namespace EntityMib::Stream
