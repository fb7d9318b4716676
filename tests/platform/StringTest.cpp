/*
 * Checks the string type's storage and comparison: empty and short texts need no heap, and longer
 * ones sit in a buffer that copies share and the last copy frees. A heap watch counts allocations,
 * so strings that a test wants left out are made before it starts. Zero bytes count as content,
 * which is why some texts are given as string views with a length.
 */
#include <Vex/text/String.h>
#include <gtest/gtest.h>

#include <sstream>
#include <type_traits>
#include <vector>

#include "tests/support/Heap.h"

namespace {

using namespace std::string_view_literals;
using Vex::String8;

// Neither type turns into the other implicitly, so a mix-up of the two fails to compile.
static_assert(!std::is_convertible_v<String8, Vex::Name>);
static_assert(!std::is_convertible_v<Vex::Name, String8>);

TEST(String, EveryWayToBeEmptyAllocatesNothing) {
  String8 const text = "text";
  Support::HeapWatch const heap;
  // A start beyond the end, such as 9 in a text of 4, gives an empty string and no error.
  for (String8 const& empty : {String8(), String8(""), String8(static_cast<char const*>(nullptr)),
                               String8() + "", text.substr(4), text.substr(9), text.substr(1, 0)}) {
    EXPECT_TRUE(empty.empty());
    EXPECT_STREQ(empty.charPtr(), "");
  }
  EXPECT_EQ(heap.allocations(), 0);
}

TEST(String, CopiesShareOneBufferThatTheLastOneFrees) {
  Support::HeapWatch const heap;
  String8 first = "in common";
  String8 second = first;
  first = second;
  EXPECT_EQ(heap.allocations(), 1);

  first = String8();
  EXPECT_STREQ(second.charPtr(), "in common");
  second = String8();
  EXPECT_EQ(heap.liveBlocks(), 0);
}

TEST(String, ShortTextNeedsNoBufferAndEqualsItselfHoweverItWasMade) {
  Support::HeapWatch const heap;
  String8 const six = "abcdef";
  EXPECT_TRUE(String8("abc") + "def" == six);
  EXPECT_TRUE(String8("abc\0"sv) != String8("abc"));
  EXPECT_EQ(heap.allocations(), 0);

  String8 const seven = six + "g";
  EXPECT_STREQ(six.charPtr(), "abcdef");
  EXPECT_STREQ(seven.charPtr(), "abcdefg");
  // Six characters cut from a text in a buffer must equal the same six held without one.
  EXPECT_EQ(seven.substr(0, 6), six);
  EXPECT_LT(six, seven);
}

TEST(String, HoldsAnyByte) {
  String8 const text("a\0b"sv);
  EXPECT_EQ(text.length(), 3U);
  EXPECT_NE(text, "a");
  EXPECT_NE(text, String8("a\0c"sv));
  EXPECT_LT(text, String8("a\0c"sv));
  // Bytes compare as unsigned: taken as a signed char, 0xff would sort before a letter.
  EXPECT_LT(text, String8("\xff"));
  EXPECT_EQ(("<" + text + ">").view(), "<a\0b>"sv);
  EXPECT_EQ(text.substr(1).view(), "\0b"sv);

  std::ostringstream stream;
  stream << text;
  EXPECT_EQ(stream.str(), "a\0b"sv);
}

TEST(String, TellsTextsInBuffersApartByAnyByte) {
  // Lengths on either side of 8, 16 and 32 catch a comparison by blocks that skips or misreads the
  // tail.
  for (std::size_t const length : {7, 8, 9, 15, 16, 17, 24, 30, 31, 32, 40}) {
    std::string text;
    for (std::size_t at = 0; at < length; ++at) text += static_cast<char>('a' + at % 26);
    String8 const one(text);
    EXPECT_EQ(one, String8(text)) << length;
    EXPECT_NE(one, String8(text + "z")) << length;
    for (std::size_t at = 0; at < length; ++at) {
      std::string changed = text;
      // The text has only letters, so a zero byte is a real change at every place.
      changed[at] = '\0';
      EXPECT_NE(one, String8(changed)) << length << " at " << at;
    }
  }
}

TEST(String, WritesIntoASpareBufferOnlyIfNothingElseHoldsItAndItHasTheSizeThatTheTextNeeds) {
  struct Case {
    char const* what;
    char const* spare;
    bool held;  // Elsewhere too.
    char const* text;
    bool reused;
  };
  // Texts of 12 and 10 characters share a buffer size, one of 7 needs a smaller one, and one of 5
  // needs none.
  for (auto const& [what, spare, held, text, reused] : std::vector<Case>{
           {"the same length", "a spare text", false, "a fresh text", true},
           {"a length of the same size", "a spare text", false, "fresh text", true},
           {"a longer text", "a spare text", false, "a much longer text", false},
           {"a shorter text", "a spare text", false, "fresh!!", false},
           {"a spare held elsewhere", "a spare text", true, "a fresh text", false},
           {"a short text", "a spare text", false, "fresh", false},
           {"a short spare", "spare", false, "a fresh text", false},
       }) {
    SCOPED_TRACE(what);
    String8 kept = spare;
    String8 const elsewhere = held ? kept : String8();
    char const* const buffer = kept.charPtr();
    Support::HeapWatch const heap;
    String8 const made = String8::reusing(kept, text);
    EXPECT_EQ(made, text);
    EXPECT_EQ(made.charPtr() == buffer, reused);
    EXPECT_TRUE(kept.empty());
    if (held) {
      EXPECT_EQ(elsewhere, spare);
    }
    if (reused) {
      EXPECT_EQ(heap.allocations(), 0);
    }
  }

  String8 kept = "a spare text";
  // The text lies in the spare itself and has ten characters, a length that reuses such a spare
  // above, so it must survive being moved within one buffer.
  EXPECT_EQ(String8::reusing(kept, kept.view().substr(2)), "spare text");
}

}  // namespace
