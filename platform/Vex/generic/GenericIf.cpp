/*
 * Supplies what a wrapper does where its class overrides nothing: names and identifiers are looked
 * up through the type's descriptor, while attribute requests and iteration are refused with an
 * error that names the type. The mutable iterators are built from the const ones, so a derived
 * class that overrides the const starts gets both kinds. The throwing helpers word the generic
 * errors in one place.
 */
#include <Vex/generic/GenericIf.h>
#include <Vex/text/Text.h>

namespace Vex {

AttributeId GenericIf::attributeId(String8 name) const {
  Ptr<VexAttr const> const attr = type_->scope().attr(Name(std::move(name)));
  // An unknown name is no error here, so a caller has to compare the result with `noAttribute`.
  return attr ? attr->id() : noAttribute;
}

String8 GenericIf::attributeString(AttributeId id) const {
  for (Ptr<VexAttr const> const& attr : type_->attributeQ()) {
    if (attr->id() == id) return attr->name().text();
  }
  return unknownAttributeString(id);
}

Ptr<GenericIf> GenericIf::attributeOp(AttributeOp const& /*op*/,
                                      Ptr<GenericIf const> const& /*index*/,
                                      Ptr<GenericIf> const& /*value*/) {
  // The operation is not looked at, so even a `set` on a const wrapper raises the
  // unknown-attribute error here, not the const one.
  throwUnknownAttrException(type_->name().text());
}

GenericIf::AttributeIteratorConst GenericIf::attributeIteratorConst(AttributeId /*id*/) const {
  throwUnknownAttrException(type_->name().text());
}

GenericIf::AttributeIteratorConst GenericIf::attributeIteratorKeyConst(
    AttributeId /*id*/, Ptr<GenericIf const> const& /*key*/) const {
  throwUnknownAttrException(type_->name().text());
}

GenericIf::AttributeIterator GenericIf::attributeIterator(AttributeId id) {
  // Constness is not checked here; it is up to `attributeIterator_iterObj` to give const members
  // for a const wrapper.
  return AttributeIterator(attributeIteratorConst(id));
}

GenericIf::AttributeIterator GenericIf::attributeIteratorKey(AttributeId id,
                                                             Ptr<GenericIf const> const& key) {
  return AttributeIterator(attributeIteratorKeyConst(id, key));
}

Ptr<GenericIf> GenericIf::attributeIterator_iterObj(AttributeIteratorConst const& /*at*/) const {
  return nullptr;
}

Ptr<GenericIf const> GenericIf::attributeIterator_iterKey(
    AttributeIteratorConst const& /*at*/) const {
  return nullptr;
}

PtrInterface const* GenericIf::attributeIterator_iterInc(
    AttributeIteratorConst const& /*at*/) const {
  // Null means the end, so a class that starts iterators but keeps this default has walks that
  // stop after the first member.
  return nullptr;
}

void GenericIf::throwTypeException(String8 const& name) {
  throw TypeException("missing or of the wrong type: " + name);
}

void GenericIf::throwConstException(String8 const& text) { throw ConstException(text); }

void GenericIf::throwBadIndexAttrException(String8 const& name) {
  throw BadIndexAttrException("unexpected index for " + name);
}

void GenericIf::throwUnknownArgException(String8 const& name) {
  throw UnknownArgException("too many arguments for " + name);
}

void GenericIf::throwUnknownAttrException(String8 const& name) {
  throw UnknownAttrException("no such attribute in " + name);
}

void GenericIf::throwOpNotSupportedException(String8 const& name, AttributeOp::OpId code) {
  // The code is shown in decimal: `set`, 0x80, reads as "operation 128".
  throw OpNotSupportedException(format("operation %d is not supported by ", code) + name);
}

}  // namespace Vex
