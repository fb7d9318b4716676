/// \file
/// References to entities as text. A reference is the entity's `fullName()`, followed from
/// `Dir::root()`, or "null". The path of an entity that cannot be reached from there is marked with
/// a leading '?'. Such a path names no entity, and neither does one that leads nowhere.

#pragma once

#include <Vex/entity/Entity.h>
#include <Vex/text/Text.h>

namespace Vex {

VEX_EXPORT String8 valueToStrepOfRawPtr(Entity const* entity);

/// Reads one reference; null if it names no entity.
VEX_EXPORT Ptr<Entity> sequenceToValueOfPtr(String8::IteratorConst& begin,
                                            String8::IteratorConst const& end);

/// Raises the type error that says that the reference before `position` names no `wanted`.
[[noreturn]] VEX_EXPORT void cannotConvert(String8::IteratorConst const& position,
                                           VexType const& wanted);

/// Reads a reference to a `T`.
template <std::derived_from<Entity> T>
Ptr<T> sequenceToValue(String8::IteratorConst& begin, String8::IteratorConst const& end,
                       Ptr<T>* /*type*/) {
  Ptr<Entity> const entity = sequenceToValueOfPtr(begin, end);
  Ptr<T> converted = dynamicCast<T>(entity);
  if (entity && !converted) cannotConvert(begin, *T::_fwkType());
  return converted;
}

}  // namespace Vex
