/*
 * Describes a list of wrappers as a type and prints it, so that it can pass as one generic value.
 */
#include <Vex/generic/List.h>

#include <string>

namespace Vex {
namespace {

class ListType final : public VexType {
 public:
  using VexType::genericIf;
  using VexType::VexType;

  Ptr<GenericIf> genericIf(void const* value, bool isConst) const override {
    using List = GenericIf::List;
    // Null gives an empty list.
    return make<GenericIf::List_>(value ? *static_cast<List const*>(value) : List(), isConst);
  }
};

}  // namespace

VexType* GenericIf::List::_fwkType() {
  static VexType* const type = newPermanentType<ListType>("Vex::GenericIf::List");
  return type;
}

String8 GenericIf::List_::strRep() const {
  std::string text;
  // The elements a, null and b print as (a, null, b).
  for (Ptr<GenericIf> const& element : list_) {
    if (!text.empty()) text += ", ";
    text += element ? element->strRep().view() : "null";
  }
  return "(" + text + ")";
}

}  // namespace Vex
