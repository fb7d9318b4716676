/// \file
/// The language in which the model is declared. Identifiers, names, callbacks and dirty bits follow
/// from the position and kind of a row.

#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace Schema {

/// The type of a value or key.
struct Type {
  std::string cpp;  // As it is spelled in the namespace of the model.
  std::string row;  // Its `Model::Type`.
  bool byReference = false;
  /// The table of an enumeration.
  std::string enumeration = {};
};

inline Type const boolean{"bool", "boolean"};
inline Type const u8{"U8", "u8"};
inline Type const u32{"U32", "u32"};
inline Type const integer{"int", "integer"};
inline Type const seconds{"double", "seconds", true};
inline Type const text{"Vex::String8", "text"};
inline Type const entityName{"Vex::Name", "name"};
inline Type const ethAddr{"Wirex::EthAddr", "ethAddr", true};
inline Type const physicalIndex{"PhysicalIndex", "physicalIndex"};
inline Type const parentIndex{"ParentIndex", "parentIndex"};
inline Type const tag{"Tag", "tag"};

/// The kinds of `Model::Kind`, in its order.
enum class Kind {
  constructor,
  value,
  string,
  collection,
  singleton,
  set,
  map,
  referenceMap,
  reference,
  constant,
  reaction,
};

struct Enumeration {
  std::string name;
  std::string owner;  // The entity class in which it is nested, if any.
  std::vector<std::string> enumerators;
  std::string comment;
  std::size_t entitiesBefore;  // In order of declaration.

  std::string scopedName() const { return owner.empty() ? name : owner + "::" + name; }
  /// The scoped name as one identifier.
  std::string flatName() const { return owner.empty() ? name : owner + "_" + name; }
  /// The function that gives its descriptor.
  std::string accessor() const { return (owner.empty() ? "" : owner + "::") + "_fwkType_" + name; }
  Type type() const { return {scopedName(), "enumeration", false, "enumeration" + flatName()}; }
};

class Entity;
class Model;

struct Attribute {
  std::string name;
  Kind kind;
  std::string comment;
  Type type = {};
  Type key = {};
  Entity const* target = nullptr;
  std::string initial = {};   // An expression; for a constant, its value.
  std::string reaction = {};  // What a change of a singleton invokes.

  Entity const* owner = nullptr;
  int id = 0;
  std::uint32_t streamBit = 0;

  bool keyed() const { return !key.cpp.empty(); }
  bool instantiating() const { return kind == Kind::collection || kind == Kind::singleton; }
  bool stored() const { return kind != Kind::constant && kind != Kind::reaction; }
  bool notified() const { return stored() && kind != Kind::constructor; }
  bool streamed() const { return notified() && kind != Kind::reference; }
};

/// An entity class. Each of the chained calls adds one attribute, or an option to the last one.
class Entity {
 public:
  Entity(Model& model, std::string className, Entity* baseClass, std::string classComment);

  Entity& constructor(std::string attribute, Type type, std::string about);
  Entity& value(std::string attribute, Type type, std::string about);
  Entity& children(std::string attribute, std::string const& childClass, std::string about);
  Entity& child(std::string attribute, std::string const& childClass, std::string about);
  Entity& set(std::string attribute, Type type, std::string about);
  Entity& map(std::string attribute, Type key, Type type, std::string about);
  Entity& referenceMap(std::string attribute, Type key, std::string const& targetClass,
                       std::string about);
  Entity& reference(std::string attribute, std::string const& targetClass, std::string about);
  Entity& constant(std::string attribute, int number, std::string about);
  /// Declares a member function that is written by hand.
  Entity& reaction(std::string attribute, std::string about);

  /// The value starts as this expression, not as zero or empty.
  Entity& initially(std::string expression);
  /// A change of the singleton invokes this reaction before it is told.
  Entity& invokes(std::string reactionName);

  /// The class and its bases, the root first.
  std::vector<Entity const*> lineage() const;
  std::size_t depth() const { return lineage().size() - 1; }
  /// The attributes whose values the constructor takes; none if it takes a name.
  std::vector<Attribute const*> constructorAttributes() const;
  bool named() const { return constructorAttributes().empty(); }

  std::string name;
  Entity const* base;
  std::string comment;
  std::vector<Attribute> attributes;
  std::size_t index;  // In order of declaration.
  bool hasSubclasses = false;
  Type key;  // Under which collections hold it, if any does.

 private:
  Entity& add(Attribute attribute);

  Model* model_;
};

/// A whole declaration. A class must be declared before anything names it.
class Model {
 public:
  /// An empty `baseClass` declares a root class.
  Entity& entity(std::string name, std::string const& baseClass, std::string comment);
  /// A name such as "Card::PowerStatus" nests the enumeration in that class.
  Type enumeration(std::string const& name, std::vector<std::string> enumerators,
                   std::string comment);

  Entity& find(std::string const& name);

  /// These are written by hand, with their tables.
  std::vector<Type> valueTypes;
  std::deque<Entity> entities;
  std::deque<Enumeration> enumerations;
};

/// Declares the model of the library.
void declareInventory(Model& model);

}  // namespace Schema
