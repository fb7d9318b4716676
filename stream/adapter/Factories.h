#pragma once

#include <EntityMib/Adapter.h>

namespace EntityMib::Stream {

using AdapterFactory = Vex::Ptr<Adapter> (*)(Vex::NotifieeFlags flags, EntityBase& entity,
                                             unsigned mode, Adapter::OutPtr const& out,
                                             Vex::PtrInterface* channel);

/// One for each entity class, in the order of their level bits.
extern AdapterFactory const adapterFactories[];

/// Flattened, so that letting go of the reactor's reference, which the adapter has taken by then,
/// costs no call.
template <class T>
[[gnu::flatten]] Vex::Ptr<Adapter> makeAdapter(Vex::NotifieeFlags flags, EntityBase& entity,
                                               unsigned mode, Adapter::OutPtr const& out,
                                               Vex::PtrInterface* channel) {
  using Made = typename T::VexNboAttrLogSa;
  Vex::Ptr<Adapter> adapter = Vex::makeWithReactor<Made, typename Made::VexNboAttrLogSaAdapter_>(
      flags, static_cast<T*>(&entity), mode, out, channel);
  adapter->plainIs();
  return adapter;
}

}  // namespace EntityMib::Stream
