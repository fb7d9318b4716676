#pragma once

namespace EntityMib {

/// Describes the namespace to the global introspection reactor, the first time it finds it active.
void vexInitEntityMib();

}  // namespace EntityMib
