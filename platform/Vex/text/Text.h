/// \file
/// Values as text and back. What `valueToStrep` prints, `sequenceToValue` reads as the same value;
/// only the text of an enumeration's number that names no enumerator reads as nothing.
///
/// A reader skips leading blanks, takes one value from the text between `begin` and `end`, and
/// leaves `begin` just past it. Text that it cannot read raises a `RangeException`. Its pointer
/// argument only selects the overload.

#pragma once

#include <Vex/core/Exception.h>
#include <Vex/text/String.h>

#include <concepts>
#include <string_view>
#include <utility>

namespace Vex {

/// Formats as `printf` does.
VEX_EXPORT String8 format(char const* pattern, ...) __attribute__((format(printf, 1, 2)));

/// As much of `text` as an error may quote, and "..." if there is more. A peer can choose a name of
/// any length.
VEX_EXPORT String8 clipped(String8 const& text);

VEX_EXPORT String8 valueToStrep(long long value);
VEX_EXPORT String8 valueToStrep(unsigned long long value);
/// The shortest text that reads as the same number.
VEX_EXPORT String8 valueToStrep(double value);
template <std::integral T>
String8 valueToStrep(T value) {
  if constexpr (std::same_as<T, bool>) {
    return value ? "true" : "false";
  } else {
    using Widest = std::conditional_t<std::is_signed_v<T>, long long, unsigned long long>;
    return valueToStrep(static_cast<Widest>(value));
  }
}
/// In single quotes; a quote, a backslash and every byte that does not print are escaped.
VEX_EXPORT String8 valueToStrep(String8 const& value);
inline String8 valueToStrep(Name const& value) { return valueToStrep(value.text()); }

/// A decimal number, or a hexadecimal one after "0x", with an optional sign.
VEX_EXPORT long long sequenceToValue(String8::IteratorConst& begin,
                                     String8::IteratorConst const& end, long long*);
/// Text in single or double quotes, or else a word that runs to the next blank.
VEX_EXPORT String8 sequenceToValue(String8::IteratorConst& begin, String8::IteratorConst const& end,
                                   String8*);
inline Name sequenceToValue(String8::IteratorConst& begin, String8::IteratorConst const& end,
                            Name* /*type*/) {
  return Name(sequenceToValue(begin, end, static_cast<String8*>(nullptr)));
}
/// "true" or "false".
VEX_EXPORT bool sequenceToValue(String8::IteratorConst& begin, String8::IteratorConst const& end,
                                bool*);
VEX_EXPORT double sequenceToValue(String8::IteratorConst& begin, String8::IteratorConst const& end,
                                  double*);

/// For readers: skips the blanks at `begin` and returns what is left before `end`.
VEX_EXPORT std::string_view skipBlanks(String8::IteratorConst& begin,
                                       String8::IteratorConst const& end);

/// For readers: skips the blanks at `begin` and returns what follows up to the next blank.
VEX_EXPORT std::string_view nextWord(String8::IteratorConst& begin,
                                     String8::IteratorConst const& end);

/// For readers: raises the range error that says what was `expected` at `position`.
[[noreturn]] VEX_EXPORT void throwUnreadable(char const* expected,
                                             String8::IteratorConst const& position);

/// Raises `error` again, saying which field was being read.
[[noreturn]] VEX_EXPORT void rethrowFromDeserializeAttr(RangeException const& error,
                                                        String8 const& field);

/// Reads a number that a `T` can hold.
template <std::integral T>
T sequenceToValue(String8::IteratorConst& begin, String8::IteratorConst const& end, T* /*type*/) {
  String8::IteratorConst const start = begin;
  long long const number = sequenceToValue(begin, end, static_cast<long long*>(nullptr));
  if (!std::in_range<T>(number)) throwUnreadable("a number that its type can hold", start);
  return static_cast<T>(number);
}

/// Raises the range error for the text that is left at `position`.
[[noreturn]] VEX_EXPORT void throwJunk(String8::IteratorConst const& position);

/// What `read` makes of `text`, of which it must leave nothing, not even a blank.
template <class Reader>
auto readWhole(String8 const& text, Reader read) {
  String8::IteratorConst begin = text.begin();
  auto value = read(begin, text.end());
  if (!begin.eot()) throwJunk(begin);
  return value;
}

/// The `T` that the whole text gives.
template <class T>
T strepToValue(String8 const& text, T* type = nullptr) {
  return readWhole(text, [type](auto& begin, auto const& end) -> T {
    if constexpr (requires { sequenceToValue(begin, end, type); }) {
      return sequenceToValue(begin, end, type);
    } else {
      return T(begin, end);
    }
  });
}

/// Reads one field of a value. A number that does not fit an integer `T` keeps its low bits.
template <class T>
T deserializeAttr(String8::IteratorConst& begin, String8::IteratorConst const& end, T* /*type*/,
                  String8 const& field) {
  using Read = std::conditional_t<std::integral<T>, long long, T>;
  try {
    return static_cast<T>(sequenceToValue(begin, end, static_cast<Read*>(nullptr)));
  } catch (RangeException const& error) {
    rethrowFromDeserializeAttr(error, field);
  }
}

}  // namespace Vex
