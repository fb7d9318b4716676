/// \file
/// What happens when the library is loaded. Afterwards no descriptor is made or changed.

#include "types/Declaration.h"
#include "types/EntityType.h"
#include "types/Registration.h"

namespace EntityMib::Types {
namespace {

[[gnu::constructor]] void placeTypes() {
  for (Declaration const& declaration : declarations) {
    Vex::VexType::typeNodeIs(declaration.fwkType(), declaration.qualifiedName);
    if (declaration.entity) EntityType::of(*declaration.entity).cacheAttrs();
  }
  vexInitEntityMib();
}

}  // namespace
}  // namespace EntityMib::Types
