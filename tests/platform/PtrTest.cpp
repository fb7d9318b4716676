#include <Vex/core/Exception.h>
#include <Vex/core/Ptr.h>
#include <Vex/core/Scope.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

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
  copy = copy.ptr();
  EXPECT_EQ(ends, 0);
  copy = nullptr;
  EXPECT_EQ(ends, 1);
}

TEST(Ptr, HoldsItsNewValueBeforeTheOldOneEnds) {
  auto const next = Vex::make<Object>();
  Ptr<Object> pointer;
  Object const* seen = nullptr;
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
  EXPECT_EQ(object->auditErrors(0x80000002), 0U);
}

TEST(Ptr, WithThreadSafePointersAFlagChangeLosesNoCount) {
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
  EXPECT_EQ(object->references(), steps + 1);
  while (object->references() > 1) object->referencesDec();
}

}  // namespace
