/*
 * Walks the collections of entities through generic wrappers and compares the keys and members met
 * with expected text. The helpers run an iterator to its end and join what it shows, so one string
 * checks both content and order. The tests cover where an iterator starts, what it does when the
 * collection changes under it, and which entity it keeps alive. The longest one asks for iterators
 * while a card is being torn down, when the wrapper must answer that it holds no entity.
 */
#include "tests/generic/Wrappers.h"
#include "tests/support/Observer.h"

namespace EntityMib::Testing {
namespace {

// Takes the iterator by value, so the caller's own stays where it was.
std::string rest(GenericIf::AttributeIteratorConst at) {
  std::string members;
  for (; at; ++at) members += shown(at.key()) + " = " + shown(at.obj()) + "; ";
  return members;
}

// Joins the keys without a separator, which stays readable only while each key has one digit.
std::string restOfKeys(GenericIf::AttributeIteratorConst at) {
  std::string keys;
  for (; at; ++at) keys += at.key()->strRep().view();
  return keys;
}

// The ports are added as 1, 2, 3, 4 but are iterated as 4, 2, 1, 3. The tests below expect that
// order.
Vex::Ptr<Card> cardWithFourPorts() {
  auto card = newPhysical<Card>();
  for (U32 position = 1; position <= 4; ++position) card->portIs(position, position, "Port");
  return card;
}

TEST(Iteration, GivesConstKeysAndMembersAsConstAsTheWrapperForEveryKind) {
  auto const xcvr = newPhysical<Xcvr>();
  auto const cage = newPhysical<XcvrSlot>();
  auto const tags = xcvr->defaultChildTagsIs("n");
  // The second number is the key, as the expected "ParentIndex 5" shows.
  xcvr->laneIs(1, 5, "Lane");
  xcvr->deviationIs("d", true);
  cage->portIs(6, newPhysical<Port>());
  tags->tagIs(Tag("t"));

  // The wrapper is not const here, so the key is const and the member is not. Through the const
  // wrappers below, both are.
  EXPECT_EQ(rest(wrap(xcvr)->attributeIterator(0x282)), "const ParentIndex 5 = Lane; ");
  EXPECT_EQ(rest(wrap(xcvr, true)->attributeIterator(0x107)),
            "const Vex::Name 'n' = const DefaultTags; ");
  EXPECT_EQ(rest(wrap(xcvr, true)->attributeIterator(0x205)),
            "const Vex::String 'd' = const bool true; ");
  EXPECT_EQ(rest(wrap(cage)->attributeIterator(0x204)), "const U32 6 = Port; ");
  EXPECT_EQ(rest(wrap(tags)->attributeIterator(0x102)), "const Vex::String 't' = Tag 't'; ");
}

TEST(Iteration, StartsAtTheFirstMemberOrAtExactlyTheKey) {
  Wrapper const card = wrap(cardWithFourPorts());
  EXPECT_EQ(restOfKeys(card->attributeIterator(0x283)), "4213");
  // Starting at a key keeps the order of the iteration: from 4, 2, 1, 3 it leaves 2, 1, 3, not the
  // keys from 2 upwards.
  EXPECT_EQ(restOfKeys(card->attributeIteratorKey(0x283, relPos("2"))), "213");
  // No port has the key 6, so the iterator is at its end at once instead of at a neighbour.
  EXPECT_FALSE(card->attributeIteratorKey(0x283, relPos("6")));

  auto const startAt = [&](Vex::AttributeId id, Wrapper const& key) {
    return outcome([&] { return card->attributeIteratorKey(id, key).obj(); });
  };
  EXPECT_EQ(startAt(0x283, {}), typeError("relPos"));
  // The key must have the collection's own key type: a U32 of the same number is not converted.
  EXPECT_EQ(startAt(0x283, u32("2")), typeError("U32"));
  EXPECT_EQ(startAt(0x104, relPos("2")), unknownAttr("Card"));
  EXPECT_THROW(card->attributeIterator(0x104), Vex::UnknownAttrException);
  EXPECT_THROW(card->attributeIterator(0x999), Vex::UnknownAttrException);
}

TEST(Iteration, StaysAtItsEnd) {
  auto const card = newPhysical<Card>();
  auto at = wrap(card)->attributeIterator(0x283);
  card->portIs(1, 1, "Port");
  // The iterator was made on an empty collection. Neither the port added since nor a step past the
  // end brings it back to a member.
  ++at;
  EXPECT_FALSE(at || at.obj() || at.key());
}

TEST(Iteration, GoesOnFromARemovedMemberAndACopyMovesOnItsOwn) {
  auto const card = cardWithFourPorts();
  auto const at = wrap(card)->attributeIteratorKey(0x283, relPos("2"));
  card->portDel(2);
  card->portIs(7, 7, "After");
  card->portIs(8, 8, "Before");
  // The removed port 2 still comes first, then 1, 3 and the new 7. Port 8 has landed in a place
  // already passed, so it is not met.
  EXPECT_EQ(restOfKeys(at), "2137");
  // The walk above moved a copy, so this iterator still holds the removed port and can read it.
  EXPECT_EQ(ask(at.obj(), 0x102, Op::get), "PhysicalIndex 2");
}

TEST(Iteration, IsNotStartedOnAnEntityWhoseTeardownHasBegun) {
  // An iterator keeps its entity, which the teardown would not know of: a card tears down its
  // ports, or a host's card, whose destructor runs first, changes it, also one that holds itself
  // as its release is told.
  struct Asker : Card::Notifiee {
    using Card::Notifiee::onPort;
    void onPort(ParentIndex /*key*/) override { start(); }
    void onMaxFanFailuresAllowed() override { start(); }
    void start() {
      // A teardown may tell several changes. Only the first one asks, which keeps the answers at
      // two: one from the start and one at a key.
      if (!answers.empty()) return;
      for (bool const atKey : {false, true}) {
        try {
          iterators.push_back(atKey ? wrapper->attributeIteratorKeyConst(0x284, relPos("1"))
                                    : wrapper->attributeIteratorConst(0x284));
          answers.emplace_back("started");
        } catch (Vex::Exception const& error) {
          answers.emplace_back(error.what());
        }
      }
    }
    Wrapper wrapper;
    std::vector<GenericIf::AttributeIteratorConst> iterators;
    std::vector<std::string> answers;
  };
  struct ChangingCard : Card {
    using Card::Card;
    // Runs before the destructor of Card, and its change reaches the observer while the card is
    // going.
    ~ChangingCard() override { maxFanFailuresAllowedIs(3); }
  };
  struct HoldingChangingCard : ChangingCard {
    using ChangingCard::ChangingCard;
    void zeroReferencesIs(bool zero) override {
      // Takes a new reference during the release, so the count rises from zero and falls back
      // within this call.
      Vex::Ptr<Card> const held(this);
      ChangingCard::zeroReferencesIs(zero);
    }
  };
  enum class Made { asAnyIs, byAHostThatChangesIt, byAHostThatHoldsAndChangesIt };
  for (Made const made :
       {Made::asAnyIs, Made::byAHostThatChangesIt, Made::byAHostThatHoldsAndChangesIt}) {
    SCOPED_TRACE(static_cast<int>(made));
    Vex::Ptr<Card> card = made == Made::asAnyIs                ? newPhysical<Card>()
                          : made == Made::byAHostThatChangesIt ? newPhysical<ChangingCard>()
                                                               : newPhysical<HoldingChangingCard>();
    card->portIs(1, 1, "Port");
    card->xcvrSlotIs(1, 1, "Cage");
    auto asker = Support::observeWeakly<Asker>(card);
    asker->wrapper = wrap(card);
    // A strong wrapper would keep the card alive, and the teardown would not begin on the next
    // line.
    asker->wrapper->isWeakReferenceIs(true);
    card = nullptr;
    std::string const none = "the Card wrapper holds no entity";
    EXPECT_THAT(asker->answers, testing::ElementsAre(none, none));
    // An iterator that was started holds freed memory: it must never let go of it.
    if (!asker->iterators.empty()) {
      new std::vector<GenericIf::AttributeIteratorConst>(std::move(asker->iterators));
    }
  }
}

TEST(Iteration, KeepsItsEntityWhenTheWrapperIsRebound) {
  Wrapper const wrapper = wrap(cardWithFourPorts());
  auto const at = wrapper->attributeIterator(0x283);
  wrapper->notifierIs(newPhysical<Card>());
  // After the rebinding only the iterator still refers to the first card, and it still gives all
  // four ports.
  EXPECT_EQ(restOfKeys(at), "4213");
}

}  // namespace
}  // namespace EntityMib::Testing
