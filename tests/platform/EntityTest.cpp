/*
 * Checks parent links between entities and the named entries of directories. A link does not own
 * the parent, while a directory sets the link for what it holds and clears it on removal or at its
 * own end. Refused or failed changes must leave the earlier parent in place.
 */
#include <Vex/core/Exception.h>
#include <Vex/entity/Dir.h>
#include <gtest/gtest.h>

#include "tests/support/Errors.h"
#include "tests/support/Heap.h"

namespace {

using Support::raised;
using Vex::Dir;
using Vex::make;

TEST(Entity, AParentLinkKeepsNothingAliveAndEndsWithEitherSide) {
  // Starts before the block, so that the final count shows whether everything created inside was
  // freed.
  Support::HeapWatch const heap;
  {
    auto const child = make<Dir>();
    auto former = make<Dir>();
    auto parent = make<Dir>();
    child->parentIs(former);
    child->parentIs(parent);
    // This child ends at once, before its parent, which covers the other direction.
    make<Dir>()->parentIs(parent);
    // The child has already moved on, so the end of its former parent must not clear the present
    // link.
    former = nullptr;
    EXPECT_EQ(child->parent(), parent);
    parent = nullptr;
    EXPECT_FALSE(child->parent());
  }
  EXPECT_EQ(heap.liveBlocks(), 0);
}

TEST(Entity, AFailedChangeOfParentChangesNothing) {
  auto const top = make<Dir>();
  auto const middle = make<Dir>();
  auto const bottom = make<Dir>();
  middle->parentIs(top);
  bottom->parentIs(middle);
  // bottom is already below middle, so this link would close a circle.
  EXPECT_EQ(raised<Vex::RangeException>([&] { middle->parentIs(bottom); }),
            "an entity cannot be its own ancestor");
  EXPECT_EQ(middle->parent(), top);
  {
    Support::FailingAllocation const failing;
    EXPECT_THROW(bottom->parentIs(top), std::bad_alloc);
  }
  EXPECT_EQ(bottom->parent(), middle);
}

TEST(Dir, IsTheParentOfWhatItHoldsByName) {
  auto top = make<Dir>("top");
  auto const one = make<Dir>("one");
  auto const two = make<Dir>("two");
  auto const entry = top->entryIs(one);
  top->entryIs(two);
  EXPECT_EQ(top->entryIs(one), entry);
  EXPECT_EQ(top->entity("one"), one);
  EXPECT_EQ(one->fullName(), "/top/one");

  EXPECT_EQ(top->entryDel("one"), entry);
  EXPECT_FALSE(top->entryDel("one"));
  EXPECT_FALSE(one->parent());
  top = nullptr;
  EXPECT_FALSE(two->parent());
}

TEST(Dir, RefusesASecondNameASecondParentAndACycle) {
  auto const top = make<Dir>("top");
  auto const inner = make<Dir>("inner");
  top->entryIs(inner);
  EXPECT_EQ(raised<Vex::NameInUseException>([&] { top->entryIs(make<Dir>("inner")); }),
            "the name 'inner' is in use");
  EXPECT_EQ(raised<Vex::RangeException>([&] { make<Dir>()->entryIs(inner); }),
            "an entity with a parent cannot enter a directory");
  // top has no parent, so it is the ancestor check that refuses it here.
  EXPECT_EQ(raised<Vex::RangeException>([&] { inner->entryIs(top); }),
            "a directory cannot hold its own ancestor");
}

}  // namespace
