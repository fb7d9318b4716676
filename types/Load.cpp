/// \file
/// What happens when the library is loaded. Afterwards no descriptor is made or changed.

#include <Vex/generic/List.h>

#include "types/Declaration.h"
#include "types/EntityType.h"
#include "types/Registration.h"
#include "types/Signature.h"

namespace EntityMib::Types {
namespace {

/// These are made on first use, which must not be left to a thread that others run beside.
void fetchPlatformTypes() {
  for (std::size_t type = 0; type < plainTypeCount; ++type)
    descriptorOf(static_cast<Model::Type>(type));
  Vex::GenericIf::List::_fwkType();
}

[[gnu::constructor]] void placeTypes() {
  for (Declaration const& declaration : declarations) {
    Vex::VexType::typeNodeIs(declaration.fwkType(), declaration.qualifiedName);
    if (declaration.entity) EntityType::of(*declaration.entity).cacheAttrs();
  }
  fetchPlatformTypes();
  vexInitEntityMib();
}

}  // namespace
}  // namespace EntityMib::Types
