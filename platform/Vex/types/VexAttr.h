#pragma once

#include <Vex/core/HashMap.h>
#include <Vex/entity/Notifiee.h>
#include <Vex/text/String.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace Vex {

/// The bits of an attribute's two flag words, the second word in the upper half.
enum class AttrFlag : std::uint64_t {
  always = 0x400'00000001,
  changeable = 0x42,
  constructor = 0x08,
  stored = 0x100,
  overridable = 0x2000,
  declared = 0x20000,  // Not implied by the collections that hold the type.
  data = 0x200000,     // Neither a function nor an enumerator.
  keyed = 0x1800000,
  entityValued = 0x8000000,
  constant = 0x10'00000000,
  enumerator = 0x200000'00000000,
  streamed = 0x1000000'00000000,
  instantiating = 0x10000000'00000000,  // The owner creates the children.
  fixed = 0x40000000'00000000,
};

/// Describes one attribute of a type. An attribute is also a scope that can hold others by name,
/// and a type keeps its attributes in one.
class VEX_EXPORT VexAttr : public PtrInterface {
 public:
  /// A set of `AttrFlag`s.
  class AttrFlags {
   public:
    constexpr AttrFlags() noexcept = default;
    constexpr AttrFlags(AttrFlag flag) noexcept : bits_(static_cast<std::uint64_t>(flag)) {}

    constexpr std::uint32_t word0() const noexcept { return static_cast<std::uint32_t>(bits_); }
    constexpr std::uint32_t word1() const noexcept {
      return static_cast<std::uint32_t>(bits_ >> wordBits);
    }
    constexpr bool has(AttrFlags flags) const noexcept { return (bits_ & flags.bits_) != 0; }
    constexpr AttrFlags operator|(AttrFlags other) const noexcept {
      return AttrFlag{bits_ | other.bits_};
    }

   private:
    static constexpr unsigned wordBits = 32;

    std::uint64_t bits_ = 0;
  };

  class VexAttrIntrospectionFlags {
   public:
    static constexpr unsigned ownKey = 0x01;  // Each member is its own key.
    static constexpr unsigned stored = 0x02;
    static constexpr unsigned function = 0x08;
    static constexpr unsigned keyInMember = 0x20;

    /// A value above 0x3f raises a range error.
    explicit VexAttrIntrospectionFlags(unsigned value = 0);

    unsigned value() const noexcept { return value_; }

   private:
    unsigned value_;
  };

  /// All that is known of an attribute. Types are not counted; they last as long as the process.
  struct Definition {
    Name name;
    AttributeId id = 0;
    VexType const* type = nullptr;  // Of the value, or of each member.
    AttrFlags flags = {};
    VexAttrIntrospectionFlags introspectionFlags{};
    VexType const* keyType = nullptr;
    /// The attribute of a member that is its key, and the scope's own attribute of that name.
    Name keyAttrName = {};
    Ptr<VexAttr const> keyAttr = {};
    /// The place of the key among the constructor arguments.
    std::optional<int> keyPosition = {};
    /// What the constructor of a child takes: the names, and the names of their types.
    std::vector<Name> constructorArgNameQ = {};
    std::vector<Name> constructorArgTypeQ = {};
  };

  explicit VexAttr(Definition definition) noexcept : definition_(std::move(definition)) {}

  Definition const& definition() const noexcept { return definition_; }
  Name const& name() const noexcept { return definition_.name; }
  AttributeId id() const noexcept { return definition_.id; }
  VexType const* type() const noexcept { return definition_.type; }
  AttrFlags flags() const noexcept { return definition_.flags; }

  /// The attribute of exactly that name in this scope; null if there is none.
  Ptr<VexAttr const> attr(Name const& name) const noexcept { return attrs_[name]; }
  Ptr<VexAttr> attr(Name const& name) noexcept { return attrs_[name]; }
  /// Creates an attribute in this scope, in place of any that has its name.
  Ptr<VexAttr> attrIs(Definition definition);
  /// Returns the attribute that was removed, if any.
  Ptr<VexAttr> attrDel(Name const& name) noexcept;

  Name const& fwkKey() const noexcept { return name(); }

 private:
  friend class HashMap<VexAttr, Name>;

  Definition definition_;
  HashMap<VexAttr, Name> attrs_;
  VexAttr* fwkHashNext_ = nullptr;
};

constexpr VexAttr::AttrFlags operator|(AttrFlag left, AttrFlag right) noexcept {
  return VexAttr::AttrFlags(left) | right;
}

}  // namespace Vex
