#pragma once

#include <map>
#include <string>
#include <string_view>

#include "schema/Schema.h"

namespace Schema {

/// What the placeholders of a pattern stand for.
using Words = std::map<std::string, std::string, std::less<>>;

/// As in "0x283".
std::string hexadecimal(std::uint32_t number);

/// `pattern` with each `${word}` replaced. An unknown word is an error.
std::string expand(std::string_view pattern, Words const& words);

/// Words for a class: `Class`, `Base`, `comment`, `depth`, and for its constructor `parameters` and
/// `arguments`.
Words wordsOf(Entity const& entity);

/// Those of its class, and `name`, `Name`, `comment`, `id`, `bit`, `virtual`, `Type`, `Parameter`,
/// `Key` and `Target`. For a child, `parameters` and `arguments` are those of its constructor.
Words wordsOf(Attribute const& attribute);

/// `Name`, `Type`, `comment`, `table`, `accessor`.
Words wordsOf(Enumeration const& enumeration);

/// The text of one generated file.
class Code {
 public:
  /// Appends the expansion of `pattern`, less the line break that may open it.
  void operator()(std::string_view pattern, Words const& words = {});

  template <class Subject>
  void operator()(std::string_view pattern, Subject const& subject, Words more = {}) {
    more.merge(wordsOf(subject));
    (*this)(pattern, more);
  }

  std::string const& text() const { return text_; }

 private:
  std::string text_ = "// Generated from schema/inventory.cpp. Do not edit.\n\n";
};

/// The texts that `textOf` gives for `items`, with commas between them.
template <class Items, class TextOf>
std::string commaList(Items const& items, TextOf textOf) {
  std::string list;
  for (auto const& item : items) list += (list.empty() ? "" : ", ") + textOf(item);
  return list;
}

}  // namespace Schema
