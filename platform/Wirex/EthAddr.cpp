/*
 * Converts a six-byte Ethernet address between text, a binary log and its stored array. One
 * constructor reads text and valueToStrep writes it, which the ostream operator reuses. The log
 * constructor and the log operator must agree on six bytes in array order, with no length sent.
 */
#include <Vex/generic/ValueIf.h>
#include <Vex/text/Text.h>
#include <Wirex/EthAddr.h>

#include <algorithm>
#include <charconv>

namespace Wirex {

EthAddr::EthAddr(Vex::String8::IteratorConst& begin, Vex::String8::IteratorConst const& end) {
  constexpr int hexadecimal = 16;
  constexpr std::size_t stride = 3;
  constexpr std::size_t textLength = stride * std::tuple_size_v<Bytes> - 1;

  std::string_view const text = Vex::skipBlanks(begin, end);
  bool valid = text.size() >= textLength;
  for (std::size_t index = 0; valid && index < bytes_.size(); ++index) {
    // The text is 3 * 6 - 1 = 17 characters long; byte 1 starts at offset 3 and its colon is at
    // offset 2. A lone digit, as in "5:", stops from_chars early and fails the pointer check.
    char const* const pair = text.data() + stride * index;
    valid = std::from_chars(pair, pair + 2, bytes_[index], hexadecimal).ptr == pair + 2 &&
            (index == 0 || pair[-1] == ':');
  }
  if (!valid) Vex::throwUnreadable("an Ethernet address", begin);
  // Whatever follows the 17 characters is not examined and stays for the caller to read.
  begin += textLength;
}

EthAddr::EthAddr(Vex::NboAttrLog::In* in, Vex::StreamBogon /*fromLog*/) {
  std::string_view const raw = in->nextBytes(bytes_.size());
  std::copy(raw.begin(), raw.end(), bytes_.begin());
}

Vex::VexType* EthAddr::_fwkType() {
  static Vex::VexType* const type = Vex::newBuiltinType<EthAddr>("Wirex::EthAddr");
  return type;
}

Vex::String8 valueToStrep(EthAddr const& address) {
  auto const& [a, b, c, d, e, f] = address.bytes();
  return Vex::format("%02x:%02x:%02x:%02x:%02x:%02x", a, b, c, d, e, f);
}

std::ostream& operator<<(std::ostream& stream, EthAddr const& address) {
  return stream << valueToStrep(address);
}

Vex::NboAttrLog::Out& operator<<(Vex::NboAttrLog::Out& out, EthAddr const& address) {
  for (std::uint8_t const byte : address.bytes()) out << byte;
  return out;
}

}  // namespace Wirex
