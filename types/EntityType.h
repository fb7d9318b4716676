#pragma once

#include <Vex/types/VexType.h>

#include <vector>

#include "model/Class.h"

namespace EntityMib::Types {

/// The descriptor of an entity class.
class EntityType final : public Vex::VexType {
 public:
  explicit EntityType(Model::Class const& table);

  static EntityType& of(Model::Class const& table) {
    return static_cast<EntityType&>(*table.fwkType());
  }

  Model::Class const& table() const noexcept { return table_; }

  using VexType::newEntity;
  Vex::Ptr<Vex::Entity> newEntity(Vex::Name const& name, Vex::Dir* dir) const override;

  // Defined by stream/.
  Vex::Ptr<Vex::Entity> newEntity(Vex::Ptr<Vex::NboAttrLog::In> const& in, Vex::NotifieeFlags flags,
                                  unsigned mode, Vex::PtrInterface* channel) const override;
  void childAttrLogIs(Vex::Ptr<Vex::VexAttr const> const& attr,
                      Vex::Ptr<Vex::PtrInterface> const& child,
                      Vex::Ptr<Vex::NboAttrLog::Out> const& out) const override;

  // Defined by generic/.
  using VexType::genericIf;
  Vex::Ptr<Vex::GenericIf> genericIf(Vex::GenericIf const* args, bool isConst) const override;
  Vex::Ptr<Vex::GenericIf> genericIf(Vex::String8 const& text, bool isConst) const override;
  Vex::Ptr<Vex::GenericIf> genericIf_(Vex::PtrInterface* object, bool isConst) const override;

  /// Looks up and keeps the descriptors of the streamed attributes that the class itself declares.
  void cacheAttrs();

 private:
  friend Vex::VexAttr const* cachedAttr(Model::Attribute const& attribute);

  Model::Class const& table_;
  std::vector<Vex::VexAttr const*> cachedAttrs_;  // In step with the table's attributes.
};

/// The descriptor of a streamed attribute; null if introspection was off when the library loaded.
Vex::VexAttr const* cachedAttr(Model::Attribute const& attribute);

}  // namespace EntityMib::Types
