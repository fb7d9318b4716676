/*
 * Makes the value types from serialized text and turns them back into text. The constructors read
 * through one helper. The two number formatters differ in sign, so a `ParentIndex` above
 * 2147483647 has one text from `strValue` and another from `valueToStrep`.
 */
#include <EntityMib/Values.h>
#include <Vex/text/Text.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace EntityMib {
namespace {

template <class T>
T readValueField(Vex::String8::IteratorConst& begin, Vex::String8::IteratorConst const& end) {
  // The iterators say nothing of the wanted type, so the null `T*` names it.
  return Vex::deserializeAttr(begin, end, static_cast<T*>(nullptr), "value");
}

Vex::String8 unsignedText(unsigned long long value) { return Vex::valueToStrep(value); }

// Takes the 32 bits as signed: 4294967295 gives "-1", where `unsignedText` gives "4294967295".
Vex::String8 signedText(std::uint32_t value) {
  return Vex::valueToStrep(static_cast<long long>(static_cast<std::int32_t>(value)));
}

/// The texts of the positions that most entities have, which every new one takes as its label.
/// Copying one costs less than formatting it. An entry is empty until the library's statics have
/// been made.
constexpr std::size_t smallPositionCount = 100;
std::array<Vex::String8, smallPositionCount> const smallPositions = [] {
  std::array<Vex::String8, smallPositionCount> texts;
  for (std::uint32_t position = 0; position < texts.size(); ++position) {
    texts[position] = signedText(position);
  }
  return texts;
}();

}  // namespace

template <class Self>
Index<Self>::Index(Vex::String8::IteratorConst& begin, Vex::String8::IteratorConst const& end)
    : value_(readValueField<U32>(begin, end)) {}

// The constructor's body is visible only here, so these two instantiations supply it to other
// files.
template class Index<PhysicalIndex>;
template class Index<ParentIndex>;

Vex::String8 ParentIndex::strValue() const {
  // 99 comes from the table, while 100 is formatted. The test for an empty text covers calls from
  // other statics that run before the table is filled.
  if (value() < smallPositions.size() && !smallPositions[value()].empty()) {
    return smallPositions[value()];
  }
  return signedText(value());
}

Tag::Tag(Vex::String8::IteratorConst& begin, Vex::String8::IteratorConst const& end)
    : value_(readValueField<Vex::String8>(begin, end)) {}

Vex::String8 valueToStrep(PhysicalIndex const& index) { return unsignedText(index.value()); }
Vex::String8 valueToStrep(ParentIndex const& index) { return unsignedText(index.value()); }
Vex::String8 valueToStrep(Tag const& tag) { return Vex::valueToStrep(tag.value()); }

std::ostream& operator<<(std::ostream& stream, PhysicalIndex const& index) {
  return stream << valueToStrep(index);
}
std::ostream& operator<<(std::ostream& stream, ParentIndex const& index) {
  return stream << valueToStrep(index);
}
std::ostream& operator<<(std::ostream& stream, Tag const& tag) {
  return stream << valueToStrep(tag);
}

}  // namespace EntityMib
