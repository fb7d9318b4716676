// What the readers of all kinds share, and the readers of values, strings and maps.

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/stream/Receiver.h"
#include "tests/support/Heap.h"

namespace {

using namespace EntityMib;
using namespace Support;
using namespace Support::Wire;
using testing::ElementsAre;
using Vex::NboAttrLog::Side;

/// Calls the reader as the platform does when it wants the local value sent back.
void echo(Receiver const& end, Vex::Ptr<Vex::Entity> const& entity, int id, Bytes const& payload) {
  // The length is taken from the payload itself, and a new log is laid over it. What goes in is a
  // bare value without identifier or attribute, unlike the whole records that `send` takes.
  end.adapter(entity)->handleAttrDeserialization(id, {}, static_cast<unsigned>(payload.size()),
                                                 Vex::make<Vex::NboAttrLog::In>(payload));
}

// Delivers one record twice in a single run and expects one callback and version 1: the first copy
// changes the entity, the second finds the value held. `get` may be a getter of a base class,
// since it goes through `std::invoke`.
template <class T, class Get, class Value>
void expectApplied(char const* type, int id, Bytes const& payload, char const* callback, Get get,
                   Value const& expected) {
  SCOPED_TRACE(callback);
  Receiver const end;
  Journal journal;
  auto const entity = end.root<T>(type);
  auto const observer = observe<Recorder<T>>(entity, journal);
  // The two copies must be alike. The second would raise the version to 2 and add a callback if
  // the reader applied a value without comparing it.
  end.send(record(5, id, payload) + record(5, id, payload));
  EXPECT_EQ(std::invoke(get, *entity), expected);
  EXPECT_THAT(journal.take(), ElementsAre(callback));
  EXPECT_EQ(entity->version(), 1U);
}

TEST(Reader, AppliesAValueOfEachTypeOnceAndSendsNothingBack) {
  // The length 6 has to be given, because the address has a zero byte at its second place, where a
  // constructor from a plain literal would stop.
  Bytes const address("\x02\x00\x5e\x10\x00\x01", 6);
  Wirex::EthAddr const mac({0x02, 0x00, 0x5e, 0x10, 0x00, 0x01});
  expectApplied<Slot>("Slot", 0x182, u32(4), "onOrientation", &Slot::orientation,
                      Orientation::vertical);
  // These are the bits of the double 1.5: sign 0, exponent 0x3ff for a power of 0, and the highest
  // bit of the fraction, worth one half.
  expectApplied<Slot>("Slot", 0x183, u64(0x3ff8000000000000), "onLastChangeTime",
                      &Slot::lastChangeTime, 1.5);
  expectApplied<Card>("Card", 0x288, address, "onMaxAddr", &Card::maxAddr, mac);
  expectApplied<FixedSystem>("FixedSystem", 0x28f, u8(0xff), "onMaxFanTrayMissingAllowed",
                             &Card::maxFanTrayMissingAllowed, 255);
  // The highest bit is set, so a detour through a signed number of 32 bits would show here.
  expectApplied<Status>("Status", 0x107, u32(0xfffffffe), "onNextPhysicalIndex",
                        &Status::nextPhysicalIndex, PhysicalIndex(0xfffffffe));
  expectApplied<Card>("Card", 0x291, varint(0) + varint(2) + "b2", "onHwEpoch", &Card::hwEpoch,
                      "b2");
}

TEST(Reader, TakesAnIdentifierAsTheEntitysOwnClassMeansIt) {
  // The four bytes are 00 02 61 62. Read as text they are two varints, 0 and 2, followed by "ab";
  // read as a number of 32 bits in network order they are 0x00026162, which is what
  // `StorageDevices` must make of the same attribute 0x202.
  Bytes const word = varint(0) + varint(2) + "ab";
  expectApplied<Sensor>("Sensor", 0x202, word, "onGroupName", &Sensor::groupName, "ab");
  expectApplied<Port>("Port", 0x202, word, "onRole", &Port::role, "ab");
  expectApplied<Lane>("Lane", 0x202, word, "onAlias", &Fru::alias, "ab");
  expectApplied<StorageDevices>("StorageDevices", 0x202, word, "onSizeGB", &StorageDevices::sizeGB,
                                0x00026162U);
}

// For these three attributes 3, 3 and 1 have enumerators while 4, 4 and 2 have none. A number
// without one is counted, but it is stored as it came, so a later getter may return an enumeration
// value that no enumerator names.
TEST(Reader, CountsAndStoresANumberThatNamesNoEnumerator) {
  Receiver const end;
  auto const card = end.root<Card>("Card");
  end.send(record(5, 0x18a, u32(3)) + record(5, 0x204, u32(3)) + record(5, 0x28e, u32(1)));
  EXPECT_EQ(end->demuxer()->unknownEnums(), 0U);

  end.send(record(5, 0x18a, u32(4)) + record(5, 0x204, u32(4)) + record(5, 0x28e, u32(2)));
  EXPECT_EQ(end->demuxer()->unknownEnums(), 3U);
  EXPECT_EQ(card->powerStatus(), Card::PowerStatus{2});

  // The echo path reads the value far enough to count the unknown 7, which makes 4, but the card
  // keeps the 2 from before, and that 2 is what goes back.
  echo(end, card, 0x28e, u32(7));
  EXPECT_EQ(end->demuxer()->unknownEnums(), 4U);
  EXPECT_EQ(end.take(), record(5, 0x28e, u32(2)));
}

TEST(Reader, TellsOfAValueOnlyAsTheSetterComparesItAndCountsEachUnknownNumber) {
  // A NaN with a payload bit set. It compares unequal to itself, so the setter takes the same bits
  // for a change each time they arrive.
  Bytes const notANumber = u64(0x7ff8000000000001);
  struct Case {
    char const* what;
    Bytes bytes;  // For a fresh slot: orientation 0, no time.
    Journal::Lines told;
    std::uint64_t unknownEnums = 0;
  };
  // Shows where comparing and counting part. 0x100 has a low byte of 0 like the held value, so a
  // comparison of one byte would miss the change. 9 sent twice is told once but counted twice.
  // Negative zero equals the zero that is held, so nothing is told, although the bits differ.
  for (auto const& [what, bytes, told, unknownEnums] : std::vector<Case>{
           {"the same enumerator", record(5, 0x182, u32(0)), {}},
           {"a number that differs above its low byte",
            record(5, 0x182, u32(0x100)),
            {"onOrientation"},
            1},
           {"the same unknown number",
            record(5, 0x182, u32(9)) + record(5, 0x182, u32(9)),
            {"onOrientation"},
            2},
           {"zero of the other sign", record(5, 0x183, u64(0x8000000000000000)), {}},
           {"a time that differs in its high word",
            record(5, 0x183, u64(0x3ff8000000000000)),
            {"onLastChangeTime"}},
           {"the same bits of no number",
            record(5, 0x183, notANumber) + record(5, 0x183, notANumber),
            {"onLastChangeTime", "onLastChangeTime"}},
       }) {
    // A message channel asks for the whole road, which must come to the same.
    for (auto const& channel : {Vex::Ptr<Vex::MsgChannel::Constrainer::VexEntry>(),
                                Vex::make<Vex::MsgChannel::Constrainer::VexEntry>()}) {
      SCOPED_TRACE(testing::Message() << what << (channel ? ", on a channel" : ""));
      // A fresh receiver for each pass keeps the count of unknown numbers and the slot's version
      // from running on from the case before.
      Receiver const end({.side = Side::client, .channel = channel});
      Journal journal;
      auto const slot = end.root<Slot>("Slot");
      auto const observer = observe<Recorder<Slot>>(slot, journal);
      end.send(bytes);
      EXPECT_EQ(journal.take(), told);
      // Every callback in these cases goes with one step of the version, so a change that is
      // applied silently or told twice shows up here.
      EXPECT_EQ(slot->version(), told.size());
      EXPECT_EQ(end->demuxer()->unknownEnums(), unknownEnums);
    }
  }
}

/// How a fresh unit is reached: its identifier, and whether by a message channel, or as an entity
/// that the peer may write only where the host allows it, which it does for all but 0x184.
struct Unit {
  // Also fixes how many bytes the identifier takes at the front of a record, which is why the
  // callers try several lengths.
  std::uint64_t id;
  bool channel = false;
  // Becomes the flag `readOnlyProxy` on the unit's adapter, with `readOnlyRemoteOk` deciding about
  // single attributes.
  bool writableInPart = false;
};

/// Whatever the unit hears of `records` and holds after them, with what the host is asked and told
/// and what is sent back, when they arrive in the pieces that `pieces` cuts them into.
std::string heardOf(Unit const& unit, std::vector<Bytes> const& records,
                    std::function<std::vector<Bytes>(Bytes const&)> const& pieces) {
  // A transcript: errors and questions to the host go in as they happen, the callbacks and the
  // final state at the end. Comparing two of these strings therefore compares the order of events
  // too, and not just the outcome.
  std::string told;
  // Each delivery tells the host of the first write that it refuses, and counts the rest.
  unsigned refused = 0;
  // The callback below needs the receiver's errors before the receiver exists, as it is handed to
  // the constructor. The pointer is set right after that, and has to be set before the first
  // record goes in, because `takeErrors` follows it without a check.
  std::vector<std::string>* reported = nullptr;
  auto const takeErrors = [&] {
    // The exchange leaves the list empty, so no error is counted twice. Summing the refusals evens
    // out the deliveries: three refused records that arrive singly give three reports of one,
    // while together they give one report and a count of two more, and both come to 3.
    refused += refusalsAmong(std::exchange(*reported, {}), told, "\n");
  };
  Receiver end(
      {.side = Side::client,
       .channel = unit.channel ? Vex::make<Vex::MsgChannel::Constrainer::VexEntry>() : nullptr,
       .readOnlyRemoteOk = [&](Vex::Entity&, Vex::AttributeId id) {
         // Errors that came before this question are written down first. Without this they would
         // follow the question in the transcript, and the place would depend on how the bytes were
         // cut.
         takeErrors();
         told += Vex::format("asked 0x%x\n", id).view();
         return id != 0x184;
       }});
  reported = &end.errors;
  Journal journal;
  // The unit starts with one member, "kept", so that markers and removals for 0x205 have something
  // to act on.
  end.send(root("Fru", Support::unit(0), unit.id) + record(unit.id, 0x205, text("kept") + u8(1)));
  auto const fru = end.directory->entity<Fru>("");
  fru->vendorTypeIs("local");
  // Drops what the local change of the vendor's type has put out, so that the transcript ends with
  // answers to `records` alone.
  end.take();
  // Set after the unit is in place, or the host would be asked about the records that build it and
  // the transcript would begin with those questions. The observer is attached last for a like
  // reason.
  end.adapter(fru)->flagIs(Vex::AdapterFlag::readOnlyProxy, unit.writableInPart);
  auto const observer = observe<Recorder<Fru>>(fru, journal);
  Bytes all;
  for (Bytes const& each : records) all += each;
  for (Bytes const& piece : pieces(all)) {
    end.send(piece);
    // Taken after every piece, because the first refusal is named anew for each delivery.
    takeErrors();
  }
  told += std::to_string(refused) + " refused, " + std::to_string(end->demuxer()->unknownEnums()) +
          " unknown: ";
  for (std::string const& line : journal.take()) told += line + " ";
  // The fields are those that the records of the cases can change: the state by 0x18a, the
  // vendor's type by 0x182, the label by 0x106 and the deviations by 0x205. A new kind of record
  // that changes something else needs its field added here, or a difference goes unseen.
  return told + "| " + std::to_string(static_cast<unsigned>(fru->initStatus())) + " " +
         std::string(fru->vendorType().view()) + " " + std::string(fru->label().view()) + " " +
         std::to_string(fru->deviationCount()) + " " + std::to_string(fru->version()) + " | " +
         end.take();
}

/// The records of the cases below, and those around them: for a unit whose label holds its
/// position and whose vendor's type a local value, so that an empty string clears either, whose
/// other strings are empty, and whose state of initialisation is `partialFailure`, 2.
std::vector<Bytes> recordsFor(std::uint64_t id) {
  // These three strings are empty in the unit already, so the records change nothing. 0x184 is
  // also the attribute that the host refuses when the unit is writable in part, so there it may
  // not be dropped silently.
  return {record(id, 0x183), record(id, 0x184), record(id, 0x185),
          // Strings that change.
          record(id, 0x182), record(id, 0x106), string(id, 0x184, "ab"),
          // Values.
          record(id, 0x18a, u32(2)), record(id, 0x18a, u32(1)), record(id, 0x18a, u32(9)),
          record(id, 0x18a, u16(2)), record(id, 0x18a, u32(2) + u8(0)),
          // A map with a member, which may leave, and a collection without.
          record(id, 0x205, text("new") + u8(0)), record(id, -0x205, text("new")),
          record(id, -0x205, text("kept")), beginMarker(id, 0x205), endMarker(id, 0x205),
          abortMarker(id, 0x205), beginMarker(id, 0x107), endMarker(id, 0x107),
          abortMarker(id, 0x107), marker(id, 0x107, 7), record(id, 0x107, u8(2) + varint(300), 5),
          syncMode(id, 2), syncMode(id, 1),
          // A string in two chunks.
          chunk(id, 0x185, 0, 4, "ab"), chunk(id, 0x185, 2, 4, "cd"),
          // Faults.
          record(id, 0x107, "", 5), record(id, 0x183, "", 7)};
}

TEST(Reader, PassesOverARunOfEmptyStringsAndHeldValuesOnlyAsDeliveringEachWouldChangeNothing) {
  struct Case {
    char const* what;
    // A plain function pointer, so the lambdas of the table cannot capture anything and get the
    // identifier as their argument.
    std::vector<Bytes> (*middle)(std::uint64_t id);
    bool channel = false;
    bool writableInPart = false;
  };
  // The label holds the unit's position and the vendor's type a local value, so that an empty
  // string clears either; the other strings are empty. The state of initialisation is
  // `partialFailure`, 2.
  auto const vendorType = [](std::uint64_t id) { return std::vector{record(id, 0x182)}; };
  // In each case the middle stands between two equal runs of three empty strings. The reader can
  // thus begin to pass over records, must notice what the middle does, and can take up passing
  // over again behind it.
  for (Case const& each : std::vector<Case>{
           {"strings empty at both ends", [](std::uint64_t) { return std::vector<Bytes>(); }},
           {"a string that is not empty here", vendorType},
           {"the label",
            [](std::uint64_t id) {
              // Both records are as empty as those around them, yet both change the unit, so the
              // empty payload alone does not allow a record to be dropped.
              return std::vector{record(id, 0x106), record(id, 0x182)};
            }},
           {"a value that the unit holds",
            [](std::uint64_t id) { return std::vector{record(id, 0x18a, u32(2))}; }},
           {"one that it does not",
            [](std::uint64_t id) {
              // The first record holds the 2 that the unit has, the second changes it to 1.
              // Attribute, length and shape are the same, so only the value tells them apart.
              return std::vector{record(id, 0x18a, u32(2)), record(id, 0x18a, u32(1))};
            }},
           {"a number that no enumerator names, and then again",
            [](std::uint64_t id) {
              // The second 9 equals what the unit holds by then, but it must still be counted as
              // unknown: passing over it would report 1 where record by record gives 2.
              return std::vector{record(id, 0x18a, u32(9)), record(id, 0x183),
                                 record(id, 0x18a, u32(9))};
            }},
           {"a short string",
            [](std::uint64_t id) { return std::vector{string(id, 0x184, "ab")}; }},
           {"a value cut short",
            [](std::uint64_t id) { return std::vector{record(id, 0x18a, u16(2))}; }},
           {"a value with more bytes than it needs",
            [](std::uint64_t id) { return std::vector{record(id, 0x18a, u32(2) + u8(0))}; }},
           {"a member in between",
            [](std::uint64_t id) { return std::vector{record(id, 0x205, text("new") + u8(0))}; }},
           {"markers of a collection with a member",
            [](std::uint64_t id) {
              return std::vector{beginMarker(id, 0x205), endMarker(id, 0x205)};
            }},
           {"markers of an empty collection",
            [](std::uint64_t id) {
              return std::vector{beginMarker(id, 0x107), endMarker(id, 0x107)};
            }},
           {"the same while a member is marked",
            [](std::uint64_t id) {
              // The markers of the empty collection 0x107 lie inside an open pair for 0x205, whose
              // member "kept" is not sent again in between. The inner pair must not disturb the
              // outer one.
              return std::vector{beginMarker(id, 0x205), beginMarker(id, 0x107),
                                 endMarker(id, 0x107), endMarker(id, 0x205)};
            }},
           {"markers of another type, and with an argument",
            [](std::uint64_t id) {
              return std::vector{marker(id, 0x107, 7), record(id, 0x107, u8(2) + varint(300), 5)};
            }},
           {"a marker cut short",
            [](std::uint64_t id) { return std::vector{record(id, 0x107, "", 5)}; }},
           {"a record of no known form",
            [](std::uint64_t id) { return std::vector{record(id, 0x183, "", 7)}; }},
           {"on a message channel", vendorType, true},
           {"to an entity that the peer may write only in part", vendorType, false, true},
       }) {
    // An identifier of one byte, and one of three.
    for (std::uint64_t const id : {5U, 0x10001U}) {
      SCOPED_TRACE(testing::Message() << each.what << ", " << id);
      Unit const unit{id, each.channel, each.writableInPart};
      std::vector<Bytes> const run = {record(id, 0x183), record(id, 0x184), record(id, 0x185)};
      std::vector<Bytes> records = run;
      for (Bytes const& one : each.middle(id)) records.push_back(one);
      records.insert(records.end(), run.begin(), run.end());

      // The yardstick: each record is a delivery of its own, so there is no run in which the
      // reader could pass over several at once. The argument is ignored, as the records are at
      // hand uncut.
      std::string const oneByOne = heardOf(unit, records, [&](Bytes const&) { return records; });
      EXPECT_EQ(heardOf(unit, records, [](Bytes const& all) { return std::vector{all}; }),
                oneByOne);
      // Cut anywhere, so that a record that is not all there ends a run.
      std::size_t size = 0;
      for (Bytes const& one : records) size += one.size();
      // Starts at 1 and stops before `size`, so both pieces hold at least one byte. The cuts fall
      // inside identifiers, payloads and markers as well as between records.
      for (std::size_t cut = 1; cut < size; ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(heardOf(unit, records,
                          [cut](Bytes const& all) {
                            return std::vector{all.substr(0, cut), all.substr(cut)};
                          }),
                  oneByOne);
      }
    }
  }
}

TEST(Reader, APassOfTheHostsOwnIsToldTheAttributeOfEachRecord) {
  Receiver end;
  auto const card = end.root<Card>("Card");
  Vex::Ptr<Vex::StreamAdapter> const adapter = end.adapter(card);
  // Bytes of no record after them, so that both lie with room for any payload.
  Bytes const bytes = record(5, 0x106, "", 3) + record(5, 0x204, u32(1), 2) + Bytes(16, '\0');
  std::vector<Vex::AttributeId> heard;
  // The pass is called directly on the bytes and not through `send`. The two records have
  // different forms and payloads of 0 and 4 bytes, so the second attribute is heard correctly only
  // if the first record was measured correctly.
  Vex::NboAttrLog::Demuxer::passOver(*adapter, bytes, 0x10000,
                                     [&](Vex::AttributeId id, auto, std::string_view) {
                                       heard.push_back(id);
                                       return true;
                                     });
  EXPECT_THAT(heard, ElementsAre(0x106, 0x204));
}

TEST(Reader, PassesOverNothingThatDeliveringWouldChangeInAnyMixOfRecords) {
  // The seed is fixed and the standard lays down the numbers of this generator, so a round that
  // fails can be run again with the same records. `below` uses a remainder and not a library
  // distribution, whose results may differ between implementations.
  std::mt19937 random(1);
  // The bound must not be 0, which would divide by zero. The callers pass constants, the size of a
  // filled list, or a size plus 1.
  auto const below = [&](std::size_t bound) { return static_cast<std::size_t>(random() % bound); };
  // Identifiers of one to four bytes, near the largest of each length, and one of five.
  std::vector<std::uint64_t> const ids = {5,        0x7d,     0x81,      0x3ffd,    0x10001,
                                          0x1ffffd, 0x200001, 0xffffffd, 0x10000001};
  for (int round = 0; round < 1000; ++round) {
    SCOPED_TRACE(round);
    std::uint64_t const id = ids[below(ids.size())];
    // The two draws are made from left to right, as they stand in braces; in the parentheses of a
    // call their order would be open. Each flag is set in about one round of four.
    Unit const unit{id, below(4) == 0, below(4) == 0};
    std::vector<Bytes> const vocabulary = recordsFor(id);
    // Between 1 and 12 records, drawn with repetition, so the same record can come several times
    // in a row or long after something else has changed its attribute.
    std::vector<Bytes> records(1 + below(12));
    for (Bytes& one : records) one = vocabulary[below(vocabulary.size())];
    std::string const oneByOne = heardOf(unit, records, [&](Bytes const&) { return records; });
    EXPECT_EQ(heardOf(unit, records,
                      [&](Bytes const& all) {
                        // The bound of size plus 1 lets a cut fall at either end, so a piece may
                        // be empty.
                        std::size_t first = below(all.size() + 1);
                        std::size_t second = below(all.size() + 1);
                        // The order matters: with `first` above `second` the length `second -
                        // first` would wrap round to a huge number.
                        if (first > second) std::swap(first, second);
                        return std::vector{all.substr(0, first), all.substr(first, second - first),
                                           all.substr(second)};
                      }),
              oneByOne);
  }
}

/// A host's class whose overrides of three setters note each value that they are given.
struct NotingCard : Card {
  using Card::Card;
  void serialNumIs(Vex::String8 value) override {
    // Copies the text before the value is moved on to the base class, after which it may no longer
    // be read.
    heardTexts.emplace_back(value.view());
    Card::serialNumIs(std::move(value));
  }
  void maxFanFailuresAllowedIs(U8 value) override {
    heard.push_back(value);
    Card::maxFanFailuresAllowedIs(value);
  }
  void powerStatusIs(PowerStatus value) override {
    heard.push_back(static_cast<unsigned>(value));
    Card::powerStatusIs(value);
  }
  // Takes the numbers of both setters in the order of the calls, which is why the enumerator is
  // converted to a plain number.
  std::vector<unsigned> heard;
  std::vector<std::string> heardTexts;
};

// For a plain entity the reader may drop a value that is held already. A host's override has to
// hear of it all the same, since it may do more than store the value, so the reader must not take
// the short way for such a class.
TEST(Reader, GivesAHostsOverrideOfASetterEveryValueEvenOneThatTheEntityHolds) {
  Link const link;
  auto const card = Vex::make<NotingCard>(1, 0, "Unit");
  // The server's entity is the host's class, while the client works on an ordinary mirror of it.
  // The client's changes supply genuine bytes that can be delivered more than once.
  Vex::Ptr<Card> const copy = link.mirror(Vex::Ptr<Card>(card));
  copy->maxFanFailuresAllowedIs(7);
  copy->powerStatusIs(Card::PowerStatus::poweredOn);
  copy->serialNumIs("S1");
  std::string const bytes = link.client.take();
  copy->serialNumIs("");
  std::string const empty = link.client.take();
  // The second time, the peer sends what the entity holds already.
  link.server->receive(bytes + empty + bytes + empty + empty);
  EXPECT_THAT(card->heard, ElementsAre(7, 1, 7, 1));
  EXPECT_THAT(card->heardTexts, ElementsAre("S1", "", "S1", "", ""));
  // Four changes come from the first `bytes + empty`. In the repetition 7 and `poweredOn` are held
  // already, so just "S1" and the empty text count, which makes 6. The last empty text is heard
  // but changes nothing.
  EXPECT_EQ(card->version(), 6U);
  EXPECT_EQ(link.server.take(), "");
}

TEST(Reader, OnTheEchoPathChangesNothingAndAnswersWithTheLocalState) {
  Receiver const end;
  auto const chassis = end.root<Chassis>("Chassis");
  // The last record leaves a label half read, with 2 of 4 bytes. The end of the test relies on it
  // to show that the echoes do not touch a text that is under way.
  end.send(string(5, 0x106, "here") + record(5, 0x205, text("held") + u8(1)) +
           child(5, 0x283, unit(1), 9) + chunk(5, 0x106, 0, 4, "ne"));
  end.adapter(chassis)->flagIs(Vex::AdapterFlag::readOnlyProxy, true);
  std::uint32_t const version = chassis->version();

  struct Case {
    int id;
    Bytes payload;
    Bytes answer;
  };
  // The answer follows from what the chassis holds, not from the payload. Something held is sent
  // as it is, even against a removal: `-0x205` for "held" brings the entry back with its value.
  // Something that the chassis lacks is answered with its removal, as for "absent", for unit 2 and
  // for the single child 0x285.
  for (auto const& [id, payload, answer] : std::vector<Case>{
           {0x204, u32(1), record(5, 0x204, u32(0))},
           {0x204, u32(0), record(5, 0x204, u32(0))},
           {0x106, "not read", string(5, 0x106, "here")},
           {0x205, text("absent") + u8(1), record(5, -0x205, text("absent"))},
           {-0x205, text("held"), record(5, 0x205, text("held") + u8(1))},
           {0x283, identity(2, 1, "Other"), child(5, 0x283, unit(1), 9)},
           {0x283, unit(2), record(5, -0x283, u32(2))},
           {-0x283, u32(1), child(5, 0x283, unit(1), 9)},
           {0x285, unit(0), record(5, -0x285, "", 3)},
           {0x90, candidates({0x283}) + u32(0) + unit(1), child(5, 0x283, unit(1), 9)},
       }) {
    echo(end, chassis, id, payload);
    EXPECT_EQ(end.take(), answer) << id;
  }
  EXPECT_EQ(chassis->version(), version);

  end.adapter(chassis)->flagIs(Vex::AdapterFlag::readOnlyProxy, false);
  // Bytes 2 and 3 of 4 complete the "ne" from the beginning, so the label becomes "next". Had an
  // echo dropped the half text, this chunk would continue nothing.
  end.send(chunk(5, 0x106, 2, 4, "xt"));
  EXPECT_EQ(chassis->label(), "next");
}

TEST(Reader, RefusesToBeEnteredWhileItsChangeIsUnderWay) {
  Receiver const end;
  auto const status = end.root<Status>("Status");
  Journal journal;
  std::string error;
  // `root` is told before the chassis has reached its writer.
  auto const observer = observe<Recorder<Status>>(status, journal);
  observer->reaction = [&] {
    // The reaction may run for more than one callback; the first error is the one that counts.
    if (!error.empty()) return;
    error = raised<Vex::InternalException>(
        [&] { end.adapter(status)->handleAttrDeserialization(-0x104, {}, 0, nullptr); });
  };
  // The reaction runs inside this delivery and enters the same reader again. That inner call
  // fails, while the outer change goes on to the end and the chassis gets its identifier 9.
  end.send(child(5, 0x104, unit(0), 9));
  EXPECT_EQ(error, "entity reactor is already active");
  EXPECT_EQ(end.idOf(status->chassis()), 9U);
}

TEST(Reader, DoesNothingWithoutItsLogOrItsEntity) {
  Receiver const end;
  auto const card = end.root<Card>("Card");
  end.send(child(5, 0x283, unit(1), 9));
  // The adapter is kept but the port is not, so the removal in the next delivery leaves the
  // adapter without its entity.
  auto const withoutEntity = end.adapter(card->port(1));
  // The begin marker stays open on purpose: it gives the `end` transaction below something that it
  // could finish. Port 2 was sent before the marker, so it would be at risk if that transaction
  // took effect.
  end.send(record(5, -0x283, u32(1)) + child(5, 0x283, unit(2), 13) + beginMarker(5, 0x283));
  auto const withoutLog = end.adapter(card);
  withoutLog->doRemountSelf(nullptr);
  withoutLog->flagIs(Vex::AdapterFlag::readOnlyProxy | Vex::AdapterFlag::suppressEcho, true);

  for (auto const& adapter : {withoutEntity, withoutLog}) {
    // An empty payload for the label would clear it, so the label "0" further down shows that
    // nothing was read. The log is null here, and the call must return before it looks at it.
    adapter->handleAttrDeserialization(0x106, {}, 0, nullptr);
    adapter->handleAttrTransaction(0x283, Vex::StreamAdapter::AttrTransactionType::end, 0);
  }
  EXPECT_EQ(card->label(), "0");
  EXPECT_TRUE(card->port(2));
}

TEST(Reader, SendsWhatAnObserverDoesInReaction) {
  Receiver const end;
  auto const status = end.root<Status>("Status");
  Journal journal;
  auto const observer = observe<Recorder<Status>>(status, journal);
  // Sets 7 at every callback, including the one that its own change causes. That ends by itself,
  // since the setter tells nobody of a value that is held.
  observer->reaction = [&] { status->nextPhysicalIndexIs(7); };

  end.send(child(5, 0x104, unit(0), 9));
  EXPECT_EQ(end.take(), record(5, 0x107, u32(7)));
  EXPECT_EQ(end.idOf(status->chassis()), 9U);

  // The peer's 1 is applied first, and the observer then puts 7 back. The 7 must go out although
  // this end has sent it before, because the peer believes in its 1.
  end.send(record(5, 0x107, u32(1)));
  EXPECT_EQ(end.take(), record(5, 0x107, u32(7))) << "also when it overrules the peer";
}

TEST(Reader, TellsTheChannelWhatItHasLastRead) {
  using Vex::MsgChannel::Mode;
  auto const channel = Vex::make<Vex::MsgChannel::Constrainer::VexEntry>();
  Receiver const end({.side = Side::client, .channel = channel});
  end.root("XcvrSlot");
  // The rows share one receiver and build on each other: 9 has to exist before its child 13, and
  // the removals come last. The mode depends on the attribute and not on the size of the record,
  // as an empty 0x203 counts as data while 0x182 with a value leaves the channel idle. The
  // removals leave it idle too.
  for (auto const& [bytes, mode] : std::vector<std::pair<Bytes, Mode>>{
           {record(5, 0x203), Mode::data},
           {string(5, 0x203, "a"), Mode::data},
           {child(5, 0x202, unit(0), 9), Mode::data},
           {child(9, 0x282, unit(1), 13), Mode::data},
           {record(5, 0x204, u32(1) + u64(0)), Mode::data},
           {syncMode(5, 1), Mode::syncMode},
           {record(5, 0x182, u32(1)), Mode::idle},
           {record(9, 0x205, text("a") + u8(1)), Mode::idle},
           {record(9, -0x282, u32(1)), Mode::idle},
           {record(5, -0x204, u32(1)), Mode::idle},
           {record(5, -0x202), Mode::idle},
       }) {
    // Put back before each row, or a mode from the row before could pass for the result of this
    // one.
    channel->modeIs(Mode::idle);
    end.send(bytes);
    EXPECT_EQ(channel->mode(), mode) << testing::PrintToString(bytes);
  }
}

// The flag is given to the whole connection, so it covers each entity that is mirrored, and
// announcements besides, which belong to no entity and are therefore reported without a path.
TEST(ReadOnlyPeer, IsRefusedEveryKindOfRecord) {
  Receiver end({.side = Side::client, .flags = Vex::AdapterFlag::readOnlyProxy});
  auto const status = statusFactory("inventory");
  auto const chassis = status->chassisIs(1, 0, "Unit");
  chassis->cardSlotIs(1, 1, "Unit");
  chassis->deviationIs("a", true);
  end->mirror(status);
  end.take();
  // The records below name the chassis by this number, so going on with another would test
  // nothing. In these tests this end numbers its entities 3, 7, 11 and the peer 5, 9, 13, and so
  // the two do not collide.
  ASSERT_EQ(end.idOf(chassis), 7U);
  std::uint32_t const version = chassis->version();

  for (Bytes const& bytes :
       {record(7, 0x204, u32(1)), string(7, 0x106, "a"), child(7, 0x283, unit(2), 5),
        record(7, -0x283, u32(1)), record(7, -0x205, text("a")), beginMarker(7, 0x283),
        endMarker(7, 0x283), beginMarker(7, 0x205), endMarker(7, 0x205), syncMode(7, 2),
        syncMode(7, 1), record(7, -0x90, candidates({-0x283}) + u32(1))}) {
    EXPECT_EQ(end.refusal(bytes),
              "write-update from readonly proxy: /inventory/chassis peerName: server");
  }
  EXPECT_EQ(end.refusal(referent("Status", text("more"), 5)),
            "write-update from readonly proxy: (announcement) peerName: server");
  EXPECT_EQ(chassis->version(), version);
  // The refused announcement must not have entered a tree "more" in the directory.
  EXPECT_EQ(end.directory->version(), 0U);

  // The host itself may still write. Exactly one record for the slot is expected, so a refused
  // begin or sync marker must not have altered how changes are sent.
  chassis->cardSlot(1)->labelIs("a");
  EXPECT_EQ(end.take(), string(11, 0x106, "a")) << "no mark may be left behind";
}

TEST(ReadOnlyPeer, IsToldOfTheFirstRefusalOfADeliveryAndThenOfHowManyFollowed) {
  Receiver end({.side = Side::client, .flags = Vex::AdapterFlag::readOnlyProxy});
  auto const status = statusFactory("inventory");
  auto const chassis = status->chassisIs(1, 0, "Unit");
  end->mirror(status);
  end.take();
  ASSERT_EQ(end.idOf(chassis), 7U);

  // Nothing has the identifier 9 here, so the record is skipped and does not count as a refusal.
  Bytes const ignored = record(9, 0x106);
  Bytes const refused = string(7, 0x106, "a") + beginMarker(7, 0x283) + ignored +
                        referent("Status", text("more"), 5) + syncMode(7, 1);
  // Each `refused` holds five records, of which one is ignored. Twice four makes 8 refusals: the
  // first is named with its path and 7 are merely counted.
  EXPECT_EQ(end.refusal(refused + refused),
            "write-update from readonly proxy: /inventory/chassis peerName: server\n"
            "write-update from readonly proxy: (7 more records) peerName: server");
  EXPECT_EQ(end.refusal(referent("Status", text("more"), 5) + ignored),
            "write-update from readonly proxy: (announcement) peerName: server");
  // The first record has an unknown form and is an error of its own, not a refusal. Of the other
  // two one is named and one counted, this time in the singular.
  EXPECT_EQ(end.refusal(record(7, 0x204, u32(1), 7) + record(7, 0x204, u32(1)) +
                        record(7, 0x204, u32(1))),
            "a record is of an unknown form\n"
            "write-update from readonly proxy: /inventory/chassis peerName: server\n"
            "write-update from readonly proxy: (1 more record) peerName: server");
  EXPECT_EQ(chassis->version(), 0U);
}

TEST(ReadOnlyPeer, IsRefusedWithoutAnAllocationWhileTheHostDoesNotListen) {
  auto const connection = Vex::make<Vex::NboAttrLog::Connection>(Vex::NboAttrLog::Options{
      .side = Side::client, .peerName = "server", .flags = Vex::AdapterFlag::readOnlyProxy});
  auto const card = Vex::make<Card>(1, 0, "Unit");
  connection->mirror(card);
  // Marks everything as sent, so that the output is empty before the delivery and the last check
  // sees just what the refusals would add.
  connection->sentIs(connection->output().size());
  Bytes const refused = string(3, 0x106, "a") + endMarker(3, 0x283) + record(3, 0x90) +
                        referent("Status", text("more"), 5) + referent("Card", unit(0), 5) +
                        string(3, 0x106, "b");

  // Begun after the records are built, since their strings allocate too. `receive` is then the
  // only thing measured, with several kinds of refusal in one delivery.
  HeapWatch const heap;
  connection->receive(refused);
  EXPECT_EQ(heap.allocations(), 0);
  EXPECT_EQ(card->label(), "0");
  EXPECT_EQ(connection->output(), "");
}

TEST(ReadOnlyPeer, IsNamedInTheRefusalWithTheHostsOwnNamesWhole) {
  std::string const tree(70, 't');
  std::string const peer(70, 'p');
  Receiver end({.side = Side::client, .peerName = peer, .flags = Vex::AdapterFlag::readOnlyProxy});
  auto const status = statusFactory(Vex::Name(tree));
  status->chassisIs(1, 0, "Unit");
  end->mirror(status);
  end.take();

  // Tree and peer were both named by the host, so all 70 characters of each appear.
  EXPECT_EQ(end.refusal(record(7, 0x204, u32(1))),
            "write-update from readonly proxy: /" + tree + "/chassis peerName: " + peer);
  EXPECT_EQ(end.refusal(referent("Status", text("more"), 5)),
            "write-update from readonly proxy: (announcement) peerName: " + peer);

  Receiver other({.side = Side::client, .peerName = peer});
  other.send(root("Status", text(tree), 5) + child(5, 0x104, unit(0), 9));
  auto const copy = other.directory->entity<Status>(Vex::Name(tree))->chassis();
  other.adapter(copy)->flagIs(Vex::AdapterFlag::readOnlyProxy, true);
  // Here the tree's name came from the peer, so it is cut after 64 of its 70 characters and marked
  // with dots. The peer's name is still the host's own and stays whole.
  EXPECT_EQ(
      other.refusal(record(9, 0x204, u32(1))),
      "write-update from readonly proxy: /" + tree.substr(0, 64) + ".../chassis peerName: " + peer);
}

TEST(ReadOnlyPeer, MayWriteWhatTheHostExemptsOrConverts) {
  Journal asked;
  // Captured by reference, so changing it later changes the answer of the running connection. It
  // and `asked` are declared before the receiver and hence outlive it.
  bool converts = false;
  auto const exempts = [&](Vex::Entity& /*entity*/, Vex::AttributeId id) {
    asked.note("exempt", Vex::format("%x", id));
    return id == 0x203;
  };
  auto const convert = [&](Vex::Entity& /*entity*/) {
    asked.note("convert");
    return converts;
  };
  Receiver end({.side = Side::client,
                .flags = Vex::AdapterFlag::readOnlyProxy,
                .readOnlyRemoteOk = exempts,
                .convertToWritable = convert});
  auto const card = Vex::make<Card>(1, 0, "Unit");
  end->mirror(card);
  end.take();

  end.send(string(3, 0x203, "asset"));
  EXPECT_EQ(card->assetId(), "asset");
  EXPECT_NE(end.refusal(record(3, 0x90, candidates({-0x283}) + u32(1))), "");
  // The host is asked about the attribute first and about converting only if that fails: 0x203 is
  // exempt and stops there, while 0x90 goes on to `convert`, which declines, and so it is refused.
  EXPECT_THAT(asked.take(), ElementsAre("exempt 203", "exempt 90", "convert"));

  converts = true;
  end.send(string(3, 0x106, "a") + string(3, 0x106, "b"));
  EXPECT_EQ(card->label(), "b");
  // Two records but one pair of questions: once converted, the entity stays writable and the
  // second label goes in unasked.
  EXPECT_THAT(asked.take(), ElementsAre("exempt 106", "convert"));
}

TEST(ReadOnlyPeer, LeavesNoHalfReadTextBehindARefusal) {
  for (Bytes const& refused : {chunk(5, 0x106, 2, 4, "cd"), abortMarker(5, 0x106)}) {
    Receiver end;
    auto const card = end.root<Card>("Card");
    end.send(chunk(5, 0x106, 0, 4, "ab"));
    end.adapter(card)->flagIs(Vex::AdapterFlag::readOnlyProxy, true);
    EXPECT_NE(end.refusal(refused), "");
    end.adapter(card)->flagIs(Vex::AdapterFlag::readOnlyProxy, false);
    // An empty payload that arrives while a text for the same attribute is half read would be
    // passed over. That the label is cleared proves that the refusal has dropped the "ab".
    end.send(record(5, 0x106));
    EXPECT_EQ(card->label(), "");
  }
}

TEST(StringReader, PutsChunksTogetherAndLetsNoOtherTextIn) {
  // The numbers are the place of the chunk and the length of the whole text. A chunk continues a
  // text if its place equals what has been read and the total agrees, so after this head the next
  // one must be at 2 of 6.
  Bytes const head = chunk(5, 0x104, 0, 6, "ab");
  Bytes const tail = chunk(5, 0x104, 2, 6, "cd") + chunk(5, 0x104, 4, 6, "ef");
  Bytes const last = chunk(5, 0x104, 2, 6, "cdef");
  std::string const stray = "a chunk continues no string";
  struct Case {
    char const* what;
    Bytes bytes;
    char const* description;
    char const* label = "0";
    std::string error = "";
  };
  // Every row starts from the description "old" and the label "0", which stay unless the row says
  // otherwise. A row that ends in `last` checks that the half text is gone, as `last` then
  // continues nothing and is reported. One that ends in `tail` checks that it has survived. The
  // refused chunk would end at 2 + 8 = 10, beyond 6.
  for (auto const& [what, bytes, description, label, error] : std::vector<Case>{
           {"not before the last", head + chunk(5, 0x104, 2, 6, "cd"), "old"},
           {"three chunks", head + tail, "abcdef"},
           {"the empty string", record(5, 0x104), ""},
           {"an empty payload meanwhile", head + record(5, 0x104) + tail, "abcdef"},
           {"other records meanwhile", head + record(5, 0x18a, u32(1)) + tail, "abcdef"},
           {"other markers", head + beginMarker(5, 0x104) + endMarker(5, 0x106) + tail, "abcdef"},
           {"a fresh start", head + chunk(5, 0x104, 0, 6, "AB") + tail, "ABcdef"},
           {"a whole string", head + string(5, 0x104, "new") + last, "new", "0", stray},
           {"another's whole string", head + string(5, 0x106, "x") + tail, "abcdef", "x"},
           {"another's empty string", head + record(5, 0x106) + tail, "abcdef", ""},
           {"another's chunk", head + chunk(5, 0x106, 2, 6, "wxyz") + tail, "abcdef", "0", stray},
           {"a gap", head + chunk(5, 0x104, 3, 6, "def"), "old", "0", stray},
           {"another total", head + chunk(5, 0x104, 2, 4, "cd"), "old", "0", stray},
           {"an abort marker", head + abortMarker(5, 0x104) + last, "old", "0", stray},
           {"an end marker", head + endMarker(5, 0x104) + last, "old", "0", stray},
           {"a refused chunk", head + chunk(5, 0x104, 2, 6, "too long") + last, "old", "0",
            "a chunk lies outside its string\n" + stray},
           {"a new identifier", head + root("Chip", unit(0), 9) + record(9, 0x104), ""},
       }) {
    SCOPED_TRACE(what);
    Receiver end;
    auto const chip = end.root<Chip>("Chip");
    EXPECT_EQ(end.refusal(string(5, 0x104, "old") + bytes), error);
    EXPECT_EQ(chip->description(), description);
    EXPECT_EQ(chip->label(), label);
  }
}

// Checks a saving and its limit. The buffer of a replaced text is kept and used for the next one,
// but not while someone else still holds a reference to it.
TEST(StringReader, WritesATextIntoTheBufferOfTheOneThatItReplacedIfNothingElseHoldsThat) {
  Receiver end;
  auto const chip = end.root<Chip>("Chip");
  std::vector<Bytes> const texts = {string(5, 0x104, "text number 1"),
                                    string(5, 0x104, "text number 2"),
                                    string(5, 0x104, "text number 3")};
  end.send(texts[0]);
  // After this the buffer of text 1 is spare. Text 3, which is as long, then fits into it, so the
  // watched delivery needs no memory at all.
  end.send(texts[1]);
  HeapWatch const heap;
  end.send(texts[2]);
  EXPECT_EQ(chip->description(), "text number 3");
  EXPECT_EQ(heap.allocations(), 0);

  // A second holder of text 3. If the reader took its buffer as spare regardless, a later text
  // would change under the holder.
  Vex::String8 const held = chip->description();
  end.send(texts[0]);
  EXPECT_EQ(held, "text number 3");
  EXPECT_EQ(chip->description(), "text number 1");
}

TEST(StringReader, LetsGoOfALongTextThatItReplaces) {
  Receiver end;
  auto const chip = end.root<Chip>("Chip");
  Bytes const longText = string(5, 0x104, std::string(257, 'x'));
  Bytes const shortText = string(5, 0x104, "text number 1");
  end.send(longText);
  HeapWatch const heap;
  end.send(shortText);
  EXPECT_EQ(chip->description(), "text number 1");
  // Measured from the moment when the long text was live: one block comes for the short text and
  // the long one goes, which leaves 0. Keeping the long buffer as spare would leave a block over.
  EXPECT_EQ(heap.liveBlocks(), 0);
}

TEST(StringReader, AppliesATextWhenItHasNoMemoryToKeepTheOneThatItReplaced) {
  Receiver end;
  auto const chip = end.root<Chip>("Chip");
  Bytes const first = string(5, 0x104, "text number 1");
  Bytes const second = string(5, 0x104, "text number 2");
  end.send(first);
  {
    // Confined to the inner block, so memory is available again for the checks and for the
    // delivery after them, which shows that the reader still works.
    FailingAllocation const failing(1);
    end.send(second);
  }
  EXPECT_EQ(chip->description(), "text number 2");
  end.send(first);
  EXPECT_EQ(chip->description(), "text number 1");
}

TEST(MapReader, SetsReplacesAndRemovesEntries) {
  Receiver const end;
  Journal journal;
  auto const fru = end.root<Fru>("Fru");
  auto const observer = observe<Recorder<Fru>>(fru, journal);
  end.send(record(5, 0x205, text("a") + u8(0)) + record(5, 0x205, text("b") + u8(0)) +
           record(5, 0x205, text("b") + u8(2)) + record(5, 0x205, text("b") + u8(1)) +
           record(5, -0x205, text("a")) + record(5, -0x205, text("absent")));
  // Six records give four callbacks. The byte 2 reads as true and changes "b", the byte 1 is true
  // as well and so changes nothing, and removing "absent" is silent.
  EXPECT_THAT(journal.take(),
              ElementsAre("onDeviation a", "onDeviation b", "onDeviation b", "onDeviation a"));
  EXPECT_EQ(fru->deviationCount(), 1U);
  EXPECT_TRUE(fru->deviation("b"));

  end.send(child(5, 0x107, text("set"), 9) + record(9, 0x102, text("")) +
           record(9, 0x102, text("x")) + record(9, 0x102, text("y")) +
           record(9, -0x102, text("x")));
  // Three tags arrive and "x" leaves again, so 2 remain.
  EXPECT_EQ(fru->defaultChildTags("set")->tagCount(), 2U);
  EXPECT_EQ(fru->defaultChildTags("set")->tag("y"), Tag("y"));
}

TEST(MapReader, LeavesRemovedAnEntryThatAnObserverRemoves) {
  Receiver const end;
  Journal journal;
  auto const fru = end.root<Fru>("Fru");
  auto const observer = observe<Recorder<Fru>>(fru, journal);
  // Runs while the reader is still storing the entry. The reader must not put "a" back afterwards,
  // and the removal has to reach the peer, which thinks that the entry stands.
  observer->reaction = [&] { fru->deviationDel("a"); };
  end.send(record(5, 0x205, text("a") + u8(1)));
  EXPECT_EQ(fru->deviationCount(), 0U);
  EXPECT_EQ(end.take(), record(5, -0x205, text("a")));
}

class PortReader : public testing::Test {
 protected:
  PortReader() {
    // The card is 5, its port 9 and its cage 13. The entry comes last because it names the port by
    // its identifier, which has to be known by then.
    end.send(child(5, 0x283, unit(1), 9) + child(5, 0x284, unit(1), 13) + entry(9));
    cage = card->xcvrSlot(1);
  }
  // An entry of the cage's map 0x204: the key 7 in 32 bits, then the identifier of the port in 64
  // bits.
  static Bytes entry(std::uint64_t port) { return record(13, 0x204, u32(7) + u64(port)); }

  // Must stand before `card`, whose initialiser uses it; members are initialised in the order of
  // their declaration.
  Receiver end;
  Vex::Ptr<Card> const card = end.root<Card>("Card");
  Vex::Ptr<XcvrSlot> cage;
};

TEST_F(PortReader, RefersToTheMirrorsOwnPortOrToNone) {
  EXPECT_EQ(cage->port(7), card->port(1));

  // 5 is the card, a known entity but no port. In a delivery this becomes a reported error, while
  // a direct call of the reader throws it. In both cases the former entry stays.
  EXPECT_EQ(end.refusal(entry(5)), "Entity is the wrong type");
  EXPECT_EQ(raised<Vex::AttrLogEntityException>([&] {
              Bytes const payload = u32(7) + u64(5);
              // The log gets the demuxer because the payload holds an identifier that has to be
              // looked up. The length 12 is 4 bytes of key and 8 of identifier.
              auto const in = Vex::make<Vex::NboAttrLog::In>(payload, end->demuxer().ptr());
              end.adapter(cage)->handleAttrDeserialization(0x204, {}, 12, in);
            }),
            "Entity is the wrong type");
  EXPECT_EQ(cage->port(7), card->port(1));

  // 101 is known to nobody. Unlike the wrong type this removes the old entry, and the peer is told
  // which record could not be resolved so that it can send it again.
  end.send(entry(101));
  EXPECT_EQ(cage->portCount(), 0U);
  EXPECT_EQ(end.take(), unresolved(13, 0x204, u32(7), 101));
}

TEST_F(PortReader, SendsAnEntryAgainThatThePeerCouldNotResolve) {
  cage->portIs(8, card->port(1));
  cage->portIs(9, card->port(1));
  end.take();
  // Each complaint fails for a reason of its own: the entry 9 has just been removed, the entry 7
  // came from the peer and was not sent by this end, and the entry 8 refers to 9 and not to 101.
  end.send(record(13, -0x204, u32(9)) + unresolved(13, 0x204, u32(9), 9) +
           unresolved(13, 0x204, u32(7), 9) + unresolved(13, 0x204, u32(8), 101));
  EXPECT_EQ(end.take(), "") << "none of these stands as this end has sent it";
  // This one matches the entry as it stands. It goes out again with the port under 3, an
  // identifier of this end's own, since the peer no longer knows it as 9.
  end.send(unresolved(13, 0x204, u32(8), 9));
  EXPECT_THAT(end.take(),
              testing::HasSubstr(u16(4) + varint(3) + record(13, 0x204, u32(8) + u64(3))));
  EXPECT_EQ(end.refusal(unresolved(13, 0x202, "", 9)), "no record 137 is known for //xcvrSlot/1");
}

TEST_F(PortReader, KeepsAPortFromOutsideTheTreeWhileSomethingRefersToIt) {
  end.send(referent("Port", unit(2), 17) + entry(17) + string(17, 0x202, "uplink"));
  // A bare pointer, so that the test does not itself keep the port alive.
  Port const* const outside = cage->port(7).ptr();
  EXPECT_EQ(outside->role(), "uplink");

  // The host lets go between the announcement and the record that needs it.
  end.send(referent("Port", unit(2), 17));
  cage->portDel(7);
  end.take();
  end.send(entry(17));
  // The same object and not a new one of the same name: the second announcement has held the port
  // while no entry referred to it.
  EXPECT_EQ(cage->port(7), outside);

  end.send(entry(9) + referent("Port", unit(3), 21) + string(5, 0x106, "other"));
  // Left are the card 5, the port 9 and the cage 13. Port 17 went when the entry turned to 9, and
  // port 21 when the next record made no use of its announcement.
  EXPECT_EQ(end->demuxer()->reactorCount(), 3U);
}

}  // namespace
