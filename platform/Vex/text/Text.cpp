#include <Vex/text/Text.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <string>

namespace Vex {
namespace {

constexpr std::string_view blanks = " \t\r\n";
constexpr int hexadecimal = 16;
constexpr int decimal = 10;

template <class Number>
String8 decimalText(Number value) {
  std::array<char, std::numeric_limits<Number>::digits10 + 2> digits{};
  char const* const end = std::to_chars(digits.begin(), digits.end(), value).ptr;
  return String8(std::string_view(digits.begin(), end));
}

/// Takes from `text` what follows a backslash and returns the byte it stands for.
char takeEscape(std::string_view& text, String8::IteratorConst const& start) {
  constexpr std::size_t hexEscapeLength = 3;
  if (text.starts_with('x') && text.size() >= hexEscapeLength) {
    unsigned char byte = 0;
    char const* const end = text.data() + hexEscapeLength;
    if (std::from_chars(text.data() + 1, end, byte, hexadecimal).ptr == end) {
      text.remove_prefix(hexEscapeLength);
      return static_cast<char>(byte);
    }
  }
  if (text.find_first_of("\\'\"") != 0) throwUnreadable("a string with valid escapes", start);
  char const byte = text.front();
  text.remove_prefix(1);
  return byte;
}

String8 readQuoted(String8::IteratorConst& begin, std::string_view text) {
  std::string_view rest = text.substr(1);
  std::string value;
  while (!rest.empty()) {
    char const byte = rest.front();
    rest.remove_prefix(1);
    if (byte == text.front()) {
      begin += text.size() - rest.size();
      return value;
    }
    value += byte == '\\' ? takeEscape(rest, begin) : byte;
  }
  throwUnreadable("a string with a closing quote", begin);
}

}  // namespace

String8 format(char const* pattern, ...) {
  std::va_list arguments;
  va_start(arguments, pattern);
  int const length = std::vsnprintf(nullptr, 0, pattern, arguments);
  va_end(arguments);

  std::string text(static_cast<std::size_t>(std::max(length, 0)), '\0');
  va_start(arguments, pattern);
  std::vsnprintf(text.data(), text.size() + 1, pattern, arguments);
  va_end(arguments);
  return text;
}

String8 clipped(String8 const& text) {
  constexpr std::size_t longest = 64;
  return text.length() <= longest ? text : text.substr(0, longest) + "...";
}

String8 valueToStrep(long long value) { return decimalText(value); }
String8 valueToStrep(unsigned long long value) { return decimalText(value); }

String8 valueToStrep(double value) {
  std::array<char, sizeof "-2.2250738585072014e-308"> text{};
  return String8(
      std::string_view(text.begin(), std::to_chars(text.begin(), text.end(), value).ptr));
}

String8 valueToStrep(String8 const& value) {
  std::string text = "'";
  for (char const byte : value.view()) {
    if (byte == '\'' || byte == '\\') text += '\\';
    if (byte >= ' ' && byte <= '~') {
      text += byte;
    } else {
      text += format("\\x%02x", static_cast<unsigned char>(byte)).view();
    }
  }
  return text + '\'';
}

long long sequenceToValue(String8::IteratorConst& begin, String8::IteratorConst const& end,
                          long long* /*type*/) {
  std::string_view const text = skipBlanks(begin, end);
  std::string_view digits = text;
  bool const negative = digits.starts_with('-');
  if (negative || digits.starts_with('+')) digits.remove_prefix(1);
  bool const prefixed = digits.starts_with("0x") || digits.starts_with("0X");
  if (prefixed) digits.remove_prefix(2);

  unsigned long long magnitude = 0;
  auto const [last, error] = std::from_chars(digits.data(), digits.data() + digits.size(),
                                             magnitude, prefixed ? hexadecimal : decimal);
  unsigned long long const limit = std::numeric_limits<long long>::max() + (negative ? 1ULL : 0ULL);
  if (error != std::errc() || magnitude > limit) throwUnreadable("a 64-bit number", begin);
  begin += static_cast<std::size_t>(last - text.data());
  return static_cast<long long>(negative ? 0 - magnitude : magnitude);
}

String8 sequenceToValue(String8::IteratorConst& begin, String8::IteratorConst const& end,
                        String8* /*type*/) {
  std::string_view const text = skipBlanks(begin, end);
  if (text.starts_with('\'') || text.starts_with('"')) return readQuoted(begin, text);
  std::string_view const word = nextWord(begin, end);
  begin += word.size();
  return String8(word);
}

bool sequenceToValue(String8::IteratorConst& begin, String8::IteratorConst const& end,
                     bool* /*type*/) {
  std::string_view const word = nextWord(begin, end);
  if (word != "true" && word != "false") throwUnreadable("true or false", begin);
  begin += word.size();
  return word == "true";
}

double sequenceToValue(String8::IteratorConst& begin, String8::IteratorConst const& end,
                       double* /*type*/) {
  std::string_view const text = skipBlanks(begin, end);
  double value = 0;
  auto const [last, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc()) throwUnreadable("a floating-point number", begin);
  begin += static_cast<std::size_t>(last - text.data());
  return value;
}

std::string_view nextWord(String8::IteratorConst& begin, String8::IteratorConst const& end) {
  std::string_view const text = skipBlanks(begin, end);
  return text.substr(0, text.find_first_of(blanks));
}

std::string_view skipBlanks(String8::IteratorConst& begin, String8::IteratorConst const& end) {
  if (begin.position() >= end.position()) return {};
  std::string_view text = begin.rest().substr(0, end.position() - begin.position());
  std::size_t const count = std::min(text.find_first_not_of(blanks), text.size());
  begin += count;
  text.remove_prefix(count);
  return text;
}

void throwUnreadable(char const* expected, String8::IteratorConst const& position) {
  throwRangeException(format("expected %s at column %u", expected, position.position()));
}

void throwJunk(String8::IteratorConst const& position) {
  throwRangeException(format("junk at column %lld deserializing %s",
                             static_cast<long long>(position.position()),
                             position.text().charPtr()));
}

void rethrowFromDeserializeAttr(RangeException const& error, String8 const& field) {
  throwRangeException(error.message() + " deserializing field " + field);
}

}  // namespace Vex
