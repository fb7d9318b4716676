/*
 * Writes an entity as a path and reads it back by walking down from the root directory. Writing
 * checks its own result: the path is split and followed just as reading would do, and is marked if
 * it does not lead back to the same entity. Reading raises an error for a malformed word, but
 * gives null for a well-formed path that leads nowhere.
 */
#include <Vex/entity/Dir.h>
#include <Vex/entity/Reference.h>
#include <Vex/types/VexType.h>

#include <charconv>
#include <optional>
#include <string>
#include <vector>

namespace Vex {
namespace {

constexpr char const* nullText = "null";
constexpr char const* unreachableMark = "?";

/// The names and keys that a path is made of; none if it is malformed.
std::optional<std::vector<String8>> stepsOf(std::string_view path) {
  constexpr int hexadecimal = 16;
  constexpr std::size_t escapeDigits = 2;
  // The leading slash also ensures that a step exists before `steps.back()` is used.
  if (!path.starts_with('/')) return std::nullopt;
  std::vector<std::string> steps;
  while (!path.empty()) {
    auto byte = static_cast<unsigned char>(path.front());
    path.remove_prefix(1);
    // Tested before escapes are decoded, so an escaped slash stays in its name: "/a%2Fb/c" gives
    // the steps "a/b" and "c".
    if (byte == '/') {
      steps.emplace_back();
      continue;
    }
    if (byte == '%') {
      if (path.size() < escapeDigits) return std::nullopt;
      char const* const end = path.data() + escapeDigits;
      // Both digits must be read: "%4g" stops after the 4, short of `end`, and is refused.
      if (std::from_chars(path.data(), end, byte, hexadecimal).ptr != end) return std::nullopt;
      path.remove_prefix(escapeDigits);
    }
    steps.back() += static_cast<char>(byte);
  }
  return std::vector<String8>(steps.begin(), steps.end());
}

Ptr<Entity> follow(std::span<String8 const> steps) {
  Ptr<Entity> entity = Dir::root();
  while (entity && !steps.empty()) entity = entity->descend(steps);
  return entity;
}

}  // namespace

String8 valueToStrepOfRawPtr(Entity const* entity) {
  if (!entity) return nullText;
  String8 const path = entity->fullName();
  auto const steps = stepsOf(path.view());
  return steps && follow(*steps) == entity ? path : unreachableMark + path;
}

Ptr<Entity> sequenceToValueOfPtr(String8::IteratorConst& begin, String8::IteratorConst const& end) {
  std::string_view const word = nextWord(begin, end);
  auto const steps = stepsOf(word);
  if (!steps && word != nullText && !word.starts_with(unreachableMark)) {
    throwUnreadable("the path of an entity", begin);
  }
  begin += word.size();
  return steps ? follow(*steps) : nullptr;
}

void cannotConvert(String8::IteratorConst const& position, VexType const& wanted) {
  throw TypeException("cannot convert " + position.text().substr(0, position.position()) + " to " +
                      wanted.name().text());
}

}  // namespace Vex
