#pragma once

#include <Vex/log/Out.h>
#include <Vex/text/String.h>

#include <array>
#include <cstdint>
#include <iosfwd>

namespace Wirex {

/// An Ethernet address; all zero unless given.
class VEX_EXPORT EthAddr {
 public:
  using Bytes = std::array<std::uint8_t, 6>;

  constexpr EthAddr() noexcept = default;
  constexpr explicit EthAddr(Bytes const& bytes) noexcept : bytes_(bytes) {}
  /// Reads six pairs of hexadecimal digits joined by colons.
  EthAddr(Vex::String8::IteratorConst& begin, Vex::String8::IteratorConst const& end);
  EthAddr(Vex::NboAttrLog::In* in, Vex::StreamBogon /*fromLog*/);

  static Vex::VexType* _fwkType();

  constexpr Bytes const& bytes() const noexcept { return bytes_; }
  bool operator==(EthAddr const& other) const noexcept = default;

 private:
  Bytes bytes_{};
};

/// As in "02:00:5e:10:00:01".
VEX_EXPORT Vex::String8 valueToStrep(EthAddr const& address);
VEX_EXPORT std::ostream& operator<<(std::ostream& stream, EthAddr const& address);
VEX_EXPORT Vex::NboAttrLog::Out& operator<<(Vex::NboAttrLog::Out& out, EthAddr const& address);

}  // namespace Wirex
