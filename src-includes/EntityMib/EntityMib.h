/// \file
/// The whole API of EntityMib.
///
/// Objects are counted: create them with `Vex::make` and hold them in a `Vex::Ptr`. A tree, with
/// its notifiees, wrappers and connections, belongs to one thread at a time, reads included. The
/// library starts no thread and takes no lock.

#pragma once

#include <EntityMib/Adapters.h>
#include <EntityMib/Entities.h>
#include <EntityMib/Values.h>
#include <Vex/core/Exception.h>
#include <Vex/entity/Dir.h>
#include <Vex/entity/Reference.h>
#include <Vex/generic/GenericIfEntity.h>
#include <Vex/generic/List.h>
#include <Vex/generic/ValueIf.h>
#include <Vex/log/SocketConnection.h>
#include <Vex/text/Text.h>
#include <Vex/types/IntrospectionReactor.h>
#include <Vex/types/VexType.h>

namespace EntityMib {

/// A new, empty inventory. Nothing but the result holds it.
VEX_EXPORT Vex::Ptr<Status> statusFactory(Vex::Name name);

}  // namespace EntityMib
