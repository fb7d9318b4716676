#pragma once

#include <Vex/core/Ptr.h>
#include <Vex/log/In.h>
#include <Vex/log/Wire.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

namespace Vex::NboAttrLog {

/// Gathers records as bytes until they are sent. A record is a header, the begin token, its payload
/// and the commit token; one that is never committed leaves no trace.
///
/// The capacity is what writers ask about before they start. It refuses nothing: a record that has
/// been started may outgrow it.
class VEX_EXPORT Out : public PtrInterface {
 public:
  static constexpr std::size_t defaultCapacity = 0x40000;

  explicit Out(Ptr<In> reverseLog = nullptr, String8 peerName = {}) noexcept
      : reverseLog_(std::move(reverseLog)), peerName_(std::move(peerName)) {}

  /// The input of the same connection, if any.
  Ptr<In> const& reverseLog() const noexcept { return reverseLog_; }
  String8 const& peerName() const noexcept { return peerName_; }

  /// No chunk of a string makes a longer record than this.
  static constexpr std::size_t maxMessageSize() noexcept { return 0x8000; }
  static constexpr std::uint32_t longestChunk = 0x8000 - 0x40;

  void capacityIs(std::size_t capacity) noexcept {
    capacity_ = capacity;
    sufficientBelowIs();
  }
  /// While it is reserved there is no room, whatever is sent.
  void reservedIs(bool reserved) noexcept {
    reserved_ = reserved;
    sufficientBelowIs();
  }
  /// True while the demultiplexer keeps a mark of an entity whose adapter the host has taken off
  /// the log, and may have let go of, so that an announcement or a lookup finds out in few steps
  /// that it need not look (`Demuxer::letGo`).
  bool adapterTakenOff() const noexcept { return adapterTakenOff_; }
  void adapterTakenOffIs(bool takenOff) noexcept { adapterTakenOff_ = takenOff; }

  std::size_t room() const noexcept {
    return reserved_ ? 0 : capacity_ - std::min(capacity_, pending().size());
  }
  /// Whether `room()` is at least `maxMessageSize()`. It is asked before nearly every record, and
  /// so compares one number.
  bool hasSufficientBuffer() const noexcept { return pending().size() < sufficientBelow_; }

  /// Committing a longer record raises an `AttrLogRecordException`. Input has a limit of its own.
  std::size_t recordLimit() const noexcept { return recordLimit_; }
  void recordLimitIs(std::size_t limit) noexcept {
    recordLimit_ = std::min(limit, longestRecord);
    longestShortRecord_ = std::min<std::size_t>(recordLimit_, Varint::more - 1);
  }

  /// The committed bytes that have not been sent; valid until the next write.
  std::string_view pending() const noexcept { return {sent_, committed_}; }
  /// Drops the first `count` pending bytes.
  void sentIs(std::size_t count) noexcept {
    sent_ += std::min(count, pending().size());
    if (sent_ != end_) return;
    if (oversized_) [[unlikely]]
      dropBuffer();
    sent_ = committed_ = end_ = buffer_.get();
  }

  /// Starts a record.
  VEX_INLINE void nextHeaderIs(MsgHeader const& header) { nextHeaderIs(PreparedHeader(header)); }
  VEX_INLINE void nextHeaderIs(PreparedHeader const& prepared) {
    MsgHeader const& header = prepared.header;
    // The record that is open is discarded: the header is written over it.
    char* at = committed_;
    if (longestHeader > static_cast<std::size_t>(limit_ - at)) [[unlikely]] {
      discardRecord();
      at = reserve(longestHeader);
    }
    ++at;  // Most lengths fit the byte left free here.
    *at++ = static_cast<char>(header.form);
    at = encode(header.entityId, at);
    std::memcpy(at, &prepared.attributeIdBytes, sizeof prepared.attributeIdBytes);
    end_ = at + prepared.attributeIdSize;
  }
  void discardRecord() noexcept { end_ = committed_; }
  void currentPayloadSectionIs(PayloadSection section);

  Out& operator<<(TransactToken token) {
    if (token == TransactToken::commit) commit();
    return *this;
  }

  Out& operator<<(bool value) { return number<std::uint8_t>(value ? 1 : 0); }
  Out& operator<<(unsigned char value) { return number(value); }
  Out& operator<<(int value) { return number(static_cast<unsigned>(value)); }
  Out& operator<<(unsigned value) { return number(value); }
  Out& operator<<(unsigned long long value) { return number(value); }
  Out& operator<<(double value) { return number(std::bit_cast<std::uint64_t>(value)); }
  Out& operator<<(Varint value) {
    end_ = value.encode(reserve(Varint::maxBytes));
    return *this;
  }
  Out& operator<<(EntityId id) { return *this << Varint{id.value()}; }
  /// The length and the text, in one reservation.
  Out& operator<<(String8 const& text) {
    std::string_view const raw = text.view();
    end_ = copyText(Varint{raw.size()}.encode(reserve(Varint::maxBytes + raw.size())), raw);
    return *this;
  }
  Out& operator<<(char const* text) { return *this << String8(text); }
  Out& operator<<(TypeId const& type) { return *this << type.name; }

  /// Writes one chunk of `text`, from `offset` on, and returns the offset of the next.
  std::uint32_t chunk(String8 const& text, std::uint32_t offset) {
    if (text.empty()) return 0;
    std::uint32_t const size = std::min(text.length() - offset, longestChunk);
    char* const at =
        Varint{text.length()}.encode(Varint{offset}.encode(reserve(2 * Varint::maxBytes + size)));
    end_ = copyText(at, {text.charPtr() + offset, size});
    return offset + size;
  }

  Out& bytes(std::string_view raw) {
    end_ = copyText(reserve(raw.size()), raw);
    return *this;
  }

 private:
  /// One huge record must not hold its memory for the life of the connection.
  static constexpr std::size_t largestIdleBuffer = 4 * defaultCapacity;
  static constexpr std::size_t longestHeader = 2 + 2 * Varint::maxBytes;
  /// The bytes of an entity's identifier are copied whole, in one move of this many. The padding
  /// after the longest encoding has room for them, and so has a header after its first two bytes.
  static constexpr std::size_t encodedIdCopy = 16;
  static_assert(encodedIdCopy >= Varint::maxBytes && 2 + encodedIdCopy <= longestHeader);
  // So has a header after the longest identifier of an entity, for those of an attribute.
  static_assert(2 + Varint::maxBytes + sizeof PreparedHeader::attributeIdBytes <= longestHeader);

  /// The records of an entity come in runs, so its identifier is encoded once for a run. `at` has
  /// room for the longest.
  VEX_INLINE char* encode(EntityId id, char* at) noexcept {
    if (id != encodedId_) [[unlikely]] {
      encodedId_ = id;
      encodedIdSize_ =
          static_cast<std::size_t>(Varint{id.value()}.encode(encodedIdBytes_) - encodedIdBytes_);
    }
    std::memcpy(at, encodedIdBytes_, sizeof encodedIdBytes_);
    return at + encodedIdSize_;
  }

  template <class Number>
  Out& number(Number value) {
    char* at = reserve(sizeof value);
    for (std::size_t byte = sizeof value; byte-- > 0;) *at++ = static_cast<char>(value >> 8 * byte);
    end_ = at;
    return *this;
  }

  char* reserve(std::size_t count) {
    if (count > static_cast<std::size_t>(limit_ - end_)) [[unlikely]] {
      makeSpace(count);
    }
    return end_;
  }
  void makeSpace(std::size_t count);
  void dropBuffer() noexcept;

  void sufficientBelowIs() noexcept {
    bool const none = reserved_ || capacity_ < maxMessageSize();
    sufficientBelow_ = none ? 0 : capacity_ - maxMessageSize() + 1;
  }

  void commit() {
    char* const end = end_;
    // With no record open this wraps around, and so takes the careful path.
    std::size_t const length = static_cast<std::size_t>(end - committed_) - 1;
    if (length > longestShortRecord_) [[unlikely]] {
      return commitLong();
    }
    *committed_ = static_cast<char>(length);
    committed_ = end;
  }
  void commitLong();

  // In order: the start of the buffer, the first byte not sent, the start of the open record, the
  // end of what is written, and the end of the buffer.
  std::unique_ptr<char[]> buffer_;
  char* sent_ = nullptr;
  char* committed_ = nullptr;
  char* end_ = nullptr;
  char* limit_ = nullptr;

  std::size_t capacity_ = defaultCapacity;
  std::size_t sufficientBelow_ = defaultCapacity - maxMessageSize() + 1;  // A pending size.
  std::size_t recordLimit_ = longestRecord;
  std::size_t longestShortRecord_ = Varint::more - 1;  // Whose length takes one byte.
  bool reserved_ = false;
  bool adapterTakenOff_ = false;
  bool oversized_ = false;  // Whether the buffer is larger than `largestIdleBuffer`.
  EntityId encodedId_;
  char encodedIdBytes_[encodedIdCopy] = {};  // Those of `encodedId_`.
  std::size_t encodedIdSize_ = 1;
  Ptr<In> reverseLog_;
  String8 peerName_;
};

template <class Item>
Out& operator<<(Ptr<Out> const& out, Item&& item) {
  return *out << std::forward<Item>(item);
}

/// One record in the writing; discarded unless it is committed.
class Record {
 public:
  Record(Out& out, MsgHeader const& header) : Record(out, PreparedHeader(header)) {}
  Record(Out& out, PreparedHeader const& header) : out_(out) {
    out_.nextHeaderIs(header);
    out_ << TransactToken::begin;
  }
  Record(Record const&) = delete;
  Record& operator=(Record const&) = delete;
  ~Record() { out_.discardRecord(); }

  void commit() { out_ << TransactToken::commit; }

 private:
  Out& out_;
};

}  // namespace Vex::NboAttrLog
