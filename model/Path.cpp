/// \file
/// The steps of an entity's path, upwards and downwards.

#include <EntityMib/EntityBase.h>

#include <charconv>

#include "model/Class.h"

namespace EntityMib {
namespace {

// Searches from the root level down and accepts only attributes with a `create`, so a path never
// leads through a plain reference.
Model::Attribute const* childAttribute(Model::Class const& table, Vex::String8 const& name) {
  for (Model::Class const* const level : table.lineage) {
    for (Model::Attribute const& attribute : level->attributes) {
      if (attribute.instantiating() && name == attribute.name) return &attribute;
    }
  }
  return nullptr;
}

std::optional<Key> keyOfStep(Model::Attribute const& collection, Vex::String8 const& step) {
  if (collection.target->named) return step;
  U32 number = 0;
  char const* const end = step.charPtr() + step.length();
  auto const [last, error] = std::from_chars(step.charPtr(), end, number);
  // The whole step must be a number that fits: "12" gives 12, while "12a" stops before `end`, and
  // an empty or too large number sets `error`.
  if (error != std::errc() || last != end) return std::nullopt;
  return number;
}

}  // namespace

std::optional<Vex::String8> EntityBase::keyInParent() const {
  if (vexClass().keyType == Model::Type::none) return std::nullopt;
  Model::Identity const identity = Model::identityOf(*this);
  return vexClass().named ? identity.text : valueToStrep(identity.relPos);
}

// Consumes one step for a singleton and two, name and key, for a keyed child, so that the caller's
// span starts at the next level. `steps` must not be empty on entry. On a null result the steps
// read so far are consumed too.
Vex::Ptr<Vex::Entity> EntityBase::descend(std::span<Vex::String8 const>& steps) const {
  Model::Attribute const* const attribute = childAttribute(vexClass(), steps.front());
  steps = steps.subspan(1);
  if (!attribute) return nullptr;
  if (!attribute->keyed()) return attribute->child(*this, {});
  // A collection's name without a key after it leads to no entity.
  if (steps.empty()) return nullptr;
  std::optional<Key> const key = keyOfStep(*attribute, steps.front());
  steps = steps.subspan(1);
  return key ? attribute->child(*this, *key) : nullptr;
}

}  // namespace EntityMib
