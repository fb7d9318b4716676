/*
 * Generates the header of the entity classes: enumerations, classes with their attributes, and the
 * observers of each class. For an attribute it chooses a pattern by kind, adds the members that
 * keyed kinds share, and later writes the private field. The sequence follows what the generated
 * code must already have seen: free enumerations, then each class with its notifiees, then the
 * conversions, which may name enumerations nested in classes. Signatures declared here must match
 * those that the definition emitter writes.
 */
#include <algorithm>

#include "schema/Emitters.h"

namespace Schema {
namespace {

void declareEnumeration(Code& code, Enumeration const& enumeration) {
  bool const nested = !enumeration.owner.empty();
  // Inside a class the Instance functions are static members; at namespace scope they are exported
  // free functions.
  code(R"(
${indent}/// ${comment}
${indent}enum class ${Name} : U32 { ${enumerators} };
${indent}/// These raise a `Vex::RangeException` for what is no enumerator.
${indent}${linkage} ${Name} ${Name}Instance(unsigned value);
${indent}${linkage} ${Name} ${Name}Instance(Vex::String8 const& name);
${indent}${linkage} Vex::VexType* _fwkType_${Name}();
${indent}using ${Name}_GenericIf_ = Generic::EnumerationIf<${Name}>;

)",
       enumeration,
       {{"indent", nested ? "  " : ""},
        {"linkage", nested ? "static" : "VEX_EXPORT"},
        {"enumerators", commaList(enumeration.enumerators, std::identity())}});
}

void declareConversions(Code& code, Enumeration const& enumeration) {
  // The unnamed pointer parameter of sequenceToValue lets overload resolution pick the
  // enumeration, which a return type cannot do.
  code(R"(
/// The enumerator's name; a number that has none reads as in ${Type}(7).
VEX_EXPORT Vex::String8 stringValue(${Type} value);
/// The same in single quotes.
VEX_EXPORT Vex::String8 valueToStrep(${Type} const& value);
VEX_EXPORT ${Type} sequenceToValue(
    Vex::String8::IteratorConst& begin, Vex::String8::IteratorConst const& end, ${Type}*);
VEX_EXPORT std::ostream& operator<<(std::ostream& stream, ${Type} const& value);
using ${flatName}__Type = Types::EnumerationType<${Type}>;

)",
       enumeration, {{"flatName", enumeration.flatName()}});
}

/// What collections and maps have in common.
void declareKeyed(Code& code, Attribute const& attribute) {
  // These members use the Map type that the kind's own pattern declares, so declareAttribute emits
  // them second.
  code(R"(
  ${virtual}${Type} ${name}Del(${Key} key);
  ${virtual}${Type} ${name}Del(${Name}Map::Iterator& at);
  void ${name}DelAll();
  ${virtual}void ${name}Notify(${Key} key);
  U32 ${name}Count() const noexcept { return counted(${name}_).members(); }
  ${Name}Map::Iterator ${name}Iterator() const noexcept { return counted(${name}_).begin(); }
  Vex::Range<${Name}Map> ${name}Range() const noexcept { return {*this, counted(${name}_)}; }
)",
       attribute);
}

void declareMap(Code& code, Attribute const& attribute) {
  // The words key and Key are distinct, as the map compares case. The lower-case one is a leading
  // parameter with its comma, such as "U32 key, ", and is empty for a set, whose value serves as
  // its key.
  code(R"(
  ${Type} ${name}(${Key} const& key) const { return valueAt(counted(${name}_), key); }
  using Vex${Name} = MapEntry<${Key}, ${Type}>;
  using ${Name}Map = Vex::HashMap<Vex${Name}, ${Key}, ${Shown}>;
  ${virtual}void ${name}Is(${key}${Parameter} value);
  Vex::Ptr<Vex${Name}> new${Name}(${key}${Parameter} value);
)",
       attribute,
       {{"Shown", attribute.target ? attribute.target->name : attribute.type.cpp},
        {"key", attribute.kind == Kind::set ? "" : attribute.key.cpp + " key, "}});
}

// Keyed attributes that instantiate nothing go to declareMap and do not reach this choice. The
// default serves kinds that have both a getter and a setter.
char const* declarationOf(Kind kind) {
  switch (kind) {
    // There is no setter: the entity's constructor fills the field.
    case Kind::constructor:
      return R"(
  ${Type} ${name}() const noexcept { return counted(${name}_); }
)";
    case Kind::collection:
      return R"(
  ${Type} ${name}(${Key} const& key) const noexcept { return counted(${name}_)[key]; }
  using ${Name}Map = Vex::HashMap<${Target}, ${Key}>;
  ${virtual}Vex::ValidPtr<${Target}> ${name}Is(${parameters});
  ${Type} new${Name}(${parameters});
)";
    case Kind::singleton:
      return R"(
  ${Type} ${name}() const noexcept { return counted(${name}_).child; }
  Vex::ValidPtr<${Target}> ${name}Is(${parameters});
  ${Type} new${Name}(${parameters});
  ${Type} ${name}Del();
)";
    case Kind::constant:
      return R"(
  static constexpr int ${name} = ${initial};
)";
    // Only a declaration is generated, as definitionOf yields no text for this kind.
    case Kind::reaction:
      return R"(
  void ${name}();
)";
    default:
      return R"(
  ${Type} ${name}() const noexcept { return counted(${name}_); }
  ${virtual}void ${name}Is(${Parameter} value);
)";
  }
}

void declareAttribute(Code& code, Attribute const& attribute) {
  code("\n\n  /// ${comment}\n", attribute);
  if (attribute.keyed() && !attribute.instantiating()) {
    declareMap(code, attribute);
  } else {
    // The word initial is given whatever the kind, though just the constant's pattern uses it:
    // expand ignores spare words and throws on lacking ones.
    code(declarationOf(attribute.kind), attribute, {{"initial", attribute.initial}});
  }
  if (attribute.keyed()) declareKeyed(code, attribute);
}

char const* fieldOf(Attribute const& attribute) {
  if (attribute.kind == Kind::singleton) return "  OnlyChild<${Target}> ${name}_;\n";
  // The empty braces value-initialise the field, so a number or pointer that the constructor gives
  // no initial value starts at zero.
  return attribute.keyed() ? "  ${Name}Map ${name}_;\n" : "  ${Type} ${name}_{};\n";
}

void declareFields(Code& code, Entity const& entity) {
  for (Attribute const& attribute : entity.attributes) {
    if (attribute.stored()) code(fieldOf(attribute), attribute);
  }
  if (entity.key.cpp.empty()) return;
  // The link field is private, so HashMap can reach it only as a friend. Key is passed separately
  // because the words of a class do not include it.
  code(R"(
  friend class Vex::HashMap<${Class}, ${Key}>;
  ${Class}* fwkHashNext_ = nullptr;
)",
       entity, {{"Key", entity.key.cpp}});
}

void declareClass(Code& code, Entity const& entity, Model const& model) {
  code(R"(
/// ${comment}
class VEX_EXPORT ${Class} : public ${Base} {
 public:
  class NotifieeConst;
  class Notifiee;
  class VexNboAttrLogSa;

)",
       entity);
  // Nested enumerations come ahead of the members, whose declarations may use them as types.
  for (Enumeration const& enumeration : model.enumerations) {
    if (enumeration.owner == entity.name) declareEnumeration(code, enumeration);
  }
  code("  explicit ${Class}(${parameters});\n  ~${Class}() override;\n", entity);
  for (Attribute const& attribute : entity.attributes) declareAttribute(code, attribute);
  if (!entity.key.cpp.empty()) {
    code("\n\n  /// Its key in a collection.\n");
    // A named entity is keyed by its name and another by relPos, the same choice that
    // defineAttribute makes for a collection's key.
    code(entity.named() ? "  Vex::Name const& fwkKey() const noexcept { return ownName(); }\n"
                        : "  ParentIndex fwkKey() const noexcept { return relPos(); }\n");
  }
  // The level is a single bit: index 3 gives 1U << 3 = 8. The index must stay below 32, the width
  // of the value.
  code(R"(

  static Vex::VexType* _fwkType();
  static constexpr std::uint32_t vexLevel = 1U << ${index};
  static Model::Class const vexTable;
  Model::Class const& vexClass() const noexcept override;
  /// Keeps an adapter of this class or of a class derived from it, and else makes one of this.
  Vex::ValidPtr<Vex::StreamAdapter> vexNboAttrLogSaIs(Vex::NotifieeFlags flags, unsigned mode,
                                                      Vex::Ptr<Vex::NboAttrLog::Out> const& out,
                                                      Vex::PtrInterface* channel) override;

 private:
  static Model::Attribute const vexAttributes_[];
)",
       entity, {{"index", std::to_string(entity.index)}});
  // The fields stand last because some of their types, such as the Map aliases, are declared among
  // the public members.
  declareFields(code, entity);
  code("};\n\n");
}

void declareNotifiees(Code& code, Entity const& entity) {
  // Constructors run from base to derived, so the levelIs call of the most derived NotifieeConst
  // comes last.
  code(R"(
/// Observes a `${Class}`. Every callback does nothing unless it is overridden.${Other}
class VEX_EXPORT ${Class}::NotifieeConst : public ${Interface} {
 public:
  NotifieeConst() noexcept { levelIs(${Class}::vexLevel); }

  /// Null if there is none, or it is no `${Class}`, or no longer one in the course of its teardown.
  Vex::Ptr<${Class} const> notifier() const noexcept { return notifierAs<${Class}>(); }

)",
       entity,
       {{"Interface",
         entity.base ? entity.base->name + "::NotifieeConst" : "NotifieeBase<" + entity.name + ">"},
        {"Other", entity.base ? "\n/// Given an entity that is no `" + entity.name +
                                    "`, it hears only the callbacks of the classes that\n/// the "
                                    "two share, and `notifier()` is null."
                              : ""}});
  for (Attribute const& attribute : entity.attributes) {
    // A keyed attribute that is also notified gets both forms of the callback, one with the key
    // and one without.
    if (attribute.keyed()) {
      code("  virtual void on${Name}(${Key} /*key*/) {}\n", attribute);
      code("  virtual void on${Name}vexImmediate() {}\n", attribute);
    }
    if (attribute.notified()) code("  virtual void on${Name}() {}\n", attribute);
  }
  code(R"(
};

/// Observes a `${Class}` that it may also change.
class VEX_EXPORT ${Class}::Notifiee : public ${Class}::NotifieeConst {
 public:
  Vex::Ptr<${Class}> notifier() const noexcept { return notifierAs<${Class}>(); }
};

)",
       entity);
}

}  // namespace

void emitEntityDeclarations(Code& code, Model const& model) {
  code(R"(
/// \file
/// The entity classes. EntityBase.h says what the operations of each kind of attribute do.

#pragma once

#include <EntityMib/EntityBase.h>
#include <Wirex/EthAddr.h>

namespace EntityMib {

)");
  for (Enumeration const& enumeration : model.enumerations) {
    if (enumeration.owner.empty()) declareEnumeration(code, enumeration);
  }
  // Bases must come first in the model, since a class and its observers need those of the base as
  // complete types.
  for (Entity const& entity : model.entities) {
    declareClass(code, entity, model);
    declareNotifiees(code, entity);
  }
  for (Enumeration const& enumeration : model.enumerations) declareConversions(code, enumeration);
  code("}  // namespace EntityMib\n");
}

}  // namespace Schema
