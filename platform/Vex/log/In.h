#pragma once

#include <Vex/core/Ptr.h>
#include <Vex/entity/Entity.h>
#include <Vex/log/Wire.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Vex::NboAttrLog {

class Demuxer;

/// Reads the payload of one record. No read or move can leave the payload: one that would raises an
/// `AttrLogRecordException`.
class VEX_EXPORT In : public PtrInterface {
 public:
  /// The bytes are not copied.
  explicit In(std::string_view payload = {}, Demuxer* demuxer = nullptr) noexcept
      : payload_(payload), demuxer_(demuxer) {}

  void payloadIs(std::string_view payload) noexcept {
    payload_ = payload;
    position_ = 0;
  }

  /// The demultiplexer of the connection; null once that has closed.
  Demuxer* demuxer() const noexcept { return demuxer_; }
  void demuxerIs(Demuxer* demuxer) noexcept { demuxer_ = demuxer; }

  std::size_t position() const noexcept { return position_; }
  void positionIs(std::size_t position) {
    if (position > payload_.size()) throwMalformed("an offset lies outside its record");
    position_ = position;
  }
  std::size_t unread() const noexcept { return payload_.size() - position_; }

  std::string_view nextBytes(std::uint64_t count) {
    if (count > unread()) throwMalformed("a record ends too soon");
    position_ += count;
    return {payload_.data() + position_ - count, count};
  }

  std::uint8_t nextU8() { return static_cast<std::uint8_t>(nextBytes(1).front()); }
  std::uint16_t nextU16() { return nextNumber<std::uint16_t>(); }
  std::uint32_t nextU32() { return nextNumber<std::uint32_t>(); }
  std::uint64_t nextU64() { return nextNumber<std::uint64_t>(); }
  int nextint() { return static_cast<int>(nextU32()); }
  bool nextbool() { return nextU8() != 0; }
  double nextSeconds();

  std::uint64_t nextVarint() {
    std::uint64_t value = 0;
    for (unsigned shift = 0;; shift += Varint::bitsPerByte) {
      std::uint64_t const byte = nextU8();
      if (shift == lastVarintShift && byte > 1) throwMalformed("a number exceeds 64 bits");
      value |= (byte & ~std::uint64_t{Varint::more}) << shift;
      if (byte < Varint::more) return value;
    }
  }

  String8 nextString() { return String8(nextBytes(nextVarint())); }
  EntityId nextEntityId() { return EntityId(nextVarint()); }

  /// The entity whose identifier follows, as 64 bits; null if this end knows none by it.
  Ptr<Entity> nextEntity();

  [[noreturn]] static void throwMalformed(char const* reason);

 private:
  static constexpr unsigned lastVarintShift = 63;

  template <class Number>
  Number nextNumber() {
    Number number = 0;
    for (char const byte : nextBytes(sizeof(Number))) {
      number = static_cast<Number>(number << 8 | static_cast<std::uint8_t>(byte));
    }
    return number;
  }

  std::string_view payload_;
  std::size_t position_ = 0;
  Demuxer* demuxer_;
};

}  // namespace Vex::NboAttrLog
