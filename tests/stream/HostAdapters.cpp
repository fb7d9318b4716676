#include "tests/stream/HostAdapters.h"

#include <typeinfo>

namespace Support {
namespace {

using namespace EntityMib;

template <class T>
Vex::Ptr<Adapter> madeFor(Vex::Entity& entity, Adapter::OutPtr const& out, unsigned mode,
                          Meddler& meddler, std::size_t host) {
  if (typeid(entity) != typeid(T)) return nullptr;
  auto const adapter =
      Vex::make<HostAdapter<T>>(Vex::NotifieeFlags(Vex::AdapterFlag::weakReference),
                                Vex::Ptr<T>(static_cast<T*>(&entity)), mode, out, nullptr);
  adapter->own(meddler, host);
  adapter->vexOnInit();
  return adapter;
}

template <class... Classes>
Vex::Ptr<Adapter> madeForAny(Vex::Entity& entity, Adapter::OutPtr const& out, unsigned mode,
                             Meddler& meddler, std::size_t host) {
  Vex::Ptr<Adapter> made;
  ((made = made ? made : madeFor<Classes>(entity, out, mode, meddler, host)), ...);
  return made;
}

}  // namespace

Vex::Ptr<Adapter> hostAdapterIs(Vex::Entity& entity, Adapter::OutPtr const& out, unsigned mode,
                                Meddler& meddler, std::size_t host) {
  return madeForAny<Status, FixedSystem, Chassis, Cardplane, CardSlot, Card, XcvrSlot, Xcvr, Lane,
                    Sensor, Port, Chip, StorageDevices, FanTraySlot, FanTray, Fan, PowerSupplySlot,
                    PowerSupply, DefaultTags>(entity, out, mode, meddler, host);
}

}  // namespace Support
