/// \file
/// What every entity class and notifiee interface of the model is built on.
///
/// The operations of an attribute follow from its kind. Shown on examples:
///
/// - **Value.** `descriptionIs(v)` does nothing if `v` equals the stored value. Otherwise it stores
///   `v`, raises the version and tells `onDescription()`.
/// - **Collection** of children. `portIs(physicalIndex, relPos, tag)` creates a child and tells
///   `onPort(relPos)`, or returns the child that has these values, which raises the version and
///   tells nobody; other values under the same key raise a `Vex::NameInUseException`. `portDel` and
///   `portDelAll` orphan what they remove and tell each key. `newPort` inserts without a word, and
///   its key must be absent. `portNotify` only tells.
/// - **Singleton** child. `cardIs(...)` returns the held child if the values are its own, and
///   otherwise replaces it and tells `onCard()`. `newCard` makes a child that the attribute does
///   not hold.
/// - **Map.** `deviationIs(key, v)` follows the rule of a value for one key; the other operations
///   are those of a collection. An absent key reads as false, empty or null.
///
/// Callbacks run inside the operation, after the change, and may themselves change anything. When
/// an entity's last reference goes it removes its children, most derived class first, and tells the
/// weak notifiees that remain; they must not keep a pointer to it.

#pragma once

#include <EntityMib/Values.h>
#include <Vex/core/HashMap.h>
#include <Vex/entity/Entity.h>

#include <cstdint>
#include <optional>
#include <utility>

namespace EntityMib {

namespace Model {
struct Attribute;
struct Class;
}  // namespace Model

/// Base of the root classes `PhysicalEntity`, `Status` and `DefaultTags`.
class VEX_EXPORT EntityBase : public Vex::Entity {
 public:
  using _Type = Types::EntityType;
  using GenericIf_ = Generic::EntityIf;

  Vex::VexType* fwkType() const override;

  /// The table of the entity's class; during teardown, of the class that is being torn down.
  virtual Model::Class const& vexClass() const noexcept = 0;

  /// True if the entity is of the class with this `vexLevel`, or of one derived from it.
  bool isA(std::uint32_t level) const noexcept;

  Vex::String8 attributeString(Vex::AttributeId id) const override;
  Vex::Ptr<Vex::Entity> descend(std::span<Vex::String8 const>& steps) const override;
  bool hasConstructorValuesOf(Entity const& other) const override;

  bool vexHasAttrLogInterface() const override { return true; }

 protected:
  using Entity::Entity;

  template <class T>
  T const& counted(T const& field) const noexcept {
    readCountInc();
    return field;
  }

  std::optional<Vex::String8> keyInParent() const override;
};

/// `entity` as a `T`; null if it is none.
template <class T>
T* entityCast(EntityBase* entity) noexcept {
  return entity && entity->isA(T::vexLevel) ? static_cast<T*>(entity) : nullptr;
}

/// Base of the notifiee interfaces under the root class `Root`; it observes any `Root`.
template <class Root>
class NotifieeBase : public Vex::Entity::NotifieeConst {
 protected:
  template <class T>
  T* notifierAs() const noexcept {
    return entityCast<T>(static_cast<EntityBase*>(vexNotifierEntity()));
  }

  Vex::Entity const* asNotifier(Vex::PtrInterface const* candidate) const override {
    return dynamic_cast<Root const*>(candidate);
  }
};

/// The storage of a singleton child, as against that of a reference.
template <class Child>
struct OnlyChild {
  Vex::Ptr<Child> child;
};

/// One entry of a map.
template <class Key, class Value>
class MapEntry : public Vex::PtrInterface {
 public:
  MapEntry(Key key, Value value) noexcept : key_(std::move(key)), value_(std::move(value)) {}

  Key const& fwkKey() const noexcept { return key_; }
  Value const& fwkValue() const noexcept { return value_; }

 private:
  template <class, class, class>
  friend class Vex::HashMap;
  friend struct MapEngine;

  Key key_;
  Value value_;
  MapEntry* fwkHashNext_ = nullptr;
};

/// The value under `key`; false, empty or null if there is none.
template <class Key, class Value, class Shown>
Value valueAt(Vex::HashMap<MapEntry<Key, Value>, Key, Shown> const& map, Key const& key) {
  auto const* const entry = map[key];
  return entry ? entry->fwkValue() : Value();
}

}  // namespace EntityMib
