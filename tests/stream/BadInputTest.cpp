// Whatever a peer sends, and whatever the host's callbacks do.

#include <algorithm>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/stream/Receiver.h"
#include "tests/stream/Wiretap.h"
#include "tests/support/Heap.h"

namespace {

using namespace EntityMib;
using namespace Support;
using namespace Support::Wire;
using testing::ElementsAre;
using Vex::NboAttrLog::Connection;
using Vex::NboAttrLog::Options;
using Vex::NboAttrLog::Side;

// Each case gets its own Receiver with the same small tree, so one bad record cannot colour the
// next. The bad bytes are followed by a good record in the same delivery: the test asks for the
// exact reason, an unchanged tree and a connection that still reads on.
TEST(BadInput, RefusesTheOneRecordWithItsReasonAndChangesNothing) {
  char const* const tooSoon = "a record ends too soon";
  char const* const outside = "an offset lies outside its record";
  char const* const badChunk = "a chunk lies outside its string";
  // What follows the candidate list in a sound 0x90 record. It names 13, the identifier that the
  // card slot has in the tree built below, so in those cases the fault lies in the list or the
  // offsets and not in the member.
  Bytes const member = u32(0) + unit(1) + varint(13);
  // Some cases sit on an arithmetic edge. A varint carries seven bits a byte, so nine bytes of
  // 0xff give 63 bits and a tenth byte of 2 would set bit 64. A chunk of two bytes at offset ~0
  // wraps round to an end of 1, which a plain sum would accept against the total of 1; the check
  // must hold without that sum.
  for (auto const& [bytes, reason] : std::vector<std::pair<Bytes, char const*>>{
           {record(9, 0x204, u32(1), 7), "a record is of an unknown form"},
           {framed(u8(0) + varint(9)), tooSoon},
           // Headers cut short in the attribute identifier, after entity identifiers of three
           // bytes and of four.
           {framed(u8(0) + varint(0x10001) + u8(0x84)), tooSoon},
           {framed(u8(0) + varint(0x10001) + u8(0x84) + u8(0x84)), tooSoon},
           {framed(u8(0) + varint(0x200001) + u8(0x84)), tooSoon},
           {framed(u8(0) + Bytes(9, '\xff') + u8(2)), "a number exceeds 64 bits"},
           {record(9, 0x100000204, u32(1)), "an attribute identifier exceeds 32 bits"},
           {record(8, 0x204, u32(1)), "entity identifier 8 is not valid"},
           {record(3, 0x204, u32(1)), "entity identifier 3 is not the peer's to give"},

           {record(9, 0x102, u32(1)), "no record 258 is known for /top/chassis"},
           {record(9, 0x286, u32(1)), "no record 646 is known for /top/chassis"},
           {record(9, 0x302, u32(1)), "no record 770 is known for /top/chassis"},
           {record(9, -0x104), "no record -260 is known for /top/chassis"},
           {record(9, -0x87, u32(1)), "no record -135 is known for /top/chassis"},
           {record(9, -0x80000000LL), "no record -2147483648 is known for /top/chassis"},
           {record(5, 0x102), "no record 258 is known for /top"},
           {record(5, 0x106, u64(9)), "no record 262 is known for /top"},

           {record(9, 0x204, u16(1)), tooSoon},
           {record(5, 0x105, u32(1)), tooSoon},
           {record(9, 0x205, text("key")), tooSoon},
           {record(9, 0x205, varint(~0ULL) + "key"), tooSoon},
           {record(9, -0x283, u16(0)), tooSoon},
           {record(9, 0x283, identity(2, 1, "Other")), tooSoon},
           {record(9, 0x283, "", 5), tooSoon},
           {record(9, 0x106, varint(0)), tooSoon},
           {chunk(9, 0x106, 0, 1, "ab"), badChunk},
           {chunk(9, 0x106, ~0ULL, 1, "ab"), badChunk},
           {chunk(9, 0x106, 0, 0x80000000, "ab"), badChunk},

           {record(9, 0x90, candidates({0x205}) + member),
            "no record 144 is known for /top/chassis"},
           {record(9, 0x90, candidates({0x205})), tooSoon},
           {record(9, 0x90, candidates({})), tooSoon},
           {record(9, -0x90, candidates({0x205})), "no record -144 is known for /top/chassis"},
           {record(9, 0x90, u16(99) + u16(0) + u32(0x205)), tooSoon},
           {record(9, 0x90, u16(99) + u16(0) + u32(0x283) + member), outside},
           {record(9, 0x90, candidates({0x283}, 27) + member), outside},

           {referent("Shelf", unit(0), 17), "'EntityMib::Shelf' is no known entity type"},
           {referent("Tag", text("a"), 17), "'EntityMib::Tag' is no known entity type"},
           {record(1, 0x88, u16(1) + text("EntityMib::Status") + u16(3) + text("new"), 6), tooSoon},
           {record(1, 0x88, u16(3), 6), "the sections of an orphan announcement are out of order"},
       }) {
    // Many cases share one reason, so the bytes are what tells a failure's case apart.
    SCOPED_TRACE(testing::PrintToString(bytes));
    Receiver end;
    auto const status = end.root<Status>("Status");
    // Makes the chassis known as 9 and its card slot as 13. The reasons expected above that name
    // /top/chassis depend on 9 being there.
    end.send(child(5, 0x104, unit(0), 9) + child(9, 0x283, unit(1), 13));
    // The card slot is left out of this sum on purpose of the check: the good record that follows
    // writes the slot's description, and that must not count as a change made by the bad one.
    auto const changes = [&] {
      return end.directory->version() + status->version() + status->chassis()->version();
    };
    std::uint32_t const before = changes();
    // The record that follows would supply whatever the bad one lacks.
    EXPECT_EQ(end.refusal(bytes + string(13, 0x104, Bytes(100, 'x'))), reason);
    // Compared after the good record has been applied too, so a late effect of the bad one would
    // show here as well.
    EXPECT_EQ(changes(), before);
    // Shows that the refusal cost one record: the reader found the start of the next one at the
    // right byte and applied it in full.
    EXPECT_EQ(status->chassis()->cardSlot(1)->description().length(), 100U);
  }
}

// Cuts the same two records at each possible byte, from an empty first delivery to one that lacks
// just the last byte, and expects the same tree at the end.
TEST(Framing, DeliversOnlyWholeRecordsAndSkipsWhatAReaderLeaves) {
  Bytes const first = string(5, 0x106, Bytes(200, 'x'));
  // The second record has a complete label record inside its own length, after the value that its
  // reader takes. Those bytes belong to the frame and must be skipped; were they read as a record,
  // the label would become "left over" and the length checked below would be 9 instead of 200.
  Bytes const bytes = first + record(5, 0x204, u32(1) + string(5, 0x106, "left over"));
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    Receiver const end;
    auto const fru = end.root<Fru>("Fru");
    end.send(bytes.substr(0, cut));
    // The first delivery holds the whole first record from cut == first.size() onwards, and then
    // the version is 1. It cannot be 2, since cut stays below bytes.size() and the second record
    // is still short of at least one byte.
    EXPECT_EQ(fru->version(), cut < first.size() ? 0U : 1U);
    end.send(bytes.substr(cut));
    EXPECT_EQ(fru->swappability(), Swappability::hotSwappable);
    EXPECT_EQ(fru->label().length(), 200U);
  }
}

// Unlike a bad record, a bad length leaves no way to find where the next record starts, so the
// connection ends. The same tree is checked after a broken length, an end inside a record and an
// end between records.
TEST(Framing, ClosesWhenBrokenAndLeavesTheTreeAsItWas) {
  char const* const badLength = "broken framing: the length of a record is out of range";
  // A well-formed record that comes too late. It follows the broken lengths directly and is sent
  // again after the end; the label must not turn into "lost" either way.
  Bytes const next = string(5, 0x106, "lost");
  for (auto const& [bytes, reason] : std::vector<std::pair<Bytes, char const*>>{
           {u8(0) + next, badLength},
           {varint(0x80000000) + next, badLength},
           {Bytes(5, '\x80') + next, badLength},
           {next.substr(0, 6),
            "broken framing: the peer has closed the connection inside a record"},
           {"", "the peer has closed the connection"},
       }) {
    Receiver const end;
    auto const card = end.root<Card>("Card");
    // The begin marker has no end marker after it, so the connection ends with the member list of
    // 0x283 half told. Port 1 was not repeated after the marker and must still be kept.
    end.send(child(5, 0x283, unit(1), 9) + string(5, 0x106, "kept") + beginMarker(5, 0x283) +
             bytes);
    // For the broken lengths the connection is closed already, and the first reason has to stand.
    // For the last two cases this call is what closes it: six bytes of a record are an end inside
    // a record, none is a plain end.
    end->receiveEnd();
    end.send(next);
    EXPECT_TRUE(end->closed());
    EXPECT_EQ(end.closedBecause, reason);
    EXPECT_EQ(card->label(), "kept");
    EXPECT_TRUE(card->port(1));
  }
}

// Two lengths of 0x7fffffff are claimed with two bytes behind each, first the total of a string in
// a whole record, then the length of a record that stays unfinished. Reserving for either claim
// would break the bound of 1000 bytes.
TEST(BadInput, TakesMemoryForTheBytesReceivedAndNotForALengthClaimed) {
  Receiver const end;
  // Comes before the watch, so that the memory of the tree is not counted.
  end.root("Card");
  HeapWatch const heap;
  end.send(chunk(5, 0x104, 0, 0x7fffffff, "ab") + varint(0x7fffffff) + "ab");
  EXPECT_LT(heap.liveBytes(), 1000);
}

TEST(BadInput, HoldsNoMemoryForWhatItHasFinishedWith) {
  Receiver end;
  end.root("Card");
  Bytes const big(1000000, 'x');
  HeapWatch const heap;
  // Half of a string of 2,000,000 bytes arrives for port 9, and then the port is deleted. The half
  // gathered so far has no owner any more and must go with the port.
  end.send(child(5, 0x283, unit(1), 9) + chunk(9, 0x104, 0, 2000000, big) +
           record(5, -0x283, u32(1)));
  // The length goes ahead by itself, so the million bytes of the body arrive for a record already
  // begun. Once it is refused, a buffer that had grown for it may not stay behind.
  end.send(varint(big.size()));
  EXPECT_EQ(end.refusal(big), "a record is of an unknown form");
  EXPECT_LT(heap.liveBytes(), 1000);
}

TEST(BadInput, KeepsNothingOfRootsThatHaveComeAndGone) {
  // Each announcement takes the place of the root before, which is let go of.
  Receiver const end;
  // The middle argument of the identity alternates between 0 and 1, so an announcement differs
  // from the one before it and cannot pass for a repeat. The entity identifier is new in each
  // round: 5, 9, 13 and so on, in steps of four.
  auto const announce = [&](std::uint64_t round) {
    end.send(root("Card", identity(1, round % 2, "Unit"), 5 + 4 * round));
  };
  // Ten rounds first, so that tables and buffers reach their working size before the watch starts.
  // The thousand rounds after that may then add nothing at all.
  for (std::uint64_t round = 0; round < 10; ++round) announce(round);
  HeapWatch const heap;
  for (std::uint64_t round = 10; round < 1010; ++round) announce(round);
  EXPECT_LE(heap.liveBytes(), 0) << "blocks: " << heap.liveBlocks();
}

TEST(BadInput, AnErrorQuotesOnlyTheStartOfWhatThePeerHasChosen) {
  // Long, and made of bytes that are not valid UTF-8, so any escaping of it in a message would
  // make it longer still.
  Bytes const name(100000, '\xff');
  Receiver end;
  // Puts an entry in the directory under the long name with "own" added. The last part of the test
  // announces a root of that same name.
  end.directory->entryIs(statusFactory(Vex::Name(Vex::String8(name + "own"))));
  end.send(root("Status", text(name), 5) + child(5, 0x104, identity(1, 0, name), 9) +
           child(9, 0x107, text(name), 13));
  auto const chassis = end.directory->entity<Status>(Vex::Name(Vex::String8(name)))->chassis();
  auto const tags = chassis->defaultChildTags(Vex::Name(Vex::String8(name)));
  // The lower bound matters as much as the upper one: an empty text would mean that no error was
  // raised and the case tested nothing.
  auto const expectShort = [&](Bytes const& bytes) {
    std::size_t const length = end.refusal(bytes).size();
    EXPECT_TRUE(length > 0 && length < 4096) << length;
  };
  HeapWatch const heap;
  expectShort(record(13, 1));
  // Bounds the work as well as the result. A message assembled from the full name and then cut
  // down could be short and still cost far more than this.
  EXPECT_LT(heap.allocations(), 100);

  // Makes the tags read-only for the next two errors, which come from different sides: first a
  // write that the peer sends, then the host's own tagIs.
  end.adapter(tags)->flagIs(Vex::AdapterFlag::readOnly | Vex::AdapterFlag::readOnlyProxy, true);
  expectShort(record(13, 0x102, text("a")));
  tags->tagIs(Tag("a"));
  // No bytes are needed here, as the error comes from the host's own write just above.
  expectShort("");

  // An observer takes the key of a member that is being replaced.
  end.send(child(9, 0x283, unit(1), 17));
  Journal journal;
  auto const observer = observe<Recorder<Chassis>>(chassis, journal);
  observer->reaction = [&] { chassis->cardSlotIs(1, 1, "Mine"); };
  expectShort(child(9, 0x283, identity(1, 1, name), 21));
  end.take();

  // A refused root ends the connection, and names the root in the reason.
  for (Bytes const& announcement : {root(name, "", 17), root("Status", text(name + "own"), 17)}) {
    // Shares the directory of the first end, so the second announcement meets the entry that is
    // already there under its name. The first fails earlier, on a type name that is itself 100,000
    // bytes long.
    Receiver const refusing({.side = Side::client, .directory = end.directory});
    refusing.send(announcement);
    std::size_t const length = refusing.closedBecause.size();
    EXPECT_TRUE(length > 0 && length < 4096) << length;
  }
}

TEST(BadInput, APeerThatMayWriteNothingPinsNoMemoryWithAnUnfinishedRecord) {
  constexpr std::size_t pieces = 100;
  Bytes const piece(100000, 'x');
  struct Case {
    Bytes header;
    std::size_t errors;
  };
  // The headers are refusable from their first bytes, while the record's length promises ten
  // million more. The case with 101 expects no error: the identifier has the form of one that the
  // peer gives, but it names nothing here, so its record is passed over in silence.
  for (auto const& [header, errors] : std::vector<Case>{
           {u8(0) + varint(3) + varint(2 * 0x205) + varint(pieces * piece.size()), 1},
           {u8(0) + varint(3) + varint(2 * 0x89), 1},
           {u8(6) + varint(1) + varint(2 * 0x88), 1},
           {u8(0) + varint(101) + varint(2 * 0x106), 0},
           {u8(9), 1},
       }) {
    Receiver end(
        {.side = Side::client,
         .flags = Vex::AdapterFlag::readOnlyProxy,
         .readOnlyRemoteOk = [](Vex::Entity&, Vex::AttributeId id) { return id == 0x106; }});
    auto const card = Vex::make<Card>(1, 0, "Unit");
    // Gives the card the identifier 3, which the label records below rely on. What this sends is
    // then taken, so that it is not counted as live memory.
    end->mirror(card);
    end.take();
    HeapWatch const heap;
    end.send(varint(header.size() + pieces * piece.size()) + header);
    // Starts at 1 and so sends 99 of the 100 pieces. The record is still unfinished when the
    // memory is measured, with 9,900,000 bytes of it delivered and less than 1,000,000 allowed to
    // be held.
    for (std::size_t sent = 1; sent < pieces; ++sent) end.send(piece);
    EXPECT_LT(heap.liveBytes(), 1000000);

    // A record that it may write is waited for, however long.
    end.send(piece + string(3, 0x106, piece + piece).substr(0, piece.size()));
    // Completes the label. Its full length shows two things: the skipping stopped at the exact end
    // of the long record, and attribute 0x106, which the callback allows, was gathered across
    // deliveries.
    end.send(string(3, 0x106, piece + piece).substr(piece.size()));
    EXPECT_EQ(card->label().length(), 2 * piece.size());
    EXPECT_EQ(std::exchange(end.errors, {}).size(), errors);
  }
}

// Sends the same refusals twice, once with enough other bytes between them and once bare. The peer
// may go on in the first case and is cut off in the second.
TEST(BadInput, APeerThatMayWriteNothingPaysForEachRefusalThatRaisesWithTheBytesThatItSends) {
  // Identifier 5 is of the peer's kind but unknown here, so this raises no error of its own. Its
  // 4096 bytes of text are what pays for one refusal.
  Bytes const ignored = record(5, 0x106, Bytes(4096, 'x'));
  for (auto const& [refused, error] : std::vector<std::pair<Bytes, char const*>>{
           {framed(u8(9)), "a record is of an unknown form"},
           {framed(u8(0) + varint(3)), "a record ends too soon"},
           {record(2, 0x106), "entity identifier 2 is not valid"},
           {record(7, 0x106), "entity identifier 7 is not the peer's to give"},
       }) {
    SCOPED_TRACE(error);
    auto const mirroring = [](Receiver& end) {
      end->mirror(Vex::make<Card>(1, 0, "Unit"));
      end.take();
    };
    Receiver paying({.side = Side::client, .flags = Vex::AdapterFlag::readOnlyProxy});
    mirroring(paying);
    // A hundred refusals are far beyond the number borne for nothing, yet each turn brings its own
    // 4096 bytes, so the balance does not run down.
    for (int turn = 0; turn < 100; ++turn) paying.send(refused + ignored);
    EXPECT_EQ(std::exchange(paying.errors, {}), std::vector<std::string>(100, error));
    EXPECT_FALSE(paying->closed());

    Receiver behind({.side = Side::client, .flags = Vex::AdapterFlag::readOnlyProxy});
    mirroring(behind);
    Bytes flood;
    for (int turn = 0; turn < 100; ++turn) flood += refused;
    behind.send(flood);
    // Sixteen refusals are borne without payment. The seventeenth is still reported and then ends
    // the connection, so the remaining 83 raise nothing.
    EXPECT_EQ(std::exchange(behind.errors, {}), std::vector<std::string>(17, error));
    EXPECT_EQ(behind.closedBecause,
              "a peer that may write nothing sends too many records that are refused");
  }
}

TEST(BadInput, APeerThatMayWriteNothingIsNotCutOffForWhatItsHostWritesToItsCopyNowAndThen) {
  // Each write of the peer's host to its copy is refused here and stays there; one comes a
  // delivery, as a peer that writes now and then sends it.
  Vex::Ptr<Card> const card = Vex::make<Card>(1, 0, "Unit");
  card->portIs(1, 1, "Unit");
  Support::Link const link(Vex::make<Vex::Dir>(), Vex::AdapterFlag::readOnlyProxy, {});
  Vex::Ptr<Card> const copy = link.mirror(card);
  // Forty is well past the seventeen that end a connection when they come in one delivery, and
  // these records are too short to pay with their bytes. The drain inside the loop is therefore
  // essential: it makes each write a delivery of its own.
  for (int turn = 0; turn < 40 && !link.server->closed(); ++turn) {
    copy->port(1)->descriptionIs("astray " + std::to_string(turn));
    link.drain();
  }
  EXPECT_EQ(link.server.closedBecause, "");
  EXPECT_EQ(link.server.errors.size(), 40U);
}

// Guards against double counting. The first piece is long enough for the record to be judged
// before it is whole, and its bytes must not be credited again when the rest arrives.
TEST(BadInput, ALongRecordEarnsItsBytesOnceWhereItsStartIsJudgedFirst) {
  Receiver end({.side = Side::client,
                .flags = Vex::AdapterFlag::readOnlyProxy,
                .readOnlyRemoteOk = [](Vex::Entity&, Vex::AttributeId id) { return id == 0x106; }});
  auto const card = Vex::make<Card>(1, 0, "Unit");
  end->mirror(card);
  end.take();
  Bytes const label = string(3, 0x106, Bytes(0x20000, 'x'));
  end.send(label.substr(0, 0x18000));
  end.send(label.substr(0x18000));
  EXPECT_EQ(card->label().length(), 0x20000U);
  Bytes flood;
  // Such a record is two bytes long, so the whole flood adds 200 bytes to the balance and not
  // another refusal. With 16 borne, 32 paid at 4096 bytes each and the one that closes, 49 are
  // raised; crediting 0x18000 bytes a second time would add 24.
  for (int turn = 0; turn < 100; ++turn) flood += framed(u8(9));
  end.send(flood);
  // What it has sent, 0x20000 bytes and a few, pays for 32 refusals beyond the first 16.
  EXPECT_EQ(std::exchange(end.errors, {}),
            std::vector<std::string>(49, "a record is of an unknown form"));
  EXPECT_EQ(end.closedBecause,
            "a peer that may write nothing sends too many records that are refused");
}

/// A record longer than what is gathered before its start is judged fares as it does whole,
/// however the peer's bytes are cut: passed over, it is still the record after a referent, which
/// goes with it, as does a refusal of the referent; a peer that may write nothing earns its bytes
/// for the refusals that raise; and it has no long report of an unresolved entry.
TEST(BadInput, ALongRecordFaresAlikeWholeOrInPieces) {
  // An unknown identifier with a body long enough to be judged before it is complete. It stands
  // between a referent and the entry that names it, which is the place where losing track of the
  // order would show.
  Bytes const unknownEntity = record(1001, 0x106, text(Bytes(70000, 'x')));
  Bytes const entryNamingTheReferent = record(9, 0x204, u32(1) + u64(21));
  Options const writable{.side = Side::client};
  Options const readOnly{.side = Side::client, .flags = Vex::AdapterFlag::readOnlyProxy};
  struct Case {
    char const* name;
    Options options;
    /// Given the end, and the cage of the card, which the peer holds as 9 unless it is read-only.
    std::function<Bytes(Receiver const&, XcvrSlot&)> bytes;
  };
  for (auto const& [name, options, bytes] : std::vector<Case>{
           {"a referent", writable,
            [&](auto const&, auto&) {
              return referent("Port", unit(7), 21) + unknownEntity + entryNamingTheReferent;
            }},
           {"a refused referent", writable,
            [&](auto const&, auto&) {
              return referent("Shelf", unit(7), 21) + unknownEntity + entryNamingTheReferent;
            }},
           {"refusals after a record passed over from a peer that may write nothing", readOnly,
            [&](auto const&, auto&) {
              Bytes refusals;
              for (int turn = 0; turn < 100; ++turn) refusals += framed(u8(9));
              return record(1001, 0x106, text(Bytes(140000, 'x'))) + refusals;
            }},
           {"an unresolved entry's report from a peer that may write nothing", readOnly,
            [](Receiver const&end, XcvrSlot&cage) {
              return record(
                  end.idOf(&cage), 0x89,
                  u32(0x204) + u32(1) + varint(end.idOf(cage.port(1))) + Bytes(70000, 'x'));
            }},
       }) {
    SCOPED_TRACE(name);
    std::vector<std::string> outcomes;
    // The first size exceeds the length of any case, so that run delivers it whole and serves as
    // the reference for the other two.
    for (std::size_t const piece : {std::size_t{1000000}, std::size_t{1000}, std::size_t{1}}) {
      Receiver end(options);
      Vex::Ptr<Card> card;
      // The two kinds of case need opposite owners. With a read-only peer the card is the host's
      // and is mirrored out, with an entry already in its cage; otherwise the peer announces the
      // card and gives the cage as 9.
      if (options.flags.has(Vex::AdapterFlag::readOnlyProxy)) {
        card = Vex::make<Card>(1, 0, "Unit");
        card->xcvrSlotIs(1, 1, "Unit")->portIs(1, card->portIs(1, 1, "Unit"));
        end->mirror(card);
        // One take need not empty the output, and anything left would be reported below as if the
        // case had caused it.
        while (!end.take().empty()) {
        }
      } else {
        card = end.root<Card>("Card");
        end.send(child(5, 0x284, unit(1), 9));
      }
      // Built after the tree, because some cases ask the end for the identifiers that it has given
      // to the cage and the port.
      Bytes const given = bytes(end, *card->xcvrSlot(1));
      for (std::size_t at = 0; at < given.size(); at += piece) end.send(given.substr(at, piece));
      // One string gathers all that can be seen from outside: the entry, the records sent back,
      // the errors in order and the reason for closing. A difference in any of them then fails the
      // comparison and shows in its message.
      std::string outcome = card->xcvrSlot(1)->port(1) ? "entry held" : "no entry";
      for (std::string sent; !(sent = end.take()).empty();) {
        for (std::string const& record : describeRecords(sent)) outcome += "; sent " + record;
      }
      // Each run of the same error, with its length.
      for (auto at = end.errors.begin(); at != end.errors.end();) {
        auto const next =
            std::find_if(at, end.errors.end(), [&](auto const& e) { return e != *at; });
        outcome += "; error " + *at + " x" + std::to_string(next - at);
        at = next;
      }
      end.errors.clear();
      outcome += "; closed: " + std::exchange(end.closedBecause, {});
      outcomes.push_back(outcome);
    }
    // The test fixes that the outcomes are alike, not what they are. A change that alters the
    // three runs in the same way passes here and must be caught by the other tests.
    EXPECT_EQ(outcomes[1], outcomes[0]) << "in pieces of 1000 bytes";
    EXPECT_EQ(outcomes[2], outcomes[0]) << "byte by byte";
  }
}

// The limit on refusals is for a peer that may write nothing. Here the same flags are softened by
// one of two callbacks, and forty errors, more than twice what would end such a connection, must
// leave it open.
TEST(BadInput, APeerAllowedToWriteIsNotCutOffForTheErrorsOfWhatItWrites) {
  Options const readOnly{.side = Side::client, .flags = Vex::AdapterFlag::readOnlyProxy};
  Options madeWritable = readOnly;
  madeWritable.convertToWritable = [](Vex::Entity&) { return true; };
  Options opened = readOnly;
  opened.readOnlyRemoteOk = [](Vex::Entity&, Vex::AttributeId) { return true; };
  Bytes newerRows;  // Of an attribute that a newer peer has.
  Bytes labels;     // Each refused by an observer.
  for (int turn = 0; turn < 40; ++turn) {
    newerRows += record(3, 0x2ff, u32(1));
    labels += string(3, 0x106, "label " + std::to_string(turn));
  }
  struct Case {
    char const* name;
    // References to the locals above, which outlive the loop; a Case must not be built from
    // temporaries here.
    Options const& options;
    Bytes const& flood;
    char const* error;
  };
  // The expected text for the newer rows stops after "for " because the error prints the card's
  // path, and this card has an empty one. 0x2ff is 767.
  for (auto const& [name, options, flood, error] : {
           Case{"made writable, newer rows", madeWritable, newerRows,
                "no record 767 is known for "},
           Case{"opened, newer rows", opened, newerRows, "no record 767 is known for "},
           Case{"made writable, labels", madeWritable, labels, "no"},
           Case{"opened, labels", opened, labels, "no"},
       }) {
    SCOPED_TRACE(name);
    Receiver end(options);
    Journal journal;
    auto const card = Vex::make<Card>(1, 0, "Unit");
    end->mirror(card);
    end.take();
    auto const observer = observe<Recorder<Card>>(card, journal);
    // Without this the exception of the reaction would not travel out of the observer, and the
    // labels would raise no error to count.
    observer->rethrows = true;
    observer->reaction = [] { throw std::runtime_error("no"); };
    end.send(flood);
    EXPECT_EQ(std::exchange(end.errors, {}), std::vector<std::string>(40, error));
    EXPECT_EQ(end.closedBecause, "");
  }
}

TEST(Callbacks, TheHostHearsNothingAfterTheConnectionHasClosed) {
  Bytes const refusedWrite = string(3, 0x106, "a");
  Bytes unknownForms;
  // More than the limit needs, so that some are left over after the closing. If they were still
  // reported, the last thing heard would be an error and not the closing.
  for (int turn = 0; turn < 40; ++turn) unknownForms += framed(u8(9));
  std::string const refusal = "error write-update from readonly proxy:  peerName: reader";
  for (auto const& [ending, last] : std::vector<std::pair<Bytes, char const*>>{
           {unknownForms,
            "closed a peer that may write nothing sends too many records that are refused"},
           {Bytes(1, '\0'), "closed broken framing: the length of a record is out of range"},
           {root("Card", identity(2, 0, "Other"), 9),
            "closed a root is refused: write-update from readonly proxy: (announcement) peerName: "
            "reader"},
       }) {
    SCOPED_TRACE(last);
    std::vector<std::string> heard;
    // Built directly, not through Receiver, so that errors and the closing land in one list. Their
    // order relative to each other is what this test is about, and separate records of them would
    // lose it.
    auto const connection = Vex::make<Connection>(
        Vex::NboAttrLog::Options{.side = Side::client,
                                 .peerName = "reader",
                                 .directory = Vex::make<Vex::Dir>(),
                                 .flags = Vex::AdapterFlag::readOnlyProxy,
                                 .onError =
                                     [&](std::exception const& error) {
                                       heard.push_back(std::string("error ") + error.what());
                                     },
                                 .onClosed =
                                     [&](Vex::String8 const& reason) {
                                       heard.push_back("closed " + std::string(reason.view()));
                                     }});
    auto const card = Vex::make<Card>(1, 0, "Unit");
    connection->mirror(card);
    // Marks all the output so far as sent, so the connection has nothing pending when the bytes
    // arrive.
    connection->sentIs(connection->output().size());
    connection->receive(refusedWrite + refusedWrite + ending);
    EXPECT_TRUE(connection->closed());
    // Must stop the test, as front and back of an empty vector are undefined.
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front(), refusal);
    EXPECT_EQ(heard.back(), last);
  }
}

TEST(Framing, ALimitOnWhatIsAcceptedIsNoneOnWhatIsSent) {
  Receiver const end({.side = Side::client, .inputRecordLimit = 40000});
  auto const card = end.root<Card>("Card");
  Bytes const entry = record(5, 0x205, text(Bytes(50000, 'k')) + u8(1));
  card->deviationIs(Bytes(50000, 'k'), true);
  // The record taken is over the limit of 40000 and comes out unaltered; sent back into the same
  // end, it is refused as out of range. A plain truth check keeps a failure from printing both
  // 50,000-byte strings.
  EXPECT_TRUE(end.take() == entry);
  end.send(entry);
  EXPECT_EQ(end.closedBecause, "broken framing: the length of a record is out of range");
}

TEST(Callbacks, WhatTheyFeedWaitsForTheRecordsInHand) {
  Receiver const end;
  Journal journal;
  auto const fru = end.root<Fru>("Fru");
  auto const observer = observe<Recorder<Fru>>(fru, journal);
  observer->reaction = [&] {
    // Reacts to the first change alone. The later changes call the observer too, and without this
    // line each of them would feed the records in again.
    if (fru->version() != 1) return;
    end.send(string(5, 0x203, "third"));
    end->receiveEnd();
    // Noted before onAlias, which proves that send and receiveEnd returned without applying
    // anything. "third" was then handled after "second", and the end after both, though all three
    // were at hand while the first was being reported.
    journal.note("returned");
  };
  end.send(string(5, 0x106, "first") + string(5, 0x202, "second"));
  EXPECT_THAT(journal.take(), ElementsAre("onLabel", "returned", "onAlias", "onAssetId"));
  EXPECT_EQ(end.closedBecause, "the peer has closed the connection");
}

/// A host whose every callback, and every observer, calls `intrude`.
struct Host {
  Host() {
    auto const onRoot = [this](Vex::Ptr<Vex::Entity> const& root) {
      // The observer is attached before the intrusion, so that what an intrusion does to the new
      // card is itself observed and can be counted.
      watch(Vex::dynamicCast<Card>(root));
      intrude();
    };
    auto const allow = [this](Vex::Entity& /*entity*/, Vex::AttributeId /*id*/) {
      intrude();
      return true;
    };
    connection = Vex::make<Connection>(
        Vex::NboAttrLog::Options{.side = Side::client,
                                 .directory = directory,
                                 .onRoot = onRoot,
                                 .onError = [this](std::exception const&) { intrude(); },
                                 .onClosed = [this](Vex::String8 const&) { intrude(); },
                                 .readOnlyRemoteOk = allow});
  }

  void watch(Vex::Ptr<Card> const& card) {
    observer = observeWeakly<Recorder<Card>>(card, journal);
    observer->rethrows = true;
    observer->reaction = [this] { intrude(); };
    // Set on this adapter and not in the options, so that the peer's root is still accepted while
    // its later writes are put to readOnlyRemoteOk, which makes one more place to intrude from.
    card->vexNboAttrLogSa(connection->out())->flagIs(Vex::AdapterFlag::readOnlyProxy, true);
  }

  void intrude() {
    // The count moves on before the intrusion runs, so callbacks that the intrusion sets off find
    // a higher number and do not start it again. With hostileCall 2, the third call intrudes and a
    // call nested in it compares 3.
    if (calls++ == hostileCall) intrusion(*this);
  }

  int calls = 0;
  // Calls count up from 0, so -1 matches none of them and stands for a quiet run.
  int hostileCall = -1;
  std::function<void(Host&)> intrusion;
  Journal journal;
  Vex::Ptr<Recorder<Card>> observer;
  Vex::Ptr<Vex::Dir> directory = Vex::make<Vex::Dir>();
  // Declared last, so it is destroyed first, while the journal, the observer, the counters and the
  // directory that its callbacks may touch still exist.
  Vex::Ptr<Connection> connection;
};

TEST(Callbacks, MayDoAnythingAtAnyPointWithoutACrashOrALeak) {
  // Goes through many paths that end in a callback: a string in chunks, a member replaced under
  // its key, a reference to 13, an unknown attribute, a marked list and two sync modes. The
  // closing zero is a record length out of range, so a run that nothing disturbs also ends closed.
  Bytes const traffic =
      root("Card", unit(0), 5) + chunk(5, 0x104, 0, 2, "a") + chunk(5, 0x104, 1, 2, "b") +
      record(5, 0x205, text("a") + u8(1)) + child(5, 0x283, unit(1), 9) +
      child(5, 0x283, identity(2, 1, "Other"), 13) + child(5, 0x283, unit(2), 17) +
      child(5, 0x284, unit(1), 21) + record(21, 0x204, u32(1) + u64(13)) + record(5, 0x999) +
      beginMarker(5, 0x283) + endMarker(5, 0x283) + syncMode(5, 2) + syncMode(5, 1) + u8(0);
  auto const onCard = [](auto action) {
    return [action](Host& host) {
      // Looks the card up afresh at each use, because an intrusion may come before the root exists
      // or after it has left the directory; then nothing is done.
      if (auto const card = host.directory->entity<Card>("")) action(*card, *host.connection);
    };
  };
  // They are tried one to a run. Among them are an exception that is no std::exception, receiving
  // from within a receive, and dropping the host's own pointer to the connection while one of its
  // callbacks is still on the stack.
  std::vector<std::function<void(Host&)>> const intrusions = {
      [](Host&) { throw std::runtime_error("no"); },
      [](Host&) { throw 1; },
      [](Host& host) { host.connection->close(); },
      [](Host& host) { host.connection = nullptr; },
      [](Host& host) { host.connection->receive(record(5, -0x284, u32(1))); },
      [](Host& host) { host.connection->sentIs(host.connection->output().size()); },
      [](Host& host) { host.directory->entryDel(""); },
      onCard([](Card& card, Connection&) { card.portDelAll(); }),
      onCard([](Card& card, Connection&) { card.portIs(3, 1, "Mine"); }),
      onCard([](Card& card, Connection& it) { card.vexNboAttrLogSaDel(it.out()); }),
      onCard([](Card& card, Connection& it) { it.mirror(&card); }),
      onCard([](Card& card, Connection& it) {
        if (auto const adapter = card.vexNboAttrLogSa(it.out())) adapter->doRemountSelf(nullptr);
      }),
  };

  // In two pieces, so that the records lie in the connection's own buffer, or whole, so that they
  // lie in the caller's.
  auto const run = [&](bool whole, std::size_t intrusion, int call) {
    Host host;
    host.hostileCall = call;
    host.intrusion = intrusions[intrusion];
    if (whole) {
      host.connection->receive(traffic);
    } else {
      // One byte cannot complete a record, so no callback runs here and the pointer used on the
      // next line is still set.
      host.connection->receive(traffic.substr(0, 1));
      host.connection->receive(traffic.substr(1));
    }
    // The pointer is null after the intrusion that drops it; in the other runs the connection has
    // to be closed by the end of the traffic.
    EXPECT_TRUE(!host.connection || host.connection->closed());
    // Keeps the intrusion from firing while the host is taken down, for runs in which its call was
    // not reached.
    host.hostileCall = -1;
    return host.calls;
  };
  for (bool const whole : {false, true}) {
    // A quiet run counts the points where an intrusion is possible, and the loops below try each
    // of them. The check after it keeps the test from passing emptily should the traffic stop
    // causing callbacks.
    int const calls = run(whole, 0, -1);
    ASSERT_GT(calls, 20);
    for (std::size_t intrusion = 0; intrusion < intrusions.size(); ++intrusion) {
      for (int call = 0; call < calls; ++call) {
        // Made anew for each run and before its Host, so that a leak is pinned to one intrusion at
        // one call.
        HeapWatch const heap;
        run(whole, intrusion, call);
        ASSERT_EQ(heap.liveBlocks(), 0)
            << (whole ? "whole, " : "") << "intrusion " << intrusion << " at call " << call;
      }
    }
  }
}

/// Received bytes that cannot be kept for lack of memory cannot be read again, so the connection
/// ends rather than misread what follows them: the start of a record, and bytes that a callback of
/// a record receives meanwhile.
TEST(BadInput, BytesThatCannotBeKeptEndTheConnection) {
  for (bool const meanwhile : {false, true}) {
    SCOPED_TRACE(meanwhile);
    Receiver end;
    auto const card = end.root<Card>("Card");
    Bytes const label = string(5, 0x106, std::string(60, 'a'));
    Journal journal;
    auto const observer = observe<Recorder<Card>>(card, journal);
    observer->reaction = [&] {
      if (!meanwhile) return;
      // From here the first allocation fails, while the outer delivery still has plenty. What is
      // lost is then the nested bytes, which have to be kept until the record in hand is done.
      FailingAllocation const failing;
      end->receive(label);
    };
    // Forty bytes are fewer than the sixty of the text alone, so without the nested receive the
    // connection is left with the start of a record that it must keep.
    Bytes const sent = meanwhile ? label : label.substr(0, 40);
    {
      // The number is how many allocations still succeed. It ends with its block, as the checks
      // below need memory themselves.
      FailingAllocation const failing(meanwhile ? 1000 : 0);
      end->receive(sent);
    }
    EXPECT_TRUE(end->closed());
    EXPECT_EQ(end.closedBecause, "bytes of a record are lost for lack of memory");
  }
}

/// The end of the peer's bytes ends the connection, however short memory is as it comes: no
/// connection whose peer has gone stays open, and none that was inside a record passes for whole.
TEST(BadInput, TheEndOfThePeersBytesEndsTheConnectionWhileMemoryIsShort) {
  for (bool const inside : {false, true}) {
    SCOPED_TRACE(inside);
    Receiver end;
    end.root<Card>("Card");
    if (inside) end.send(string(5, 0x106, "label").substr(0, 4));
    try {
      FailingAllocation const failing;
      end->receiveEnd();
    } catch (std::bad_alloc const&) {
      // An exception out of receiveEnd is caught and reported here, so that the check below still
      // runs and says whether the connection closed.
      ADD_FAILURE() << "the lack of memory has left the connection open";
    }
    EXPECT_TRUE(end->closed());
  }
}

/// A change that an observer makes as it hears of the peer's is the host's own. One that its writer
/// cannot note for lack of memory is made up later, as any local change is: the host hears of the
/// lack, and the connection goes on.
TEST(BadInput, AHostsOwnChangeThatLacksMemoryAsAPeersIsAppliedEndsNoConnection) {
  Receiver end;
  auto const card = end.root<Card>("Card");
  Journal journal;
  auto const observer = observe<Recorder<Card>>(card, journal);
  // Made while memory is plentiful, so that the failure below strikes the noting of the change and
  // not the making of its value.
  Vex::String8 const alias("mine");
  observer->reaction = [&] {
    // Setting the alias is a change of the card too and brings the observer back here; this ends
    // the recursion.
    if (card->alias() == alias) return;
    end.block();
    FailingAllocation const failing;
    card->aliasIs(alias);
  };
  end.send(string(5, 0x106, "theirs"));
  end.unblock();
  EXPECT_EQ(end.closedBecause, "");
  EXPECT_EQ(std::exchange(end.errors, {}), std::vector<std::string>{"std::bad_alloc"});
  // The change was lost to the writer when it was made, yet its record is in the output once
  // memory is back.
  EXPECT_THAT(end.take(), testing::HasSubstr(string(5, 0x202, "mine")));
}

/// Whichever allocation fails as the records arrive, nothing leaks, and a copy that has lost one of
/// them is never marked whole: its connection ends, so that a fresh one brings the copy again.
TEST(BadInput, NoFailedAllocationLeaksOrPassesForSuccess) {
  Bytes const traffic = root("Card", unit(0), 5) + child(5, 0x283, unit(1), 9) +
                        chunk(9, 0x202, 0, 2, "a") + chunk(9, 0x202, 1, 2, "b") +
                        record(5, 0x205, text("d") + u8(1)) + string(5, 0x106, "label");
  // Moves the failure one allocation further in each round, from the very first to the sixtieth,
  // so that it falls at different steps of the traffic.
  for (std::int64_t successes = 0; successes < 60; ++successes) {
    SCOPED_TRACE(successes);
    // Outside the block that holds the Receiver, so the count at the end is taken after everything
    // the round made is gone.
    HeapWatch const heap;
    {
      Receiver end;
      {
        FailingAllocation const failing(successes);
        end.send(traffic);
      }
      // Sent with memory available again. This is what marks a copy as synchronized, so it tests
      // whether a connection that lost something still accepts the mark.
      end.send(syncMode(5, 1));
      auto const card = end.directory->entity<Card>("");
      // Names one result for each part of the traffic, with the role joined from its two chunks,
      // so a single lost record makes the copy incomplete.
      bool const complete = card && card->port(1) && card->port(1)->role() == "ab" &&
                            card->deviation("d") && card->label() == "label";
      Vex::Ptr<Vex::Dir::Entry> const entry = end.directory->entry("");
      bool const marked = entry && entry->status() == Vex::Dir::Entry::Status::synchronized;
      EXPECT_TRUE(complete || end->closed());
      // Together with the line before, this gives the rule: a marked copy has an open connection,
      // and an open connection has a complete copy. A closed one must be left unmarked even if
      // nothing was lost from the tree.
      EXPECT_EQ(marked, !end->closed());
      end.errors.clear();
    }
    ASSERT_EQ(heap.liveBlocks(), 0);
  }
}

}  // namespace
