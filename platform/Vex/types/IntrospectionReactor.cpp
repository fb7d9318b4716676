#include <Vex/types/IntrospectionReactor.h>

namespace Vex {
namespace {

Ptr<IntrospectionReactor>& globalReactor() {
  static auto* const reactor = new Ptr<IntrospectionReactor>(make<IntrospectionReactor>());
  return *reactor;
}

}  // namespace

Ptr<IntrospectionReactor> IntrospectionReactor::global() { return globalReactor(); }

void IntrospectionReactor::globalIs(ValidPtr<IntrospectionReactor> const& reactor) {
  globalReactor() = reactor;
}

Ptr<VexAttr> IntrospectionReactor::defAttr(VexType& owner, VexAttr::Definition definition) {
  Ptr<VexAttr> attr = owner.scope().attrIs(std::move(definition));
  owner.attributeQEnq(attr);
  handleAttr(attr);
  handleAttrContextExit();
  return attr;
}

}  // namespace Vex
