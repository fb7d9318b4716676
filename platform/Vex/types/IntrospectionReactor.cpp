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

void IntrospectionReactor::defAttr(VexType& owner, VexAttr::Definition definition) {
  Ptr<VexAttr> const attr = owner.scope().attrIs(std::move(definition));
  owner.attributeQEnq(attr);
  handleAttr(attr);
  handleAttrContextExit();
}

}  // namespace Vex
