/*
 * Turns wrapped arguments into typed keys and constructor values, and typed keys and members back
 * into wrappers. Reading goes through `contentOf`, which is given the descriptor of the expected
 * type, and only then is the bare address cast. The type tag of the table picks both the
 * descriptor and the cast, so the two must agree.
 */
#include "generic/Arguments.h"

namespace EntityMib::Generic {
namespace {

using Model::Type;

template <class T>
T const& at(void const* address) noexcept {
  return *static_cast<T const*>(address);
}

template <class T>
Vex::Ptr<GenericIf> wrap(T const& value, Type type, bool isConst) {
  return Types::descriptorOf(type)->genericIf(static_cast<void const*>(&value), isConst);
}

}  // namespace

Key keyIn(GenericIf const* index, Model::Attribute const& attribute) {
  return attribute.keyAt(
      contentOf(index, Types::descriptorOf(attribute.keyType), Types::keyNameOf(attribute)));
}

Vex::Ptr<GenericIf> wrapKey(Key const& key, Type type, bool isConst) {
  switch (type) {
    case Type::parentIndex: return wrap(key.as<ParentIndex>(), type, isConst);
    case Type::name: return wrap(key.as<Vex::Name>(), type, isConst);
    case Type::text: return wrap(key.text, type, isConst);
    default: return wrap(key.number, type, isConst);
  }
}

Vex::Ptr<GenericIf> wrapMember(Model::Attribute const& attribute, Vex::PtrInterface const* member,
                               bool isConst) {
  // For an attribute with a target this must be the address of an `EntityBase`, as the cast back
  // from `void*` below adjusts nothing.
  void const* const value = member ? attribute.members->valueOf(*member) : nullptr;
  if (!attribute.target) return Types::descriptorOf(attribute)->genericIf(value, isConst);
  return Vex::VexType::genericIf(static_cast<EntityBase*>(const_cast<void*>(value)), isConst);
}

Arguments::Arguments(GenericIf const* list) {
  Vex::VexType const* const type = GenericIf::List::_fwkType();
  if (!list || list->type() != type) GenericIf::throwTypeException("Vex::GenericIf::List_");
  unread_ = at<GenericIf::List>(list->voidPtrIs(type));
}

void const* Arguments::next(Types::Parameter const& parameter) {
  // A list that is too short passes null here, which raises the type error before `subspan` could
  // run on an empty span.
  void const* const value = contentOf(empty() ? nullptr : unread_.front().ptr(),
                                      Types::descriptorOf(parameter.type), parameter.name);
  unread_ = unread_.subspan(1);
  return value;
}

void Arguments::finish(char const* called) const {
  if (!empty()) GenericIf::throwUnknownArgException(called);
}

Model::Identity identityIn(GenericIf const* list, Model::Class const& table, char const* called) {
  Arguments arguments(list);
  Model::Identity identity;
  // For parameters of the types physicalIndex, parentIndex and name, the list 4, 1, "Port" gives
  // `physicalIndex` 4, `relPos` 1 and `text` "Port". Two arguments fail at the name, four in
  // `finish`.
  for (Types::Parameter const& parameter : Types::constructorParameters(table)) {
    void const* const value = arguments.next(parameter);
    switch (parameter.type) {
      case Type::physicalIndex: identity.physicalIndex = at<PhysicalIndex>(value); break;
      case Type::parentIndex: identity.relPos = at<ParentIndex>(value); break;
      case Type::name: identity.text = at<Vex::Name>(value).text(); break;
      default: identity.text = at<Vex::String8>(value);
    }
  }
  arguments.finish(called);
  return identity;
}

}  // namespace EntityMib::Generic
