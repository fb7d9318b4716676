/*
 * Translates rows of the model's tables into the attribute definitions that the registry stores.
 * An attribute's kind selects its flags; a keyed one then gets a description of its key, and one
 * that makes its children gets their constructor's parameters. Value fields, enumerators and the
 * two undeclared attributes take shorter routes without these steps.
 */
#include "types/Definitions.h"

#include "types/Signature.h"

namespace EntityMib::Types {
namespace {

using Model::Kind;
using Vex::AttrFlag;
using Flags = Vex::VexAttr::AttrFlags;
using Introspection = Vex::VexAttr::VexAttrIntrospectionFlags;

constexpr Vex::AttributeId attrLogInterfaceId = 0x9a;
constexpr Vex::AttributeId keyId = 0;

constexpr Flags declaredFlags = AttrFlag::always | AttrFlag::declared;
constexpr Flags dataFlags = declaredFlags | AttrFlag::data;
constexpr Flags constructorFlags =
    dataFlags | AttrFlag::constructor | AttrFlag::stored | AttrFlag::fixed;

// Gives empty flags if the condition is false, so that the result can be joined to others either
// way.
constexpr Flags when(bool condition, AttrFlag flag) { return condition ? flag : Flags(); }

Flags flagsOf(Model::Attribute const& attribute) {
  switch (attribute.kind) {
    case Kind::constructor: return constructorFlags;
    case Kind::constant: return dataFlags | AttrFlag::constant | AttrFlag::fixed;
    case Kind::reaction: return declaredFlags;
    default:
      // Kinds not named above are stored and changeable, and the rest depends on the row. An owner
      // with subclasses, for instance, makes its attribute overridable.
      return dataFlags | AttrFlag::stored | AttrFlag::changeable |
             when(attribute.owner->hasSubclasses, AttrFlag::overridable) |
             when(attribute.keyed(), AttrFlag::keyed) |
             when(attribute.target != nullptr, AttrFlag::entityValued) |
             when(attribute.streamed(), AttrFlag::streamed) |
             when(attribute.instantiating(), AttrFlag::instantiating);
  }
}

unsigned introspectionFlagsOf(Kind kind) {
  switch (kind) {
    case Kind::constant: return 0;
    case Kind::reaction: return Introspection::function;
    case Kind::collection: return Introspection::stored | Introspection::keyInMember;
    case Kind::set:
      return Introspection::stored | Introspection::keyInMember | Introspection::ownKey;
    default: return Introspection::stored;
  }
}

void describeKey(Definition& definition, Model::Attribute const& attribute) {
  definition.keyType = descriptorOf(attribute.keyType);
  // Just collections and sets keep the key in the member. For other keyed attributes the key type
  // is all there is to say.
  if ((definition.introspectionFlags.value() & Introspection::keyInMember) == 0) return;
  definition.keyAttrName = keyNameOf(attribute);
  // Finds an attribute of the owner, not of the child, and nothing if the owner has none of that
  // name.
  definition.keyAttr = attribute.owner->fwkType()->scope().attr(definition.keyAttrName);
}

void describeChild(Definition& definition, Model::Class const& child) {
  for (Parameter const& parameter : constructorParameters(child)) {
    if (definition.keyAttrName == parameter.name) {
      // The size before the parameter is appended is its index: for relPos, after physicalIndex,
      // that is 1.
      definition.keyPosition = static_cast<int>(definition.constructorArgNameQ.size());
    }
    definition.constructorArgNameQ.emplace_back(parameter.name);
    definition.constructorArgTypeQ.push_back(parameter.typeName());
  }
}

}  // namespace

Definition definitionOf(Model::Attribute const& attribute) {
  Definition definition{attribute.name, attribute.id, descriptorOf(attribute), flagsOf(attribute),
                        Introspection(introspectionFlagsOf(attribute.kind))};
  // The key comes first, because describeChild compares each parameter with the key name set here.
  if (attribute.keyed()) describeKey(definition, attribute);
  if (attribute.instantiating()) describeChild(definition, *attribute.target);
  return definition;
}

Definition definitionOf(Model::Field const& field) {
  if (field.kind == Model::Field::Kind::stored) {
    return {field.name, field.id, descriptorOf(field.type), constructorFlags,
            Introspection(Introspection::stored)};
  }
  // Fields that are not stored get no introspection flags, and of these just the hash counts as
  // fixed.
  return {field.name, field.id, descriptorOf(field.type),
          dataFlags | when(field.kind == Model::Field::Kind::hash, AttrFlag::fixed)};
}

// The value serves as both index and identifier, so it must lie within the table: the enumerator
// at index 4 gets the identifier 4.
Definition enumeratorDefinition(Model::Enumeration const& enumeration, U32 value) {
  return {enumeration.enumerators[value], static_cast<Vex::AttributeId>(value),
          enumeration.fwkType(), declaredFlags | AttrFlag::enumerator | AttrFlag::fixed};
}

Definition attrLogInterfaceDefinition() {
  return {"vexHasAttrLogInterface", attrLogInterfaceId, descriptorOf(Model::Type::boolean),
          declaredFlags | AttrFlag::overridable, Introspection(Introspection::function)};
}

Definition keyDefinition(Model::Class const& member) {
  return {"fwkKey", keyId, descriptorOf(member.keyType), AttrFlag::always | AttrFlag::data};
}

}  // namespace EntityMib::Types
