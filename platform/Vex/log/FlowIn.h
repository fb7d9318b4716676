#pragma once

#include <Vex/log/In.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Vex::NboAttrLog {

/// Puts together the strings that arrive in chunks for one entity. At most one is half read, and
/// its memory follows the bytes received, not the length claimed. It also keeps the buffer of a
/// string that a change has replaced, so that the next string of about its length needs no new one.
class VEX_EXPORT FlowIn {
 public:
  /// The attribute whose string is half read; 0 if there is none.
  AttributeId aid() const noexcept { return kept_ ? kept_->aid : 0; }

  /// Takes one chunk of `size` bytes and returns the string if that completes it. A chunk at offset
  /// 0 starts afresh. One that continues nothing raises an `AttrLogRecordException`.
  std::optional<String8> nextChunk(In& in, std::size_t size, AttributeId aid) {
    if (size == 0) return this->aid() == aid ? std::nullopt : std::optional(String8());
    if (this->aid() == aid) return nextChunkOfHalfRead(in, size, aid);
    Chunk const chunk = readChunk(in, size);
    // Most strings come whole, in one chunk.
    if (chunk.offset == 0 && chunk.bytes.size() == chunk.total) {
      return kept_ ? String8::reusing(kept_->spare, chunk.bytes) : String8(chunk.bytes);
    }
    return gather(nullptr, chunk, aid);
  }

  /// Forgets the half-read string, if it is that attribute's.
  void drop(AttributeId aid) noexcept {
    if (kept_ && kept_->aid == aid) kept_.reset();
  }

  /// Keeps the buffer of `replaced`, if it has one and is short, for a later string.
  void spareIs(String8&& replaced) noexcept {
    if (!replaced.buffered() || replaced.length() > longestSpare) return;
    if (kept_) {
      kept_->spare = std::move(replaced);
    } else {
      keep(std::move(replaced));
    }
  }

 private:
  /// A longer text is let go of, so that no adapter keeps a large leftover of the peer's.
  static constexpr std::uint32_t longestSpare = 256;

  struct Kept {
    AttributeId aid;  // 0 if no string is half read.
    std::uint64_t total;
    std::string text;
    String8 spare;
  };

  struct Chunk {
    std::uint64_t offset;
    std::uint64_t total;
    std::string_view bytes;
  };

  static Chunk readChunk(In& in, std::size_t size) {
    std::size_t const end = in.position() + size;
    std::uint64_t const offset = in.nextVarint();
    std::uint64_t const total = in.nextVarint();
    std::string_view const bytes = in.nextBytes(end - in.position());
    if (total > String8::maxLength || offset > total || bytes.size() > total - offset) {
      In::throwMalformed("a chunk lies outside its string");
    }
    return {offset, total, bytes};
  }

  /// The same for the attribute whose string is half read.
  std::optional<String8> nextChunkOfHalfRead(In& in, std::size_t size, AttributeId aid);
  /// Adds a chunk to the half-read text of the attribute, which is `partial`, or starts one.
  std::optional<String8> gather(std::unique_ptr<Kept> partial, Chunk const& chunk, AttributeId aid);
  /// Keeps the first spare, which needs memory of its own.
  void keep(String8&& spare) noexcept;

  std::unique_ptr<Kept> kept_;
};

}  // namespace Vex::NboAttrLog
