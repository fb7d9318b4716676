/// \file
/// The constant tables that describe the entity classes. The generator fills them; the engines of
/// every other layer work on them and name no class or attribute themselves.

#pragma once

#include <EntityMib/EntityBase.h>
#include <EntityMib/Key.h>
#include <Vex/entity/Reactor.h>
#include <Vex/log/Wire.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <typeinfo>

#include "model/Enumeration.h"

namespace EntityMib::Model {

enum class Kind : std::uint8_t {
  constructor,  // Given at construction and never changed.
  value,
  string,
  collection,  // Children by key.
  singleton,   // At most one child.
  set,         // Values that are their own keys.
  map,
  referenceMap,
  reference,  // Points to an entity that is owned elsewhere.
  constant,
  reaction,  // Can be invoked; has no value.
};

/// An identifier is `firstId + idsPerLevel * depth + position`.
inline constexpr std::uint32_t firstId = 0x102;
inline constexpr std::uint32_t idsPerLevel = 0x80;
/// The most levels that a lineage has: a flow-out state keeps a word of pending bits for each.
inline constexpr std::size_t maxLevels = 6;

/// The C++ type of a value or key.
enum class Type : std::uint8_t {
  none,
  boolean,
  u8,
  u32,
  integer,
  seconds,  // double
  text,     // Vex::String8
  name,     // Vex::Name
  ethAddr,
  physicalIndex,
  parentIndex,
  tag,
  enumeration,  // Handled as its 32-bit number.
  entity,
};

/// For an attribute that is not keyed.
inline constinit Key const noKey;

/// The constructor values of an entity. One that is made from a name has only `text`.
struct Identity {
  PhysicalIndex physicalIndex;
  ParentIndex relPos;
  Vex::String8 text;  // The tag or the name.

  bool operator==(Identity const& other) const noexcept = default;
};

/// Walks and searches one collection or map. A member is a child entity or a map entry. A walk may
/// go on from a member that has been removed.
struct Members {
  using Member = Vex::PtrInterface;

  U32 (*count)(EntityBase const& owner);
  /// Changes with every insertion and removal.
  U32 (*version)(EntityBase const& owner);
  Member* (*find)(EntityBase const& owner, Key const& key);
  /// The member with that key, or else the one after its place.
  Member* (*startAt)(EntityBase const& owner, Key const& key);
  /// The first member after null.
  Member* (*next)(EntityBase const& owner, Member const* member);
  Key (*keyOf)(Member const& member);
  /// Whether a walk meets the key `left` before `right`.
  bool (*precedes)(Key const& left, Key const& right);
  /// The address of a map entry's value; for a collection or reference map, an `EntityBase`.
  void const* (*valueOf)(Member const& member);
  /// The collection or map itself, by which its removals are told.
  void const* (*container)(EntityBase const& owner);
};

/// Whether the notification pass that runs tells of the insertion of this map entry, and not of a
/// change of it in place.
inline bool beingInserted(Vex::PtrInterface const& entry) noexcept {
  return entry.hasNotificationActive();
}

/// One attribute. An operation that its kind does not have is null. The entity given to an
/// operation must be of the class `owner`; a key is ignored unless the attribute is keyed.
struct Attribute {
  char const* name;
  Vex::AttributeId id;
  Kind kind;
  /// That of its `owner`, which finds its word of a flow-out state.
  std::uint8_t level =
      static_cast<std::uint8_t>((static_cast<std::uint32_t>(id) - firstId) / idsPerLevel);
  /// The identifier as a record's header carries it, so that a writer copies it.
  std::uint16_t idBytes =
      Vex::NboAttrLog::Varint::twoBytes(Vex::NboAttrLog::Varint::fromSigned(id).value);
  Class const* owner;
  Type type = Type::none;  // Of the value, or of each member.
  Type keyType = Type::none;
  /// How many bytes further on the row of the next streamed attribute of its class lies, which
  /// spares a multiplication by the size of a row; 0 if none does.
  std::uint16_t bytesToNextStreamed = 0;
  /// The attribute's bit in its level's word of a flow-out state; 0 if it is not streamed.
  std::uint32_t streamBit = 0;
  Enumeration const* enumeration = nullptr;
  Class const* target = nullptr;  // Of the child, or of what is referred to.
  int constant = 0;
  /// Whether the next streamed attribute of its class is keyed.
  bool beforeKeyed = false;
  /// Where a value, string or constructor value lies in its entity; 0 for the other kinds.
  std::size_t offset = 0;

  /// Calls the setter. `value` is the address of a `type`, which the setter takes as a move would,
  /// or an `EntityBase` of class `target`, or null for no entity.
  void (*set)(EntityBase& entity, Key const& key, void* value) = nullptr;
  /// Reads a child or reference as its accessor does. The result is uncounted.
  EntityBase* (*child)(EntityBase const& entity, Key const& key) = nullptr;
  /// Calls the create-or-return.
  Vex::Ptr<EntityBase> (*create)(EntityBase& entity, Identity const& identity) = nullptr;
  /// Returns the entity that was removed, if the attribute holds entities.
  Vex::Ptr<EntityBase> (*remove)(EntityBase& entity, Key const& key) = nullptr;
  void (*invoke)(EntityBase& entity) = nullptr;
  Members const* members = nullptr;

  bool keyed() const noexcept { return members != nullptr; }
  bool changeable() const noexcept { return set != nullptr || create != nullptr; }
  bool instantiating() const noexcept { return create != nullptr; }
  bool streamed() const noexcept { return streamBit != 0; }
  /// The next streamed attribute that its class declares; null if none is.
  Attribute const* nextStreamed() const noexcept {
    return bytesToNextStreamed != 0
               ? reinterpret_cast<Attribute const*>(reinterpret_cast<std::byte const*>(this) +
                                                    bytesToNextStreamed)
               : nullptr;
  }

  /// The address of the value at `offset`.
  void const* stored(EntityBase const& entity) const noexcept {
    return reinterpret_cast<std::byte const*>(&entity) + offset;
  }
  /// The same, counted as a read.
  void const* get(EntityBase const& entity) const noexcept {
    entity.readCountInc();
    return stored(entity);
  }

  /// That of its `owner`.
  std::size_t depth() const noexcept { return level; }

  /// The key at `address`, which holds a `keyType`.
  Key keyAt(void const* address) const noexcept;
};

/// The removal of a member whose notification pass runs. A notifiee may put a member back under
/// the key meanwhile, and the notifiees after it then hear of that before they hear of the removal.
struct MemberRemoval {
  void const* members;
  void const* key;
  MemberRemoval const* outer;
};

/// The innermost such removal of this thread.
extern thread_local MemberRemoval const* removalTold;

/// Whether the removal of the member of `owner` under `key` is being told.
bool removalBeingTold(EntityBase const& owner, Attribute const& attribute, Key const& key);

/// One entity class.
struct Class {
  char const* name;           // "Card"
  char const* qualifiedName;  // "EntityMib::Card"
  /// The class and its bases, the root first.
  std::span<Class const* const> lineage;
  std::uint32_t level;   // The class's own bit.
  std::uint32_t levels;  // The bits of its whole lineage.
  bool named;            // Made from a name, not from the three physical values.
  bool hasSubclasses;
  Type keyType;  // Under which collections hold it; none if no collection does.
  std::size_t size;
  /// The attributes that this class itself declares, by identifier.
  std::span<Attribute const> attributes;
  /// The first that is streamed; null if none is. A pass looks for it at every level, and so
  /// finds it with one load.
  Attribute const* firstStreamed;
  /// The pending words of a flow-out state that owes everything, `maxLevels` of them: the streamed
  /// bits of each level of the lineage at its depth, and none after. A state made for a child
  /// starts with a copy.
  std::uint32_t const* allPending;

  Vex::Ptr<EntityBase> (*make)(Identity const& identity);
  /// Makes a reactor that relays every change callback of the class.
  Vex::ReactorOwner::ReactorRef (*newReactor)();
  Vex::VexType* (*fwkType)();
  /// The class itself; an entity of another is of a host's class, which may override setters.
  std::type_info const* cppType;

  std::size_t depth() const noexcept { return lineage.size() - 1; }
  /// The first streamed attribute that the class itself declares; null if none is.
  Attribute const* firstStreamedAttribute() const noexcept { return firstStreamed; }
  /// The first streamed attribute of its levels from `from` on, base first; null if none is.
  Attribute const* firstStreamedFrom(std::size_t from) const noexcept {
    for (; from < lineage.size(); ++from) {
      if (Attribute const* const first = lineage[from]->firstStreamedAttribute()) return first;
    }
    return nullptr;
  }
  /// The attribute whose step a flow-out pass of an entity of this class runs after that of
  /// `attribute`, which is streamed; null if none does.
  Attribute const* streamedAfter(Attribute const& attribute) const noexcept {
    Attribute const* const next = attribute.nextStreamed();
    return next ? next : firstStreamedFrom(attribute.depth() + 1);
  }
  Class const* base() const noexcept { return depth() == 0 ? nullptr : lineage[depth() - 1]; }
  /// True for a class whose entities are made by name and held by no other entity.
  bool topOfTree() const noexcept { return named && keyType == Type::none; }
  bool isA(Class const& other) const noexcept { return (levels & other.level) != 0; }

  /// The attribute of this class or a base that has the identifier; null if none has.
  Attribute const* attribute(Vex::AttributeId id) const noexcept {
    std::uint32_t const offset = static_cast<std::uint32_t>(id) - firstId;
    if (offset / idsPerLevel >= lineage.size()) return nullptr;
    std::span<Attribute const> const declared = lineage[offset / idsPerLevel]->attributes;
    return offset % idsPerLevel < declared.size() ? &declared[offset % idsPerLevel] : nullptr;
  }

  /// The same for the identifier of a record, which is negated in a removal.
  Attribute const* attributeOfRecord(Vex::AttributeId id) const noexcept {
    auto const bits = static_cast<std::uint32_t>(id);
    return attribute(static_cast<Vex::AttributeId>(id < 0 ? 0 - bits : bits));
  }
};

/// Reads the constructor values through their accessors.
Identity identityOf(EntityBase const& entity);

/// The key under which `collection` holds the child with these constructor values.
inline Key keyOf(Attribute const& collection, Identity const& identity) noexcept {
  return collection.keyType == Type::name ? Key(identity.text) : Key(identity.relPos);
}

}  // namespace EntityMib::Model
