/// \file
/// Values as text and back. What `valueToStrep` prints, `sequenceToValue` reads as the same value.
///
/// A reader skips leading blanks, takes one value from the text between `begin` and `end`, and
/// leaves `begin` just past it. Text that it cannot read raises a `RangeException`. Its pointer
/// argument only selects the overload.

#pragma once

#include <Vex/core/Exception.h>
#include <Vex/text/String.h>

#include <concepts>
#include <string_view>

namespace Vex {

/// Formats as `printf` does.
VEX_EXPORT String8 format(char const* pattern, ...) __attribute__((format(printf, 1, 2)));

VEX_EXPORT String8 valueToStrep(long long value);
VEX_EXPORT String8 valueToStrep(unsigned long long value);
/// In single quotes; a quote, a backslash and every byte that does not print are escaped.
VEX_EXPORT String8 valueToStrep(String8 const& value);
inline String8 valueToStrep(Name const& value) { return valueToStrep(value.text()); }

/// A decimal number, or a hexadecimal one after "0x", with an optional sign.
VEX_EXPORT long long sequenceToValue(String8::IteratorConst& begin,
                                     String8::IteratorConst const& end, long long*);
/// Text in single or double quotes, or else a word that runs to the next blank.
VEX_EXPORT String8 sequenceToValue(String8::IteratorConst& begin, String8::IteratorConst const& end,
                                   String8*);

/// For readers: skips the blanks at `begin` and returns what is left before `end`.
VEX_EXPORT std::string_view skipBlanks(String8::IteratorConst& begin,
                                       String8::IteratorConst const& end);

/// For readers: raises the range error that says what was `expected` at `position`.
[[noreturn]] VEX_EXPORT void throwUnreadable(char const* expected,
                                             String8::IteratorConst const& position);

/// Raises `error` again, saying which field was being read.
[[noreturn]] VEX_EXPORT void rethrowFromDeserializeAttr(RangeException const& error,
                                                        String8 const& field);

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
