/*
 * Splits a byte stream into length-prefixed records and turns each into one line of text. Every
 * record gives up three leading varints, which choose how the rest is printed. Reads consume the
 * view from the front, so their order is the wire order.
 */
#include "tests/stream/Wiretap.h"

#include <array>
#include <cctype>
#include <cstdint>

namespace Support {
namespace {

// Seven bits a byte, lowest group first: ac 02 gives 0x2c + (2 << 7) = 300. Input that ends early
// throws from `at`.
std::uint64_t takeVarint(std::string_view& bytes) {
  std::uint64_t value = 0;
  for (unsigned shift = 0;; shift += 7) {
    auto const byte = static_cast<std::uint8_t>(bytes.at(0));
    bytes.remove_prefix(1);
    value |= std::uint64_t{byte & 0x7fU} << shift;
    if (byte < 0x80) return value;
  }
}

/// The identifier that ends an announcement; the byte before it is below 0x80 in every test.
std::string lastVarint(std::string_view payload) {
  std::size_t start = payload.size() - 1;
  while (static_cast<std::uint8_t>(payload[start - 1]) >= 0x80) --start;
  payload.remove_prefix(start);
  return std::to_string(takeVarint(payload));
}

std::string describePayload(std::string_view payload) {
  constexpr std::size_t shown = 12;
  std::string text;
  bool inWord = false;
  // A space precedes each hex byte and each run's first letter, so 00 01 'a' 'b' gives " 00 01
  // ab".
  for (char const byte : payload.substr(0, shown)) {
    bool const letter = std::isalpha(static_cast<std::uint8_t>(byte)) != 0;
    if (!letter || !inWord) text += ' ';
    text += Vex::format(letter ? "%c" : "%02x", static_cast<std::uint8_t>(byte)).view();
    inWord = letter;
  }
  return payload.size() > shown ? text + "..." : text;
}

std::string describeRecord(std::string_view record) {
  constexpr std::array markers = {" begin", " abort", " end"};
  std::uint64_t const form = takeVarint(record);
  std::uint64_t const entity = takeVarint(record);
  auto const attribute = static_cast<unsigned>(takeVarint(record));
  if (entity == 1) return (form == 6 ? "referent " : "root ") + lastVarint(record);

  std::string line = std::to_string(entity);
  // Odd values are negative identifiers: 0x503 prints as -282, and 0x504 as 282, since the
  // division drops the half.
  line += Vex::format(attribute % 2 ? " -%x" : " %x", (attribute + 1) / 2).view();
  if (form == 4) return line + " child " + lastVarint(record);
  return line + (form == 5 ? markers.at(takeVarint(record)) : describePayload(record));
}

}  // namespace

std::vector<std::string> describeRecords(std::string_view bytes) {
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    std::uint64_t const length = takeVarint(bytes);
    lines.push_back(describeRecord(bytes.substr(0, length)));
    // Throws if the length exceeds what is left, whereas the `substr` above merely clamps.
    bytes = bytes.substr(length);
  }
  return lines;
}

}  // namespace Support
