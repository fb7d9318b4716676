#pragma once

#include <Vex/log/In.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Vex::NboAttrLog {

/// Puts together the strings that arrive in chunks for one entity. At most one is half read, and
/// its memory follows the bytes received, not the length claimed.
class VEX_EXPORT FlowIn {
 public:
  /// The attribute whose string is half read; 0 if there is none.
  AttributeId aid() const noexcept { return partial_ ? partial_->aid : 0; }

  /// Takes one chunk of `size` bytes and returns the string if that completes it. A chunk at offset
  /// 0 starts afresh. One that continues nothing raises an `AttrLogRecordException`.
  std::optional<String8> nextChunk(In& in, std::size_t size, AttributeId aid) {
    if (size != 0) return nextBytes(in, size, aid);
    return this->aid() == aid ? std::nullopt : std::optional(String8());
  }

  /// Forgets the half-read string, if it is that attribute's.
  void drop(AttributeId aid) noexcept {
    if (partial_ && partial_->aid == aid) partial_.reset();
  }

 private:
  struct Partial {
    AttributeId aid;
    std::uint64_t total;
    std::string text;
  };

  std::optional<String8> nextBytes(In& in, std::size_t size, AttributeId aid);

  std::unique_ptr<Partial> partial_;
};

}  // namespace Vex::NboAttrLog
