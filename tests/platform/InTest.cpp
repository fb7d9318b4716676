/*
 * Encodes numbers as varints with a small writer of its own, then checks that the log reader
 * returns each value, stops right behind it and throws when the last byte is missing.
 */
#include <Vex/core/Exception.h>
#include <Vex/log/In.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using Vex::NboAttrLog::In;

std::string varint(std::uint64_t value) {
  std::string bytes;
  // The low seven bits go first, and a set top bit says that more follow: 0x80 becomes the bytes
  // 0x80 0x01.
  for (; value >= 0x80; value >>= 7) bytes += static_cast<char>(value | 0x80);
  return bytes + static_cast<char>(value);
}

TEST(In, ReadsANumberOfEveryLengthAndRefusesOneThatIsCutShort) {
  for (std::uint64_t const value : {0ULL, 0x7fULL, 0x80ULL, 0x3fffULL, 0x4000ULL, 0x1fffffULL,
                                    0x200000ULL, 0x123456789abULL, 1ULL << 63, ~0ULL}) {
    std::string const bytes = varint(value);
    std::string const followed = bytes + "x";  // In reads the bytes where they lie.
    In whole(followed);
    EXPECT_EQ(whole.nextVarint(), value);
    EXPECT_EQ(whole.position(), bytes.size()) << value;

    In cut(std::string_view(bytes).substr(0, bytes.size() - 1));
    EXPECT_THROW(cut.nextVarint(), Vex::AttrLogRecordException) << value;
  }
}

}  // namespace
