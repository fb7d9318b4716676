/*
 * Emits explicit instantiations of `ValueType` and `EnumerationType` for the model's value types
 * and enumerations, the class templates that the emitted accessors name as descriptors.
 */
#include "schema/Emitters.h"

namespace Schema {

void emitWrappers(Code& code, Model const& model) {
  code(R"(
#include <EntityMib/Entities.h>

#include "generic/ValueIf.h"

namespace EntityMib::Types {

)");
  for (Type const& value : model.valueTypes) {
    code("template class ValueType<${Type}>;\n", {{"Type", value.cpp}});
  }
  for (Enumeration const& enumeration : model.enumerations) {
    code("template class EnumerationType<${Type}>;\n", enumeration);
  }
  code("\n\n}  // namespace EntityMib::Types\n");
}

}  // namespace Schema
