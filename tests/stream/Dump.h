#pragma once

#include <EntityMib/EntityMib.h>

#include <string>
#include <vector>

namespace Support {

/// All that is mirrored of a tree, taken through the typed accessors alone, so that it does not
/// share a fault with the attribute tables.
struct Dump {
  explicit Dump(EntityMib::Status& status);
  /// A part of a tree: a chassis, fixed system, card slot, card, transceiver slot or port, as it
  /// would be dumped in its tree, then the ports outside it that it refers to.
  explicit Dump(Vex::Entity& part);

  /// One line for each entity. Two trees are equal if their texts are; that includes which
  /// references designate the same port.
  std::string text;
  /// Every entity of the tree, then the ports outside it that it refers to, with their children.
  std::vector<Vex::Ptr<Vex::Entity>> entities;
};

/// The `entities` of a dump, without the cost of its text.
std::vector<Vex::Ptr<Vex::Entity>> entitiesOf(EntityMib::Status& status);

}  // namespace Support
