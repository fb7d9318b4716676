/// \file
/// The operations of singleton children.

#pragma once

#include <EntityMib/Entities.h>
#include <Vex/core/Scope.h>

#include <utility>

#include "model/Change.h"
#include "model/Class.h"

namespace EntityMib::Model {

/// What a change of one singleton sets off.
template <class Owner>
struct SingletonEffects {
  Vex::AttributeId id;
  void (Owner::NotifieeConst::*callback)();
  /// Runs between the change and its notification; may be null.
  void (Owner::*reaction)() = nullptr;
};

template <class Child>
Vex::Ptr<Child> makeChild(Vex::AttributeId id, Identity identity) {
  auto child = Vex::make<Child>(identity.physicalIndex, identity.relPos, std::move(identity.text));
  child->parentAttrIdIs(id);
  return child;
}

/// A child that names `owner` as its parent, though `owner` does not hold it.
template <class Child>
Vex::Ptr<Child> newChild(EntityBase& owner, Vex::AttributeId id, Identity identity) {
  Vex::Ptr<Child> child = makeChild<Child>(id, std::move(identity));
  child->parentIs(&owner);
  return child;
}

template <class Owner, class Child>
Vex::ValidPtr<Child> childIs(Owner& owner, OnlyChild<Child>& slot, SingletonEffects<Owner> effects,
                             Identity identity) {
  bool const replaces = slot.child != nullptr;
  if (replaces && identityOf(*slot.child) == identity) {
    owner.versionInc();
    return slot.child;
  }
  Vex::Ptr<Owner> const held(&owner);
  Vex::Ptr<Child> child = makeChild<Child>(effects.id, std::move(identity));
  // A replacement counts as the confirmation of the old child and the new one, once nothing fails.
  if (replaces) owner.versionInc();
  child->ownerIs(&owner);
  if (slot.child) slot.child->ownerIs(nullptr);
  slot.child = child;
  owner.versionInc();
  // The notifiees are told whatever an observer of the reaction's own change raises: the stream
  // adapters, which are told first, must hear of every change.
  Vex::AllSteps steps;
  if (effects.reaction) steps([&] { (owner.*effects.reaction)(); });
  steps([&] { tell(owner, effects.id, effects.callback); });
  steps.finish();
  return child;
}

template <class Owner, class Child>
Vex::Ptr<Child> removeChild(Owner& owner, OnlyChild<Child>& slot, SingletonEffects<Owner> effects) {
  if (!slot.child) return nullptr;
  Vex::Ptr<Owner> const held(&owner);
  Vex::Ptr<Child> child = std::move(slot.child);
  owner.versionInc();
  Vex::AllSteps steps;  // As for a new child.
  {
    Vex::ScopeExit const orphan([&] { child->ownerIs(nullptr); });
    if (effects.reaction) steps([&] { (owner.*effects.reaction)(); });
  }
  steps([&] { tell(owner, effects.id, effects.callback); });
  steps.finish();
  return child;
}

}  // namespace EntityMib::Model
