/*
 * Checks the descriptors that the type registry holds for this namespace: names, base types,
 * flags, constructor arguments and the definitions of attributes. The expected values are
 * literals, so a change in the model's tables, or in the way they are turned into definitions,
 * shows up here. Two small helpers reduce a descriptor to what the matchers compare.
 */
#include <EntityMib/EntityMib.h>
#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace EntityMib {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using Vex::VexType;

std::vector<Vex::Name> derivedNames(VexType const* type) {
  std::vector<Vex::Name> names;
  for (auto const& derived : type->derivedTypeQ()) names.push_back(derived->name());
  return names;
}

// The type's scope must hold the name, inherited or declared, because the result of the lookup is
// used without a check.
Vex::VexAttr::Definition const& definition(VexType const* type, char const* name) {
  return type->scope().attr(name)->definition();
}

// The pointer is declared for Card but holds a FixedSystem, so the first check shows that an
// instance reports its dynamic class. Types are entered under their qualified names, so "Card"
// alone finds nothing, while name() gives just the last part, as in "PowerStatus".
TEST(Descriptor, IsReachedByAccessorInstanceAndQualifiedName) {
  Vex::Ptr<Card> const card = Vex::make<FixedSystem>(1U, 0U, "System");
  EXPECT_EQ(card->fwkType(), FixedSystem::_fwkType());
  EXPECT_EQ(VexType::typeNode("EntityMib::FixedSystem"), card->fwkType());
  EXPECT_EQ(VexType::typeNode("EntityMib::Tag"), Tag().fwkType());
  EXPECT_EQ(VexType::typeNode("EntityMib::Card::PowerStatus"), Card::_fwkType_PowerStatus());
  EXPECT_EQ(Card::_fwkType_PowerStatus()->name(), "PowerStatus");
  EXPECT_EQ(VexType::typeNode("Card"), nullptr);
}

// Descriptors are made in alphabetical order of qualified name, and each makes its base first.
// Card is the first and brings Fru, Hardware and PhysicalEntity with it, which puts PhysicalEntity
// ahead of DefaultTags and Status. CardSlot sorts before Cardplane because capitals precede small
// letters, so Slot comes before Cardplane.
TEST(Descriptor, StandsOnceAmongTheDerivedTypesOfItsBaseInOrderOfFirstUse) {
  EXPECT_THAT(derivedNames(Vex::Entity::_fwkType()),
              ElementsAre("PhysicalEntity", "DefaultTags", "Status"));
  EXPECT_THAT(derivedNames(PhysicalEntity::_fwkType()),
              ElementsAre("Hardware", "Slot", "Cardplane"));
  EXPECT_THAT(derivedNames(Fru::_fwkType()),
              ElementsAre("Card", "Chassis", "FanContainer", "Lane", "Xcvr"));
  EXPECT_EQ(_fwkType_Orientation()->baseType(), nullptr);
}

TEST(Descriptor, TellsTheKindOfTypeAndWhatItIsMadeFrom) {
  EXPECT_EQ(Card::_fwkType()->typeFlags(), 0x2800000000000000U);
  EXPECT_EQ(Card::_fwkType()->size(), sizeof(Card));
  EXPECT_THAT(Card::_fwkType()->constructorArgNameQ(),
              ElementsAre("physicalIndex", "relPos", "tag"));
  EXPECT_THAT(Card::_fwkType()->constructorArgTypeQ(),
              ElementsAre("EntityMib::PhysicalIndex", "EntityMib::ParentIndex", "Vex::String"));
  EXPECT_THAT(Status::_fwkType()->constructorArgTypeQ(), ElementsAre("Vex::Name"));
  // The default collection is an attribute of the set kind that the class itself declares; Card
  // declares none.
  EXPECT_EQ(DefaultTags::_fwkType()->defaultCollection()->name(), "tag");
  EXPECT_EQ(Card::_fwkType()->defaultCollection(), nullptr);

  EXPECT_EQ(ParentIndex::_fwkType()->typeFlags(), 0x2000000000000001U);
  EXPECT_THAT(ParentIndex::_fwkType()->constructorArgTypeQ(), ElementsAre("U32"));
  EXPECT_EQ(ParentIndex::_fwkType()->valAttr()->name(), "value");
  EXPECT_EQ(VexType::typeNode("U32"), Vex::Builtin<unsigned>::_fwkType());

  EXPECT_EQ(_fwkType_Swappability()->typeFlags(), 0x2000000000000011U);
  // Unlike a value class such as ParentIndex, an enumeration is described with neither a
  // constructor argument nor a value attribute.
  EXPECT_THAT(_fwkType_Swappability()->constructorArgNameQ(), IsEmpty());
  EXPECT_EQ(_fwkType_Swappability()->valAttr(), nullptr);
}

TEST(Descriptor, OfABuiltInValueSaysThatItIsOne) {
  for (char const* name : {"U32", "Vex::String", "Vex::Name", "Wirex::EthAddr"}) {
    EXPECT_EQ(VexType::typeNode(name)->typeFlags(), 0x2000000000000001U) << name;
  }
  EXPECT_EQ(VexType::typeNode("Wirex::EthAddr")->size(), 6U);
  EXPECT_FALSE(VexType::typeNode("void*")->hasGenericIfSupport());
}

// The directory passed to newEntity is ignored, hence no entry in it afterwards. Only a class
// whose table marks it as the top of a tree can be made this way, so DefaultTags and Card give
// null.
TEST(Descriptor, MakesOnlyARootFromANameAndEntersItNowhere) {
  auto const dir = Vex::make<Vex::Dir>();
  auto const root = Vex::dynamicCast<Status>(Status::_fwkType()->newEntity("box", dir.ptr()));
  ASSERT_TRUE(root);
  EXPECT_EQ(root->name(), "box");
  EXPECT_FALSE(dir->entry("box"));
  EXPECT_FALSE(DefaultTags::_fwkType()->newEntity("box", nullptr));
  EXPECT_FALSE(Card::_fwkType()->newEntity("box", nullptr));
}

TEST(AttributeDescriptor, CarriesTheIdentifierTypesAndFlagsOfItsKind) {
  struct Case {
    VexType const* owner;
    char const* name;
    char const* expected;  // id, type, key type, the two flag words, the introspection flags
  };
  // The numbers are hexadecimal. The rows of sizeGB and maxFanFailuresAllowed differ by 0x2000 in
  // the first flag word, which is the overridable flag: Card has a subclass, FixedSystem, and
  // StorageDevices has none. In the last column a plain stored value has 2, a collection 22 and a
  // set 23.
  Case const cases[] = {
      {Tag::_fwkType(), "value", "2 Vex::String - 220109 40000400 2"},
      {PhysicalIndex::_fwkType(), "hash", "3 U32 - 220001 40000400 0"},
      {ParentIndex::_fwkType(), "strValue", "3 Vex::String - 220001 400 0"},
      {_fwkType_Orientation(), "vertical", "4 Orientation - 20001 40200400 0"},
      {Chip::_fwkType(), "relPos", "103 ParentIndex - 220109 40000400 2"},
      {Chip::_fwkType(), "initStatus", "18a InitStatus - 222143 1000400 2"},
      {Chip::_fwkType(), "vexHasAttrLogInterface", "9a bool - 22001 400 8"},
      {Chip::_fwkType(), "fwkKey", "0 ParentIndex - 200001 400 0"},
      {DefaultTags::_fwkType(), "fwkKey", "0 Vex::Name - 200001 400 0"},
      {DefaultTags::_fwkType(), "tag", "102 Tag Vex::String 1a20143 1000400 23"},
      {Slot::_fwkType(), "lastChangeTime", "183 double - 222143 1000400 2"},
      {StorageDevices::_fwkType(), "sizeGB", "202 U32 - 220143 1000400 2"},
      {Card::_fwkType(), "maxFanFailuresAllowed", "290 U8 - 222143 1000400 2"},
      {Card::_fwkType(), "chipRelPos", "28c int - 220001 40000410 0"},
      {Fru::_fwkType(), "deviation", "205 bool Vex::String 1a22143 1000400 2"},
      {XcvrSlot::_fwkType(), "port", "204 Port U32 9a20143 1000400 2"},
      {FixedSystem::_fwkType(), "port", "283 Port ParentIndex 9a22143 11000400 22"},
      {FixedSystem::_fwkType(), "fanTraySlot", "303 FanTraySlot ParentIndex 9a20143 11000400 22"},
      {Status::_fwkType(), "handleRoot", "102 void* - 20001 400 8"},
      {Status::_fwkType(), "chassis", "104 Chassis - 8220143 11000400 2"},
      {Status::_fwkType(), "systemMacAddr", "105 Wirex::EthAddr - 220143 1000400 2"},
      {Status::_fwkType(), "root", "106 Fru - 8220143 400 2"},
  };
  for (auto const& [owner, name, expected] : cases) {
    auto const& found = definition(owner, name);
    EXPECT_EQ(
        Vex::format("%x %s %s %x %x %x", found.id, found.type->name().text().charPtr(),
                    found.keyType ? found.keyType->name().text().charPtr() : "-",
                    found.flags.word0(), found.flags.word1(), found.introspectionFlags.value()),
        expected)
        << name;
  }
  // Card's table names no key type, so it gets no fwkKey, and what FixedSystem declares does not
  // reach its base.
  EXPECT_FALSE(Card::_fwkType()->scope().attr("fwkKey"));
  EXPECT_FALSE(Card::_fwkType()->scope().attr("fanTraySlot"));
}

TEST(AttributeDescriptor, SaysHowChildrenAreMadeAndKeyed) {
  auto const& port = definition(Card::_fwkType(), "port");
  EXPECT_EQ(port.keyAttrName, "relPos");
  // The key attribute is looked up in the class that owns the collection, and Card has a relPos
  // too.
  EXPECT_EQ(port.keyAttr, Card::_fwkType()->scope().attr("relPos"));
  // Positions count from zero: physicalIndex is 0 and relPos 1.
  EXPECT_EQ(port.keyPosition, 1);
  EXPECT_THAT(port.constructorArgNameQ, ElementsAre("physicalIndex", "relPos", "tag"));

  auto const& tags = definition(Card::_fwkType(), "defaultChildTags");
  EXPECT_EQ(tags.keyAttrName, "name");
  EXPECT_EQ(tags.keyPosition, 0);
  EXPECT_THAT(tags.constructorArgTypeQ, ElementsAre("Vex::Name"));

  auto const& card = definition(CardSlot::_fwkType(), "card");
  // A single child has no key that a parameter could match, but its constructor arguments are
  // still listed, since the slot makes the card.
  EXPECT_FALSE(card.keyPosition);
  EXPECT_EQ(card.constructorArgTypeQ, Card::_fwkType()->constructorArgTypeQ());

  auto const& tag = definition(DefaultTags::_fwkType(), "tag");
  EXPECT_EQ(tag.keyAttrName, "value");
  // DefaultTags has no attribute called "value", so the lookup finds nothing, and a set that does
  // not make its members gets no argument list or key position.
  EXPECT_FALSE(tag.keyAttr || tag.keyPosition);
  EXPECT_THAT(tag.constructorArgNameQ, IsEmpty());

  // The entries are keyed, but the key is not kept in a member, so no key attribute is named.
  EXPECT_TRUE(definition(Fru::_fwkType(), "deviation").keyAttrName.empty());
}

TEST(AttributeDescriptor, RefusesIntrospectionFlagsBeyondSixBits) {
  using Flags = Vex::VexAttr::VexAttrIntrospectionFlags;
  EXPECT_EQ(Flags(0x3f).value(), 0x3fU);
  // Six bits hold at most 0x3f, or 63, so 0x40 is the first value refused. The lambda delays the
  // construction until the matcher can catch the exception.
  EXPECT_THAT([] { return Flags(0x40); },
              testing::ThrowsMessage<Vex::RangeException>(
                  testing::StrEq("VexAttrIntrospectionFlags::value > 0x3f not allowed")));
}

}  // namespace
}  // namespace EntityMib
