// The bytes that are sent, as docs/wire-format.md gives them.

#include <cstdint>
#include <functional>
#include <sstream>

#include "tests/stream/Wiretap.h"
#include "tests/support/Errors.h"
#include "tests/support/Heap.h"

namespace {

using namespace EntityMib;
using namespace Support;
using Wire = Wiretap;
namespace Log = Vex::NboAttrLog;

/// The bytes of pairs of hexadecimal digits and of 'quoted words.
std::string bytes(std::string const& listing) {
  std::string result;
  std::istringstream words(listing);
  // Words are split at white space alone, so a quoted word cannot hold a space, and adjoining
  // literals of a listing need one where they meet. The listing "01 'a" gives the two bytes 01 61.
  // A word without a quote must begin with a hexadecimal number, as std::stoi throws otherwise.
  for (std::string word; words >> word;) {
    result += word[0] == '\'' ? word.substr(1)
                              : std::string(1, static_cast<char>(std::stoi(word, nullptr, 16)));
  }
  return result;
}

// The first byte of a record is the length of all that follows it: 0x21 is 33, which is 4 bytes up
// to 90 02, 20 for the type name, 6 for the instance name and 3 for the identifier. That
// identifier, 05 here and 03 when the client announces, is what the later records name in their
// third byte. The closing record, attribute 0x87 of the root, comes after all the contents.
TEST_F(Wire, ANewRootIsAnnouncedAndFollowedByAllItsContents) {
  Vex::Ptr<Status> const status = statusFactory("inv");
  server->mirror(status);
  EXPECT_EQ(server.take(), bytes("21 00 01 90 02  00 01 11 'EntityMib::Status  00 03 03 'inv"
                                 "                00 04 05 "
                                 "04 03 05 85 04 "
                                 "04 03 05 87 04 "
                                 "0a 00 05 8a 04 00 00 00 00 00 00 "
                                 "08 00 05 8e 04 00 00 00 00 "
                                 "08 00 05 8e 02 00 00 00 01"));  // All of it has left.

  Vex::Ptr<DefaultTags> const tags = Vex::make<DefaultTags>(Vex::Name("d"));
  // The one tag is framed by two records of the same attribute, with 00 before it and 02 after it.
  // An empty collection keeps both, as the next test shows.
  tags->tagIs(Tag("a"));
  client->mirror(tags);
  EXPECT_EQ(client.take(), bytes("24 00 01 90 02  00 01 16 'EntityMib::DefaultTags  00 03 01 'd"
                                 "                00 04 03 "
                                 "05 05 03 84 04 00 "
                                 "06 00 03 84 04 01 'a "
                                 "05 05 03 84 04 02 "
                                 "08 00 03 8e 02 00 00 00 01"));
}

// The tree is a chain, so the order is easy to follow: a parent's record gives the new child's key
// and identifier, and the child's own records start only when the parent's are finished. The
// status (05) announces the chassis (09) and still sends attribute 0x107 before 'box goes out for
// 09. The slot is 0d, the card 11 and the port 15. The root's closing record waits for the last of
// them.
TEST_F(Wire, AFirstSyncOfASmallTreeLeavesTheseBytes) {
  Vex::Ptr<Status> const status = statusFactory("inv");
  Vex::Ptr<Chassis> const chassis = status->chassisIs(1, 0, "");
  chassis->descriptionIs("box");
  Vex::Ptr<CardSlot> const slot = chassis->cardSlotIs(2, 1, "");
  Vex::Ptr<Card> const card = slot->cardIs(3, 0, "");
  card->serialNumIs("S1");
  Vex::Ptr<Port> const port = card->portIs(4, 1, "");
  port->labelIs("p1");
  // Mirroring starts when the tree is complete, so these bytes are one pass over its state and not
  // a log of the calls above.
  server->mirror(status);
  EXPECT_EQ(
      server.take(),
      bytes(
          "21 00 01 90 02 00 01 11 'EntityMib::Status 00 03 03 'inv 00 04 05  04 03 05 85 04 "
          "0e 04 05 88 04 00 00 00 01 00 00 00 00 00 09  0a 00 05 8a 04 00 00 00 00 00 00 "
          "08 00 05 8e 04 00 00 00 00  09 00 09 88 04 00 03 'box  07 00 09 8c 04 00 01 30 "
          "05 05 09 8e 04 00  05 05 09 8e 04 02  04 00 09 84 06  04 00 09 86 06  04 00 09 88 06 "
          "04 00 09 8a 06  04 00 09 8c 06  04 00 09 8e 06  04 00 09 90 06  04 00 09 92 06 "
          "08 00 09 94 06 00 00 00 02  04 00 09 84 08  04 00 09 86 08  08 00 09 88 08 00 00 00 00 "
          "05 05 09 8a 08 00  05 05 09 8a 08 02  05 05 09 84 0a 00  05 05 09 84 0a 02  05 05 09 86 "
          "0a 00 "
          "0e 04 09 86 0a 00 00 00 02 00 00 00 01 00 0d  05 05 09 86 0a 02  05 05 09 88 0a 00 "
          "05 05 09 88 0a 02  04 03 09 89 0a  04 00 0d 88 04  07 00 0d 8c 04 00 01 31  05 05 0d 8e "
          "04 00 "
          "05 05 0d 8e 04 02  08 00 0d 84 06 00 00 00 00  0c 00 0d 86 06 00 00 00 00 00 00 00 00 "
          "0e 04 0d 84 08 00 00 00 03 00 00 00 00 00 11  04 00 11 88 04  07 00 11 8c 04 00 01 30 "
          "05 05 11 8e 04 00  05 05 11 8e 04 02  04 00 11 84 06  04 00 11 86 06  04 00 11 88 06 "
          "04 00 11 8a 06  08 00 11 8c 06 00 02 53 31  04 00 11 8e 06  04 00 11 90 06  04 00 11 92 "
          "06 "
          "08 00 11 94 06 00 00 00 02  04 00 11 84 08  04 00 11 86 08  08 00 11 88 08 00 00 00 00 "
          "05 05 11 8a 08 00  05 05 11 8a 08 02  05 05 11 84 0a 00  05 05 11 84 0a 02  05 05 11 86 "
          "0a 00 "
          "0e 04 11 86 0a 00 00 00 04 00 00 00 01 00 15  05 05 11 86 0a 02  05 05 11 88 0a 00 "
          "05 05 11 88 0a 02  05 05 11 8a 0a 00  05 05 11 8a 0a 02  05 05 11 8c 0a 00  05 05 11 8c "
          "0a 02 "
          "0a 00 11 8e 0a 00 00 00 00 00 00  0a 00 11 90 0a 00 00 00 00 00 00 "
          "08 00 11 9c 0a 00 00 00 00  05 01 11 9e 0a 00  05 01 11 a0 0a 00  04 00 11 a2 0a "
          "04 00 15 88 04  08 00 15 8c 04 00 02 70 31  05 05 15 8e 04 00  05 05 15 8e 04 02 "
          "04 00 15 84 06  04 00 15 86 06  04 00 15 88 06  04 00 15 8a 06  04 00 15 8c 06 "
          "04 00 15 8e 06  04 00 15 90 06  04 00 15 92 06  08 00 15 94 06 00 00 00 02  04 00 15 84 "
          "08 "
          "08 00 05 8e 02 00 00 00 01 "));
}

// The attribute is written as a zigzag varint, twice the number for a positive one. Setting label,
// 0x106, gives 0x20c, in bytes 8c 04. A deletion names the negated attribute: -0x282 becomes
// 0x503, or 83 0a, followed by the key alone. Numbers in the values have their highest byte first,
// so 1.5 is 3f f8 and six zeros.
TEST_F(Wire, EachKindOfChangeHasItsRecord) {
  Vex::Ptr<Status> const status = statusFactory("inv");
  mirror(status);
  // In the order of their announcement, these get the identifiers 9, 13, 17, 21 and 25.
  Vex::Ptr<FixedSystem> const card = status->fixedSystemIs(1, 0, "");
  Vex::Ptr<XcvrSlot> const slot = card->xcvrSlotIs(2, 0, "");
  Vex::Ptr<Port> const port = card->portIs(3, 0, "");
  Vex::Ptr<StorageDevices> const disk = card->storageDevicesIs(4, 0, "");
  Vex::Ptr<DefaultTags> const tags = card->defaultChildTagsIs("d");
  // What was announced so far has to be gone before the first case, since each case compares
  // everything that is pending.
  drain();

  Wirex::EthAddr const address({2, 0, 0x5e, 0x10, 0, 1});
  struct Case {
    std::function<void()> change;
    char const* record;
  };
  // The order of the rows matters. New entities take the next identifiers in steps of four, 1d,
  // 21, 25 and 29, and some rows delete what an earlier one made. Moving or adding a row that
  // creates an entity changes the bytes of those after it. An empty string is sent as a header
  // without a value.
  Case const cases[] = {
      {[&] { card->labelIs("ab"); }, "08 00 09 8c 04 00 02 61 62"},
      {[&] { card->labelIs(""); }, "04 00 09 8c 04"},
      {[&] { card->powerStatusIs(Card::PowerStatus::poweredOn); }, "08 00 09 9c 0a 00 00 00 01"},
      {[&] { card->minAddrIs(address); }, "0a 00 09 8e 0a 02 00 5e 10 00 01"},
      {[&] { card->maxFanFailuresAllowedIs(200); }, "05 01 09 a0 0a c8"},
      {[&] { disk->sizeGBIs(0x01020304); }, "08 02 15 84 08 01 02 03 04"},
      {[&] { status->nextPhysicalIndexIs(0x01020304); }, "08 00 05 8e 04 01 02 03 04"},
      {[&] { slot->lastChangeTimeIs(1.5); }, "0c 00 0d 86 06 3f f8 00 00 00 00 00 00"},
      {[&] { card->sensorIs(0x102, 7, "S"); }, "0f 04 09 84 0a 00 00 01 02 00 00 00 07 01 53 1d"},
      {[&] { card->sensorDel(7); }, "08 00 09 83 0a 00 00 00 07"},
      {[&] { slot->xcvrIs(8, 9, ""); }, "0e 04 0d 84 08 00 00 00 08 00 00 00 09 00 21"},
      {[&] { slot->xcvrDel(); }, "04 03 0d 83 08"},
      {[&] { card->defaultChildTagsIs("e"); }, "07 04 09 8e 04 01 65 25"},
      {[&] { card->defaultChildTagsDel("e"); }, "06 00 09 8d 04 01 65"},
      {[&] { tags->tagIs(Tag("a")); }, "06 00 19 84 04 01 61"},
      {[&] { tags->tagDel("a"); }, "06 00 19 83 04 01 61"},
      {[&] { card->deviationIs("k", true); }, "07 00 09 8a 08 01 6b 01"},
      {[&] { card->deviationDel("k"); }, "06 00 09 89 08 01 6b"},
      {[&] { slot->portIs(3, port); }, "10 00 0d 88 08 00 00 00 03 00 00 00 00 00 00 00 11"},
      {[&] { slot->portIs(3, nullptr); }, "08 00 0d 87 08 00 00 00 03"},
      {[&] { status->rootIs(nullptr); }, ""},
      {[&] { slot->portIs(4, lone<Port>()); },
       "53 06 01 90 02  00 01 0f 'EntityMib::Port 13 'EntityMib::Hardware"
       "                      19 'EntityMib::PhysicalEntity"
       "                00 03 00 00 00 01 00 00 00 02 01 74  00 04 29 "
       "10 00 0d 88 08 00 00 00 04 00 00 00 00 00 00 00 29"},
      {[&] { adapter(card)->sendTransactionMarker(0x106, Adapter::AttrTransactionType::abort); },
       "05 05 09 8c 04 01"},
  };
  for (Case const& each : cases) {
    each.change();
    // The output is read before it is drained, so a row that creates an entity shows the record
    // that announces it but not yet the entity's contents.
    EXPECT_EQ(server->out()->pending(), bytes(each.record)) << each.record;
    drain();
  }
}

// A string value is preceded by two varints, its offset and the full length, which is why "ab" is
// 00 02 61 62 elsewhere. Here c0 b8 02 is 40000 and c0 ff 01 is 32704, the offset at which the
// second chunk continues with the remaining 7296. A key has only its length in front, so there is
// no offset with which a second record could continue it, and it leaves whole in a record of 40008
// bytes.
TEST_F(Wire, ALongStringLeavesInChunksButAKeyIsNeverSplit) {
  Vex::Ptr<Fru> const fru = lone<Fru>();
  mirror(fru);

  fru->labelIs(std::string(40000, 'x'));
  EXPECT_TRUE(server.take() ==
              bytes("c8 ff 01 00 05 8c 04  00 c0 b8 02") + std::string(32704, 'x') +
                  bytes("8a 39 00 05 8c 04  c0 ff 01 c0 b8 02") + std::string(7296, 'x'));

  fru->deviationIs(std::string(40000, 'k'), true);
  EXPECT_TRUE(server.take() ==
              bytes("c8 b8 02 00 05 8a 08  c0 b8 02") + std::string(40000, 'k') + bytes("01"));
}

TEST(Out, OnlyACommittedRecordLeavesATrace) {
  Vex::Ptr<Log::Out> const out = Vex::make<Log::Out>();
  // Leaves a record open: header and payload are written, but nothing counts as pending until the
  // commit. The header is three bytes, 00 05 02, because attribute 1 is 2 in zigzag form.
  auto const start = [&](std::size_t payload) {
    out->nextHeaderIs({Vex::EntityId(5), 1});
    (out << Log::TransactToken::begin).bytes(std::string(payload, 'p'));
  };
  auto const commit = [&] { out << Log::TransactToken::commit; };

  start(9000);
  EXPECT_EQ(out->pending(), "");
  // Starting anew drops the uncommitted 9000 bytes. The payloads of 124 and 125 lie on either side
  // of the point where the length needs a second byte: 3 + 124 is 127, or 7f, and 3 + 125 is 128,
  // or 80 01.
  start(124);
  commit();
  // Takes away the 7f, so the expected output begins in the middle of the first record. The second
  // must be appended without disturbing that position.
  out->sentIs(1);
  start(125);
  commit();
  std::string const expected =
      bytes("00 05 02") + std::string(124, 'p') + bytes("80 01 00 05 02") + std::string(125, 'p');
  EXPECT_EQ(out->pending(), expected);

  EXPECT_EQ(raised<Vex::AttrLogRecordException>(commit), "there is no record to commit");
  out->recordLimitIs(10);
  // The limit is compared with the length without its own prefix, 3 + 8 = 11. The refused record
  // must leave the pending bytes as they were.
  start(8);
  EXPECT_EQ(raised<Vex::AttrLogRecordException>(commit), "a record of 11 bytes is too long");
  EXPECT_EQ(out->pending(), expected);
}

TEST(Out, GivesUpABufferThatAHugeRecordGrewOnceAllIsSentAndKeepsAnOrdinaryOne) {
  Vex::Ptr<Log::Out> const out = Vex::make<Log::Out>();
  struct Row {
    std::size_t payload;
    bool kept;
  };
  // One output runs through all the rows, so their order counts: the small row after the huge one
  // shows that a buffer is obtained again after the release, and the last that it is then kept.
  std::vector<Row> const rows{{100, true}, {0x200000, false}, {100, true}, {100, true}};
  Support::HeapWatch const heap;
  for (auto const& [payload, kept] : rows) {
    out->nextHeaderIs({Vex::EntityId(5), 1});
    (out << Log::TransactToken::begin).bytes(std::string(payload, 'p'));
    out << Log::TransactToken::commit;
    // Everything is sent before the measurement, as the buffer is given up only once nothing is
    // pending.
    out->sentIs(out->pending().size());
    std::int64_t const held = heap.liveBytes();
    EXPECT_EQ(held > 0, kept) << payload << ": " << held;
  }
}

TEST(Out, HasRoomForALargestMessageOnlyWhileItIsUnreservedAndTheCapacityAllows) {
  struct Row {
    std::size_t capacity;
    std::size_t pending;  // From 4 to 0x80 bytes: one record with a header of 4.
    bool sufficient;
  };
  // The room needed is 0x8000 bytes beyond what is pending: with a capacity of 0x8000 + 10, 10
  // pending bytes still pass and 11 do not. The row with capacity 0 and 4 pending covers a
  // capacity below the pending size, where an unsigned difference would wrap to a huge number.
  for (auto const& [capacity, pending, sufficient] : std::vector<Row>{
           {0x8000, 0, true},
           {0x7fff, 0, false},
           {0x8000 + 10, 10, true},
           {0x8000 + 10, 11, false},
           {0, 4, false},
           {Log::Out::defaultCapacity, 0x80, true},
       }) {
    Vex::Ptr<Log::Out> const out = Vex::make<Log::Out>();
    if (pending != 0) {
      out->nextHeaderIs({Vex::EntityId(5), 1});
      (out << Log::TransactToken::begin).bytes(std::string(pending - 4, 'p'));
      out << Log::TransactToken::commit;
    }
    ASSERT_EQ(out->pending().size(), pending);
    out->reservedIs(true);
    out->capacityIs(capacity);
    EXPECT_FALSE(out->hasSufficientBuffer()) << capacity << " " << pending;
    out->reservedIs(false);
    EXPECT_EQ(out->hasSufficientBuffer(), sufficient) << capacity << " " << pending;
  }
}

TEST(Out, EachHeaderNamesItsOwnEntity) {
  Vex::Ptr<Log::Out> const out = Vex::make<Log::Out>();
  std::string expected;
  struct Row {
    std::uint64_t id;
    char const* header;
  };
  // The identifier is repeated once, then changes to shorter and longer ones, so a header that
  // kept bytes of its predecessor would show. The longest has 62 bits and takes nine bytes, eight
  // of ff and a 3f; with the leading 00 and the attribute that makes a length of 0b.
  for (auto const& [id, header] :
       std::vector<Row>{{0x81, "04 00 81 01 02"},
                        {0x81, "04 00 81 01 02"},
                        {5, "03 00 05 02"},
                        {0x3fffffffffffffff, "0b 00 ff ff ff ff ff ff ff ff 3f 02"},
                        {0, "03 00 00 02"},
                        {0x4005, "05 00 85 80 01 02"}}) {
    out->nextHeaderIs({Vex::EntityId(id), 1});
    out << Log::TransactToken::begin << Log::TransactToken::commit;
    expected += bytes(header);
  }
  EXPECT_EQ(out->pending(), expected);
}

TEST(Out, AHeaderCarriesAnAttributeIdentifierOfAnyLength) {
  Vex::Ptr<Log::Out> const out = Vex::make<Log::Out>();
  std::string expected;
  struct Row {
    Vex::AttributeId id;
    char const* header;
  };
  // Zigzag form maps 1 to 2, -1 to 1 and INT32_MIN to 0xffffffff, which needs all five bytes.
  for (auto const& [id, header] : std::vector<Row>{{1, "03 00 05 02"},
                                                   {-1, "03 00 05 01"},
                                                   {0x102, "04 00 05 84 04"},
                                                   {0x2000, "05 00 05 80 80 01"},
                                                   {INT32_MIN, "07 00 05 ff ff ff ff 0f"},
                                                   {-0x102, "04 00 05 83 04"}}) {
    out->nextHeaderIs({Vex::EntityId(5), id});
    out << Log::TransactToken::begin << Log::TransactToken::commit;
    expected += bytes(header);
  }
  // As the tables of the model give it.
  out->nextHeaderIs({{Vex::EntityId(5), 0x102}, Log::Varint::twoBytes(0x204)});
  out << Log::TransactToken::begin << Log::TransactToken::commit;
  expected += bytes("04 00 05 84 04");
  EXPECT_EQ(out->pending(), expected);
}

TEST(Varint, GivesTheTwoBytesOfEveryNumberThatTakesTwoAndNoneForAnyOther) {
  // The loop crosses both limits of the two-byte range, 0x80 and 0x4000. The large values have low
  // bits that look like a number within it: 0x10080 cut to 16 bits is 0x80.
  std::vector<std::uint64_t> values{0x10080, 0x14080, 0x3fffffffffffffff};
  for (std::uint64_t value = 0; value < 0x4100; ++value) values.push_back(value);
  for (std::uint64_t const value : values) {
    char encoded[Log::Varint::maxBytes];
    auto const size = static_cast<std::size_t>(Log::Varint{value}.encode(encoded) - encoded);
    std::uint16_t const two = Log::Varint::twoBytes(value);
    // Zero can stand for "none" because the first of two varint bytes has its high bit set, so a
    // real pair is never zero. The pair is compared as it lies in memory, not as a number.
    std::string_view const given = two == 0 ? "" : std::string_view(encoded, sizeof two);
    ASSERT_EQ(std::string_view(reinterpret_cast<char const*>(&two), given.size()), given) << value;
    ASSERT_EQ(two != 0, size == 2) << value;
  }
}

/// Mirrors `entity`. Gives the type names of its announcement and the attributes that follow it.
std::string outline(Vex::Ptr<Vex::Entity> const& entity) {
  End const end({.side = Log::Side::server});
  end->mirror(entity);
  std::string const output = end.take();
  std::string text;
  std::string_view const space = "EntityMib::";
  // The byte before a type name is its length, so 0x11 before EntityMib::Status leaves 17 - 11 = 6
  // characters, "Status". The search starts at 1, which keeps at - 1 within the output.
  for (std::size_t at = 0; (at = output.find(space, at + 1)) != std::string::npos;) {
    text += output.substr(at + space.size(), static_cast<U8>(output[at - 1]) - space.size()) + ' ';
  }
  text += '|';
  for (std::string const& line : describeRecords(output)) {
    if (line.starts_with("root") || line.ends_with("end")) continue;
    // Drops the one-digit identifier of the entity but keeps the space after it, which then
    // separates the attributes. An entity identifier of two digits would break this. A collection
    // is marked by [] at its begin, and its end was skipped above.
    text += line.substr(1, line.find(' ', 2) - 1) + (line.ends_with("begin") ? "[]" : "");
  }
  return text;
}

// Type names run from the class itself to its base, while the attributes start with those of the
// base. Each level of derivation numbers its own from 0x80 higher: 10x, 18x, 20x, 28x, 30x. A
// minus marks a record with the negated attribute, as for a slot without a card.
TEST_F(Wire, EveryClassSendsItsLineageAndThenItsAttributesInOrder) {
  std::string const physical = "PhysicalEntity | 104 106 107[]";
  std::string const slot = "Slot " + physical + " 182 183";
  std::string const hardware = "Hardware " + physical + " 182 183 184 185 186 187 188 189 18a";
  std::string const fru = "Fru " + hardware + " 202 203 204 205[]";
  std::string const fans = "FanContainer " + fru + " 282[]";
  std::string const card = "Card " + fru + " 282[] 283[] 284[] 285[] 286[] 287 288 28e 28f 290 291";
  std::pair<Vex::Ptr<Vex::Entity>, std::string> const cases[] = {
      {statusFactory("s"), "Status | -103 -104 105 107"},
      {Vex::make<DefaultTags>(Vex::Name("d")), "DefaultTags | 102[]"},
      {lone<PhysicalEntity>(), physical},
      {lone<Cardplane>(), "Cardplane " + physical},
      {lone<Slot>(), slot},
      {lone<CardSlot>(), "CardSlot " + slot + " -202"},
      {lone<PowerSupplySlot>(), "PowerSupplySlot " + slot + " -202"},
      {lone<FanTraySlot>(), "FanTraySlot " + slot + " -202 203"},
      {lone<XcvrSlot>(), "XcvrSlot " + slot + " -202 203 204[]"},
      {lone<Hardware>(), hardware},
      {lone<Chip>(), "Chip " + hardware},
      {lone<Sensor>(), "Sensor " + hardware + " 202"},
      {lone<Port>(), "Port " + hardware + " 202"},
      {lone<StorageDevices>(), "StorageDevices " + hardware + " 202"},
      {lone<Fan>(), "Fan " + hardware + " 202[]"},
      {lone<Fru>(), fru},
      {lone<Lane>(), "Lane " + fru + " 282[]"},
      {lone<Xcvr>(), "Xcvr " + fru + " 282[] 283[]"},
      {lone<Chassis>(), "Chassis " + fru + " 282[] 283[] 284[] -285"},
      {lone<FanContainer>(), fans},
      {lone<FanTray>(), "FanTray " + fans},
      {lone<PowerSupply>(), "PowerSupply " + fans + " 302[]"},
      {lone<Card>(), card},
      {lone<FixedSystem>(), "FixedSystem " + card + " 302[] 303[]"},
  };
  // The 87 is the closing record of the mirrored root, which is the same for every class and so is
  // not in the table.
  for (auto const& [entity, expected] : cases) EXPECT_EQ(outline(entity), expected + " 87");
}

}  // namespace
