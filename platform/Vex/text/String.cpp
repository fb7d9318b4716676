#include <Vex/core/Exception.h>
#include <Vex/text/String.h>

#include <algorithm>
#include <new>
#include <ostream>

namespace Vex {

template <class Fill>
std::uint64_t String8::make(std::size_t length, Fill fill) {
  if (length <= longestShortText) {
    std::uint64_t word = 2 * length;
    fill(reinterpret_cast<char*>(&word) + shortTextOffset);
    return word;
  }
  return makeBuffered(length, fill);
}

template <class Fill>
std::uint64_t String8::makeBuffered(std::size_t length, Fill fill) {
  if (length > maxLength) throwRangeException("string too long");
  auto* const data =
      new (::operator new(Data::size(length))) Data(static_cast<std::uint32_t>(length));
  *fill(data->text()) = '\0';
  return reinterpret_cast<std::uintptr_t>(data) + bufferTag;
}

std::uint64_t String8::join(std::string_view head, std::string_view tail) {
  return make(head.size() + tail.size(), [&](char* text) {
    return std::copy(tail.begin(), tail.end(), std::copy(head.begin(), head.end(), text));
  });
}

std::uint64_t String8::copy(std::string_view text) {
  return make(text.size(), [&](char* to) { return copyText(to, text); });
}

void String8::Data::destroy() noexcept { ::operator delete(this); }

String8 String8::substr(std::size_t start, std::size_t count) const {
  return start < length() ? String8(view().substr(start, count)) : String8();
}

std::uint32_t String8::hash() const noexcept {
  constexpr std::uint32_t multiplier = 0x9e3779b1;
  std::uint32_t hash = length();
  for (char const byte : view()) hash = (hash ^ static_cast<unsigned char>(byte)) * multiplier;
  // The low bits choose the bucket, and multiplication carries only upwards.
  return hash ^ hash >> 16;
}

String8 operator+(String8 const& left, String8 const& right) {
  if (left.empty()) return right;
  if (right.empty()) return left;
  String8 joined;
  joined.word_ = String8::join(left.view(), right.view());
  return joined;
}

std::ostream& operator<<(std::ostream& stream, String8 const& text) {
  return stream.write(text.charPtr(), text.length());
}

}  // namespace Vex
