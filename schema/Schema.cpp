/*
 * Turns the chained declaration calls into entities and attributes, and derives what the rows
 * leave unsaid. The calls that declare a row go through `add`, which computes the owner,
 * identifier and stream bit from the rows already present. So the order of calls is significant:
 * earlier rows fix later numbers, and the names of classes are looked up at once.
 */
#include "schema/Schema.h"

#include <algorithm>
#include <stdexcept>

namespace Schema {
namespace {

// With 0x80 identifiers a level, the ranges of a class and its bases cannot overlap: depth 0 ends
// at 0x181 and depth 1 starts at 0x182.
constexpr int firstId = 0x102;
constexpr int idsPerLevel = 0x80;
constexpr std::size_t bitsPerWord = 32;

Type const entityType{"", "entity"};

}  // namespace

Entity::Entity(Model& model, std::string className, Entity* baseClass, std::string classComment)
    : name(std::move(className)),
      base(baseClass),
      comment(std::move(classComment)),
      index(model.entities.size()),
      model_(&model) {
  // Each class uses up one of 32 level bits, so the 33rd class is refused.
  if (index >= bitsPerWord) throw std::length_error("no level bit is left for " + name);
  if (baseClass) baseClass->hasSubclasses = true;
}

Entity& Entity::add(Attribute attribute) {
  if (attributes.size() >= idsPerLevel) {
    throw std::length_error("no identifier is left for " + attribute.name);
  }
  attribute.owner = this;
  // `alias` is row 0 of `Fru`, at depth 2: 0x102 + 2 * 0x80 + 0 = 0x202. Classes on separate
  // branches reuse numbers; they are unique only along one lineage.
  attribute.id =
      firstId + idsPerLevel * static_cast<int>(depth()) + static_cast<int>(attributes.size());
  if (attribute.streamed()) {
    // A root class leaves bit 0 of its word unused.
    std::size_t const bit =
        static_cast<std::size_t>(std::ranges::count_if(attributes, &Attribute::streamed)) +
        (base ? 0 : 1);
    // The new row is not yet in the list, so the count covers only earlier streamed rows. A root
    // class can have 31 streamed rows, another class 32.
    if (bit >= bitsPerWord) throw std::length_error("no dirty bit is left for " + attribute.name);
    attribute.streamBit = 1U << bit;
  }
  attributes.push_back(std::move(attribute));
  return *this;
}

Entity& Entity::constructor(std::string attribute, Type type, std::string about) {
  return add({std::move(attribute), Kind::constructor, std::move(about), std::move(type)});
}

Entity& Entity::value(std::string attribute, Type type, std::string about) {
  // Text is told from other values by its C++ spelling alone.
  Kind const kind = type.cpp == text.cpp ? Kind::string : Kind::value;
  return add({std::move(attribute), kind, std::move(about), std::move(type)});
}

Entity& Entity::children(std::string attribute, std::string const& childClass, std::string about) {
  Entity& member = model_->find(childClass);
  // This writes to the child class itself. `named()` looks at the root's constructor rows, so they
  // must be declared before any collection of its classes.
  member.key = member.named() ? entityName : parentIndex;
  return add(
      {std::move(attribute), Kind::collection, std::move(about), entityType, member.key, &member});
}

Entity& Entity::child(std::string attribute, std::string const& childClass, std::string about) {
  return add({std::move(attribute),
              Kind::singleton,
              std::move(about),
              entityType,
              {},
              &model_->find(childClass)});
}

Entity& Entity::set(std::string attribute, Type type, std::string about) {
  return add({std::move(attribute), Kind::set, std::move(about), std::move(type), text});
}

Entity& Entity::map(std::string attribute, Type keyType, Type type, std::string about) {
  return add(
      {std::move(attribute), Kind::map, std::move(about), std::move(type), std::move(keyType)});
}

Entity& Entity::referenceMap(std::string attribute, Type keyType, std::string const& targetClass,
                             std::string about) {
  return add({std::move(attribute), Kind::referenceMap, std::move(about), entityType,
              std::move(keyType), &model_->find(targetClass)});
}

Entity& Entity::reference(std::string attribute, std::string const& targetClass,
                          std::string about) {
  return add({std::move(attribute),
              Kind::reference,
              std::move(about),
              entityType,
              {},
              &model_->find(targetClass)});
}

Entity& Entity::constant(std::string attribute, int number, std::string about) {
  return add({std::move(attribute), Kind::constant, std::move(about), integer})
      .initially(std::to_string(number));
}

Entity& Entity::reaction(std::string attribute, std::string about) {
  return add({std::move(attribute), Kind::reaction, std::move(about)});
}

Entity& Entity::initially(std::string expression) {
  // Changes the latest row, so at least one must exist.
  attributes.back().initial = std::move(expression);
  return *this;
}

Entity& Entity::invokes(std::string reactionName) {
  attributes.back().reaction = std::move(reactionName);
  return *this;
}

std::vector<Entity const*> Entity::lineage() const {
  std::vector<Entity const*> classes;
  for (Entity const* level = this; level; level = level->base)
    classes.insert(classes.begin(), level);
  return classes;
}

std::vector<Attribute const*> Entity::constructorAttributes() const {
  std::vector<Attribute const*> found;
  // Only the root's rows count. The pointers last until the root gains another row.
  for (Attribute const& attribute : lineage().front()->attributes) {
    if (attribute.kind == Kind::constructor) found.push_back(&attribute);
  }
  return found;
}

Entity& Model::entity(std::string name, std::string const& baseClass, std::string comment) {
  // The list is a deque, whose elements stay in place as it grows at the end; `base`, `target` and
  // the returned references depend on that.
  return entities.emplace_back(*this, std::move(name),
                               baseClass.empty() ? nullptr : &find(baseClass), std::move(comment));
}

Type Model::enumeration(std::string const& name, std::vector<std::string> enumerators,
                        std::string comment) {
  // `Hardware::InitStatus` splits into the owner `Hardware` and the name `InitStatus`. The owner
  // is not looked up, so the enumeration can precede its class.
  std::size_t const colons = name.find("::");
  bool const nested = colons != std::string::npos;
  enumerations.push_back({nested ? name.substr(colons + 2) : name,
                          nested ? name.substr(0, colons) : "", std::move(enumerators),
                          std::move(comment), entities.size()});
  return enumerations.back().type();
}

Entity& Model::find(std::string const& name) {
  auto const found = std::ranges::find(entities, name, &Entity::name);
  if (found == entities.end()) throw std::invalid_argument(name + " has not been declared");
  return *found;
}

}  // namespace Schema
