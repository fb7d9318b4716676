/*
 * Checks the text form of values and entity references in both directions: parsing a form and
 * printing it must agree, and text that is not wholly a value must raise an error that says where
 * reading stopped. References are paths from the root directory, so their tests share a fixture
 * that enters a small tree there and removes it afterwards.
 */
#include "tests/generic/Wrappers.h"

namespace EntityMib::Testing {
namespace {

TEST(Text, OfAValueReadsBackAsItself) {
  std::pair<char const*, char const*> const cases[] = {
      {"bool", "false"},
      {"U8", "255"},
      {"int", "-2147483648"},
      {"U32", "4294967295"},
      {"double", "0.1"},
      {"double", "-2.2250738585072014e-308"},
      {"double", "5e-324"},
      {"double", "-inf"},
      {"Vex::String", R"('it\'s \x00\xff')"},
      {"Vex::Name", "''"},
      {"Wirex::EthAddr", "02:00:5e:10:00:01"},
      {"EntityMib::PhysicalIndex", "4294967295"},
      {"EntityMib::Tag", "'two words'"},
      {"EntityMib::Swappability", "'coldSwappable'"},
  };
  for (auto const& [type, form] : cases) EXPECT_EQ(parse(type, form)->strRep(), form) << type;
}

TEST(Text, ThatIsNotWhollyAValueIsRefused) {
  struct Case {
    char const* type;
    char const* text;
    char const* message;
  };
  // Columns count bytes from 0 and give the place where reading stopped. In the third row the
  // quote, the two bytes of one UTF-8 character and the closing quote fill columns 0 to 3, so the
  // junk starts at 4. Its %s must come through in the message as it stands.
  Case const cases[] = {
      {"EntityMib::ParentIndex", "7x", "junk at column 1 deserializing 7x"},
      {"EntityMib::ParentIndex", "7 ", "junk at column 1 deserializing 7 "},
      {"EntityMib::Tag", "'\xc3\xa9'%s", "junk at column 4 deserializing '\xc3\xa9'%s"},
      {"EntityMib::Orientation", "vertical 1", "junk at column 8 deserializing vertical 1"},
      {"EntityMib::Orientation", "Vertical 1", "Orientation"},
      {"EntityMib::Card", "null x", "junk at column 4 deserializing null x"},
      {"EntityMib::Card", "", "expected the path of an entity at column 0"},
      {"EntityMib::Card", " box", "expected the path of an entity at column 1"},
      {"EntityMib::Card", "/box%2", "expected the path of an entity at column 0"},
      {"EntityMib::Card", "/box%2g", "expected the path of an entity at column 0"},
      {"U8", "256", "expected a number that its type can hold at column 0"},
      {"U32", "-1", "expected a number that its type can hold at column 0"},
      {"bool", "1", "expected true or false at column 0"},
      {"double", "1e999", "expected a floating-point number at column 0"},
  };
  for (Case const& each : cases) {
    EXPECT_EQ(outcome([&] { return parse(each.type, each.text); }), rangeError(each.message));
  }
}

class Reference : public testing::Test {
 protected:
  // The members below are initialised before this body runs, so status exists by the time it is
  // entered.
  Reference() { Vex::Dir::root()->entryIs(status); }
  ~Reference() override { Vex::Dir::root()->entryDel("box"); }

  Vex::Ptr<Status> const status = statusFactory("box");
  Vex::Ptr<FixedSystem> const system = status->fixedSystemIs(1, 0, "System");
  // The largest 32-bit key, which must appear in the path as 4294967295 and not as -1.
  Vex::Ptr<Port> const port = system->portIs(2, 0xffffffff, "Port");
};

TEST_F(Reference, IsAPathThatLeadsBackToTheEntity) {
  std::pair<Vex::Ptr<Vex::Entity>, char const*> const cases[] = {
      {status, "/box"},
      {port, "/box/fixedSystem/port/4294967295"},
      {system->defaultChildTagsIs("a/b %"), "/box/fixedSystem/defaultChildTags/a%2fb%20%25"},
      {system->defaultChildTagsIs(""), "/box/fixedSystem/defaultChildTags/"},
  };
  for (auto const& [entity, path] : cases) {
    EXPECT_EQ(wrap(entity)->strRep(), path);
    // The way back: the path, read by the entity's own type, must give the same object and not
    // merely an equal one.
    EXPECT_EQ(entityIn(entity->fwkType()->genericIf(path, false)), entity.ptr()) << path;
  }
}

TEST_F(Reference, MustNameAnEntityOfTheClassOrOfADerivedOne) {
  EXPECT_EQ(shown(parse("EntityMib::Card", "/box/fixedSystem", true)), "const Card");
  EXPECT_EQ(Vex::strepToValue<Vex::Ptr<Card>>("/box/fixedSystem"), system);
  // The path does lead to an entity, but a FixedSystem is no Chassis, so this is an error and not
  // a null reference.
  EXPECT_EQ(outcome([] { return parse("EntityMib::Chassis", "/box/fixedSystem x"); }),
            "error 40: cannot convert /box/fixedSystem to Chassis");
  EXPECT_THROW(Vex::strepToValue<Vex::Ptr<Chassis>>("/box/fixedSystem"), Vex::TypeException);
}

TEST_F(Reference, ThatLeadsNowhereNamesNoEntity) {
  // A port at key 0 is there to be found by mistake: 4294967296 cut to 32 bits is 0, and an empty
  // or half-read key could also end up as 0.
  system->portIs(3, 0, "Port");
  for (char const* path :
       {"null", "/", "/other", "/box/chassis", "/box/systemMacAddr", "/box/fixedSystem/port",
        "/box/fixedSystem/port/", "/box/fixedSystem/port/0x", "/box/fixedSystem/port/4294967296"}) {
    EXPECT_EQ(entityIn(parse("EntityMib::Port", path)), nullptr) << path;
  }
}

TEST_F(Reference, ToAnEntityOutsideTheDirectoryNeverReadsAsItsNamesake) {
  // This status has the same name as the one in the directory but was not entered, so a plain /box
  // would lead to the wrong object.
  Vex::String8 const form = wrap(statusFactory("box"))->strRep();
  EXPECT_EQ(form, "?/box");
  EXPECT_EQ(entityIn(parse("EntityMib::Status", form)), nullptr);
}

}  // namespace
}  // namespace EntityMib::Testing
