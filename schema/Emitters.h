/// \file
/// Each emitter writes one file.

#pragma once

#include "schema/Code.h"
#include "schema/Schema.h"

namespace Schema {

/// The public declarations of the enumerations, entity classes and notifiee interfaces.
void emitEntityDeclarations(Code& code, Model const& model);
/// Their members, each a call of an engine.
void emitEntityDefinitions(Code& code, Model const& model);

/// The library's own header for the tables.
void emitTableDeclarations(Code& code, Model const& model);
/// The tables of the enumerations, classes and attributes, and the reactors.
void emitTables(Code& code, Model const& model);

/// The accessor of each type's descriptor, and the list of the types.
void emitDescriptors(Code& code, Model const& model);
/// The wrappers of the value types and enumerations. Those of the entities need only the tables.
void emitWrappers(Code& code, Model const& model);

/// The public declarations of the stream adapters and their flow-out states.
void emitAdapterDeclarations(Code& code, Model const& model);
/// Their constructors and factories.
void emitAdapterDefinitions(Code& code, Model const& model);

}  // namespace Schema
