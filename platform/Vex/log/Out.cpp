/*
 * Holds the slow paths of the record buffer: making room, and committing a record whose length
 * does not fit the one byte left free for it. The inline writers come here when their quick checks
 * fail. Bytes may move, so callers must read the position members afresh afterwards.
 */
#include <Vex/core/Exception.h>
#include <Vex/log/Out.h>
#include <Vex/text/Text.h>

#include <array>
#include <cstring>

namespace Vex::NboAttrLog {

// Leaves `sent_`, `committed_` and `end_` dangling; `sentIs` resets them straight afterwards.
void Out::dropBuffer() noexcept {
  buffer_.reset();
  limit_ = nullptr;
  oversized_ = false;
}

void Out::currentPayloadSectionIs(PayloadSection section) {
  // No type has an empty name, so the zero also ends a list of types.
  *this << String8() << static_cast<unsigned char>(section);
}

void Out::makeSpace(std::size_t count) {
  constexpr std::size_t smallestBuffer = 0x1000;
  auto const kept = static_cast<std::size_t>(end_ - sent_);
  auto const size = static_cast<std::size_t>(limit_ - buffer_.get());
  auto const committed = static_cast<std::size_t>(committed_ - sent_);
  // Keeping 3000 bytes and adding 100 wants 6100, so a 4096-byte buffer is replaced although 3100
  // would fit; bytes are thus moved in place only when at least half is free.
  std::size_t const wanted = std::max(2 * kept + count, smallestBuffer);
  if (wanted <= size) {
    std::memmove(buffer_.get(), sent_, kept);
  } else {
    // Allocated before any member changes, so a failure leaves the records intact.
    auto larger = std::make_unique_for_overwrite<char[]>(wanted);
    std::copy(sent_, end_, larger.get());
    limit_ = larger.get() + wanted;
    oversized_ = wanted > largestIdleBuffer;
    buffer_.swap(larger);
  }
  sent_ = buffer_.get();
  committed_ = sent_ + committed;
  end_ = sent_ + kept;
}

void Out::commitLong() {
  if (end_ == committed_) throw AttrLogRecordException("there is no record to commit");
  std::size_t const length = static_cast<std::size_t>(end_ - committed_) - 1;
  if (length > recordLimit_) {
    discardRecord();
    throw AttrLogRecordException(format("a record of %zu bytes is too long", length));
  }
  std::array<char, Varint::maxBytes> prefix{};
  auto const prefixSize =
      static_cast<std::size_t>(Varint{length}.encode(prefix.data()) - prefix.data());
  reserve(prefixSize);
  // The payload moves before the prefix is written over its first bytes; a two-byte prefix shifts
  // it by one.
  std::memmove(committed_ + prefixSize, committed_ + 1, length);
  std::memcpy(committed_, prefix.data(), prefixSize);
  committed_ = end_ = committed_ + prefixSize + length;
}

}  // namespace Vex::NboAttrLog
