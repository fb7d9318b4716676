// Feeds text to the parser that the first byte of an input chooses. A parser either refuses the
// text with its own error, or gives a value that it reads back from that value's text form.

#include <functional>
#include <optional>

#include "tests/fuzz/Fuzz.h"
#include "tests/stream/Dump.h"
#include "tests/stream/Inventory.h"

namespace {

using namespace EntityMib;
using Support::require;
using Vex::String8;
using Position = String8::IteratorConst;

/// Returns whether it has accepted the text.
using Parser = std::function<bool(String8 const&)>;

// Takes begin by reference, so the caller can see afterwards how far the parse has come.
template <class T>
T read(Position& begin, Position const& end) {
  // A type that can be built from two positions parses in its constructor. For the others, the
  // null pointer only carries the type that sequenceToValue is to read.
  if constexpr (std::constructible_from<T, Position&, Position const&>) {
    return T(begin, end);
  } else {
    using Vex::sequenceToValue;
    return sequenceToValue(begin, end, static_cast<T*>(nullptr));
  }
}

/// Reads from a part of the text: all but its last byte.
template <class T>
bool typedRoundTrip(String8 const& text) {
  Position begin = text.begin();
  // The byte left out still follows the range in memory: for "5 " the parser is given "5", with
  // the space just past its end. Empty text gives an empty range, as there is no last byte to
  // leave out.
  Position const end(text, text.empty() ? 0 : text.length() - 1);
  std::optional<T> value;
  try {
    value = read<T>(begin, end);
  } catch (Vex::RangeException const&) {
    // Only this exception counts as a refusal. Another one leaves the target and ends the run as a
    // finding.
    return false;
  }
  // Stopping early is allowed, so text left over after a value is no failure.
  require(begin.position() <= end.position(), "a parser has gone past the end");

  using Vex::valueToStrep;
  // This is outside the try, so a text form that the parser refuses is a finding too.
  require(Vex::strepToValue<T>(valueToStrep(*value)) == value, "a value does not read back");
  return true;
}

bool genericRoundTrip(Vex::VexType const& type, String8 const& text) {
  // The constness follows from the input alone, so that a finding replays the same way. A seed and
  // its twin with a space added differ by one in length, which tries both.
  bool const isConst = text.length() % 2 == 0;
  Vex::Ptr<Vex::GenericIf> value;
  try {
    value = type.genericIf(text, isConst);
  } catch (Vex::RangeException const&) {
    return false;
  } catch (Vex::TypeException const&) {
    return false;
  }
  require(value->isConst() == isConst, "a wrapper has the wrong constness");
  Vex::Ptr<Vex::GenericIf> const again = type.genericIf(value->strRep(), isConst);
  // Equal text is not enough for a wrapper of an entity: both wrappers must also hold the same
  // entity.
  require(again->strRep() == value->strRep() &&
              again->vexNotifierEntity() == value->vexNotifierEntity(),
          "a wrapper does not read back");
  return true;
}

// Adds the type before its derived types, depth first. Each parser keeps the bare pointer, so the
// type must outlive it.
void addWithDerived(std::vector<Parser>& parsers, Vex::VexType const* type) {
  parsers.emplace_back([type](String8 const& text) { return genericRoundTrip(*type, text); });
  for (auto const& derived : type->derivedTypeQ()) addWithDerived(parsers, derived.ptr());
}

// The order is part of the input format: the ten typed parsers have the indices 0 to 9 and the
// generic ones follow. A parser put in between shifts what the first byte of a saved input
// chooses.
std::vector<Parser> allParsers() {
  std::vector<Parser> parsers = {
      typedRoundTrip<long long>,         typedRoundTrip<String8>,
      typedRoundTrip<Wirex::EthAddr>,    typedRoundTrip<PhysicalIndex>,
      typedRoundTrip<ParentIndex>,       typedRoundTrip<Tag>,
      typedRoundTrip<Swappability>,      typedRoundTrip<Orientation>,
      typedRoundTrip<Card::PowerStatus>, typedRoundTrip<Hardware::InitStatus>};
  for (Vex::VexType const* const type :
       {Vex::Builtin<bool>::_fwkType(), Vex::Builtin<U8>::_fwkType(), Vex::Builtin<int>::_fwkType(),
        Vex::Builtin<U32>::_fwkType(), Vex::Builtin<double>::_fwkType(),
        Vex::Builtin<String8>::_fwkType(), Vex::Name::_fwkType(), Wirex::EthAddr::_fwkType()}) {
    addWithDerived(parsers, type);
  }
  for (std::string const name :
       {"PhysicalIndex", "ParentIndex", "Tag", "Swappability", "Orientation", "Card::PowerStatus",
        "Hardware::InitStatus", "Status", "DefaultTags", "PhysicalEntity"}) {
    addWithDerived(parsers, Vex::VexType::typeNode(Vex::Name(String8("EntityMib::" + name))));
  }
  return parsers;
}

// Filled once by LLVMFuzzerInitialize, before the seeds are made and before an input is run, which
// divides by its size.
std::vector<Parser> parsers;

/// Each sample, for each parser that accepts it.
std::vector<std::string> seeds(Status& status) {
  std::vector<String8> samples = {"-1",
                                  " 0x7f",
                                  "4294967297",
                                  "1.5e-7",
                                  "true",
                                  "'a\\x00\\'\\\\'",
                                  "\"word\"",
                                  "null",
                                  "?/gone",
                                  "02:00:5e:10:00:01",
                                  "'hotSwappable'",
                                  "vertical",
                                  "partialFailure",
                                  "poweredOn"};
  for (auto const& entity : Support::Dump(status).entities) samples.push_back(entity->fullName());

  std::vector<std::string> accepted;
  for (std::size_t index = 0; index < parsers.size(); ++index) {
    for (String8 const& sample : samples) {
      // With the space added, a typed parser, which leaves out the last byte, reads the whole
      // sample. A generic one reads it whole without.
      for (String8 const& text : {sample, sample + " "}) {
        // This runs the full round trip, so a sample that breaks a rule aborts before fuzzing
        // begins. The index comes back from the first byte unchanged while it is below 256.
        if (parsers[index](text))
          accepted.push_back(static_cast<char>(index) + std::string(text.view()));
      }
    }
  }
  return accepted;
}

}  // namespace

// The order matters: the inventory is in the root directory before its entities' names are parsed,
// and the parsers exist before seeds tries them.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  auto const status = Support::populatedInventory();
  Vex::Dir::root()->entryIs(status);
  parsers = allParsers();
  Support::plant(seeds(*status), *argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  // Without a first byte there is no parser to choose.
  if (size == 0) return 0;
  std::string_view const text(reinterpret_cast<char const*>(data) + 1, size - 1);
  // The remainder lets each byte choose a parser: of 30, the byte 33 would choose number 3. The
  // result is dropped, since refusing is as good as accepting.
  parsers[data[0] % parsers.size()](String8(text));
  return 0;
}
