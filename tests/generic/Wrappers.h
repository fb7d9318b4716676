/*
 * Builds wrapped values from text and turns the result of a generic operation into a string that a
 * test can compare. `ask` runs an operation through `outcome`, which gives either the value as
 * `shown` writes it or the exception as a numbered error. The functions that return error texts
 * spell that same format, so success and failure are checked by one string comparison.
 */
#pragma once

#include <EntityMib/EntityMib.h>
#include <gmock/gmock.h>

#include <string>
#include <utility>

namespace EntityMib::Testing {

using Vex::GenericIf;
using Op = GenericIf::AttributeOp;
using Wrapper = Vex::Ptr<GenericIf>;

template <class T>
Wrapper wrap(Vex::Ptr<T> const& entity, bool isConst = false) {
  return Vex::VexType::genericIf(entity.ptr(), isConst);
}

/// A wrapper of the `type` that `text` gives.
inline Wrapper parse(char const* type, Vex::String8 const& text, bool isConst = false) {
  return Vex::VexType::typeNode(type)->genericIf(text, isConst);
}

inline Wrapper text(char const* value) { return parse("Vex::String", value); }
inline Wrapper name(char const* value) { return parse("Vex::Name", value); }
inline Wrapper u32(char const* value) { return parse("U32", value); }
inline Wrapper relPos(char const* value) { return parse("EntityMib::ParentIndex", value); }
inline Wrapper physical(char const* value) { return parse("EntityMib::PhysicalIndex", value); }

inline Wrapper list(GenericIf::List elements = {}) {
  return Vex::make<GenericIf::List_>(std::move(elements));
}

/// The constructor values of a physical entity.
inline Wrapper identity(char const* physicalIndex, char const* position) {
  return list({physical(physicalIndex), relPos(position), text("T")});
}

/// As in "const U32 7"; the text of an entity is left out.
inline std::string shown(Vex::Ptr<GenericIf const> const& wrapper) {
  // Null has to be settled first, since what follows reads the type through the wrapper.
  if (!wrapper) return "null";
  Vex::String8 const type = (wrapper->isConst() ? "const " : "") + wrapper->type()->name().text();
  return (wrapper->type()->isEntity() ? type : type + " " + wrapper->strRep()).charPtr();
}

// The address is untyped and holds no reference, so it serves for comparing identities while
// something else keeps the entity alive.
inline void const* entityIn(Vex::Ptr<GenericIf const> const& wrapper) {
  return wrapper->voidPtrIs(Vex::Entity::_fwkType());
}

/// The wrapper that `action` gives as `shown` has it, or else its error, in the words of the
/// functions below.
template <class Action>
std::string outcome(Action action) {
  try {
    return shown(action());
  } catch (Vex::Exception const& error) {
    // The id is written as two hexadecimal digits, so 0x0c gives "error 0c: ". An exception of
    // another class passes through to the test.
    return Vex::format("error %02x: %s", static_cast<int>(error.id()), error.what()).charPtr();
  }
}

inline std::string ask(Wrapper const& wrapper, Vex::AttributeId id, int code,
                       Wrapper const& index = {}, Wrapper const& value = {}) {
  return outcome([&] { return wrapper->attributeOp({id, Op::OpId{code}}, index, value); });
}

// The wording here and below must match `outcome` and the library's messages to the letter.
inline std::string const constError = "error 41: attempting to modify a const instance";
inline std::string rangeError(std::string const& message) { return "error 0c: " + message; }
inline std::string typeError(std::string const& name) {
  return "error 40: missing or of the wrong type: " + name;
}
inline std::string badIndex(std::string const& name) {
  return "error 42: unexpected index for " + name;
}
inline std::string unknownArg(std::string const& name) {
  return "error 43: too many arguments for " + name;
}
inline std::string unknownAttr(std::string const& type) {
  return "error 44: no such attribute in " + type;
}
// The code is written in decimal, unlike the error id before it: code 12 gives "operation 12".
inline std::string notSupported(std::string const& name, int code) {
  return "error 45: operation " + std::to_string(code) + " is not supported by " + name;
}
inline std::string noEntity(std::string const& type) {
  return "error 01: the " + type + " wrapper holds no entity";
}

// Has the same index, position and tag as `identity("1", "2")` describes.
template <class T>
Vex::Ptr<T> newPhysical() {
  return Vex::make<T>(1U, 2U, "T");
}

}  // namespace EntityMib::Testing
