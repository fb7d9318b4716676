#pragma once

#include <Vex/core/Export.h>
#include <Vex/core/ReferenceWord.h>

#include <algorithm>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace Vex {

class VexType;

/// Copies `text` to `to`, which does not overlap it, and returns the end of the copy. A short text
/// is copied without a call, in pieces of four or eight bytes: the first and the last, which
/// overlap, then the middle ones that a longer text has.
VEX_INLINE inline char* copyText(char* to, std::string_view text) noexcept {
  constexpr std::size_t word = sizeof(std::uint64_t);
  constexpr std::size_t half = word / 2;
  std::size_t const size = text.size();
  auto const copyPiece = [&](std::size_t at, std::size_t piece) {
    std::memcpy(to + at, text.data() + at, piece);
  };
  if (size >= word && size <= 4 * word) {
    copyPiece(0, word);
    copyPiece(size - word, word);
    if (size > 2 * word) copyPiece(word, word);
    if (size > 3 * word) copyPiece(2 * word, word);
  } else if (size >= half && size < word) {
    copyPiece(0, half);
    copyPiece(size - half, half);
  } else {
    return std::copy(text.begin(), text.end(), to);
  }
  return to + size;
}

/// Immutable text of any bytes, NUL included. Up to six bytes, as most labels and tags are, lie in
/// the string itself; copies of a longer text share one counted buffer.
class VEX_EXPORT String8 {
 public:
  class IteratorConst;

  /// Longer text raises a range error.
  static constexpr std::size_t maxLength = 0x7fffffff;

  constexpr String8() noexcept = default;
  /// Null gives the empty string.
  String8(char const* text) : String8(text ? std::string_view(text) : std::string_view()) {}
  String8(std::string const& text) : String8(std::string_view(text)) {}
  explicit String8(std::string_view text) : word_(text.empty() ? 0 : copy(text)) {}

  String8(String8 const& other) noexcept : word_(other.word_) {
    if (hasBuffer()) buffer()->referencesInc();
  }
  String8(String8&& other) noexcept : word_(std::exchange(other.word_, 0)) {}
  String8& operator=(String8 other) noexcept {
    std::swap(word_, other.word_);
    return *this;
  }
  VEX_INLINE ~String8() {
    if (hasBuffer()) buffer()->referencesDec();
  }

  bool empty() const noexcept { return word_ == 0; }
  std::uint32_t length() const noexcept {
    return hasBuffer() ? buffer()->length : static_cast<std::uint8_t>(word_) >> 1U;
  }
  /// The bytes, followed by a NUL; valid until this string is assigned, moved or destroyed.
  char const* charPtr() const noexcept VEX_LIFETIMEBOUND {
    return hasBuffer() ? buffer()->text() : reinterpret_cast<char const*>(&word_) + shortTextOffset;
  }
  std::string_view view() const noexcept VEX_LIFETIMEBOUND { return {charPtr(), length()}; }

  /// True if the text lies in a counted buffer, which copies share; false for short text.
  bool buffered() const noexcept { return hasBuffer(); }
  /// A copy of `text`, in the buffer of `spare` if nothing else holds that buffer and it has the
  /// size that `text` needs. `spare` is left empty.
  static String8 reusing(String8& spare, std::string_view text) {
    String8 taken = std::move(spare);
    if (taken.hasBuffer() && text.size() > longestShortText &&
        Data::size(text.size()) == Data::size(taken.length()) &&
        taken.buffer()->references() == 1) {
      Data* const data = taken.buffer();
      data->length = static_cast<std::uint32_t>(text.size());
      std::memmove(data->text(), text.data(), text.size());
      data->text()[text.size()] = '\0';
    } else {
      taken = String8(text);
    }
    return taken;
  }

  /// At most `count` bytes from `start`; empty if `start` lies past the end.
  String8 substr(std::size_t start, std::size_t count = maxLength) const;
  /// The same in every process; 0 for the empty string.
  std::uint32_t hash() const noexcept;

  IteratorConst begin() const noexcept;
  IteratorConst end() const noexcept;

  VEX_INLINE bool operator==(String8 const& other) const noexcept {
    return word_ == other.word_ ||
           (hasBuffer() && other.hasBuffer() && Data::same(*buffer(), *other.buffer()));
  }
  bool operator==(char const* other) const noexcept { return view() == (other ? other : ""); }
  std::strong_ordering operator<=>(String8 const& other) const noexcept {
    return view() <=> other.view();
  }

  friend VEX_EXPORT String8 operator+(String8 const& left, String8 const& right);

 private:
  /// The head of a buffer; the text follows it.
  class Data : public VFPtrInterface {
   public:
    explicit Data(std::uint32_t textLength) noexcept : VFPtrInterface(1), length(textLength) {}

    /// What a buffer for a text of `length` bytes takes. It is rounded up, so that texts of about
    /// the same length can take turns in one buffer.
    static constexpr std::size_t size(std::size_t length) noexcept {
      constexpr std::size_t unit = 8;
      return (sizeof(Data) + length + 1 + unit - 1) & ~(unit - 1);
    }

    char* text() noexcept { return reinterpret_cast<char*>(this + 1); }
    char const* text() const noexcept { return reinterpret_cast<char const*>(this + 1); }

    /// Whether two buffers hold the same text. A short one is compared a word at a time, the last
    /// word overlapping the one before: with its NUL, the text of a buffer fills at least one.
    static bool same(Data const& left, Data const& right) noexcept {
      constexpr std::size_t word = sizeof(std::uint64_t);
      constexpr std::size_t longestByWords = 4 * word;
      if (left.length != right.length) return false;
      std::size_t const size = left.length + 1;
      if (size > longestByWords) return std::memcmp(left.text(), right.text(), size) == 0;
      auto const differ = [&](std::size_t at) {
        std::uint64_t one = 0;
        std::uint64_t other = 0;
        std::memcpy(&one, left.text() + at, word);
        std::memcpy(&other, right.text() + at, word);
        return one != other;
      };
      // The first word and the last, then the middle ones that a longer text has.
      if (differ(0) || differ(size - word)) return false;
      return !(size > 2 * word && differ(word)) && !(size > 3 * word && differ(2 * word));
    }
    VEX_INLINE void referencesDec() noexcept {
      if (release() == 0) destroy();
    }

    std::uint32_t length;

   private:
    void destroy() noexcept;
  };

  static constexpr std::uint64_t bufferTag = 1;
  static constexpr std::size_t longestShortText = 6;
  static constexpr std::size_t shortTextOffset = std::endian::native == std::endian::little ? 1 : 0;

  /// The word of a new string.
  static std::uint64_t join(std::string_view head, std::string_view tail);
  static std::uint64_t copy(std::string_view text);
  /// The same for a text of `length` bytes, which `fill` writes from the address that it is given
  /// and returns the end of.
  template <class Fill>
  static std::uint64_t make(std::size_t length, Fill fill);
  /// Its part for a text that needs a buffer; out of line, so that a short text is made without
  /// saving the registers that a buffer's allocation needs.
  template <class Fill>
  [[gnu::noinline]] static std::uint64_t makeBuffered(std::size_t length, Fill fill);

  VEX_INLINE bool hasBuffer() const noexcept { return (word_ & bufferTag) != 0; }
  VEX_INLINE Data* buffer() const noexcept {
    return reinterpret_cast<Data*>(word_ - bufferTag);  // NOLINT(performance-no-int-to-ptr)
  }

  /// The address of a buffer plus the tag. Or else twice the length in the lowest byte, and the
  /// text in the others, padded with zeros.
  std::uint64_t word_ = 0;
};

VEX_EXPORT String8 operator+(String8 const& left, String8 const& right);

/// A position in a string, which it keeps alive.
class String8::IteratorConst {
 public:
  IteratorConst() = default;
  IteratorConst(String8 text, std::uint32_t position) noexcept
      : text_(std::move(text)), position_(position) {}

  String8 const& text() const noexcept { return text_; }
  std::uint32_t position() const noexcept { return position_; }
  /// True at the end of the text.
  bool eot() const noexcept { return position_ >= text_.length(); }
  std::string_view rest() const noexcept {
    return eot() ? std::string_view() : text_.view().substr(position_);
  }

  char operator*() const noexcept { return text_.charPtr()[position_]; }
  IteratorConst& operator+=(std::size_t count) noexcept {
    position_ += static_cast<std::uint32_t>(count);
    return *this;
  }
  IteratorConst& operator++() noexcept { return *this += 1; }
  bool operator==(IteratorConst const& other) const noexcept {
    return position_ == other.position_;
  }

 private:
  String8 text_;
  std::uint32_t position_ = 0;
};

inline String8::IteratorConst String8::begin() const noexcept { return {*this, 0}; }
inline String8::IteratorConst String8::end() const noexcept { return {*this, length()}; }

/// The name of an entity, type or attribute.
class Name {
 public:
  constexpr Name() noexcept = default;
  Name(char const* text) : text_(text) {}
  explicit Name(String8 text) noexcept : text_(std::move(text)) {}

  VEX_EXPORT static VexType* _fwkType();

  String8 const& text() const noexcept VEX_LIFETIMEBOUND { return text_; }
  std::string_view view() const noexcept VEX_LIFETIMEBOUND { return text_.view(); }
  bool empty() const noexcept { return text_.empty(); }
  std::uint32_t hash() const noexcept { return text_.hash(); }

  bool operator==(Name const& other) const noexcept = default;
  bool operator==(char const* other) const noexcept { return text_ == other; }
  std::strong_ordering operator<=>(Name const& other) const noexcept = default;

 private:
  String8 text_;
};

/// Writes the bare bytes.
VEX_EXPORT std::ostream& operator<<(std::ostream& stream, String8 const& text);
inline std::ostream& operator<<(std::ostream& stream, Name const& name) {
  return stream << name.text();
}

}  // namespace Vex
