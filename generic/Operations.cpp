/// \file
/// The attribute operations of the wrappers of entities.

#include <Wirex/EthAddr.h>

#include <new>
#include <type_traits>

#include "generic/EntityIf.h"

namespace EntityMib::Generic {
namespace {

using Model::Kind;
using Op = GenericIf::AttributeOp;
using Answer = Vex::Ptr<GenericIf>;

// What a setter takes from an address, a move of these leaves as it was.
static_assert(std::is_trivially_copyable_v<PhysicalIndex> &&
              std::is_trivially_copyable_v<ParentIndex> &&
              std::is_trivially_copyable_v<Wirex::EthAddr>);

/// One request for one attribute. Every argument is checked before the entity changes. A change
/// runs callbacks that may drop the wrapper or the arguments, so neither is touched afterwards, and
/// the entity is held.
class Request {
 public:
  Request(EntityIf const& wrapper, Model::Attribute const& attribute, Op::OpId code,
          GenericIf const* index, GenericIf const* value) noexcept
      : wrapper_(wrapper),
        attribute_(attribute),
        code_(code),
        index_(index),
        value_(value),
        isConst_(wrapper.isConst()) {}

  Answer answer() const {
    if (attribute_.keyed()) return onKeyed();
    if (attribute_.kind == Kind::reaction) return onReaction();
    refuseIndex();
    return attribute_.target ? onEntity() : onScalar();
  }

 private:
  Answer onScalar() const {
    if (code_ == Op::get) {
      void const* const value =
          attribute_.offset != 0 ? attribute_.get(wrapper_.entity()) : &attribute_.constant;
      return Types::descriptorOf(attribute_)->genericIf(value, isConst_);
    }
    if (code_ != Op::set || !attribute_.set) refuseCode();
    return set({});
  }

  /// A singleton child or a reference.
  Answer onEntity() const {
    if (code_ == Op::get) return wrapEntity(attribute_.child(wrapper_.entity(), {}));
    if (code_ == Op::set) return attribute_.instantiating() ? create() : set({});
    if (code_ != Op::del || !attribute_.remove) refuseCode();
    return remove({});
  }

  Answer onKeyed() const {
    Model::Members const& members = *attribute_.members;
    switch (code_) {
      case Op::get: return member(key());
      case Op::count: return wrapBuiltin(members.count(wrapper_.entity()));
      case Op::changeCounter: return wrapBuiltin(members.version(wrapper_.entity()));
      case Op::contains: return wrapBuiltin(find(key()) != nullptr);
      case Op::set: return add();
      case Op::del: return remove(key());
      default: refuseCode();
    }
  }

  Answer onReaction() const {
    if (code_ != Op::get) refuseCode();
    Arguments(index_).finish(attribute_.name);
    attribute_.invoke(*heldEntity());
    return nullptr;
  }

  Answer member(Key const& key) const {
    wrapper_.entity().readCountInc();
    return wrapMember(attribute_, find(key), isConst_);
  }

  /// A child and an element of a set bring their keys with them.
  Answer add() const {
    if (attribute_.kind == Kind::map || attribute_.kind == Kind::referenceMap) return set(key());
    refuseIndex();
    return attribute_.instantiating() ? create() : set({});
  }

  Answer create() const {
    Model::Identity const identity = identityIn(value_, *attribute_.target, attribute_.name);
    Vex::Ptr<EntityIf> const answer = answerBeforehand();
    return answerWith(answer, attribute_.create(*heldEntity(), identity));
  }

  Answer set(Key const& key) const {
    if (attribute_.target) {
      // A reference is cleared by giving no value.
      void const* const target = value_ ? newValue() : nullptr;
      attribute_.set(*heldEntity(), key, const_cast<void*>(target));
      return nullptr;
    }
    // The setter takes the value that it is given, and the argument keeps its own: a text is
    // given a copy, and a plain value is left as it was by being taken.
    void const* const value = newValue();
    switch (attribute_.type) {
      case Model::Type::text: return setTaking(key, *static_cast<Vex::String8 const*>(value));
      case Model::Type::name: return setTaking(key, *static_cast<Vex::Name const*>(value));
      case Model::Type::tag: return setTaking(key, *static_cast<Tag const*>(value));
      default: attribute_.set(*heldEntity(), key, const_cast<void*>(value)); return nullptr;
    }
  }

  template <class T>
  Answer setTaking(Key const& key, T copy) const {
    attribute_.set(*heldEntity(), key, &copy);
    return nullptr;
  }

  Answer remove(Key const& key) const {
    if (attribute_.target) {
      Vex::Ptr<EntityIf> answer;
      try {
        answer = answerBeforehand();
      } catch (std::bad_alloc const&) {
        // A request that removes nothing needs no answer, and so no memory.
        if (removes(key)) throw;
      }
      Vex::Ptr<EntityBase> const removed = attribute_.remove(*heldEntity(), key);
      return answer ? answerWith(answer, removed) : nullptr;
    }
    Answer removed = wrapMember(attribute_, find(key), isConst_);
    attribute_.remove(*heldEntity(), key);
    return removed;
  }

  /// Whether there is a child or an entry to remove; only a lookup of a singleton counts a read.
  bool removes(Key const& key) const {
    return (attribute_.keyed() ? find(key) : attribute_.child(wrapper_.entity(), key)) != nullptr;
  }

  /// The answer of a request that changes a child or a reference is made before the change, so
  /// that a lack of memory for it changes nothing, as a wrapper of the target's class.
  Vex::Ptr<EntityIf> answerBeforehand() const {
    return Vex::make<EntityIf>(Types::EntityType::of(*attribute_.target), nullptr, isConst_);
  }
  /// That answer, given the entity; unless a factory of the host's has made one of another class,
  /// whose own wrapper is made now.
  Answer answerWith(Vex::Ptr<EntityIf> const& answer, Vex::Ptr<EntityBase> const& entity) const {
    if (!entity || entity->fwkType() != answer->type()) return wrapEntity(entity.ptr());
    answer->notifierIs(entity);
    return answer;
  }

  Key key() const { return keyIn(index_, attribute_); }

  void const* newValue() const {
    return contentOf(value_, Types::descriptorOf(attribute_), attribute_.name);
  }

  Vex::PtrInterface const* find(Key const& key) const {
    return attribute_.members->find(wrapper_.entity(), key);
  }

  Vex::Ptr<EntityBase> heldEntity() const { return &wrapper_.entity(); }

  Answer wrapEntity(EntityBase* entity) const { return Vex::VexType::genericIf(entity, isConst_); }

  template <class T>
  Answer wrapBuiltin(T value) const {
    return Vex::Builtin<T>::_fwkType()->genericIf(&value, isConst_);
  }

  void refuseIndex() const {
    if (index_) GenericIf::throwBadIndexAttrException(attribute_.name);
  }

  [[noreturn]] void refuseCode() const {
    GenericIf::throwOpNotSupportedException(attribute_.name, code_);
  }

  EntityIf const& wrapper_;
  Model::Attribute const& attribute_;
  Op::OpId code_;
  GenericIf const* index_;
  GenericIf const* value_;
  bool isConst_;
};

}  // namespace

Answer EntityIf::attributeOp(AttributeOp const& op, Vex::Ptr<GenericIf const> const& index,
                             Vex::Ptr<GenericIf> const& value) {
  requirePermitted(op);
  Model::Attribute const* const attribute = table_.attribute(op.attributeId);
  if (!attribute) return GenericIfEntity::attributeOp(op, index, value);
  return Request(*this, *attribute, op.opId, index.ptr(), value.ptr()).answer();
}

}  // namespace EntityMib::Generic
