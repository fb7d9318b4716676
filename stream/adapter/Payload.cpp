/*
 * Turns keys and single values into log items and back, choosing the form from the model's type at
 * run time.
 */
#include "stream/adapter/Payload.h"

#include <EntityMib/Entities.h>
#include <Vex/core/Exception.h>

#include <cstring>

namespace EntityMib::Stream {
namespace {

using Model::Type;

bool isText(Type type) noexcept { return type == Type::text || type == Type::name; }

// Copies the bytes out, so the caller must pass the address of a real T.
template <class T>
T valueAt(void const* address) noexcept {
  T value;
  std::memcpy(&value, address, sizeof value);
  return value;
}

}  // namespace

void throwNoLogForm() { Vex::throwInternalException("a type has no form on a log"); }

void writeKey(Out& out, Model::Attribute const& attribute, Key const& key) {
  if (isText(attribute.keyType)) {
    out << key.text;
  } else if (attribute.keyed()) {
    out << key.number;
  }
}

// Mirrors writeKey: taking bytes for an attribute without a key would shift all that follows in
// the record.
Key readKey(In& in, Model::Attribute const& attribute) {
  if (!attribute.keyed()) return {};
  return isText(attribute.keyType) ? Key(in.nextString()) : Key(in.nextU32());
}

void writeScalar(Out& out, Type type, void const* value) {
  switch (type) {
    case Type::boolean: out << valueAt<bool>(value); break;
    case Type::u8: out << valueAt<U8>(value); break;
    // An enumeration travels as its four-byte number, which readScalar reads back the same way.
    case Type::u32:
    case Type::enumeration: out << valueAt<U32>(value); break;
    case Type::seconds: out << valueAt<double>(value); break;
    case Type::physicalIndex: out << valueAt<PhysicalIndex>(value); break;
    case Type::ethAddr: out << valueAt<Wirex::EthAddr>(value); break;
    // Strings and entities end here, since they have no scalar form.
    default: throwNoLogForm();
  }
}

}  // namespace EntityMib::Stream
