#pragma once

#include <Vex/core/Ptr.h>
#include <Vex/entity/Entity.h>
#include <Vex/log/Wire.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

namespace Vex::NboAttrLog {

class Demuxer;

/// The length in front of a record.
struct Prefix {
  std::size_t size;  // Of the prefix itself.
  std::uint64_t length;

  /// None if the bytes end first. A prefix that is too long has the length 0, which no record has.
  static constexpr std::optional<Prefix> read(std::string_view bytes) noexcept {
    constexpr std::size_t longest = 5;
    std::uint64_t length = 0;
    for (std::size_t index = 0; index < longest; ++index) {
      if (index == bytes.size()) return std::nullopt;
      std::uint64_t const byte = static_cast<std::uint8_t>(bytes[index]);
      length |= (byte & ~std::uint64_t{Varint::more}) << index * Varint::bitsPerByte;
      if (byte < Varint::more) return Prefix{index + 1, length};
    }
    return Prefix{longest, 0};
  }
};

/// Reads the payload of one record. No read or move can leave the payload: one that would raises an
/// `AttrLogRecordException`.
class VEX_EXPORT In : public PtrInterface {
 public:
  /// The bytes are not copied.
  explicit In(std::string_view payload = {}, Demuxer* demuxer = nullptr) noexcept
      : demuxer_(demuxer) {
    payloadIs(payload);
  }

  void payloadIs(std::string_view payload) noexcept {
    begin_ = at_ = payload.data();
    end_ = begin_ + payload.size();
  }

  /// The demultiplexer of the connection; null once that has closed.
  Demuxer* demuxer() const noexcept { return demuxer_; }
  void demuxerIs(Demuxer* demuxer) noexcept { demuxer_ = demuxer; }

  /// Leaves behind what has been read: positions count from here.
  void startPayloadHere() noexcept { begin_ = at_; }

  std::size_t position() const noexcept { return static_cast<std::size_t>(at_ - begin_); }
  void positionIs(std::size_t position) {
    if (position > static_cast<std::size_t>(end_ - begin_))
      throwMalformed("an offset lies outside its record");
    at_ = begin_ + position;
  }
  std::size_t unread() const noexcept { return static_cast<std::size_t>(end_ - at_); }

  std::string_view nextBytes(std::uint64_t count) {
    if (count > unread()) throwShort();
    return {std::exchange(at_, at_ + count), count};
  }

  std::uint8_t nextU8() {
    if (at_ == end_) throwShort();
    return static_cast<std::uint8_t>(*at_++);
  }
  std::uint16_t nextU16() { return nextNumber<std::uint16_t>(); }
  std::uint32_t nextU32() { return nextNumber<std::uint32_t>(); }
  std::uint64_t nextU64() { return nextNumber<std::uint64_t>(); }
  int nextint() { return static_cast<int>(nextU32()); }
  bool nextbool() { return nextU8() != 0; }
  double nextSeconds();

  VEX_INLINE std::uint64_t nextVarint() {
    char const* at = at_;
    std::uint64_t const value = varintAt(at, end_);
    at_ = at;
    return value;
  }
  /// Reads a number from `at` and moves past it, or raises the error of a payload that ends at
  /// `end`. The cursor is the caller's, so that it can stay in a register. The first `there` bytes
  /// are known to lie before `end`, and are read without a test.
  template <unsigned there = 0>
  VEX_INLINE static std::uint64_t varintAt(char const*& at, char const* end) {
    static_assert(there <= 3, "the bytes after the third are read in a loop");
    auto const nextByte = [&at, end](bool known) {
      if (!known && at == end) throwShort();
      return std::uint64_t{static_cast<std::uint8_t>(*at++)};
    };
    std::uint64_t value = nextByte(there > 0);
    if (value < Varint::more) return value;
    // Subtracting one from a byte takes away the top bit of the byte before.
    std::uint64_t byte = nextByte(there > 1);
    value += (byte - 1) << Varint::bitsPerByte;
    if (byte < Varint::more) return value;
    // Most identifiers of a large tree take three bytes, which need no loop.
    byte = nextByte(there > 2);
    value += (byte - 1) << 2 * Varint::bitsPerByte;
    for (unsigned shift = 3 * Varint::bitsPerByte; byte >= Varint::more;
         shift += Varint::bitsPerByte) {
      byte = nextByte(false);
      if (shift == lastVarintShift && byte > 1) throwMalformed("a number exceeds 64 bits");
      value += (byte - 1) << shift;
    }
    return value;
  }

  String8 nextString() { return String8(nextBytes(nextVarint())); }
  EntityId nextEntityId() { return EntityId(nextVarint()); }

  /// The entity whose identifier follows, as 64 bits; null if this end knows none by it. The
  /// identifier goes to `read`, if that is given.
  Ptr<Entity> nextEntity(EntityId* read = nullptr);

  [[noreturn]] static void throwMalformed(char const* reason);
  [[noreturn]] static void throwShort() { throwMalformed("a record ends too soon"); }

 private:
  static constexpr unsigned lastVarintShift = 63;

  /// A number travels with its most significant byte first. Read as one word, it takes a load and
  /// a swap.
  template <class Number>
  Number nextNumber() {
    Number number;
    std::memcpy(&number, nextBytes(sizeof number).data(), sizeof number);
    if constexpr (std::endian::native == std::endian::big) {
      return number;
    } else if constexpr (sizeof number == 2) {
      return __builtin_bswap16(number);
    } else if constexpr (sizeof number == 4) {
      return __builtin_bswap32(number);
    } else {
      return __builtin_bswap64(number);
    }
  }

  char const* begin_ = nullptr;
  char const* at_ = nullptr;
  char const* end_ = nullptr;
  Demuxer* demuxer_;
};

}  // namespace Vex::NboAttrLog
