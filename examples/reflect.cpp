// Prints a whole tree through the generic interface. Only `main`, which builds the tree, knows any
// of its types.

#include <EntityMib/EntityMib.h>

#include <iostream>
#include <string>

namespace {

using Vex::AttrFlag;
using Vex::GenericIf;

void printAttributes(GenericIf& entity, std::string const& indent);

/// A child is printed whole; a value, or an entity that is only referred to, as its text.
void print(Vex::Ptr<GenericIf> const& held, Vex::VexAttr const& attr, std::string const& indent) {
  if (!held) {
    std::cout << "none\n";
  } else if (attr.flags().has(AttrFlag::instantiating)) {
    std::cout << held->type()->name() << '\n';
    printAttributes(*held, indent + "  ");
  } else {
    std::cout << held->strRep() << '\n';
  }
}

void printAttributes(GenericIf& entity, std::string const& indent) {
  for (auto const& attr : entity.type()->attributeQ()) {
    if (attr->flags().has(AttrFlag::keyed)) {
      for (auto at = entity.attributeIterator(attr->id()); at; ++at) {
        std::cout << indent << attr->name() << '[' << at.key()->strRep() << "]: ";
        print(at.obj(), *attr, indent);
      }
    } else if (attr->flags().has(AttrFlag::stored)) {
      std::cout << indent << attr->name() << ": ";
      print(entity.attributeOp({attr->id(), GenericIf::AttributeOp::get}), *attr, indent);
    }
  }
}

void printTree(char const* typeName, char const* path) {
  Vex::Ptr<GenericIf> const root = Vex::VexType::typeNode(typeName)->genericIf(path, true);
  std::cout << root->strRep() << '\n';
  printAttributes(*root, "  ");
}

}  // namespace

int main() {
  auto status = EntityMib::statusFactory("inventory");
  auto system = status->fixedSystemIs(1, 0, "Switch");
  system->serialNumIs("SN-0042");
  system->deviationIs("D-17", true);
  auto port = system->portIs(2, 1, "Port");
  port->roleIs("uplink");
  system->xcvrSlotIs(3, 1, "Cage")->portIs(0, port);
  Vex::Dir::root()->entryIs(status);

  printTree("EntityMib::Status", "/inventory");
}
