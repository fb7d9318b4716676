/*
 * Builds constant tables through which a caller can read the attributes of three value types by
 * untyped address. Each table gives the value's size and its fields, and each field carries its
 * own reader.
 */
#include "model/ValueClass.h"

#include <functional>

namespace EntityMib::Model {
namespace {

// `value` must point to a `T`, since nothing checks the cast. With the accessor as a template
// argument, each instance is a plain function that fits `Field::get`.
template <class T, auto Accessor>
Key read(void const* value) {
  return std::invoke(Accessor, *static_cast<T const*>(value));
}

constexpr Field physicalIndexFields[] = {
    {"value", 2, Field::Kind::stored, Type::u32, read<PhysicalIndex, &PhysicalIndex::value>},
    {"hash", 3, Field::Kind::hash, Type::u32, read<PhysicalIndex, &PhysicalIndex::hash>},
};

constexpr Field parentIndexFields[] = {
    {"value", 2, Field::Kind::stored, Type::u32, read<ParentIndex, &ParentIndex::value>},
    {"strValue", 3, Field::Kind::derived, Type::text, read<ParentIndex, &ParentIndex::strValue>},
    {"hash", 4, Field::Kind::hash, Type::u32, read<ParentIndex, &ParentIndex::hash>},
};

constexpr Field tagFields[] = {
    {"value", 2, Field::Kind::stored, Type::text, read<Tag, &Tag::value>},
};

}  // namespace

// Initialised at compile time, so other statics may read it while they are being made.
constinit ValueClass const valuePhysicalIndex = {"PhysicalIndex", sizeof(PhysicalIndex),
                                                 physicalIndexFields};
constinit ValueClass const valueParentIndex = {"ParentIndex", sizeof(ParentIndex),
                                               parentIndexFields};
constinit ValueClass const valueTag = {"Tag", sizeof(Tag), tagFields};

}  // namespace EntityMib::Model
