/// \file
/// Records built by hand, as docs/wire-format.md gives them. Nothing here uses the library.

#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace Support::Wire {

using Bytes = std::string;

// The cast keeps only the low eight bits, which the wider writers rely on: they pass shifted
// values without masking them.
inline Bytes u8(unsigned value) { return Bytes(1, static_cast<char>(value)); }
// High byte first, so 0x1234 becomes 12 34.
inline Bytes u16(unsigned value) { return u8(value >> 8) + u8(value); }
inline Bytes u32(std::uint32_t value) { return u16(value >> 16) + u16(value); }
inline Bytes u64(std::uint64_t value) {
  return u32(static_cast<std::uint32_t>(value >> 32)) + u32(static_cast<std::uint32_t>(value));
}
// Seven bits a byte, lowest group first, with the top bit set on every byte but the last: 300
// becomes ac 02.
inline Bytes varint(std::uint64_t value) {
  auto const low = static_cast<unsigned>(value & 0x7f);
  return value < 0x80 ? u8(low) : u8(low | 0x80) + varint(value >> 7);
}
inline Bytes text(std::string_view value) { return varint(value.size()) + Bytes(value); }
inline Bytes identity(std::uint32_t physicalIndex, std::uint32_t relPos, std::string_view tag) {
  return u32(physicalIndex) + u32(relPos) + text(tag);
}

// The length leaves out its own bytes. Since each record carries one, records can be joined with +
// and sent together.
inline Bytes framed(Bytes const& body) { return varint(body.size()) + body; }

inline Bytes record(std::uint64_t entity, std::int64_t attribute, Bytes const& payload = {},
                    unsigned form = 0) {
  // The sign moves into the lowest bit, so 0x204 travels as 1032 and -0x204, which takes a key
  // out, as 1031.
  return framed(u8(form) + varint(entity) +
                varint(attribute < 0 ? -2 * attribute - 1 : 2 * attribute) + payload);
}

inline Bytes chunk(std::uint64_t entity, int attribute, std::uint64_t offset, std::uint64_t total,
                   std::string_view bytes) {
  // The bytes have no length of their own; they run to the end of the frame.
  return record(entity, attribute, varint(offset) + varint(total) + Bytes(bytes));
}
inline Bytes string(std::uint64_t entity, int attribute, std::string_view value) {
  return chunk(entity, attribute, 0, value.size(), value);
}

inline Bytes child(std::uint64_t parent, int attribute, Bytes const& identity, std::uint64_t id) {
  return record(parent, attribute, identity + varint(id), 4);
}

inline Bytes marker(std::uint64_t entity, int attribute, unsigned type) {
  return record(entity, attribute, u8(type), 5);
}
inline Bytes beginMarker(std::uint64_t entity, int attribute) {
  return marker(entity, attribute, 0);
}
inline Bytes abortMarker(std::uint64_t entity, int attribute) {
  return marker(entity, attribute, 1);
}
inline Bytes endMarker(std::uint64_t entity, int attribute) { return marker(entity, attribute, 2); }

inline Bytes unresolved(std::uint64_t entity, int attribute, Bytes const& key, std::uint64_t id) {
  // Unlike the attribute in a record's header, the one reported here takes four plain bytes. The
  // key must come already encoded, as by u32(1).
  return record(entity, 0x89, u32(attribute) + key + varint(id));
}

inline Bytes syncMode(std::uint64_t entity, std::uint32_t mode) {
  return record(entity, 0x87, u32(mode));
}

/// The payload of a wrapped child record, up to the end of its list.
inline Bytes candidates(std::initializer_list<int> list, unsigned continuation = 0) {
  // The length counts itself and the continuation, two bytes each, so two attributes give 12.
  Bytes bytes = u16(static_cast<unsigned>(4 + 4 * list.size())) + u16(continuation);
  for (int const attribute : list) bytes += u32(attribute);
  return bytes;
}

// The identity goes in as it is, so the caller encodes it to suit the type: text() for a named
// root, identity() for others.
inline Bytes root(std::string const& type, Bytes const& identity, std::uint64_t id,
                  unsigned form = 0) {
  return record(
      1, 0x88, u16(1) + text("EntityMib::" + type) + u16(3) + identity + u16(4) + varint(id), form);
}
inline Bytes referent(std::string const& type, Bytes const& identity, std::uint64_t id) {
  return root(type, identity, id, 6);
}

}  // namespace Support::Wire
