/*
 * Fills in the descriptors of the namespace from the model's tables and reports them to the
 * introspection reactor, scope by scope. All descriptors are made first, and then each is
 * described in order of declaration, with nested types inside their class. A class copies the
 * attributes of its base, so the base must have been described before it.
 */
#include "types/Registration.h"

#include <Vex/types/IntrospectionReactor.h>

#include <map>
#include <string_view>

#include "types/Declaration.h"
#include "types/Definitions.h"
#include "types/Signature.h"

namespace EntityMib {
namespace Types {
namespace {

using Reactor = Vex::IntrospectionReactor;

/// The order in which descriptors are made is that of each base's derived types.
void fetchDescriptorsByName() {
  std::map<std::string_view, Declaration const*> byName;
  // The map sorts by qualified name, which makes the order independent of which type was asked for
  // first.
  for (Declaration const& each : declarations) byName.emplace(each.qualifiedName, &each);
  for (auto const& [name, declaration] : byName) declaration->fwkType();
}

void addParameter(Vex::VexType& type, Parameter const& parameter) {
  type.constructorArgNameQEnq(parameter.name);
  type.constructorArgTypeQEnq(parameter.typeName());
}

void describeValue(Reactor& reactor, Vex::VexType& type, Model::ValueClass const& table) {
  type.sizeIs(static_cast<unsigned>(table.size));
  type.isValueIs(true);
  type.hasGenericIfSupportIs(true);
  // The stored field must be the first in the table; it becomes both the constructor's argument
  // and the value attribute.
  Model::Field const& stored = table.fields.front();
  addParameter(type, {stored.name, stored.type});
  for (Model::Field const& field : table.fields) reactor.defAttr(type, definitionOf(field));
  type.valAttrIs(type.scope().attr(stored.name).ptr());
}

void describeEnumeration(Reactor& reactor, Vex::VexType& type, Model::Enumeration const& table) {
  type.sizeIs(sizeof(U32));
  type.isValueIs(true);
  type.isEnumTypeIs(true);
  type.hasGenericIfSupportIs(true);
  // Values must run from zero without gaps, since the first one without a name ends the loop.
  // PowerStatus has names for 0 and 1 and stops at 2.
  for (U32 value = 0; table.names(value); ++value) {
    reactor.defAttr(type, enumeratorDefinition(table, value));
  }
}

void describeTypesIn(Reactor& reactor, Model::Class const* enclosing);

void describeEntity(Reactor& reactor, Vex::VexType& type, Model::Class const& table) {
  type.sizeIs(static_cast<unsigned>(table.size));
  type.isEntityIs(true);
  type.hasGenericIfSupportIs(true);
  for (Parameter const& parameter : constructorParameters(table)) addParameter(type, parameter);
  // The inherited attributes go in first, because the definition of a keyed attribute looks up its
  // key in this scope.
  for (auto const& inherited : type.baseType()->attributeQ()) {
    reactor.defAttr(type, inherited->definition());
  }
  describeTypesIn(reactor, &table);
  reactor.defAttr(type, attrLogInterfaceDefinition());
  for (Model::Attribute const& attribute : table.attributes) {
    reactor.defAttr(type, definitionOf(attribute));
  }
  if (table.keyType != Model::Type::none) reactor.defAttr(type, keyDefinition(table));
  // A second pass, because the lookup finds the set only after it has been defined above.
  for (Model::Attribute const& attribute : table.attributes) {
    if (attribute.kind == Model::Kind::set) {
      type.defaultCollectionIs(type.scope().attr(attribute.name));
    }
  }
}

/// Describes the types that are nested in a class or, given null, in none.
void describeTypesIn(Reactor& reactor, Model::Class const* enclosing) {
  // Also reached from describeEntity, so that nested types are announced between the inherited
  // attributes and the class's own.
  for (Declaration const& declaration : declarations) {
    if (declaration.nestedIn != enclosing) continue;
    Vex::VexType& type = *declaration.fwkType();
    reactor.handleType(&type, type.baseType());
    if (declaration.value) describeValue(reactor, type, *declaration.value);
    if (declaration.enumeration) describeEnumeration(reactor, type, *declaration.enumeration);
    if (declaration.entity) describeEntity(reactor, type, *declaration.entity);
    reactor.handleScopeExit();
  }
}

}  // namespace
}  // namespace Types

void vexInitEntityMib() {
  static bool begun = false;
  if (begun) return;
  Vex::Ptr<Vex::IntrospectionReactor> const reactor = Vex::IntrospectionReactor::global();
  // Returns with begun still false, so a later call can do the work if the reactor has become
  // active by then.
  if (!reactor->isActive()) return;
  // Must be set before any descriptor is fetched: making one calls this function again, which
  // would otherwise recurse without end.
  begun = true;

  Types::fetchDescriptorsByName();
  reactor->handleNameSpace("EntityMib");
  Types::describeTypesIn(*reactor, nullptr);
  reactor->handleScopeExit();
}

}  // namespace EntityMib
