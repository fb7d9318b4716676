/*
 * Checks reference counting: when an object ends, what a pointer holds at that moment, how audit
 * levels are passed on, and counting while another thread changes flags. The test object takes and
 * drops a reference to itself while it is built and destroyed, which must not end it early or
 * twice. The last test covers a helper that runs a list of steps and raises an error only at the
 * end.
 */
#include <Vex/core/Exception.h>
#include <Vex/core/Ptr.h>
#include <Vex/core/Scope.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/Errors.h"

namespace {

using Vex::Ptr;

/// Takes and drops a reference to itself at every point where that must end nothing.
class Object : public Vex::PtrInterface {
 public:
  explicit Object(std::function<void()> onEnd = [] {}) : onEnd_(std::move(onEnd)) { touch(); }
  ~Object() override {
    touch();
    onEnd_();
  }
  void zeroReferencesIs(bool /*zero*/) override { touch(); }
  unsigned vexAuditErrors(unsigned level) const override { return level + 1; }

 private:
  void touch() { Ptr<Object> const self(this); }

  std::function<void()> onEnd_;
};

TEST(Ptr, TheLastReleaseEndsTheObjectOnceWhateverItsFlags) {
  int ends = 0;
  auto object = Vex::make<Object>([&] { ++ends; });
  object->hasNotificationActiveIs(true);
  object->vexMarkedForDeletionIs(true);
  Ptr<Vex::PtrInterface const> copy = object;
  object->referencesInc();
  EXPECT_EQ(object->references(), 3U);
  EXPECT_EQ(object->referencesDec(), 2U);

  object = nullptr;
  // Assigns the pointer its own raw address. With one reference left, releasing before taking
  // would end the object here.
  copy = copy.ptr();
  EXPECT_EQ(ends, 0);
  copy = nullptr;
  EXPECT_EQ(ends, 1);
}

TEST(Ptr, HoldsItsNewValueBeforeTheOldOneEnds) {
  auto const next = Vex::make<Object>();
  Ptr<Object> pointer;
  Object const* seen = nullptr;
  // The callback runs in the old object's destructor and reads the very pointer being assigned,
  // which must hold the new object by then.
  pointer = Vex::make<Object>([&] { seen = pointer.ptr(); });
  pointer = next;
  EXPECT_EQ(seen, next.ptr());
}

TEST(Ptr, AValidPtrRefusesNull) {
  EXPECT_EQ(Support::raised<Vex::RangeException>([] { Vex::ValidPtr<Object>{Ptr<Object>()}; }),
            "null ValidPtr");
}

TEST(Ptr, AnAuditLevelWithItsTopBitSetAsksForNone) {
  auto const object = Vex::make<Object>();
  EXPECT_EQ(object->auditErrors(2), 3U);
  // The override would return a nonzero number for this level, so 0 shows that it was not asked.
  EXPECT_EQ(object->auditErrors(0x80000002), 0U);
}

TEST(Ptr, WithThreadSafePointersAFlagChangeLosesNoCount) {
  // Declared before the object and the thread, so that the setting covers both for the whole test.
  Vex::ScopedValue const safe(Vex::VFPtrInterface::enableThreadSafePointers, true);
  constexpr unsigned steps = 1'000'000;
  auto const object = Vex::make<Object>();
  std::atomic<bool> done = false;
  std::thread counter([&] {
    for (unsigned step = 0; step < steps; ++step) object->referencesInc();
    done = true;
  });
  for (bool set = true; !done; set = !set) {
    object->hasNotificationActiveIs(set);
    object->vexMarkedForDeletionIs(set);
    Ptr<Object> const copy = object;
  }
  counter.join();
  // An increment overwritten by a flag change would make this fall short. The extra one is the
  // reference that the local pointer holds.
  EXPECT_EQ(object->references(), steps + 1);
  while (object->references() > 1) object->referencesDec();
}

/// Every step runs. The first error is raised after the last, unless a step has lacked memory,
/// which may have left it undone: that error comes first.
TEST(AllSteps, RunsEveryStepAndRaisesALackOfMemoryBeforeAnyOtherError) {
  auto const otherError = [] { throw std::runtime_error("a callback's"); };
  auto const lackOfMemory = [] { throw std::bad_alloc(); };
  struct Case {
    std::vector<std::function<void()>> steps;
    char const* raised;
  };
  for (auto const& [steps, raised] :
       std::vector<Case>{{{otherError, lackOfMemory, otherError}, "std::bad_alloc"},
                         {{lackOfMemory, otherError, lackOfMemory}, "std::bad_alloc"},
                         {{otherError, [] { throw std::logic_error("later"); }}, "a callback's"}}) {
    Vex::AllSteps all;
    std::size_t ran = 0;
    for (std::function<void()> const& step : steps) {
      all([&] {
        ++ran;
        step();
      });
    }
    // A step that throws must not stop the later ones: in the first case all three run although
    // each throws.
    EXPECT_EQ(ran, steps.size());
    try {
      all.finish();
      ADD_FAILURE() << "nothing raised";
    } catch (std::exception const& error) {
      EXPECT_STREQ(error.what(), raised);
    }
  }
}

}  // namespace
