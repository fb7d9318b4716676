#pragma once

#include <Vex/entity/Dir.h>
#include <Vex/log/Out.h>
#include <Vex/types/VexAttr.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace Vex {

class GenericIf;

/// The descriptor of a type: what is known of it at run time, and the factories of its objects. A
/// type has one, which lasts as long as the process and no longer changes once the type's library
/// has been loaded.
class VEX_EXPORT VexType : public PtrInterface {
 public:
  using VexTypeFlags = std::uint64_t;

  explicit VexType(Name name, VexType* baseType = nullptr);

  /// The type that was placed under a name such as "EntityMib::Card"; null if none was.
  static VexType const* typeNode(Name const& qualifiedName);
  static void typeNodeIs(VexType const* type, Name const& qualifiedName);

  /// Without a namespace or an enclosing class.
  Name const& name() const noexcept { return name_; }
  VexType* baseType() const noexcept { return baseType_; }
  /// True for the type itself and for each of its bases.
  bool isA(VexType const* other) const noexcept;
  std::vector<Ptr<VexType>> const& derivedTypeQ() const noexcept { return derivedTypeQ_; }
  void derivedTypeQEnq(Ptr<VexType> const& type) { derivedTypeQ_.push_back(type); }

  VexTypeFlags typeFlags() const noexcept { return typeFlags_; }
  bool isValue() const noexcept { return (typeFlags_ & valueFlag) != 0; }
  void isValueIs(bool set) { typeFlagIs(valueFlag, set); }
  bool isEnumType() const noexcept { return (typeFlags_ & enumTypeFlag) != 0; }
  void isEnumTypeIs(bool set) { typeFlagIs(enumTypeFlag, set); }
  bool isEntity() const noexcept { return (typeFlags_ & entityFlag) != 0; }
  void isEntityIs(bool set) { typeFlagIs(entityFlag, set); }
  bool hasGenericIfSupport() const noexcept { return (typeFlags_ & genericIfFlag) != 0; }
  void hasGenericIfSupportIs(bool set) { typeFlagIs(genericIfFlag, set); }

  /// Of an object, in bytes.
  unsigned size() const noexcept { return size_; }
  void sizeIs(unsigned size) noexcept { size_ = size; }

  /// What the constructor takes: the names, and the names under which their types are placed.
  std::vector<Name> const& constructorArgNameQ() const noexcept { return constructorArgNameQ_; }
  void constructorArgNameQEnq(Name name) { constructorArgNameQ_.push_back(std::move(name)); }
  std::vector<Name> const& constructorArgTypeQ() const noexcept { return constructorArgTypeQ_; }
  void constructorArgTypeQEnq(Name name) { constructorArgTypeQ_.push_back(std::move(name)); }

  /// The attributes by name, inherited ones included; of an enumeration, the enumerators.
  VexAttr const& scope() const noexcept { return *scope_; }
  VexAttr& scope() noexcept { return *scope_; }
  /// The same in order of registration. It is a copy, so no change can disturb a walk.
  std::vector<Ptr<VexAttr const>> attributeQ() const { return attributeQ_; }
  /// An attribute of the same name leaves the queue.
  void attributeQEnq(Ptr<VexAttr> const& attr);

  /// The attribute that holds the value of a value type; null for other types.
  VexAttr const* valAttr() const noexcept { return valAttr_.ptr(); }
  void valAttrIs(VexAttr* attr) noexcept { valAttr_ = attr; }
  /// The collection that the type exists to hold, if any.
  VexAttr const* defaultCollection() const noexcept { return defaultCollection_.ptr(); }
  void defaultCollectionIs(Ptr<VexAttr> const& attr) noexcept { defaultCollection_ = attr; }

  /// A new root of that name, entered nowhere; null if the type is not that of a root.
  virtual Ptr<Entity> newEntity(Name const& name, Dir* dir) const;
  /// A new entity made from the constructor values that `in` yields; null if the type has none.
  virtual Ptr<Entity> newEntity(Ptr<NboAttrLog::In> const& in, NotifieeFlags flags, unsigned mode,
                                PtrInterface* channel) const;
  /// Mirrors on `out` a child that `attr` holds. By default the base type is asked.
  virtual void childAttrLogIs(Ptr<VexAttr const> const& attr, Ptr<PtrInterface> const& child,
                              Ptr<NboAttrLog::Out> const& out) const;

  /// A new wrapper of `object` as what it is; null for null. A const object gives a const wrapper.
  static Ptr<GenericIf> genericIf(PtrInterface* object, bool isConst);
  static Ptr<GenericIf> genericIf(PtrInterface const* object, bool isConst);

  // Each of the following makes a new wrapper of this type, or raises the type error if the type
  // cannot be made in that way.

  /// Of a copy of the value at that address; given null, of zero or the empty value.
  virtual Ptr<GenericIf> genericIf(void const* value, bool isConst) const;
  /// Of a value or root that is made from a `GenericIf::List_` of arguments. It is never const.
  virtual Ptr<GenericIf> genericIf(GenericIf const* args, bool isConst) const;
  /// Of the value or entity that the whole text gives. A string of more than one word is quoted.
  virtual Ptr<GenericIf> genericIf(String8 const& text, bool isConst) const;
  Ptr<GenericIf> genericIf(char const* text, bool isConst) const;
  /// Of `object` as an entity of this type; of no entity if it is null or of another type.
  virtual Ptr<GenericIf> genericIf_(PtrInterface* object, bool isConst) const;

 protected:
  /// A type flag has changed.
  virtual void typeFlagsDoEmbeddedWriteConstraints() {}

 private:
  static constexpr VexTypeFlags valueFlag = 1ULL << 0;
  static constexpr VexTypeFlags enumTypeFlag = 1ULL << 4;
  static constexpr VexTypeFlags entityFlag = 1ULL << 59;
  static constexpr VexTypeFlags genericIfFlag = 1ULL << 61;

  void typeFlagIs(VexTypeFlags flag, bool set);

  Name name_;
  VexType* baseType_;
  VexTypeFlags typeFlags_ = 0;
  unsigned size_ = 0;
  std::vector<Ptr<VexType>> derivedTypeQ_;
  std::vector<Name> constructorArgNameQ_;
  std::vector<Name> constructorArgTypeQ_;
  Ptr<VexAttr> scope_;
  std::vector<Ptr<VexAttr const>> attributeQ_;
  Ptr<VexAttr const> valAttr_;
  Ptr<VexAttr const> defaultCollection_;
};

/// Makes a descriptor of the platform's own, which is placed under its name and never destroyed.
template <class Descriptor, class... Args>
VexType* newPermanentType(Args&&... args) {
  Ptr<VexType> const type = make<Descriptor>(std::forward<Args>(args)...);
  VexType::typeNodeIs(type.ptr(), type->name());
  return type.ptr();
}

/// Gives a descriptor to the types that cannot have one as a member: `bool`, `unsigned char`,
/// `int`, `unsigned int`, `double`, `void*` and `String8`.
template <class T>
struct VEX_EXPORT Builtin {
  static VexType* _fwkType();
};

}  // namespace Vex
