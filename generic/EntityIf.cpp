/// \file
/// How the wrappers of entities come to be.

#include "generic/EntityIf.h"

#include <Vex/entity/Reference.h>

namespace EntityMib {
namespace Generic {

EntityIf::EntityIf(Types::EntityType const& type, Vex::PtrInterface const* object, bool isConst)
    : GenericIfEntity(type, isConst), table_(type.table()) {
  // `asNotifier` reads `table_`, so this has to follow its initialization.
  observe(EntityIf::asNotifier(object), table_.newReactor());
}

Vex::Entity const* EntityIf::asNotifier(Vex::PtrInterface const* candidate) const {
  auto const* const entity = dynamic_cast<EntityBase const*>(candidate);
  // A null candidate, or an entity of a class outside this table's level, counts as no entity.
  return entity && entity->isA(table_.level) ? entity : nullptr;
}

// The copy starts with no deferred changes of its own.
Vex::Ptr<GenericIf> EntityIf::clone() { return type()->genericIf_(obj(), isConst()); }

}  // namespace Generic

namespace Types {

Vex::Ptr<Vex::GenericIf> EntityType::genericIf_(Vex::PtrInterface* object, bool isConst) const {
  return Vex::make<Generic::EntityIf>(*this, object, isConst);
}

Vex::Ptr<Vex::GenericIf> EntityType::genericIf(Vex::String8 const& text, bool isConst) const {
  auto const read = [this](auto& begin, auto const& end) {
    // The text may name an entity of any class, so its class is checked afterwards. A null result
    // passes and gives a wrapper without an entity.
    Vex::Ptr<Vex::Entity> entity = Vex::sequenceToValueOfPtr(begin, end);
    if (entity && !entity->fwkType()->isA(this)) Vex::cannotConvert(begin, *this);
    return entity;
  };
  return genericIf_(Vex::readWhole(text, read).ptr(), isConst);
}

Vex::Ptr<Vex::GenericIf> EntityType::genericIf(Vex::GenericIf const* args, bool isConst) const {
  // Only a class at the top of a tree is made from bare arguments here; the others are left to the
  // base class.
  if (!table_.topOfTree()) return VexType::genericIf(args, isConst);
  return genericIf_(table_.make(Generic::identityIn(args, table_, table_.name)).ptr(), false);
}

}  // namespace Types
}  // namespace EntityMib
