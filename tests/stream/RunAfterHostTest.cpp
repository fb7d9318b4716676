// A string that changes something, followed by the markers of an empty collection and records that
// change nothing, while a callback of the string's setter does what a host may.

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/stream/Receiver.h"

namespace {

using namespace EntityMib;
using namespace Support;
using namespace Support::Wire;
using Vex::NboAttrLog::Side;

/// What a unit with identifier `id` tells and holds after the records, and what it sends back and
/// reports, when `reaction` runs in the first callback, that of the label; the records come in one
/// piece if `whole`, or else one by one.
std::string heard(std::uint64_t id, std::function<void(Receiver&, Vex::Ptr<Fru>&)> const& reaction,
                  bool whole) {
  // Each outcome is appended to one string, with bars between the parts, so that two deliveries
  // can be compared whole and a mismatch shows which part differs.
  std::string told;
  auto end = std::make_unique<Receiver>(Vex::NboAttrLog::Options{.side = Side::client});
  Journal journal;
  end->send(root("Fru", Support::unit(0), id));
  auto fru = end->directory->entity<Fru>("");
  // This is set before the observer exists, so it neither enters the journal nor uses up the
  // single reaction.
  fru->hardwareRevIs("local");
  // Drops what has been sent back so far, so that the output told at the end stems from the
  // records and the reaction alone.
  end->take();
  auto observer = observe<Recorder<Fru>>(fru, journal);
  Receiver& receiver = *end;
  bool done = false;
  observer->reaction = [&] {
    // The flag is raised before the reaction runs, so a callback that the reaction itself causes
    // does not start it again, and a reaction that throws is not retried at a later record.
    if (!std::exchange(done, true)) reaction(receiver, fru);
  };
  std::vector<Bytes> const records = {
      string(id, 0x106, "xy"), beginMarker(id, 0x107),    endMarker(id, 0x107), record(id, 0x183),
      record(id, 0x184),       record(id, 0x18a, u32(2)), record(id, 0x185)};
  Bytes all;
  for (Bytes const& each : records) all += each;
  // In one piece, the later records have already been handed over when the reaction runs; one by
  // one, they arrive in sends of their own after it.
  if (whole) {
    end->send(all);
  } else {
    for (Bytes const& each : records) end->send(each);
  }
  told += " | ";
  for (std::string const& line : journal.take()) told += line + " ";
  // The reaction gets this very pointer by reference and may have cleared it; the values are then
  // left out.
  if (fru) {
    told += "| hw=" + std::string(fru->hardwareRev().view()) +
            " fw=" + std::string(fru->firmwareRev().view()) +
            " tags=" + std::to_string(fru->defaultChildTagsCount()) +
            " v=" + std::to_string(fru->version());
  }
  told += std::string(" | ") + (end->connection ? std::string(end->take()) : std::string()) + " | ";
  unsigned const refused = refusalsAmong(end->errors, told, ";");
  told += std::to_string(refused) + " refused";
  end->errors.clear();
  // Ends the observer while the flag that its reaction captures by reference still exists; the
  // flag is declared later and would otherwise be destroyed first.
  observer = nullptr;
  return told;
}

// No outcome is spelled out: for each reaction, the test demands only that both deliveries tell
// the same.
TEST(RunAfterHost, AStringThatChangesSomethingThenEmptyMarkersComeAsOneByOne) {
  std::vector<std::pair<char const*, std::function<void(Receiver&, Vex::Ptr<Fru>&)>>> const cases = {
      {"nothing", [](Receiver&, Vex::Ptr<Fru>&) {}},
      {"adds a member", [](Receiver&, Vex::Ptr<Fru>& fru) { fru->defaultChildTagsIs("d"); }},
      {"sets a string that follows", [](Receiver&, Vex::Ptr<Fru>& fru) { fru->firmwareRevIs("f"); }},
      {"removes the root", [](Receiver& end, Vex::Ptr<Fru>&) { end.directory->entryDel(""); }},
      {"removes the root and lets go",
       [](Receiver& end, Vex::Ptr<Fru>& fru) {
         end.directory->entryDel("");
         fru = nullptr;
       }},
      {"closes the connection", [](Receiver& end, Vex::Ptr<Fru>&) { end->close(); }},
      {"mutes the adapter",
       [](Receiver& end, Vex::Ptr<Fru>& fru) {
         end.adapter(fru)->hasNotificationActiveIs(false);
       }},
      {"makes the adapter read-only",
       [](Receiver& end, Vex::Ptr<Fru>& fru) {
         end.adapter(fru)->flagIs(Vex::AdapterFlag::readOnlyProxy, true);
       }},
      {"throws", [](Receiver&, Vex::Ptr<Fru>&) { throw std::runtime_error("the host raises"); }},
      {"receives", [](Receiver& end, Vex::Ptr<Fru>&) { end.send(record(5, 0x185, "")); }},
      {"adds and removes a member",
       [](Receiver&, Vex::Ptr<Fru>& fru) {
         fru->defaultChildTagsIs("d");
         fru->defaultChildTagsDel("d");
       }},
      {"blocks, adds and removes a member",
       [](Receiver& end, Vex::Ptr<Fru>& fru) {
         end.block();
         fru->defaultChildTagsIs("d");
         fru->defaultChildTagsDel("d");
         end.unblock();
       }},
      {"blocks and adds a member, removed later",
       [](Receiver& end, Vex::Ptr<Fru>& fru) {
         // Nothing unblocks here, so the remaining records and the final take find the receiver
         // still blocked.
         end.block();
         fru->defaultChildTagsIs("d");
         // Enters the receiver again with no bytes, between the adding and the removal.
         end.send(Bytes());
         fru->defaultChildTagsDel("d");
       }},
      {"mirrors the root back",
       [](Receiver& end, Vex::Ptr<Fru>& fru) { end->mirror(fru); }},
  };
  for (auto const& [what, reaction] : cases) {
    // The identifiers take 3, 8, 17 and 22 bits. The case that receives sends its record for 5
    // each time, which is the unit's own identifier only in the first round.
    for (std::uint64_t const id : {5U, 0x81U, 0x10001U, 0x200001U}) {
      std::string const one = heard(id, reaction, false);
      std::string const all = heard(id, reaction, true);
      EXPECT_EQ(all, one) << what << " " << id;
    }
  }
}

}  // namespace
