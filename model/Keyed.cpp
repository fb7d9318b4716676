/*
 * Lets `memberIs` return an existing child only if the given physical index and tag equal its own,
 * and otherwise raises a name-in-use error that quotes both values.
 */
#include "model/Keyed.h"

#include <Vex/text/Text.h>

namespace EntityMib::Model {
namespace {

template <class T>
[[noreturn]] void throwDiffers(PhysicalEntity const& existing, char const* attribute,
                               T const& given, T const& current) {
  using EntityMib::valueToStrep;
  Vex::throwNameInUseException(
      "Reinstantiating the entity with name " + Vex::valueToStrep(existing.name()) +
      " where constructor parameter attribute " + attribute + " has a different value of " +
      valueToStrep(given) + " than the current value of " + valueToStrep(current) + " not allowed");
}

}  // namespace

void requireSameValues(PhysicalEntity const& existing, PhysicalIndex physicalIndex,
                       Vex::String8 const& tag) {
  // The relative position is not compared, since the child was found under it as key. If both
  // values differ, only the index is reported.
  if (existing.physicalIndex() != physicalIndex) {
    throwDiffers(existing, "_physicalIndex", physicalIndex, existing.physicalIndex());
  }
  // Whole tags are compared; `clipped` affects only the message.
  if (existing.tag() != tag) throwDiffers(existing, "_tag", clipped(tag), clipped(existing.tag()));
}

}  // namespace EntityMib::Model
