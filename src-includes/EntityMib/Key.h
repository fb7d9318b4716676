#pragma once

#include <EntityMib/Values.h>

#include <compare>
#include <concepts>
#include <utility>

namespace EntityMib {

/// The key of a member of any collection or map. It is a number or a text; the attribute says
/// which.
struct Key {
  U32 number = 0;
  Vex::String8 text;

  Key() = default;
  Key(U32 key) noexcept : number(key) {}
  Key(ParentIndex key) noexcept : number(key.value()) {}
  Key(Vex::String8 key) noexcept : text(std::move(key)) {}
  Key(Vex::Name const& key) noexcept : text(key.text()) {}

  template <class T>
  T as() const noexcept {
    if constexpr (std::same_as<T, Vex::String8> || std::same_as<T, Vex::Name>) {
      return T(text);
    } else {
      return T(number);
    }
  }

  bool operator==(Key const& other) const noexcept = default;
  std::strong_ordering operator<=>(Key const& other) const noexcept = default;
};

}  // namespace EntityMib
