/// \file
/// Random changes of every streamed attribute, made through the typed operations.

#pragma once

#include <EntityMib/EntityMib.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace Support {

/// Draws the same for a seed with every standard library.
class Dice {
 public:
  explicit Dice(std::uint64_t seed) : state_(seed) {}

  std::uint32_t below(std::size_t count) { return static_cast<std::uint32_t>(next() % count); }
  bool oneIn(std::size_t count) { return below(count) == 0; }
  template <class Items>
  auto const& among(Items const& items) {
    return items[below(std::size(items))];
  }

  /// Mostly short, sometimes of several chunks.
  Vex::String8 text();

 private:
  /// SplitMix64, which costs nothing to seed.
  std::uint64_t next() {
    std::uint64_t bits = state_ += 0x9e3779b97f4a7c15;
    bits = (bits ^ bits >> 30) * 0xbf58476d1ce4e5b9;
    bits = (bits ^ bits >> 27) * 0x94d049bb133111eb;
    return bits ^ bits >> 31;
  }

  std::uint64_t state_;
};

/// What a change may draw on.
struct Draw {
  Dice& dice;
  /// Set if another end changes the same entity meanwhile: keys must then have this parity.
  std::optional<std::uint32_t> keyParity;
  /// Gives a port to refer to, or null.
  std::function<Vex::Ptr<EntityMib::Port>()> port;

  std::uint32_t key() const;
  Vex::String8 textKey() const;
};

struct Change {
  enum class Kind { value, singleton, collection, map };

  char const* attribute;
  Kind kind;
  std::function<bool(Vex::Entity const&)> appliesTo;
  std::function<void(Vex::Entity&, Draw const&)> make;
};

/// One for each streamed attribute.
std::vector<Change> const& allChanges();

}  // namespace Support
