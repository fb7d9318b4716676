/// \file
/// The change contract: compare, store, raise the version, tell.

#pragma once

#include <EntityMib/EntityBase.h>

#include <type_traits>
#include <utility>

namespace EntityMib::Model {

/// Runs the notification pass with `callback` over the notifiees of the level that declares it.
template <class Owner, class... MapKey>
void tell(Owner const& owner, Vex::AttributeId id,
          void (Owner::NotifieeConst::*callback)(std::type_identity_t<MapKey>...),
          MapKey const&... key) {
  owner.notify(id, Owner::vexLevel, [&](Vex::PtrInterface::NotifieeConst& notifiee) {
    (static_cast<typename Owner::NotifieeConst&>(notifiee).*callback)(key...);
  });
}

template <class Owner, class T>
void assign(Owner& owner, T& field, T value, Vex::AttributeId id,
            void (Owner::NotifieeConst::*callback)()) {
  if (value == field) return;
  field = std::move(value);
  owner.versionInc();
  tell(owner, id, callback);
}

/// Letting go of the previous target may run callbacks, so the owner is held.
template <class Owner, class Target>
void assignReference(Owner& owner, Vex::Ptr<Target>& field, Vex::Ptr<Target> const& target,
                     Vex::AttributeId id, void (Owner::NotifieeConst::*callback)()) {
  Vex::Ptr<Owner> const held(&owner);
  assign(owner, field, target, id, callback);
}

}  // namespace EntityMib::Model
