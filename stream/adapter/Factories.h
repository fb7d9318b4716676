#pragma once

#include <EntityMib/Adapter.h>

#include "stream/adapter/Children.h"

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

/// `attach` as the `vexNboAttrLogSaIs` of class `T` runs it, `named` being the table of `T`. An
/// entity of class `T` itself that nothing observes, as a child that the peer has just brought, has
/// no adapter, and is given its new one at once. A host's subclass may keep its adapters elsewhere,
/// and is asked for them.
template <class T>
Vex::ValidPtr<Vex::StreamAdapter> attachTo(T& entity, Model::Class const& named,
                                           Vex::NotifieeFlags flags, unsigned mode,
                                           Adapter::OutPtr const& out, Vex::PtrInterface* channel) {
  if (out && !entity.notifiees().first() && &typeid(entity) == named.cppType) {
    return makeAdapter<T>(flags, entity, mode, out, channel);
  }
  return attach(entity, named, flags, mode, out, channel);
}

}  // namespace EntityMib::Stream
