#pragma once

#include <Vex/generic/GenericIf.h>

#include <sstream>
#include <string>

/// Describes a tree of any types, found out at run time. Empty strings and absent children are left
/// out.
class TreePrinter {
 public:
  void printAttributes(Vex::GenericIf& entity, std::string const& indent) {
    for (auto const& attr : entity.type()->attributeQ()) {
      std::string const name = indent + attr->name().text().charPtr();
      if (attr->flags().has(Vex::AttrFlag::keyed)) {
        for (auto at = entity.attributeIterator(attr->id()); at; ++at) {
          print(name + '[' + at.key()->strRep().charPtr() + ']', at.obj(), *attr, indent);
        }
      } else if (attr->flags().has(Vex::AttrFlag::stored)) {
        print(name, entity.attributeOp({attr->id(), Vex::GenericIf::AttributeOp::get}), *attr,
              indent);
      }
    }
  }

  std::string text() const { return text_.str(); }

 private:
  /// A child is printed whole; a value, or an entity that is only referred to, as its text.
  void print(std::string const& name, Vex::Ptr<Vex::GenericIf> const& held,
             Vex::VexAttr const& attr, std::string const& indent) {
    if (!held || held->strRep() == "''") return;
    if (attr.flags().has(Vex::AttrFlag::instantiating)) {
      text_ << name << ": " << held->type()->name() << '\n';
      printAttributes(*held, indent + "  ");
    } else {
      text_ << name << ": " << held->strRep() << '\n';
    }
  }

  std::ostringstream text_;
};

inline std::string treeText(Vex::GenericIf& root) {
  TreePrinter printer;
  printer.printAttributes(root, "  ");
  return root.strRep().charPtr() + ('\n' + printer.text());
}
