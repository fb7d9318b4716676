/*
 * Checks that numbers, strings and Ethernet addresses are read from text and written back. The
 * tables go through reread(), which reads one value, prints it again and appends what is left
 * after a bar, or returns the error text. Each expected string thus shows the value and the
 * stopping point, or the failure.
 */
#include <Vex/text/Text.h>
#include <Wirex/EthAddr.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

using Vex::String8;

/// The text form of the value read, then '|' and the text that is left; or else the error.
template <class T>
std::string reread(String8 const& text) {
  auto at = text.begin();
  try {
    // An address is read by its constructor, which moves the cursor as it goes. The others use
    // sequenceToValue, where the null pointer only names the type wanted.
    if constexpr (std::same_as<T, Wirex::EthAddr>) {
      String8 const value = valueToStrep(T(at, text.end()));
      return std::string(value.view()) + "|" + std::string(at.rest());
    } else {
      String8 const value =
          Vex::valueToStrep(Vex::sequenceToValue(at, text.end(), static_cast<T*>(nullptr)));
      return std::string(value.view()) + "|" + std::string(at.rest());
    }
  } catch (Vex::RangeException const& error) {
    return error.what();
  }
}

struct Case {
  char const* text;
  char const* result;
};

TEST(Text, ReadsNumbersOf64Bits) {
  // A leading zero does not mean octal, and reading stops at the first character that does not
  // fit: -0x1Fg gives -31 and leaves g. An error names the column after leading blanks, so two
  // blanks before a bare 0x give column 2.
  for (auto const& [text, result] : {
           Case{" \t+12 rest", "12| rest"},
           {"010", "10|"},
           {"-0x1Fg", "-31|g"},
           {"9223372036854775807", "9223372036854775807|"},
           {"-9223372036854775808", "-9223372036854775808|"},
           {"9223372036854775808", "expected a 64-bit number at column 0"},
           {"-9223372036854775809", "expected a 64-bit number at column 0"},
           {"99999999999999999999", "expected a 64-bit number at column 0"},
           {"", "expected a 64-bit number at column 0"},
           {"+-1", "expected a 64-bit number at column 0"},
           {"  0x", "expected a 64-bit number at column 2"},
       }) {
    EXPECT_EQ(reread<long long>(text), result);
  }
  EXPECT_EQ(Vex::valueToStrep(std::numeric_limits<unsigned long long>::max()),
            "18446744073709551615");
}

TEST(Text, ReadsAWordOrAQuotedString) {
  // An unquoted word ends at a blank. Values print in single quotes, so an apostrophe inside comes
  // out escaped while double quotes need no escape.
  for (auto const& [text, result] : {
           Case{" two words", "'two'| words"},
           {"", "''|"},
           {"'two words'rest", "'two words'|rest"},
           {R"("it's \"so\"")", R"('it\'s "so"'|)"},
           {R"('\x41\x0a\\')", R"('A\x0a\\'|)"},
           {"'open", "expected a string with a closing quote at column 0"},
           {R"('\)", "expected a string with valid escapes at column 0"},
           {R"('\q')", "expected a string with valid escapes at column 0"},
           {R"('\x4')", "expected a string with valid escapes at column 0"},
       }) {
    EXPECT_EQ(reread<String8>(text), result);
  }
}

TEST(Text, AStringOfEveryByteParsesBack) {
  std::string bytes;
  // Takes in quotes, the backslash, zero and bytes above 0x7f, so each escape that is written must
  // also be readable.
  for (int byte = 0; byte < 256; ++byte) bytes += static_cast<char>(byte);
  String8 const text = Vex::valueToStrep(String8(bytes));
  auto at = text.begin();
  EXPECT_EQ(Vex::sequenceToValue(at, text.end(), static_cast<String8*>(nullptr)).view(), bytes);
  EXPECT_TRUE(at.eot());
}

TEST(Text, AReaderStopsAtTheEndItIsGiven) {
  String8 const text = "1234";
  auto at = text.begin();
  // The end lies at offset 2, so 3 and 4 stay unread though they are digits.
  EXPECT_EQ(Vex::sequenceToValue(at, {text, 2}, static_cast<long long*>(nullptr)), 12);
}

TEST(Text, ReadsEthernetAddresses) {
  // Capital digits are accepted but print in lower case. A last group of one digit, or a dash in
  // place of a colon, is refused.
  for (auto const& [text, result] : {
           Case{" 02:00:5E:10:00:ff!", "02:00:5e:10:00:ff|!"},
           {"02:00:5e:10:00:f", "expected an Ethernet address at column 0"},
           {"02:00:5e:10:00-ff", "expected an Ethernet address at column 0"},
           {"02:00:5e:1g:00:ff", "expected an Ethernet address at column 0"},
       }) {
    EXPECT_EQ(reread<Wirex::EthAddr>(text), result);
  }
}

TEST(Text, FormatHasNoLimitOnLength) {
  EXPECT_EQ(Vex::format("%5000d", 7).view(), std::string(4999, ' ') + "7");
}

}  // namespace
