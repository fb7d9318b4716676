/*
 * Turns the model's type codes and attribute kinds into descriptors, constructor parameters and
 * key names. A parameter carries only a type code, which typeName resolves through the cache in
 * descriptorOf. That cache calls fetchDescriptor while the slot for the code is still null.
 */
#include "types/Signature.h"

#include <Wirex/EthAddr.h>

#include <algorithm>

#include "types/Declaration.h"

namespace EntityMib::Types {

using Model::Kind;
using Model::Type;

Vex::VexType* fetchDescriptor(Type type) {
  switch (type) {
    case Type::boolean: return Vex::Builtin<bool>::_fwkType();
    case Type::u8: return Vex::Builtin<U8>::_fwkType();
    case Type::u32: return Vex::Builtin<U32>::_fwkType();
    case Type::integer: return Vex::Builtin<int>::_fwkType();
    case Type::seconds: return Vex::Builtin<double>::_fwkType();
    case Type::text: return Vex::Builtin<Vex::String8>::_fwkType();
    case Type::name: return Vex::Name::_fwkType();
    case Type::ethAddr: return Wirex::EthAddr::_fwkType();
    case Type::physicalIndex: return PhysicalIndex::_fwkType();
    case Type::parentIndex: return ParentIndex::_fwkType();
    case Type::tag: return Tag::_fwkType();
    default: return Vex::Builtin<void*>::_fwkType();
  }
}

Vex::Name Parameter::typeName() const {
  Vex::VexType const* const descriptor = descriptorOf(type);
  // Entries match by descriptor address, not by name; a type without an entry in declarations
  // falls back to its descriptor's own name.
  auto const own = std::find_if(declarations.begin(), declarations.end(),
                                [&](auto const& each) { return each.fwkType() == descriptor; });
  return own == declarations.end() ? descriptor->name() : own->qualifiedName;
}

std::vector<Parameter> constructorParameters(Model::Class const& table) {
  if (table.named) return {{"name", Type::name}};
  std::vector<Parameter> parameters;
  // Only the front class of the lineage is read, so an unnamed table needs a non-empty lineage.
  // Parameters keep the order of its attributes.
  for (Model::Attribute const& attribute : table.lineage.front()->attributes) {
    if (attribute.kind == Kind::constructor) parameters.push_back({attribute.name, attribute.type});
  }
  return parameters;
}

char const* keyNameOf(Model::Attribute const& attribute) {
  switch (attribute.kind) {
    // A collection must have a target, since it is dereferenced here to choose the key.
    case Kind::collection: return attribute.target->named ? "name" : "relPos";
    case Kind::set: return "value";
    default: return "vex_index";
  }
}

}  // namespace EntityMib::Types
