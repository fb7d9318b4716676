#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/stream/Link.h"

namespace Support {

/// One line for each record in `bytes`, decoded without the library's help. Entity identifiers are
/// decimal and all else is hexadecimal, but for runs of letters:
///
///     root 5    referent 9    5 282 child 9    5 282 begin    5 106 00 02 ab    5 -282 00 00 00 07
///
/// A long payload is cut short with "...".
std::vector<std::string> describeRecords(std::string_view bytes);

/// The adapter of `entity` on the log of `end`.
template <class T>
Vex::Ptr<typename T::VexNboAttrLogSa> adapterOf(Vex::Ptr<T> const& entity, End const& end) {
  return Vex::dynamicCast<typename T::VexNboAttrLogSa>(entity->vexNboAttrLogSa(end->out()));
}

/// A link on which a test reads what the server sends. An error that the test does not take fails
/// it.
class Wiretap : public testing::Test, public Link {
 public:
  using Lines = std::vector<std::string>;

  /// The records of the server's next output, which the client receives.
  Lines step() const {
    std::string const bytes = server.take();
    client->receive(bytes);
    return describeRecords(bytes);
  }

  /// The same for all outputs until it falls silent.
  Lines sent() const {
    Lines all;
    for (Lines lines; !(lines = step()).empty();) all.insert(all.end(), lines.begin(), lines.end());
    return all;
  }

  /// Those of `sent` that start with `prefix`.
  Lines sent(std::string_view prefix) const {
    Lines lines = sent();
    std::erase_if(lines, [&](std::string const& line) { return !line.starts_with(prefix); });
    return lines;
  }

  Lines takeErrors() { return std::exchange(server.errors, {}); }

  /// A physical entity without a parent. Those that are mirrored at once need indices of their
  /// own, or the peer would take the later for the earlier.
  template <class T>
  static Vex::Ptr<T> lone(unsigned index = 1) {
    return Vex::make<T>(index, 2, "t");
  }

  template <class T>
  Vex::Ptr<typename T::VexNboAttrLogSa> adapter(Vex::Ptr<T> const& entity) const {
    return adapterOf(entity, server);
  }

 protected:
  void TearDown() override {
    EXPECT_EQ(server.errors, Lines{});
    EXPECT_EQ(client.errors, Lines{});
  }
};

}  // namespace Support
