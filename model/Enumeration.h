#pragma once

#include <EntityMib/Values.h>

#include <span>

namespace EntityMib::Model {

/// The table of one enumeration, and its conversions. Enumerators count from 0.
struct Enumeration {
  char const* name;        // "InitStatus"
  char const* scopedName;  // "Hardware::InitStatus"
  std::span<char const* const> enumerators;
  Vex::VexType* (*fwkType)();

  bool names(U32 value) const noexcept { return value < enumerators.size(); }

  /// The enumerator's name, or the type's name with the number in parentheses.
  Vex::String8 stringValue(U32 value) const;
  Vex::String8 valueToStrep(U32 value) const;

  /// These raise a range error for what is no enumerator.
  U32 instance(U32 value) const;
  U32 instance(Vex::String8 const& enumerator) const;
  U32 sequenceToValue(Vex::String8::IteratorConst& begin,
                      Vex::String8::IteratorConst const& end) const;
};

}  // namespace EntityMib::Model
