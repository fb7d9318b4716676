/// \file
/// What the two ends of an attribute log agree on. docs/wire-format.md gives the bytes.

#pragma once

#include <Vex/entity/Notifiee.h>
#include <Vex/text/String.h>

#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Vex {

/// Names an entity on one connection. An assigned identifier is odd.
class EntityId {
 public:
  constexpr EntityId() noexcept = default;
  constexpr explicit EntityId(std::uint64_t value) noexcept : value_(value) {}

  constexpr std::uint64_t value() const noexcept { return value_; }
  constexpr bool assigned() const noexcept { return (value_ & 1) != 0; }
  /// Each end counts its identifiers in steps of four.
  constexpr std::uint32_t hash() const noexcept {
    return static_cast<std::uint32_t>(value_ >> 2 ^ value_ >> 34);
  }
  constexpr std::strong_ordering operator<=>(EntityId const& other) const noexcept = default;

 private:
  std::uint64_t value_ = 0;
};

/// The qualified name of a type, as a log carries it.
struct TypeId {
  String8 name;
};

/// Selects the constructor that reads a value from a log.
struct StreamBogon {};

namespace NboAttrLog {

/// Orphan announcements are addressed to this identifier, which no entity has.
inline constexpr EntityId orphanEntityId{1};

inline constexpr AttributeId syncModeAttributeId = 0x87;
inline constexpr AttributeId orphanAttributeId = 0x88;
inline constexpr AttributeId unresolvedAttributeId = 0x89;
inline constexpr AttributeId wrappedChildAttributeId = 0x90;

/// The most that the length of a record can say.
inline constexpr std::size_t longestRecord = 0x7fffffff;

/// What kind of payload a record has; one byte on the log.
enum class Form : std::uint8_t {
  variable = 0,
  oneByte = 1,
  fourBytes = 2,
  empty = 3,
  childAnnouncement = 4,
  marker = 5,
  referent = 6,  // An orphan announcement made only so that the next record can refer to it.
};

struct MsgHeader {
  EntityId entityId;
  AttributeId attributeId = 0;
  Form form = Form::variable;
};

enum class TransactToken { begin = 1, commit = 3 };

/// The parts of an orphan announcement.
enum class PayloadSection : std::uint8_t { types = 1, constructorValues = 3, entityId = 4 };

/// Seven bits a byte, the lowest first; every byte but the last has its top bit set.
struct Varint {
  static constexpr std::size_t maxBytes = 10;
  static constexpr unsigned bitsPerByte = 7;
  static constexpr std::uint8_t more = 0x80;

  std::uint64_t value;

  /// Folds the sign into the lowest bit, so that a small negative number stays short.
  static constexpr Varint fromSigned(std::int32_t number) noexcept {
    return {static_cast<std::uint32_t>(number) << 1 ^ static_cast<std::uint32_t>(number >> 31)};
  }
  constexpr std::int32_t toSigned() const noexcept {
    return static_cast<std::int32_t>(value >> 1 ^ (0 - (value & 1)));
  }

  /// The bytes of a number that takes two, in the order of memory, so that they are stored as
  /// one; 0 for any other number, since a first byte with the top bit set is never 0.
  static constexpr std::uint16_t twoBytes(std::uint64_t value) noexcept {
    if (value < more || value >= more << bitsPerByte) return 0;
    auto const first = static_cast<std::uint16_t>((value & (more - 1)) | more);
    auto const second = static_cast<std::uint16_t>(value >> bitsPerByte);
    return std::endian::native == std::endian::little
               ? static_cast<std::uint16_t>(first | second << 8)
               : static_cast<std::uint16_t>(first << 8 | second);
  }

  /// The number whose two bytes `twoBytes` gives. The first must have the top bit set, and the
  /// second not.
  static constexpr Varint ofTwoBytes(std::uint16_t bytes) noexcept {
    bool const little = std::endian::native == std::endian::little;
    std::uint64_t const first = little ? bytes & 0xffU : bytes >> 8;
    std::uint64_t const second = little ? bytes >> 8 : bytes & 0xffU;
    return {(first & (more - 1U)) | second << bitsPerByte};
  }

  /// Returns the end of what it wrote.
  constexpr char* encode(char* to) const noexcept {
    std::uint64_t rest = value;
    for (; rest >= more; rest >>= bitsPerByte) *to++ = static_cast<char>(rest | more);
    *to++ = static_cast<char>(rest);
    return to;
  }
};

/// A header whose attribute identifier has been encoded where it was prepared, so that a record
/// starts with one copy of it, whatever its length.
struct PreparedHeader {
  /// For an identifier that takes two bytes, which come as `Varint::twoBytes` gives them, as the
  /// tables of the model hold them.
  PreparedHeader(MsgHeader const& written, std::uint16_t twoBytes) noexcept
      : header(written), attributeIdBytes(twoBytes), attributeIdSize(2) {}
  /// Encodes the identifier.
  explicit PreparedHeader(MsgHeader const& written) noexcept : header(written) {
    char bytes[sizeof attributeIdBytes] = {};
    char const* const end = Varint::fromSigned(written.attributeId).encode(bytes);
    std::memcpy(&attributeIdBytes, bytes, sizeof bytes);
    attributeIdSize = static_cast<std::uint8_t>(end - bytes);
  }

  MsgHeader header;
  /// In the order of memory. Those after the first `attributeIdSize` are padding, which a record
  /// writes over.
  std::uint64_t attributeIdBytes;
  std::uint8_t attributeIdSize;
};

}  // namespace NboAttrLog
}  // namespace Vex
