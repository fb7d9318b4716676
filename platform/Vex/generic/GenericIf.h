#pragma once

#include <Vex/entity/Reactor.h>
#include <Vex/types/VexType.h>

#include <cstdint>
#include <functional>
#include <limits>

namespace Vex {

class NotificationQueue;

/// Presents an entity or a value to a client that does not know its type. Descriptors make these
/// wrappers; see `VexType::genericIf`. A wrapper of a value holds a copy, and a wrapper of an
/// entity keeps the entity alive. Whatever is read through a const wrapper is const.
///
/// A request that is refused raises one of the generic errors and changes nothing.
class VEX_EXPORT GenericIf : public ReactorOwner {
 public:
  struct List;
  class List_;
  class AttributeIteratorConst;
  class AttributeIterator;

  struct AttributeOp {
    enum OpId : std::int32_t {
      /// Gives the value or child, or the member under the index. An absent entity is null, and an
      /// absent map entry false or empty. A function is invoked, with a `List_` as the index.
      get = 0,
      count = 1,
      changeCounter = 2,
      contains = 3,
      /// Asked of attribute 0 of a value, with the other value as the index.
      equal = 0x64,
      /// Sets the value, under the index if the attribute is a map, and gives null. A child is
      /// created from a `List_` of its constructor arguments and given back.
      set = 0x80,
      /// Removes the child, or the member under the index, and gives it back.
      del = 0x81,
    };

    AttributeId attributeId;
    OpId opId;

    constexpr bool modifies() const noexcept { return opId >= set; }
  };

  /// What `attributeId` gives for a name that it does not know.
  static constexpr AttributeId noAttribute = std::numeric_limits<AttributeId>::max();

  bool isConst() const noexcept { return isConst_; }

  /// The type that the wrapper was made for; the entity may be of a derived one.
  VexType const* type() const noexcept { return type_; }

  /// The address of the value or entity. `type` must be the wrapper's or a base of that. The
  /// address is valid while the wrapper holds it, and null if the wrapper holds no entity, or one
  /// whose deletion has begun, which whatever is given the address might keep: one that says so,
  /// or that the teardown has taken out of the wrapper's class.
  void const* voidPtrIs(VexType const* type) const {
    if (type != type_ && !type_->isA(type)) throwTypeException(type_->name().text());
    if (valueAddress_) return valueAddress_;
    Entity const* const entity = vexNotifierEntity();
    bool const deleted =
        entity && entity->pinned() && (entity->beingDeleted() || !asNotifier(entity));
    return deleted ? nullptr : entity;
  }
  void const* voidPtrIs(Ptr<VexType const> const& type) const { return voidPtrIs(type.ptr()); }

  /// The text form, which the type's descriptor reads back, unless it is that of an enumeration's
  /// number that names no enumerator. That of a string is quoted.
  virtual String8 strRep() const = 0;

  /// A new wrapper of the same thing with the same constness, and nothing else of this one's.
  virtual Ptr<GenericIf> clone() = 0;
  Ptr<GenericIf const> clone() const { return const_cast<GenericIf*>(this)->clone(); }

  virtual AttributeId attributeId(String8 name) const;
  /// The name of an attribute; for an identifier that the type does not know, "attribute(N)".
  virtual String8 attributeString(AttributeId id) const;

  virtual Ptr<GenericIf> attributeOp(AttributeOp const& op, Ptr<GenericIf const> const& index = {},
                                     Ptr<GenericIf> const& value = {});

  /// Stands on the first member of a collection or map.
  virtual AttributeIteratorConst attributeIteratorConst(AttributeId id) const;
  AttributeIterator attributeIterator(AttributeId id);
  /// Stands on the member with that key, or at the end if there is none.
  virtual AttributeIteratorConst attributeIteratorKeyConst(AttributeId id,
                                                           Ptr<GenericIf const> const& key) const;
  AttributeIterator attributeIteratorKey(AttributeId id, Ptr<GenericIf const> const& key);

  /// Hears that an attribute has changed. `key` is that of the member that was added, changed or
  /// removed; it is null if the attribute has no members, or if any of them may have changed.
  ///
  /// A listener may do anything, even drop the wrapper. One that holds a `Ptr` to its own wrapper
  /// keeps it alive until it is replaced. What it throws inside a setter is dropped.
  using Listener = std::function<void(AttributeId id, Ptr<GenericIf const> const& key)>;
  /// A value never changes, so its wrapper ignores this.
  virtual void listenerIs(Listener /*listener*/) {}

  /// From now on changes wait in `queue`; given null, they are told inside the setter, as at first.
  /// What is waiting already stays where it is.
  virtual void notificationQueueIs(Ptr<NotificationQueue> const& /*queue*/) {}

  /// Tells the listener now of one attribute, or replays all that can change. A value is told
  /// whether it has changed or not; a collection or map as far as changes of it are waiting.
  virtual void handleNotification(AttributeId /*id*/) {}
  static constexpr AttributeId replay = -1;
  /// As `replay`, but every collection and map is told as a whole.
  static constexpr AttributeId forcedReplay = -2;

  [[noreturn]] static void throwTypeException(String8 const& name);
  [[noreturn]] static void throwConstException(String8 const& text);
  [[noreturn]] static void throwBadIndexAttrException(String8 const& name);
  [[noreturn]] static void throwUnknownArgException(String8 const& name);
  [[noreturn]] static void throwUnknownAttrException(String8 const& name);
  [[noreturn]] static void throwOpNotSupportedException(String8 const& name,
                                                        AttributeOp::OpId code);

 protected:
  /// A wrapper of a value says where it keeps it; that of an entity has it as its notifier.
  GenericIf(VexType const& type, bool isConst, void const* valueAddress = nullptr) noexcept
      : type_(&type), valueAddress_(valueAddress), isConst_(isConst) {}

  void requirePermitted(AttributeOp const& op) const {
    if (op.modifies() && isConst_) throwConstException("attempting to modify a const instance");
  }

  using ReactorOwner::doNotification;  // For the reactor alone: it trusts its arguments.
  Entity const* asNotifier(PtrInterface const* /*candidate*/) const override { return nullptr; }

  /// The steps of an iterator that this wrapper has started and that stands on a member.
  virtual Ptr<GenericIf> attributeIterator_iterObj(AttributeIteratorConst const& at) const;
  virtual Ptr<GenericIf const> attributeIterator_iterKey(AttributeIteratorConst const& at) const;
  /// Returns the next member.
  virtual PtrInterface const* attributeIterator_iterInc(AttributeIteratorConst const& at) const;

 private:
  VexType const* type_;
  void const* valueAddress_;
  bool isConst_;
};

/// Walks a collection or map in the order of the entity's own iterators, and like them allows any
/// change between two steps. It keeps its wrapper, its entity and its member alive, and stays with
/// that entity if the wrapper is rebound. A copy moves on its own.
class GenericIf::AttributeIteratorConst {
 public:
  AttributeIteratorConst(GenericIf const& owner, AttributeId id, Entity const& entity,
                         PtrInterface const* member) noexcept
      : owner_(&owner), attributeId_(id), entity_(&entity), member_(member) {}

  explicit operator bool() const noexcept { return static_cast<bool>(member_); }

  /// Does nothing at the end.
  AttributeIteratorConst& operator++() {
    if (member_) member_ = owner_->attributeIterator_iterInc(*this);
    return *this;
  }

  /// New wrappers of the member and its key; null at the end. A key is always const.
  Ptr<GenericIf const> obj() const { return wrapMember(); }
  Ptr<GenericIf const> key() const {
    return member_ ? owner_->attributeIterator_iterKey(*this) : nullptr;
  }

  /// Where it stands, for its wrapper.
  AttributeId attributeId() const noexcept { return attributeId_; }
  Entity const& entity() const noexcept { return *entity_; }
  PtrInterface const& member() const noexcept { return *member_; }

 protected:
  Ptr<GenericIf> wrapMember() const {
    return member_ ? owner_->attributeIterator_iterObj(*this) : nullptr;
  }

 private:
  Ptr<GenericIf const> owner_;
  AttributeId attributeId_;
  Ptr<Entity const> entity_;
  Ptr<PtrInterface const> member_;
};

/// Gives members that take requests. They are const all the same if the wrapper is.
class GenericIf::AttributeIterator : public AttributeIteratorConst {
 public:
  AttributeIterator& operator++() {
    AttributeIteratorConst::operator++();
    return *this;
  }

  Ptr<GenericIf> obj() const { return wrapMember(); }

 private:
  friend class GenericIf;

  explicit AttributeIterator(AttributeIteratorConst start) noexcept
      : AttributeIteratorConst(std::move(start)) {}
};

}  // namespace Vex
