/// \file
/// The value types of the model.
///
/// A constructor from text reads one value and leaves `begin` just past it; text that it cannot
/// read raises a `Vex::RangeException`. An index is read as a signed 64-bit number and reduced
/// modulo 2^32, so "4294967297" gives 1 and "-1" gives 4294967295.

#pragma once

#include <Vex/log/Out.h>
#include <Vex/text/String.h>

#include <compare>
#include <cstdint>
#include <iosfwd>
#include <utility>

namespace EntityMib {

using U8 = std::uint8_t;
using U32 = std::uint32_t;

// The classes of the descriptors and wrappers. They stay inside the library; use them as
// `Vex::VexType` and `Vex::GenericIf`.
namespace Types {
class EntityType;
template <class T>
class ValueType;
template <class T>
class EnumerationType;
}  // namespace Types
namespace Generic {
class EntityIf;
template <class T>
class ValueIf;
template <class T>
class EnumerationIf;
}  // namespace Generic

/// Gives the value type `Self` its descriptor.
template <class Self>
class VEX_EXPORT Described {
 public:
  using _Type = Types::ValueType<Self>;
  using GenericIf_ = Generic::ValueIf<Self>;

  Vex::VexType* fwkType() const { return Self::_fwkType(); }
};

/// What the two index types share. They compare as unsigned numbers, each only with its own kind.
template <class Self>
class VEX_EXPORT Index : public Described<Self> {
 public:
  constexpr Index(U32 value = 0) noexcept : value_(value) {}
  Index(Vex::String8::IteratorConst& begin, Vex::String8::IteratorConst const& end);
  Index(Vex::NboAttrLog::In* in, Vex::StreamBogon /*fromLog*/) : value_(in->nextU32()) {}

  constexpr U32 value() const noexcept { return value_; }
  constexpr U32 hash() const noexcept { return value_; }

  friend constexpr bool operator==(Self left, Self right) noexcept {
    return left.value() == right.value();
  }
  friend constexpr std::strong_ordering operator<=>(Self left, Self right) noexcept {
    return left.value() <=> right.value();
  }

 private:
  U32 value_;
};

/// The index of an entity in the device's table of physical entities.
class VEX_EXPORT PhysicalIndex : public Index<PhysicalIndex> {
 public:
  using Index::Index;

  static Vex::VexType* _fwkType();
};

/// The position of an entity under its parent, and its key there.
class VEX_EXPORT ParentIndex : public Index<ParentIndex> {
 public:
  using Index::Index;

  static Vex::VexType* _fwkType();

  /// The value as a signed decimal number: 4294967295 gives "-1".
  Vex::String8 strValue() const;
};

/// One element of a set of default tags.
class VEX_EXPORT Tag : public Described<Tag> {
 public:
  Tag() = default;
  explicit Tag(Vex::String8 value) noexcept : value_(std::move(value)) {}
  Tag(Vex::String8::IteratorConst& begin, Vex::String8::IteratorConst const& end);
  Tag(Vex::NboAttrLog::In* in, Vex::StreamBogon /*fromLog*/) : value_(in->nextString()) {}

  static Vex::VexType* _fwkType();

  Vex::String8 const& value() const noexcept { return value_; }
  bool operator==(Tag const& other) const noexcept { return value_ == other.value_; }

 private:
  Vex::String8 value_;
};

VEX_EXPORT Vex::String8 valueToStrep(PhysicalIndex const& index);
VEX_EXPORT Vex::String8 valueToStrep(ParentIndex const& index);
/// In single quotes, as `Vex::valueToStrep` gives a string.
VEX_EXPORT Vex::String8 valueToStrep(Tag const& tag);

/// These write the text of `valueToStrep`.
VEX_EXPORT std::ostream& operator<<(std::ostream& stream, PhysicalIndex const& index);
VEX_EXPORT std::ostream& operator<<(std::ostream& stream, ParentIndex const& index);
VEX_EXPORT std::ostream& operator<<(std::ostream& stream, Tag const& tag);

template <class Self>
Vex::NboAttrLog::Out& operator<<(Vex::NboAttrLog::Out& out, Index<Self> index) {
  return out << index.value();
}
inline Vex::NboAttrLog::Out& operator<<(Vex::NboAttrLog::Out& out, Tag const& tag) {
  return out << tag.value();
}

}  // namespace EntityMib
