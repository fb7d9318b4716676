/*
 * Emits the constant tables that describe enumerations, classes and attributes, with a reactor
 * struct for each entity that relays notifications by identifier. An attribute's row is written in
 * two halves, first what it is and then the operations on it, and its kind decides which columns
 * appear. The columns are designated initialisers, which C++ accepts only in member order, so the
 * order of the emitting steps matters. In the output the reactors come before the class tables,
 * which name them.
 */
#include <algorithm>
#include <array>

#include "schema/Emitters.h"

namespace Schema {
namespace {

// Indexed by the enumerator's number, so the words must keep the order of `Kind`; a number past
// the end throws `std::out_of_range`.
std::string nameOf(Kind kind) {
  constexpr std::array names = {"constructor", "value",    "string",  "collection",
                                "singleton",   "set",      "map",     "referenceMap",
                                "reference",   "constant", "reaction"};
  return names.at(static_cast<std::size_t>(kind));
}

std::string rowOf(Type const& type) { return "Type::" + (type.row.empty() ? "none" : type.row); }

void emitEnumerationTable(Code& code, Enumeration const& enumeration) {
  auto const quoted = [](std::string const& word) { return '"' + word + '"'; };
  code(R"(
constexpr char const* ${table}Names[] = {${names}};
constinit Enumeration const ${table} = {
    "${Name}", "${Type}", ${table}Names, ${accessor}};

)",
       enumeration, {{"names", commaList(enumeration.enumerators, quoted)}});
}

// Walks the whole lineage, so that changes of inherited attributes are relayed too. A keyed
// attribute overrides both forms of its callback, with the key and without; constructor, constant
// and reaction rows get none.
void emitReactor(Code& code, Entity const& entity) {
  code("struct ${Class}Reactor final : Vex::Reactor<${Class}::Notifiee> {\n", entity);
  for (Entity const* level : entity.lineage()) {
    for (Attribute const& attribute : level->attributes) {
      if (attribute.keyed()) {
        code("  void on${Name}(${Key} key) override { relay(${id}, &key); }\n", attribute);
        code("  void on${Name}() override { relay(${id}); }\n", attribute);
      } else if (attribute.notified()) {
        code("  void on${Name}() override { relay(${id}); }\n", attribute);
      }
    }
  }
  code("};\n\n");
}

/// How many rows after `position` the next streamed attribute lies; 0 if none does.
std::size_t toNextStreamed(std::vector<Attribute> const& attributes, std::size_t position) {
  // In `PhysicalEntity`, `description` is row 2, `tag` at row 3 is a constructor row and `label`
  // is row 4, so the distance from row 2 is 2.
  for (std::size_t next = position + 1; next < attributes.size(); ++next) {
    if (attributes[next].streamed()) return next - position;
  }
  return 0;
}

/// The columns that describe an attribute.
void emitDescription(Code& code, std::vector<Attribute> const& attributes, std::size_t position) {
  Attribute const& attribute = attributes[position];
  std::size_t const toNext = toNextStreamed(attributes, position);
  code(R"(
    {.name = "${name}", .id = ${id}, .kind = Kind::${kind}, .owner = &${Class}::vexTable,
     .type = ${type}, .keyType = ${keyType},
)",
       attribute,
       {{"kind", nameOf(attribute.kind)},
        {"type", rowOf(attribute.type)},
        {"keyType", rowOf(attribute.key)}});
  if (attribute.streamed()) {
    code("     .bytesToNextStreamed = ${toNext} * sizeof(Model::Attribute), .streamBit = ${bit},\n",
         attribute, {{"toNext", std::to_string(toNext)}});
  }
  if (!attribute.type.enumeration.empty()) {
    code("     .enumeration = &Model::${table},\n", {{"table", attribute.type.enumeration}});
  }
  if (attribute.target) code("     .target = &${Target}::vexTable,\n", attribute);
  if (attribute.kind == Kind::constant) code("     .constant = ${Class}::${name},\n", attribute);
  // Marks a row whose next streamed row is keyed, as `swappability` is followed by the map
  // `deviation` in `Fru`. The test for 0 keeps the row from looking at itself.
  if (toNext != 0 && attributes[position + toNext].keyed()) code("     .beforeKeyed = true,\n");
}

/// The columns that operate on it.
void emitOperations(Code& code, Attribute const& attribute) {
  Words words = wordsOf(attribute);
  // The start of a call, such as `static_cast<Fan&>(entity).sensor`; the templates append `Is(`,
  // `Del(` or `()`. It is expanded first because `removal` is built from it.
  words["it"] = expand("static_cast<${Class}&>(entity).${name}", words);
  words["key"] = attribute.keyed() ? expand("key.as<${Key}>()", words) : "";
  words["keyParameter"] = attribute.keyed() ? "Key const& key" : "Key const&";

  // This leaves the constructor, `value` and `string` rows, whose plain member can be found by its
  // offset.
  if (attribute.stored() && !attribute.keyed() && !attribute.target) {
    code("     .offset = offsetof(${Class}, ${name}_),\n", words);
  }
  if (attribute.notified() && !attribute.instantiating()) {
    // An element of a set is passed without its key, so the setter's key parameter stays unnamed,
    // as for an unkeyed attribute; maps put the key before the value.
    bool const takesKey = attribute.keyed() && attribute.kind != Kind::set;
    words["setKey"] = takesKey ? "Key const& key" : "Key const&";
    words["value"] = (takesKey ? words["key"] + ", " : "") +
                     expand(attribute.target ? "Model::entityAt<${Target}>(value)"
                                             : "Model::valueTaken<${Type}>(value)",
                            words);
    code(R"(
     .set = [](EntityBase& entity, ${setKey}, void* value) {
       ${it}Is(${value}); },
)",
         words);
  }
  if (attribute.target) code("     .child = Model::childOf<&${Class}::${name}_>,\n", words);
  if (attribute.instantiating()) {
    // An unnamed child takes three arguments, in the order of the constructor rows of
    // `PhysicalEntity`: `physicalIndex`, `relPos`, `tag`. Changing those rows means changing this
    // call.
    words["values"] = attribute.target->named() ? "Vex::Name(child.text)"
                                                : "child.physicalIndex, child.relPos, child.text";
    code(R"(
     .create = [](EntityBase& entity, Model::Identity const& child) -> Vex::Ptr<EntityBase> {
       return ${it}Is(${values}); },
)",
         words);
  }
  // A singleton has no key, so its call becomes `fanTrayDel()`. Attributes with a target hand back
  // the result of the removal; sets and maps of plain values return null.
  if (attribute.instantiating() || attribute.keyed()) {
    words["removal"] = expand(
        attribute.target ? "return ${it}Del(${key});" : "${it}Del(${key}); return nullptr;", words);
    code(R"(
     .remove = [](EntityBase& entity, ${keyParameter}) -> Vex::Ptr<EntityBase> {
       ${removal} },
)",
         words);
  }
  if (attribute.kind == Kind::reaction) {
    code("     .invoke = [](EntityBase& entity) { ${it}(); },\n", words);
  }
  if (attribute.keyed()) {
    code("     .members = &Model::MembersOf<&${Class}::${name}_>::table,\n", words);
  }
}

void emitClassTable(Code& code, Entity const& entity) {
  // An array of no elements is ill-formed, so a class without rows, such as `Chip`, gets no array
  // and `{}` in its table.
  if (!entity.attributes.empty()) {
    code("constinit Model::Attribute const ${Class}::vexAttributes_[] = {\n", entity);
    for (std::size_t position = 0; position < entity.attributes.size(); ++position) {
      Attribute const& attribute = entity.attributes[position];
      emitDescription(code, entity.attributes, position);
      emitOperations(code, attribute);
      code("    },\n");
    }
    code("};\n");
  }
  std::string levels;
  for (Entity const* level : entity.lineage()) {
    levels += (levels.empty() ? "" : " | ") + level->name + "::vexLevel";
  }
  std::string allPending;
  // One word per level, the root first. `PhysicalEntity` has stream bits 1, 2 and 3, which give 2
  // | 4 | 8 = 14; a level without streamed rows gives 0.
  for (Entity const* level : entity.lineage()) {
    std::uint32_t bits = 0;
    for (Attribute const& attribute : level->attributes) bits |= attribute.streamBit;
    allPending += (allPending.empty() ? "" : ", ") + hexadecimal(bits);
  }
  auto const firstStreamed = std::ranges::find_if(entity.attributes, &Attribute::streamed);
  std::string const firstStreamedRow =
      firstStreamed == entity.attributes.end()
          ? "nullptr"
          : "&vexAttributes_[" + std::to_string(firstStreamed - entity.attributes.begin()) + "]";
  auto const tableOf = [](Entity const* level) { return "&" + level->name + "::vexTable"; };
  code(R"(
constexpr Model::Class const* lineageOf${Class}[] = {${lineage}};
constexpr std::uint32_t allPendingOf${Class}[Model::maxLevels] = {${allPending}};
constinit Model::Class const ${Class}::vexTable = {
    .name = "${Class}", .qualifiedName = "EntityMib::${Class}", .lineage = lineageOf${Class},
    .level = vexLevel, .levels = ${levels},
    .named = ${named}, .hasSubclasses = ${hasSubclasses}, .keyType = ${keyType},
    .size = sizeof(${Class}), .attributes = ${attributes},
    .firstStreamed = ${firstStreamed}, .allPending = allPendingOf${Class},
    .make = Model::makeEntity<${Class}>, .newReactor = Vex::newReactor<${Class}Reactor>,
    .fwkType = _fwkType, .cppType = &typeid(${Class}),
};

)",
       entity,
       {{"lineage", commaList(entity.lineage(), tableOf)},
        {"levels", levels},
        {"firstStreamed", firstStreamedRow},
        {"allPending", allPending},
        {"named", entity.named() ? "true" : "false"},
        {"hasSubclasses", entity.hasSubclasses ? "true" : "false"},
        {"keyType", rowOf(entity.key)},
        {"attributes", entity.attributes.empty() ? "{}" : "vexAttributes_"}});
}

}  // namespace

void emitTableDeclarations(Code& code, Model const& model) {
  code(R"(
#pragma once

#include <EntityMib/Entities.h>

#include "model/Class.h"

namespace EntityMib::Model {

)");
  for (Enumeration const& enumeration : model.enumerations) {
    // `extern` gives the constant external linkage, which it would otherwise lack at namespace
    // scope; the emitted declaration rows take its address.
    code("extern Enumeration const ${table};\n", enumeration);
  }
  code("\n\n}  // namespace EntityMib::Model\n");
}

void emitTables(Code& code, Model const& model) {
  code(R"(
#include "model/Tables.h"

#include "model/TableAccess.h"

namespace EntityMib {
namespace Model {

)");
  for (Enumeration const& enumeration : model.enumerations) emitEnumerationTable(code, enumeration);
  // The using-declarations let the rows below write `Kind::` and `Type::`; names in the unnamed
  // namespace remain visible to the rest of the emitted text.
  code("}  // namespace Model\n\nnamespace {\n\nusing Model::Kind;\nusing Model::Type;\n\n");
  for (Entity const& entity : model.entities) emitReactor(code, entity);
  code("}  // namespace\n\n");
  for (Entity const& entity : model.entities) emitClassTable(code, entity);
  code("}  // namespace EntityMib\n");
}

}  // namespace Schema
