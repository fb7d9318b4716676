/*
 * Checks the root of a Status, which is derived from its two possible children: the fixed system
 * if there is one, otherwise the chassis. Creating or removing a child updates the root first and
 * reports the child afterwards. The tests follow this through versions, callback order and parent
 * links, including callbacks that drop the status or throw.
 */
#include "tests/model/Fixture.h"

namespace EntityMib {
namespace {

class Root : public Observed {
 protected:
  Vex::Ptr<Status> status = statusFactory("inventory");
  Vex::Ptr<Recorder<Status>> observer = record(status);
};

TEST_F(Root, FollowsTheChildAndIsToldBeforeIt) {
  auto const first = status->chassisIs(1, 0, "first");
  EXPECT_EQ(status->root(), first);
  EXPECT_EQ(status->version(), 2U);
  EXPECT_EQ(told(), (Lines{"onRoot", "onChassis"}));

  // The unchanged child raises the version by 1 and leaves the root alone. The replacement further
  // down makes 3: two for the child and one for the root.
  EXPECT_EQ(versionStep(status, [&] { status->chassisIs(1, 0, "first"); }), 1U);
  EXPECT_EQ(versionStep(status, [&] { status->fixedSystemDel(); }), 0U);
  EXPECT_EQ(told(), Lines());

  EXPECT_EQ(versionStep(status, [&] { status->chassisIs(1, 0, "second"); }), 3U);
  EXPECT_EQ(status->root()->tag(), "second");
  EXPECT_EQ(told(), (Lines{"onRoot", "onChassis"}));

  EXPECT_EQ(versionStep(status, [&] { status->chassisDel(); }), 2U);
  EXPECT_FALSE(status->root());
}

TEST_F(Root, ChangesWhileTheRemovedChildStillHasItsParent) {
  auto const system = status->fixedSystemIs(1, 0, "");
  told();
  // At onRoot the removed system is still linked to the status; at onFixedSystem the link is gone.
  // The exception from the first callback does not stop the second step.
  observer->reaction = [&] {
    journal.note(system->parent() ? "child" : "orphan");
    throwFromCallback();
  };
  status->fixedSystemDel();
  EXPECT_EQ(told(), (Lines{"onRoot", "child", "exception 0x106", "onFixedSystem", "orphan",
                           "exception 0x103"}));
}

TEST_F(Root, IsTheFixedSystemWhileThereAreBoth) {
  auto const chassis = status->chassisIs(1, 0, "");
  auto const system = status->fixedSystemIs(2, 0, "");
  EXPECT_EQ(status->root(), system);
  EXPECT_EQ(chassis->parentAttrId(), 0x104);
  told();
  status->chassisDel();
  EXPECT_EQ(told(), Lines{"onChassis"});

  status->chassisIs(3, 0, "");
  EXPECT_EQ(status->root(), system);
  status->fixedSystemDel();
  EXPECT_EQ(status->root(), status->chassis());
}

TEST_F(Root, SetDirectlyLastsUntilItIsDerivedAgain) {
  auto const chassis = status->chassisIs(1, 0, "");
  auto const other = lone<Fru>();
  status->rootIs(other);
  // Repeating the same values does not derive the root again, so the directly set one survives
  // until handleRoot.
  status->chassisIs(1, 0, "");
  EXPECT_EQ(status->root(), other);
  EXPECT_FALSE(other->parent());
  told();
  status->handleRoot();
  EXPECT_EQ(status->root(), chassis);
  EXPECT_EQ(told(), Lines{"onRoot"});
}

TEST_F(Root, ACallbackMayDropTheStatusDuringACreation) {
  observer->reaction = [&] { status = nullptr; };
  status->chassisIs(1, 0, "");
  // The creation finishes before the status ends. The last two lines come from its teardown, which
  // takes the new chassis away again.
  EXPECT_EQ(told(), (Lines{"onRoot", "onChassis", "onZeroReferences", "onRoot", "onChassis"}));
}

TEST_F(Root, ACallbackMayDropTheStatusDuringARemoval) {
  status->chassisIs(1, 0, "");
  told();
  observer->reaction = [&] { status = nullptr; };
  status->chassisDel();
  EXPECT_EQ(told(), (Lines{"onRoot", "onChassis", "onZeroReferences"}));
}

TEST_F(Root, AnExceptionThatEndsARemovalLeavesTheChildAnOrphan) {
  auto const chassis = status->chassisIs(1, 0, "");
  observer->reaction = throwFromCallback;
  // Lets the exception leave the recorder, so that it reaches the caller of chassisDel. The parent
  // link must be cleared even then.
  observer->rethrows = true;
  EXPECT_THROW(status->chassisDel(), std::runtime_error);
  EXPECT_FALSE(chassis->parent());
}

}  // namespace
}  // namespace EntityMib
