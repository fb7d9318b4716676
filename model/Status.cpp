/*
 * Takes the root from the fixed system's child if set, otherwise from the chassis, even when null.
 */
#include <EntityMib/EntityMib.h>

namespace EntityMib {

void Status::handleRoot() {
  rootIs(fixedSystem_.child ? Vex::Ptr<Fru>(fixedSystem_.child) : Vex::Ptr<Fru>(chassis_.child));
}

Vex::Ptr<Status> statusFactory(Vex::Name name) { return Vex::make<Status>(std::move(name)); }

}  // namespace EntityMib
