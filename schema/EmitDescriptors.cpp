/*
 * Emits the C++ that gives the model's types their descriptors: an accessor function for each
 * type, a table of declaration rows, and an assembler section of names. Value types, enumerations
 * and entities are first reduced to the same six words, so that one template serves them all. The
 * list is ordered once and the three outputs walk it, the section backwards.
 */
#include <vector>

#include "schema/Emitters.h"

namespace Schema {
namespace {

/// Words for a type of any kind: `Type`, `accessor`, `Descriptor`, `table`, and the `column` of a
/// declaration that points to the table.
using TypeWords = Words;

TypeWords describe(Type const& value) {
  return {{"Type", value.cpp},
          {"accessor", value.cpp + "::_fwkType"},
          {"Descriptor", "ValueType<" + value.cpp + ">"},
          {"table", "Model::value" + value.cpp},
          {"column", "value"},
          {"nestedIn", "nullptr"}};
}

// A nested `Card::PowerStatus` gives the accessor `Card::_fwkType_PowerStatus`, the table
// `Model::enumerationCard_PowerStatus` and `&Card::vexTable` as `nestedIn`.
TypeWords describe(Enumeration const& enumeration) {
  bool const nested = !enumeration.owner.empty();
  return {{"Type", enumeration.scopedName()},
          {"accessor", enumeration.accessor()},
          {"Descriptor", "EnumerationType<" + enumeration.scopedName() + ">"},
          {"table", "Model::" + enumeration.type().enumeration},
          {"column", "enumeration"},
          {"nestedIn", nested ? "&" + enumeration.owner + "::vexTable" : "nullptr"}};
}

TypeWords describe(Entity const& entity) {
  return {{"Type", entity.name},        {"accessor", entity.name + "::_fwkType"},
          {"Descriptor", "EntityType"}, {"table", entity.name + "::vexTable"},
          {"column", "entity"},         {"nestedIn", "nullptr"}};
}

/// The nested types, then the others in order of declaration.
std::vector<TypeWords> placementOrder(Model const& model) {
  std::vector<TypeWords> types;
  for (Enumeration const& enumeration : model.enumerations) {
    if (!enumeration.owner.empty()) types.push_back(describe(enumeration));
  }
  for (Type const& value : model.valueTypes) types.push_back(describe(value));
  // The bound is inclusive so that enumerations declared after the last entity are still listed.
  // `Swappability` has three entities before it, so it lands just ahead of entity 3, `Fru`.
  for (std::size_t index = 0; index <= model.entities.size(); ++index) {
    for (Enumeration const& enumeration : model.enumerations) {
      if (enumeration.owner.empty() && enumeration.entitiesBefore == index) {
        types.push_back(describe(enumeration));
      }
    }
    if (index < model.entities.size()) types.push_back(describe(model.entities[index]));
  }
  return types;
}

void emitNameSection(Code& code, std::vector<TypeWords> const& types) {
  code(R"(
// For tools that read the library's file: the names of its types, from the last to the first.
asm(".pushsection .vex.type, \"aw\"\n"
)");
  // The test comes before the decrement, so an empty list emits no names and index 0 is still
  // visited.
  for (std::size_t index = types.size(); index-- > 0;) {
    if (index == 0 || index == types.size() - 1) code("    \".balign 32\\n\"\n");
    // The escapes are doubled because the output is itself a string literal inside `asm`.
    code("    \".asciz \\\"EntityMib::${Type}\\\"\\n\"\n", types[index]);
  }
  code("    \".popsection\");\n");
}

}  // namespace

void emitDescriptors(Code& code, Model const& model) {
  std::vector<TypeWords> const types = placementOrder(model);
  code(R"(
#include "model/Tables.h"
#include "types/Declaration.h"
#include "types/EntityType.h"
#include "types/LazyDescriptor.h"
#include "types/ValueType.h"

namespace EntityMib {

)");
  for (TypeWords const& type : types) {
    code(R"(
Vex::VexType* ${accessor}() {
  static constinit Types::LazyDescriptor descriptor;
  return descriptor.get<Types::${Descriptor}>(${table});
}
)",
         type);
  }
  code("\n\nconstexpr Types::Declaration declarationRows[] = {\n");
  // `column` picks which pointer of the row is set: `value`, `enumeration` or `entity`. Designated
  // initialisers must follow the order of the members, so keep the order of these fields.
  for (TypeWords const& type : types) {
    code(R"(
    {.qualifiedName = "EntityMib::${Type}", .fwkType = ${accessor},
     .${column} = &${table}, .nestedIn = ${nestedIn}},
)",
         type);
  }
  code(R"(
};
constinit std::span<Types::Declaration const> const Types::declarations = declarationRows;

}  // namespace EntityMib

)");
  emitNameSection(code, types);
}

}  // namespace Schema
