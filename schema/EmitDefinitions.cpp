/*
 * Generates the bodies of the entity classes' members and of the enumeration conversions. The
 * bodies for attributes are thin: they pass the object, the field, the attribute id or pointers to
 * members into helpers in Model, so the patterns mainly pick a helper and its arguments. For each
 * entity the constructor and destructor come first, then its attributes in order. Signatures must
 * match those of the declaration emitter.
 */
#include "schema/Emitters.h"

namespace Schema {
namespace {

void defineEnumeration(Code& code, Enumeration const& enumeration) {
  // Type is the scoped name, so adding Instance to it names the static member of a nested
  // enumeration or the free function of another.
  code(R"(
${Type} ${Type}Instance(unsigned value) {
  return ${Type}{Model::${table}.instance(value)};
}
${Type} ${Type}Instance(Vex::String8 const& name) {
  return ${Type}{Model::${table}.instance(name)};
}
Vex::String8 stringValue(${Type} value) {
  return Model::${table}.stringValue(static_cast<U32>(value));
}
Vex::String8 valueToStrep(${Type} const& value) {
  return Model::${table}.valueToStrep(static_cast<U32>(value));
}
${Type} sequenceToValue(
    Vex::String8::IteratorConst& begin, Vex::String8::IteratorConst const& end, ${Type}*) {
  return ${Type}{Model::${table}.sequenceToValue(begin, end)};
}
std::ostream& operator<<(std::ostream& stream, ${Type} const& value) {
  return stream << stringValue(value);
}

)",
       enumeration);
}

void defineLifetime(Code& code, Entity const& entity) {
  code("${Class}::${Class}(${parameters})\n", entity);
  // A class with neither base nor name hands EntityBase an empty name instead of its own
  // arguments.
  code(entity.base || entity.named() ? "    : ${Base}(${arguments})" : "    : ${Base}(Vex::Name())",
       entity);
  // Initialisers follow attribute order, which is also the order in which declareFields writes the
  // fields, as C++ initialises members in the order of their declaration.
  for (Attribute const& attribute : entity.attributes) {
    if (attribute.kind == Kind::constructor) {
      code(",\n      ${name}_(std::move(${name}))", attribute);
    } else if (attribute.stored() && !attribute.initial.empty()) {
      code(",\n      ${name}_(${initial})", attribute, {{"initial", attribute.initial}});
    }
  }
  code(" {}\n${Class}::~${Class}() {\n  deletionBegins();\n", entity);
  std::vector<std::string> holders;
  for (Attribute const& attribute : entity.attributes) {
    // An attribute with a target is remembered even if it is torn down here; the fields slot_ and
    // port_ end up in one releaseRest(slot_, port_), which runs after the children's teardown
    // calls.
    if (attribute.target) holders.push_back(attribute.name + "_");
    if (!attribute.instantiating()) continue;
    code(attribute.keyed() ? "  Model::tearDown(*this, ${name}_, &${Class}::${name}Del);\n"
                           : "  Model::tearDown(*this, &${Class}::${name}Del);\n",
         attribute);
  }
  if (!holders.empty()) {
    code("  Model::releaseRest(${fields});\n", {{"fields", commaList(holders, std::identity())}});
  }
  code("}\nModel::Class const& ${Class}::vexClass() const noexcept { return vexTable; }\n", entity);
}

char const* definitionOf(Kind kind) {
  switch (kind) {
    case Kind::value:
    case Kind::string:
      return R"(
void ${Class}::${name}Is(${Parameter} value) {
  Model::assign(*this, ${name}_, std::move(value), ${id}, &NotifieeConst::on${Name});
}
)";
    case Kind::reference:
      return R"(
void ${Class}::${name}Is(${Parameter} value) {
  Model::assignReference(*this, ${name}_, value, ${id}, &NotifieeConst::on${Name});
}
)";
    case Kind::collection:
      // The key is copied before the arguments are used, because for a named target these are
      // std::move(name).
      return R"(
Vex::ValidPtr<${Target}> ${Class}::${name}Is(${parameters}) {
  ${Key} const key = ${key};
  return Model::memberIs(*this, ${name}_, &${Class}::new${Name}, &${Class}::${name}Notify, key,
                         ${arguments});
}
${Type} ${Class}::new${Name}(${parameters}) {
  return Model::newMember(*this, ${name}_, ${id}, ${arguments});
}
)";
    case Kind::singleton:
      // childIs and removeChild get the same id, callback and optional reaction, so a change to
      // one list belongs in the other too.
      return R"(
Vex::ValidPtr<${Target}> ${Class}::${name}Is(${parameters}) {
  return Model::childIs(*this, ${name}_, {${id}, &NotifieeConst::on${Name}${reaction}},
                        {${arguments}});
}
${Type} ${Class}::new${Name}(${parameters}) {
  return Model::newChild<${Target}>(*this, ${id}, {${arguments}});
}
${Type} ${Class}::${name}Del() {
  return Model::removeChild(*this, ${name}_, {${id}, &NotifieeConst::on${Name}${reaction}});
}
)";
    case Kind::set:
      // A set passes value.value() as the key and the value itself as the entry.
      return R"(
void ${Class}::${name}Is(${Parameter} value) {
  Model::entryIs(*this, ${name}_, &${Class}::${name}Notify, value.value(), value);
}
Vex::Ptr<${Class}::Vex${Name}> ${Class}::new${Name}(${Parameter} value) {
  return Model::newEntry(${name}_, value.value(), value);
}
)";
    case Kind::map:
    case Kind::referenceMap:
      return R"(
void ${Class}::${name}Is(${Key} key, ${Parameter} value) {
  Model::${update}(*this, ${name}_, &${Class}::${name}Notify, std::move(key), value);
}
Vex::Ptr<${Class}::Vex${Name}> ${Class}::new${Name}(${Key} key, ${Parameter} value) {
  return Model::newEntry(${name}_, std::move(key), value);
}
)";
    // Constructor, constant and reaction attributes get no definition; expanding the empty pattern
    // adds nothing.
    default: return "";
  }
}

void defineAttribute(Code& code, Attribute const& attribute) {
  bool const reacts = !attribute.reaction.empty();
  // The reaction brings its own comma, as in ", &Owner::react", so that an attribute without one
  // leaves the braces with two items.
  code(definitionOf(attribute.kind), attribute,
       {{"key", attribute.target && attribute.target->named() ? "name" : "relPos"},
        {"update", attribute.target ? "referenceIs" : "entryIs"},
        {"reaction", reacts ? ", &" + attribute.owner->name + "::" + attribute.reaction : ""}});
  if (!attribute.keyed()) return;
  // Where Notify is virtual, a call through the pointer to member still reaches a subclass's
  // override.
  code(R"(
${Type} ${Class}::${name}Del(${Key} key) {
  return Model::remove(*this, ${name}_, &${Class}::${name}Notify, key);
}
${Type} ${Class}::${name}Del(${Name}Map::Iterator& at) {
  return Model::remove(*this, ${name}_, &${Class}::${name}Notify, at);
}
void ${Class}::${name}DelAll() { Model::removeAll(*this, ${name}_, &${Class}::${name}Del); }
void ${Class}::${name}Notify(${Key} key) {
  Model::tell<${Class}, ${Key}>(*this, ${id}, &NotifieeConst::on${Name}, key);
}
)",
       attribute);
}

}  // namespace

void emitEntityDefinitions(Code& code, Model const& model) {
  code(R"(
#include <EntityMib/Entities.h>

#include "model/Change.h"
#include "model/Keyed.h"
#include "model/Singleton.h"
#include "model/Tables.h"
#include "model/Teardown.h"

namespace EntityMib {

)");
  for (Enumeration const& enumeration : model.enumerations) defineEnumeration(code, enumeration);
  for (Entity const& entity : model.entities) {
    defineLifetime(code, entity);
    for (Attribute const& attribute : entity.attributes) defineAttribute(code, attribute);
    code("\n\n");
  }
  code("}  // namespace EntityMib\n");
}

}  // namespace Schema
