#pragma once

#include <Vex/core/Export.h>
#include <Vex/text/String.h>

#include <cstdint>
#include <exception>
#include <utility>

namespace Vex {

/// Base of every error that the platform and the libraries built on it raise.
class VEX_EXPORT Exception : public std::exception {
 public:
  enum class Id : std::uint8_t {
    internal = 0x01,
    readOnly = 0x02,
    range = 0x0c,
    nameInUse = 0x10,
    attrLogEntity = 0x2a,
    attrLogRecord = 0x2b,
    entityIdUnavailable = 0x30,
    type = 0x40,
    constInstance = 0x41,
    badIndexAttr = 0x42,
    unknownArg = 0x43,
    unknownAttr = 0x44,
    opNotSupported = 0x45,
  };

  Exception(Id id, String8 message) noexcept : id_(id), message_(std::move(message)) {}
  ~Exception() override;

  Id id() const noexcept { return id_; }
  String8 const& message() const noexcept { return message_; }
  char const* what() const noexcept override { return message_.charPtr(); }

 private:
  Id id_;
  String8 message_;
};

/// Gives each kind of error a class of its own to catch.
template <Exception::Id Kind>
class VEX_EXPORT ExceptionOf : public Exception {
 public:
  explicit ExceptionOf(String8 message) noexcept : Exception(Kind, std::move(message)) {}
};

/// An operation was used in a state that does not allow it.
using InternalException = ExceptionOf<Exception::Id::internal>;
/// A change was made to a mirror that may not write.
using ReadOnlyException = ExceptionOf<Exception::Id::readOnly>;
/// A value or text lies outside what its type can hold.
using RangeException = ExceptionOf<Exception::Id::range>;
/// A child exists under that key with other constructor values.
using NameInUseException = ExceptionOf<Exception::Id::nameInUse>;
/// A record names an entity that it may not name.
using AttrLogEntityException = ExceptionOf<Exception::Id::attrLogEntity>;
/// A record cannot be written, or is not well formed.
using AttrLogRecordException = ExceptionOf<Exception::Id::attrLogRecord>;
/// An entity has no identifier on a log yet, but will have.
using EntityIdUnavailableException = ExceptionOf<Exception::Id::entityIdUnavailable>;

/// A generic value is missing or of the wrong type.
using TypeException = ExceptionOf<Exception::Id::type>;
/// A const wrapper was asked for a change.
using ConstException = ExceptionOf<Exception::Id::constInstance>;
/// An operation that takes no index was given one.
using BadIndexAttrException = ExceptionOf<Exception::Id::badIndexAttr>;
/// An argument list is too long.
using UnknownArgException = ExceptionOf<Exception::Id::unknownArg>;
/// A wrapper has no attribute of that identifier, or none that it could iterate.
using UnknownAttrException = ExceptionOf<Exception::Id::unknownAttr>;
/// An attribute does not have that operation.
using OpNotSupportedException = ExceptionOf<Exception::Id::opNotSupported>;

[[noreturn]] VEX_EXPORT void throwInternalException(String8 const& message);
[[noreturn]] VEX_EXPORT void throwRangeException(String8 const& message);
[[noreturn]] VEX_EXPORT void throwNameInUseException(String8 const& message);

}  // namespace Vex
