/*
 * Converts between an enumeration's numbers and names, taking an enumerator's position in the
 * table as its number; the `instance` functions raise a range error where nothing matches.
 */
#include "model/Enumeration.h"

#include <Vex/text/Text.h>

#include <algorithm>

namespace EntityMib::Model {

Vex::String8 Enumeration::stringValue(U32 value) const {
  if (names(value)) return enumerators[value];
  // With three enumerators, 3 gives "Hardware::InitStatus(3)"; the cast makes 4294967295 print as
  // -1.
  return Vex::format("%s(%d)", scopedName, static_cast<int>(value));
}

Vex::String8 Enumeration::valueToStrep(U32 value) const { return "'" + stringValue(value) + "'"; }

U32 Enumeration::instance(U32 value) const {
  if (!names(value)) Vex::throwRangeException(scopedName);
  return value;
}

U32 Enumeration::instance(Vex::String8 const& enumerator) const {
  // The match is exact, and the first position would win if a name occurred twice.
  auto const found = std::find(enumerators.begin(), enumerators.end(), enumerator);
  if (found == enumerators.end()) Vex::throwRangeException(name);
  return static_cast<U32>(found - enumerators.begin());
}

U32 Enumeration::sequenceToValue(Vex::String8::IteratorConst& begin,
                                 Vex::String8::IteratorConst const& end) const {
  return instance(Vex::sequenceToValue(begin, end, static_cast<Vex::String8*>(nullptr)));
}

}  // namespace EntityMib::Model
