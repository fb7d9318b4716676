/*
 * Checks how indexes, tags and enumerations convert to and from text, numbers and the binary log.
 * Two small templates, parsed and streamed, give the tests one way in for reading text and for
 * stream output. The enumeration tests share a routine that walks a list of names, then tries
 * values just outside it.
 */
#include <sstream>
#include <type_traits>
#include <utility>

#include "tests/model/Fixture.h"

namespace EntityMib {
namespace {

using namespace std::string_view_literals;

// The two index types do not convert into each other implicitly, so swapped arguments fail to
// compile. Ordering is unsigned: 0x80000000 is greater than 1.
static_assert(!std::is_convertible_v<PhysicalIndex, ParentIndex>);
static_assert(PhysicalIndex(0x80000000) > PhysicalIndex(1));
static_assert(ParentIndex(0xffffffff).hash() == 0xffffffff);
static_assert(std::is_same_v<std::underlying_type_t<Card::PowerStatus>, std::uint32_t>);

template <class T>
T parsed(Vex::String8 const& text) {
  auto begin = text.begin();
  if constexpr (std::is_enum_v<T>) {
    // An enumeration has no constructor to parse with, so a free function does it; the null
    // pointer serves just to select the overload by type.
    return sequenceToValue(begin, text.end(), static_cast<T*>(nullptr));
  } else {
    return T(begin, text.end());
  }
}

template <class T>
std::string streamed(T const& value) {
  std::ostringstream stream;
  stream << value;
  return stream.str();
}

TEST(Index, PrintsUnsignedExceptInStrValue) {
  EXPECT_EQ(valueToStrep(PhysicalIndex(4294967295)), "4294967295");
  EXPECT_EQ(streamed(ParentIndex(4294967295)), "4294967295");
  // strValue goes through a signed 32-bit view: 4294967295 becomes -1 and 0x80000000 becomes
  // -2147483648.
  EXPECT_EQ(ParentIndex(4294967295).strValue(), "-1");
  EXPECT_EQ(ParentIndex(0x80000000).strValue(), "-2147483648");
  for (auto const& [position, text] :
       {std::pair(0U, "0"), std::pair(7U, "7"), std::pair(99U, "99"), std::pair(100U, "100"),
        std::pair(123456U, "123456"), std::pair(1234567U, "1234567")}) {
    EXPECT_EQ(ParentIndex(position).strValue(), text) << position;
  }
}

TEST(Index, TextIsReducedModuloTwoToThe32) {
  // 4294967297 is 2^32 + 1, so 1 remains.
  EXPECT_EQ(parsed<PhysicalIndex>("4294967297").value(), 1U);
  EXPECT_EQ(parsed<ParentIndex>("-1").value(), 4294967295U);
}

TEST(Tag, PrintsQuotedAndParsesBack) {
  Tag const tag("it's a tag");
  EXPECT_EQ(valueToStrep(tag), R"('it\'s a tag')");
  EXPECT_EQ(streamed(tag), R"('it\'s a tag')");
  EXPECT_EQ(parsed<Tag>(valueToStrep(tag)), tag);
  // Text without quotes is accepted as well.
  EXPECT_NE(parsed<Tag>("other"), tag);
}

TEST(Values, UnreadableTextNamesTheField) {
  EXPECT_EQ(raised<Vex::RangeException>([] { parsed<PhysicalIndex>("seven"); }),
            "expected a 64-bit number at column 0 deserializing field value");
  // The leading space is skipped, so the error points at the quote in column 1.
  EXPECT_EQ(raised<Vex::RangeException>([] { parsed<Tag>(" 'open"); }),
            "expected a string with a closing quote at column 1 deserializing field value");
}

TEST(Values, OnALogAnIndexIsOneNumberAndATagOneString) {
  auto const out = Vex::make<Vex::NboAttrLog::Out>();
  Vex::NboAttrLog::Record record(*out, {});
  out << PhysicalIndex(0x01020304) << ParentIndex(0xfffffffe) << Tag("ab");
  record.commit();

  // The indexes take four bytes each, highest first, and the tag a length byte before its
  // characters. These are written as escapes because a and b are hexadecimal digits: "\x02ab"
  // would be read as one escape.
  auto const payload = "\x01\x02\x03\x04\xff\xff\xff\xfe\x02\x61\x62"sv;
  EXPECT_TRUE(out->pending().ends_with(payload));
  auto const in = Vex::make<Vex::NboAttrLog::In>(payload);
  // The reads share one stream and have to follow the order of writing.
  EXPECT_EQ(PhysicalIndex(in.ptr(), Vex::StreamBogon()).value(), 0x01020304U);
  EXPECT_EQ(ParentIndex(in.ptr(), Vex::StreamBogon()).value(), 0xfffffffeU);
  EXPECT_EQ(Tag(in.ptr(), Vex::StreamBogon()).value(), "ab");
}

template <class T>
void expectEnumeration(T (*fromNumber)(unsigned), T (*fromName)(Vex::String8 const&),
                       std::string const& scopedName, std::string const& name,
                       Lines const& enumerators) {
  SCOPED_TRACE(scopedName);
  // Counts along with the names, so the list must be in numeric order from 0 without gaps. After
  // the loop it equals the number of names, the first value to be refused.
  unsigned number = 0;
  for (std::string const& enumerator : enumerators) {
    T const value{number};
    EXPECT_EQ(fromNumber(number++), value);
    EXPECT_EQ(fromName(enumerator), value);
    EXPECT_EQ(streamed(value), enumerator);
    EXPECT_EQ(valueToStrep(value).view(), "'" + enumerator + "'");
    EXPECT_EQ(parsed<T>(valueToStrep(value)), value);
    EXPECT_EQ(parsed<T>(enumerator), value);
  }

  // Values without a name can still be printed, as a signed number: 9 gives "(9)" and 0xffffffff
  // gives "(-1)".
  EXPECT_EQ(stringValue(T{9}).view(), scopedName + "(9)");
  EXPECT_EQ(valueToStrep(T{0xffffffff}).view(), "'" + scopedName + "(-1)'");
  EXPECT_EQ(raised<Vex::RangeException>([&] { fromNumber(number); }), scopedName);
  EXPECT_EQ(raised<Vex::RangeException>([&] { fromNumber(0xffffffff); }), scopedName);
  // Names must match to the last character; a trailing space or zero byte is refused, and so is a
  // different case.
  EXPECT_EQ(raised<Vex::RangeException>([&] { fromName(enumerators[0] + " "); }), name);
  EXPECT_EQ(raised<Vex::RangeException>([&] { fromName(enumerators[0] + '\0'); }), name);
  EXPECT_EQ(raised<Vex::RangeException>([&] { parsed<T>("Vertical"); }), name);
}

TEST(Enumerations, ConvertBetweenNumbersAndNamesAndRefuseTheRest) {
  // The same overloaded name is passed twice; the parameter types pick the number version and the
  // text version.
  expectEnumeration(
      OrientationInstance, OrientationInstance, "Orientation", "Orientation",
      {"notApplicable", "otherOrientation", "unknownOrientation", "horizontal", "vertical"});
  expectEnumeration(SwappabilityInstance, SwappabilityInstance, "Swappability", "Swappability",
                    {"notSwappable", "hotSwappable", "warmSwappable", "coldSwappable"});
  expectEnumeration(Hardware::InitStatusInstance, Hardware::InitStatusInstance,
                    "Hardware::InitStatus", "InitStatus",
                    {"unknownInitStatus", "ok", "partialFailure", "epochUpgradeRequired"});
  expectEnumeration(Card::PowerStatusInstance, Card::PowerStatusInstance, "Card::PowerStatus",
                    "PowerStatus", {"poweredOff", "poweredOn"});
}

}  // namespace
}  // namespace EntityMib
