/*
 * Checks what a wrapper may say about its entity over the lifetime of both: which class it answers
 * for, what it does without an entity, and when it lets go of one. The teardown tests hang a weak
 * notifiee on an entity, give it a weak wrapper of that entity, drop the last reference and record
 * what the wrapper offers at each notification. The remaining tests cover clones, the factories
 * that make wrappers from text, pointers or argument lists, and wrappers of plain values and
 * enumerations.
 */
#include <optional>

#include "tests/generic/Wrappers.h"
#include "tests/support/Observer.h"

namespace EntityMib::Testing {
namespace {

TEST(Wrapper, AnswersForItsOwnClassAndNotForThatOfItsEntity) {
  auto const system = newPhysical<FixedSystem>();
  // Made by Card's type, this wrapper stays a Card although the object is a FixedSystem. The wrap
  // helper picks the entity's own class even when it is handed a pointer to Card.
  Wrapper const asCard = Card::_fwkType()->genericIf_(system.ptr(), false);
  EXPECT_EQ(shown(wrap(Vex::Ptr<Card>(system))), "FixedSystem");
  EXPECT_EQ(shown(asCard), "Card");
  EXPECT_EQ(ask(asCard, 0x305, Op::get), unknownAttr("Card"));
  EXPECT_EQ(asCard->attributeId("fanTraySlot"), GenericIf::noAttribute);

  // The pointer is given out as the wrapper's class or one of its bases. FixedSystem is refused
  // below although the object is one.
  for (Vex::VexType const* type : {Card::_fwkType(), Hardware::_fwkType(), Vex::Entity::_fwkType(),
                                   Vex::PtrInterface::_fwkType()}) {
    EXPECT_EQ(asCard->voidPtrIs(type), system.ptr());
  }
  EXPECT_THROW(asCard->voidPtrIs(FixedSystem::_fwkType()), Vex::TypeException);
  EXPECT_THROW(asCard->voidPtrIs(Slot::_fwkType()), Vex::TypeException);
}

TEST(Wrapper, FindsIdentifiersByExactName) {
  Wrapper const port = wrap(newPhysical<Port>());
  std::pair<char const*, Vex::AttributeId> const known[] = {
      {"role", 0x202}, {"label", 0x106}, {"fwkKey", 0}, {"vexHasAttrLogInterface", 0x9a}};
  for (auto const& [attribute, id] : known) {
    EXPECT_EQ(port->attributeId(attribute), id);
    EXPECT_EQ(port->attributeString(id), attribute);
  }
  for (char const* unknown : {"Label", "label ", "", "alias", "InitStatus", "ok"}) {
    EXPECT_EQ(port->attributeId(unknown), GenericIf::noAttribute) << unknown;
  }
}

TEST(Wrapper, WithoutAnEntityRaisesAnErrorWhereItNeedsOne) {
  auto const chassis = newPhysical<Chassis>();
  Wrapper const rebound = wrap(newPhysical<Card>());
  rebound->notifierIs(chassis);
  // Three ways to end up without an entity: a null pointer, an entity of an unrelated class, and a
  // rebinding to such an entity.
  for (Wrapper const& wrapper : {Card::_fwkType()->genericIf_(nullptr, false),
                                 Card::_fwkType()->genericIf_(chassis.ptr(), false), rebound}) {
    EXPECT_EQ(entityIn(wrapper), nullptr);
    EXPECT_EQ(entityIn(wrapper->clone()), nullptr);
    EXPECT_EQ(wrapper->strRep(), "null");
    // This attribute is answered without an entity, unlike the ones that follow.
    EXPECT_EQ(ask(wrapper, 0x28a, Op::get), "int 2");
    EXPECT_EQ(ask(wrapper, 0x291, Op::get), noEntity("Card"));
    EXPECT_EQ(ask(wrapper, 0x291, Op::set, {}, text("e")), noEntity("Card"));
    // The missing value is reported before the missing entity.
    EXPECT_EQ(ask(wrapper, 0x291, Op::set), typeError("hwEpoch"));
    EXPECT_EQ(ask(wrapper, 0x283, Op::count), noEntity("Card"));
    EXPECT_EQ(ask(wrapper, 0x283, Op::set, {}, identity("1", "1")), noEntity("Card"));
    EXPECT_EQ(ask(wrapper, 0x283, Op::del, relPos("1")), noEntity("Card"));
    EXPECT_THROW(wrapper->attributeIterator(0x283), Vex::InternalException);
    EXPECT_THROW(wrapper->attributeIteratorKey(0x283, relPos("1")), Vex::InternalException);
  }
  // Only the local variable still refers to the chassis, so the wrapper that was rebound to it has
  // kept no reference.
  EXPECT_EQ(chassis->references(), 1U);
}

TEST(Wrapper, KeepsNothingOfTheEntityThatItWasReboundFrom) {
  auto first = newPhysical<FixedSystem>();
  auto const second = newPhysical<FixedSystem>();
  Wrapper wrapper = wrap(first);
  wrapper->notifierIs(second);
  // Rebinding must give up both ties to the first entity, the counted reference and the place
  // among its notifiees.
  EXPECT_EQ(first->references(), 1U);
  EXPECT_EQ(first->notifiees().first(), nullptr);
  EXPECT_EQ(entityIn(wrapper), second.ptr());

  first = nullptr;
  wrapper = nullptr;
  EXPECT_EQ(second->references(), 1U);
  EXPECT_EQ(second->notifiees().first(), nullptr);
}

TEST(Wrapper, LosesItsEntityWhenTheTeardownLeavesItsClass) {
  struct Asker : Card::Notifiee {
    using Card::Notifiee::onDefaultChildTags;
    using Card::Notifiee::onPort;
    // Runs in the teardown as the card drops its port. It reads the front wrapper, so nothing may
    // change a port between attaching the notifiee and storing the first wrapper.
    void onPort(ParentIndex /*key*/) override { wrappers.push_back(wrappers.front()->clone()); }
    void onDefaultChildTags(Vex::Name /*key*/) override {
      for (Wrapper const& wrapper : wrappers) answers.push_back(ask(wrapper, 0x291, Op::get));
    }

    std::vector<Wrapper> wrappers;  // One that is weak, and one made during the teardown.
    std::vector<std::string> answers;
  };
  auto card = newPhysical<Card>();
  card->hwEpochIs("in a buffer of its own");
  card->portIs(1, 1, "Port");
  card->defaultChildTagsIs("n");
  auto const asker = Support::observeWeakly<Asker>(card);
  // A strong wrapper would keep the card alive, and clearing the variable below would then start
  // no teardown.
  asker->wrappers.emplace_back(wrap(card))->isWeakReferenceIs(true);
  card = nullptr;
  // One answer is from the wrapper made beforehand and one from its clone; by the time the default
  // tags go, neither may reach the card.
  EXPECT_THAT(asker->answers, testing::ElementsAre(noEntity("Card"), noEntity("Card")));
}

TEST(Wrapper, OfAnEntityThatTheTeardownHasTakenOutOfItsClassIsNoValueToKeep) {
  // A weak notifiee hears of the port's teardown, and hands a weak wrapper of it to a cage as the
  // target of an entry, which would then keep a pointer to the port once it has gone: a port made
  // as any is, one that `make` did not make, a host's that holds itself as its release is told, a
  // host's whose destructor, which runs first, changes it, and hosts that change it so and hold
  // themselves as their release is told or tell nobody of it.
  struct Asker : Port::Notifiee {
    using Port::Notifiee::onDefaultChildTags;
    void onDefaultChildTags(Vex::Name /*key*/) override {
      // Only the first notification counts, as some of the hosts below cause a second one when
      // their destructors change the tags.
      if (!seen.empty()) return;
      seen.push_back(entityIn(wrapper) ? "an entity" : "no entity");
      seen.push_back(ask(wrap(cage), 0x204, Op::set, u32("1"), wrapper));
    }
    Vex::Ptr<XcvrSlot> cage = newPhysical<XcvrSlot>();
    Wrapper wrapper;
    std::vector<std::string> seen;
  };
  struct HoldingPort : Port {
    using Port::Port;
    void zeroReferencesIs(bool zero) override {
      // Takes a reference while the release is being told and drops it again on return, so the
      // count rises from zero and falls back.
      Vex::Ptr<Port> const held(this);
      Port::zeroReferencesIs(zero);
    }
  };
  struct ChangingPort : Port {
    using Port::Port;
    // A derived destructor runs before that of Port, so this change is made on an object that has
    // already begun to go.
    ~ChangingPort() override { defaultChildTagsIs("gone"); }
  };
  struct HoldingChangingPort : HoldingPort {
    using HoldingPort::HoldingPort;
    ~HoldingChangingPort() override { defaultChildTagsIs("gone"); }
  };
  struct QuietChangingPort : ChangingPort {
    using ChangingPort::ChangingPort;
    void zeroReferencesIs(bool /*zero*/) override {}
  };
  enum class Made {
    asAnyIs,
    onTheStack,
    byAHostThatHoldsIt,
    byAHostThatChangesIt,
    byAHostThatHoldsAndChangesIt,
    byAHostThatTellsNobodyAndChangesIt,
  };
  for (Made const made :
       {Made::asAnyIs, Made::onTheStack, Made::byAHostThatHoldsIt, Made::byAHostThatChangesIt,
        Made::byAHostThatHoldsAndChangesIt, Made::byAHostThatTellsNobodyAndChangesIt}) {
    SCOPED_TRACE(static_cast<int>(made));
    Vex::Ptr<Asker> asker;
    {
      // The asker is declared outside this block because the port on the stack is destroyed only
      // at the closing brace, where the asker must still be there to hear of it.
      std::optional<Port> local;
      Vex::Ptr<Port> port;
      switch (made) {
        case Made::asAnyIs: port = newPhysical<Port>(); break;
        case Made::onTheStack: port = &local.emplace(1U, 2U, "T"); break;
        case Made::byAHostThatHoldsIt: port = newPhysical<HoldingPort>(); break;
        case Made::byAHostThatChangesIt: port = newPhysical<ChangingPort>(); break;
        case Made::byAHostThatHoldsAndChangesIt: port = newPhysical<HoldingChangingPort>(); break;
        case Made::byAHostThatTellsNobodyAndChangesIt:
          port = newPhysical<QuietChangingPort>();
          break;
      }
      port->defaultChildTagsIs("n");
      asker = Support::observeWeakly<Asker>(port);
      // Stored after the tag has been made and the asker attached, so the asker first hears of the
      // tags in the teardown.
      asker->wrapper = wrap(port);
      asker->wrapper->isWeakReferenceIs(true);
      // Key 1 starts out filled. The request that passes no entity has to empty it, so a count of
      // 0 shows that it ran and kept nothing.
      asker->cage->portIs(1, newPhysical<Port>());
      port = nullptr;
    }
    EXPECT_THAT(asker->seen, testing::ElementsAre("no entity", "null"));
    EXPECT_EQ(asker->cage->portCount(), 0U);
    // An entry that was kept points at freed memory: the cage must never let go of it.
    if (asker->cage->portCount() != 0) asker->cage->referencesLeak();
  }
}

TEST(Wrapper, OfAnEntityWhoseTeardownHasBegunIsNoValueToKeepWhileItIsStillOfItsClass) {
  // The card removes its own ports first, while it is still a Card and a Fru. A weak wrapper of
  // either class that is given to the status as its root would leave the root pointing at it.
  struct Asker : Card::Notifiee {
    using Card::Notifiee::onPort;
    void onPort(ParentIndex /*key*/) override {
      if (!seen.empty()) return;
      seen.push_back(ask(wrapper, 0x291, Op::get) == noEntity("Card") ? "gone" : "readable");
      seen.push_back(ask(wrap(status), 0x106, Op::set, {}, wrapper));
      seen.push_back(status->root() ? "kept" : "none");
    }
    Vex::Ptr<Status> status = Vex::make<Status>("box");
    Wrapper wrapper;
    std::vector<std::string> seen;
  };
  for (bool const onTheStack : {false, true}) {
    for (Vex::VexType const* type : {Card::_fwkType(), Fru::_fwkType()}) {
      SCOPED_TRACE(type->name().text() + (onTheStack ? " on the stack" : ""));
      Vex::Ptr<Asker> asker;
      {
        std::optional<Card> local;
        // The card on the stack is destroyed when local leaves the block, the other one when its
        // last reference is dropped two steps on.
        Vex::Ptr<Card> card = onTheStack ? &local.emplace(1U, 2U, "T") : newPhysical<Card>();
        card->portIs(1, 1, "Port");
        asker = Support::observeWeakly<Asker>(card);
        asker->wrapper = type->genericIf_(card.ptr(), false);
        asker->wrapper->isWeakReferenceIs(true);
        card = nullptr;
      }
      // The wrapper still answers reads, yet as a value it counts as null: the set succeeds and
      // the status has no root.
      EXPECT_THAT(asker->seen, testing::ElementsAre("readable", "null", "none"));
      // A root that was kept points at freed memory: the status must never let go of it.
      if (asker->status->root()) asker->status->referencesLeak();
    }
  }
}

TEST(Wrapper, StillOffersAnEntityWhoseLastReferenceHasGoneToWhatRevivesIt) {
  // A notifiee that hears of the release, or the host's class once its notifiees have been told,
  // makes the card the root of a status through a weak wrapper, which keeps it alive.
  struct Reviver {
    void revive() {
      // Revives only once. The release at the end of the test calls this again, and without the
      // guard the card would come back each time.
      if (answer.empty()) answer = ask(wrap(status), 0x106, Op::set, {}, wrapper);
    }
    Vex::Ptr<Status> status = Vex::make<Status>("box");
    Wrapper wrapper;
    std::string answer;
  };
  struct Told : Card::Notifiee {
    void onZeroReferences() override { reviver->revive(); }
    Reviver* reviver = nullptr;
  };
  struct RevivingCard : Card {
    using Card::Card;
    void zeroReferencesIs(bool zero) override {
      // The base call tells the notifiees first, so the revival that follows comes after they have
      // heard of the release.
      Card::zeroReferencesIs(zero);
      if (reviver) reviver->revive();
    }
    Reviver* reviver = nullptr;
  };
  for (bool const byTheHostsClass : {false, true}) {
    SCOPED_TRACE(byTheHostsClass);
    Reviver reviver;
    Vex::Ptr<Card> card;
    Vex::Ptr<Told> told;
    if (byTheHostsClass) {
      auto const revivingCard = newPhysical<RevivingCard>();
      revivingCard->reviver = &reviver;
      card = revivingCard;
    } else {
      card = newPhysical<Card>();
      told = Support::observeWeakly<Told>(card);
      told->reviver = &reviver;
    }
    // A plain address for the later comparison; a counted pointer would keep the card from being
    // released at all.
    Card const* const address = card.ptr();
    reviver.wrapper = wrap(card);
    reviver.wrapper->isWeakReferenceIs(true);
    card = nullptr;
    EXPECT_EQ(reviver.answer, "null");
    // Must stop the test on failure, since the next check dereferences the root.
    ASSERT_EQ(reviver.status->root().ptr(), address);
    EXPECT_FALSE(reviver.status->root()->beingDeleted());
    // Lets the card go while the reviver is whole. Left to the reviver's destructor, which
    // destroys status last, the release would call back into a reviver whose answer is already
    // gone.
    reviver.status->rootIs(nullptr);
  }
}

TEST(Wrapper, OffersAnEntityThatMakeDidNotMakeOnceItsNotifieesHaveHeardOfARelease) {
  std::optional<Card> local;
  Card& card = local.emplace(1U, 2U, "T");
  card.portIs(1, 1, "Port");
  // Tells of a release by hand. The card is owned by the optional and lives on, so a wrapper made
  // afterwards must still offer it with its port.
  card.zeroReferencesIs(true);
  Wrapper const wrapper = wrap(Vex::Ptr<Card>(&card));
  EXPECT_FALSE(card.beingDeleted());
  EXPECT_EQ(entityIn(wrapper), &card);
  EXPECT_EQ(outcome([&] { return wrapper->attributeIterator(0x283).obj(); }), "Port");
}

TEST(Wrapper, CloneIsAsConstButStartsAfresh) {
  auto const fan = newPhysical<Fan>();
  Wrapper const original = Hardware::_fwkType()->genericIf_(fan.ptr(), true);
  // Marks the original only, to show below that this state does not pass to a clone, whereas the
  // class, the constness and the entity do.
  original->vexDoZombieReactors(true);
  Wrapper const clone = original->clone();
  EXPECT_EQ(shown(clone), "const Hardware");
  EXPECT_EQ(entityIn(clone), fan.ptr());
  EXPECT_TRUE(clone->hasNotificationActive());
  EXPECT_FALSE(clone->vexMarkedForDeletion());
}

TEST(Factories, TakeALiteralAsTextAndAConstEntityAsAnEntity) {
  // A literal also converts to a void pointer, which genericIf accepts too, so this checks that
  // the text overload is chosen.
  EXPECT_EQ(shown(ParentIndex::_fwkType()->genericIf("7", false)), "ParentIndex 7");
  Vex::Ptr<Card const> const card = newPhysical<Card>();
  // The const comes from the pointer's type here, as the flag passed is false.
  EXPECT_EQ(shown(Card::_fwkType()->genericIf(card.ptr(), false)), "const Card");
  EXPECT_EQ(shown(wrap(Vex::Ptr<Card>())), "null");
}

TEST(Factories, MakeValuesAndRootsFromArgumentListsAndNeverConst) {
  struct Case {
    Vex::VexType const* type;
    Wrapper args;
    std::string expected;
  };
  // Lists follow the rules of constructor arguments: a missing one is reported by the parameter's
  // name, as in the null before text row, and a surplus one by the type's name. DefaultTags and
  // Orientation refuse a list altogether, even with a name in it.
  Case const cases[] = {
      {ParentIndex::_fwkType(), list({u32("7")}), "ParentIndex 7"},
      {PhysicalIndex::_fwkType(), list(), "PhysicalIndex 0"},
      {Tag::_fwkType(), list({text("a")}), "Tag 'a'"},
      {Tag::_fwkType(), {}, typeError("Vex::GenericIf::List_")},
      {Tag::_fwkType(), list({nullptr, text("a")}), typeError("value")},
      {Tag::_fwkType(), list({text("a"), text("b")}), unknownArg("Tag")},
      {PhysicalIndex::_fwkType(), list({physical("1")}), typeError("PhysicalIndex")},
      {Status::_fwkType(), list({name("box")}), "Status"},
      {Status::_fwkType(), list(), typeError("name")},
      {Status::_fwkType(), list({name("a"), name("b")}), unknownArg("Status")},
      {DefaultTags::_fwkType(), list({name("a")}), typeError("DefaultTags")},
      {_fwkType_Orientation(), list(), typeError("Orientation")},
  };
  for (Case const& each : cases) {
    // Const is requested in each row, yet the expected texts have none.
    EXPECT_EQ(outcome([&] { return each.type->genericIf(each.args.ptr(), true); }), each.expected);
  }
  EXPECT_EQ(Status::_fwkType()->genericIf(list({name("box")}).ptr(), false)->strRep(), "?/box");
}

TEST(ValueWrapper, HasReadOnlyFieldsAndEquality) {
  Wrapper const last = parse("EntityMib::ParentIndex", "4294967295", true);
  EXPECT_EQ(ask(last, last->attributeId("value"), Op::get), "const U32 4294967295");
  // For a ParentIndex this field is text that shows the value as signed: 4294967295 has 32 one
  // bits, which read as -1. The PhysicalIndex below gives a plain U32 under the same identifier.
  EXPECT_EQ(ask(last, 3, Op::get), "const Vex::String '-1'");
  EXPECT_EQ(ask(last, 4, Op::get), "const U32 4294967295");
  EXPECT_EQ(ask(physical("5"), 3, Op::get), "U32 5");
  EXPECT_EQ(ask(parse("EntityMib::Tag", "a"), 2, Op::get), "Vex::String 'a'");
  // Identifier 0 stands for the whole value and takes the other operand as its index. Even the
  // bool that it answers is const when the wrapper is.
  EXPECT_EQ(ask(last->clone(), 0, Op::equal, last), "const bool true");
  EXPECT_EQ(ask(physical("5"), 0, Op::equal, physical("6")), "bool false");

  EXPECT_EQ(ask(last, 0, Op::equal), typeError("vexOpArg"));
  EXPECT_EQ(ask(last, 0, Op::equal, physical("5")), typeError("PhysicalIndex"));
  // Constness is checked first; the same set on a plain wrapper, further down, is refused as
  // unsupported.
  EXPECT_EQ(ask(last, 2, Op::set), constError);
  EXPECT_EQ(ask(last, 4, Op::count, last), badIndex("hash"));
  EXPECT_EQ(ask(relPos("1"), 2, Op::set), notSupported("value", 0x80));
  EXPECT_EQ(ask(last, 0, Op::get), unknownAttr("ParentIndex"));
}

TEST(ValueWrapper, OfAnEnumerationAnswersIdentifierOneWhateverTheCode) {
  Wrapper const status = parse("EntityMib::Hardware::InitStatus", "ok", true);
  EXPECT_EQ(status->attributeId("value"), 1);
  EXPECT_EQ(ask(status, 1, Op::get), "InitStatus 'ok'");
  // The del removes nothing and the index is ignored: identifier 1 gives the value back for this
  // code too.
  EXPECT_EQ(ask(status, 1, Op::del, status), "InitStatus 'ok'");
  EXPECT_EQ(ask(status, 0, Op::equal, status), unknownAttr("InitStatus"));

  // Puts in a number that has no enumerator, to show that cloning and printing still cope with it.
  Vex::dynamicCast<Vex::ValueIf<Hardware::InitStatus>>(status)->valIs(Hardware::InitStatus{9});
  EXPECT_EQ(shown(status->clone()), "const InitStatus 'Hardware::InitStatus(9)'");
  // A null pointer gives the type's default enumerator and not an empty wrapper.
  EXPECT_EQ(shown(status->type()->genericIf(static_cast<void const*>(nullptr), false)),
            "InitStatus 'unknownInitStatus'");
}

TEST(ValueWrapper, OfAnEnumerationNamesOnlyValueItselfAndLeavesTheEnumeratorsToTheType) {
  Wrapper const status = parse("EntityMib::Hardware::InitStatus", "ok");
  EXPECT_EQ(status->attributeId("value"), 1);
  // The enumerators' names are looked up as well, so ok and value both lead to 1. The way back is
  // not symmetrical, as 1 gives ok.
  EXPECT_EQ(status->attributeId("ok"), 1);
  EXPECT_EQ(status->attributeId("epochUpgradeRequired"), 3);
  EXPECT_EQ(status->attributeId("hash"), GenericIf::noAttribute);
  EXPECT_EQ(parse("EntityMib::Orientation", "vertical")->attributeId("horizontal"), 3);

  EXPECT_EQ(status->attributeString(1), "ok");
  EXPECT_EQ(status->attributeString(3), "epochUpgradeRequired");
  // An identifier without a name gets a made-up text with its number instead of an error.
  EXPECT_EQ(status->attributeString(7), "attribute(7)");
}

}  // namespace
}  // namespace EntityMib::Testing
