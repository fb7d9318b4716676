/// \file
/// The items of a payload, each written and read in one place.

#pragma once

#include <EntityMib/Entities.h>
#include <Vex/log/Out.h>
#include <Wirex/EthAddr.h>

#include "model/Class.h"

namespace EntityMib::Stream {

using Vex::NboAttrLog::In;
using Vex::NboAttrLog::Out;

/// The parts of `Model::identityOf`, each written from the entity; `table` is the entity's class.
/// Inline, since every announcement of a child writes them.
inline void writeIdentity(Out& out, EntityBase const& entity, Model::Class const& table) {
  if (table.named) {
    out << entity.name().text();
    return;
  }
  auto const& physical = static_cast<PhysicalEntity const&>(entity);
  out << physical.physicalIndex() << physical.relPos() << physical.tag();
}
inline void writeIdentity(Out& out, EntityBase const& entity) {
  writeIdentity(out, entity, entity.vexClass());
}
/// Inline, since every child that arrives is named by one.
VEX_INLINE inline Model::Identity readIdentity(In& in, Model::Class const& table) {
  if (table.named) return {{}, {}, in.nextString()};
  return {{&in, Vex::StreamBogon()}, {&in, Vex::StreamBogon()}, in.nextString()};
}

/// An attribute that is not keyed has no key on the log.
void writeKey(Out& out, Model::Attribute const& attribute, Key const& key);
Key readKey(In& in, Model::Attribute const& attribute);

/// The form of a record that carries one value of the type. Inline, since every value that is
/// written asks it.
constexpr Vex::NboAttrLog::Form formOf(Model::Type type) noexcept {
  switch (type) {
    case Model::Type::u8: return Vex::NboAttrLog::Form::oneByte;
    case Model::Type::u32: return Vex::NboAttrLog::Form::fourBytes;
    default: return Vex::NboAttrLog::Form::variable;
  }
}

/// `value` is the address of a `type`, which is neither a string nor an entity.
void writeScalar(Out& out, Model::Type type, void const* value);

/// Storage for one such value.
union Scalar {
  bool boolean = false;
  U8 u8;
  U32 u32;  // Also an enumeration.
  double seconds;
  PhysicalIndex physicalIndex;
  Wirex::EthAddr ethAddr;
};

/// Raises the internal error of a type that has no form on a log.
[[noreturn]] void throwNoLogForm();

/// The bytes that `readScalar` reads of a plain number of `type`; 0 for any other type.
constexpr std::size_t scalarSize(Model::Type type) noexcept {
  using Model::Type;
  switch (type) {
    case Type::boolean:
    case Type::u8: return 1;
    case Type::u32:
    case Type::enumeration: return 4;
    case Type::seconds: return 8;
    default: return 0;
  }
}

/// Inline wherever it is called, which the compiler would not choose in a run, so that a value
/// that changes nothing is read without a call.
VEX_INLINE inline Scalar readScalar(In& in, Model::Type type) {
  using Model::Type;
  switch (type) {
    case Type::boolean: return {.boolean = in.nextbool()};
    case Type::u8: return {.u8 = in.nextU8()};
    case Type::u32:
    case Type::enumeration: return {.u32 = in.nextU32()};
    case Type::seconds: return {.seconds = in.nextSeconds()};
    case Type::physicalIndex: return {.physicalIndex = {&in, Vex::StreamBogon()}};
    case Type::ethAddr: return {.ethAddr = {&in, Vex::StreamBogon()}};
    default: throwNoLogForm();
  }
}

}  // namespace EntityMib::Stream
