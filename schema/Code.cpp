/*
 * Turns patterns with ${word} placeholders into generated source text. The wordsOf overloads
 * gather a subject's replacements into a map, expand substitutes them, and Code appends each
 * result to its text, so output order is call order. Words passed alongside a subject win over the
 * subject's own, because merging maps keeps the entries that are already there.
 */
#include "schema/Code.h"

#include <cctype>
#include <sstream>
#include <stdexcept>

namespace Schema {
namespace {

std::string capitalised(std::string word) {
  // The word must hold at least one character, since front() has no meaning on an empty string.
  word.front() = static_cast<char>(std::toupper(word.front()));
  return word;
}

void addConstructor(Words& words, Entity const& entity) {
  auto const values = entity.constructorAttributes();
  auto const parameter = [](Attribute const* value) { return value->type.cpp + " " + value->name; };
  auto const argument = [](Attribute const* value) {
    return value->type.cpp == text.cpp ? "std::move(" + value->name + ")" : value->name;
  };
  // A named entity takes just its name; another lists its constructor attributes, with std::move
  // put round those of the text type.
  words["parameters"] = entity.named() ? "Vex::Name name" : commaList(values, parameter);
  words["arguments"] = entity.named() ? "std::move(name)" : commaList(values, argument);
}

}  // namespace

std::string hexadecimal(std::uint32_t number) {
  std::ostringstream digits;
  digits << "0x" << std::hex << number;
  return digits.str();
}

std::string expand(std::string_view pattern, Words const& words) {
  std::string result;
  for (std::size_t open = 0; (open = pattern.find("${")) != std::string_view::npos;) {
    std::size_t const close = pattern.find('}', open);
    // For "a ${x} b", open is 2 and close is 5, so the word is the one character at 4 and " b" is
    // left to scan. Replaced text is not scanned again, so a replacement may itself contain a
    // placeholder's opening.
    std::string_view const word = pattern.substr(open + 2, close - open - 2);
    auto const found = words.find(word);
    if (found == words.end()) throw std::invalid_argument("unknown word " + std::string(word));
    result.append(pattern.substr(0, open)).append(found->second);
    pattern.remove_prefix(close + 1);
  }
  return result.append(pattern);
}

Words wordsOf(Entity const& entity) {
  Words words = {
      {"Class", entity.name},
      {"Base", entity.base ? entity.base->name : "EntityBase"},
      {"comment", entity.comment},
      {"depth", std::to_string(entity.depth())},
  };
  addConstructor(words, entity);
  return words;
}

Words wordsOf(Attribute const& attribute) {
  Words words = {
      {"name", attribute.name},
      {"Name", capitalised(attribute.name)},
      {"comment", attribute.comment},
      {"id", hexadecimal(static_cast<std::uint32_t>(attribute.id))},
      {"bit", hexadecimal(attribute.streamBit)},
      {"virtual", attribute.owner->hasSubclasses ? "virtual " : ""},
      {"Type", attribute.type.cpp},
      {"Parameter", attribute.type.cpp + (attribute.type.byReference ? " const&" : "")},
      {"Key", attribute.key.cpp},
      {"Target", attribute.target ? attribute.target->name : ""},
  };
  if (attribute.target) {
    words["Type"] = "Vex::Ptr<" + attribute.target->name + ">";
    words["Parameter"] = words["Type"] + " const&";
    addConstructor(words, *attribute.target);
  }
  // Merging last lets the attribute's comment, and a child's parameters and arguments, stand where
  // the owning class has the same words.
  words.merge(wordsOf(*attribute.owner));
  return words;
}

Words wordsOf(Enumeration const& enumeration) {
  return {
      {"Name", enumeration.name},           {"Type", enumeration.scopedName()},
      {"comment", enumeration.comment},     {"table", enumeration.type().enumeration},
      {"accessor", enumeration.accessor()},
  };
}

void Code::operator()(std::string_view pattern, Words const& words) {
  // Lets a raw string begin its text on the line after the opening quote; a second line break is
  // kept as a blank line.
  if (pattern.starts_with('\n')) pattern.remove_prefix(1);
  text_ += expand(pattern, words);
}

}  // namespace Schema
