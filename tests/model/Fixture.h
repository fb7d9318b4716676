/*
 * Gives the model tests entities without a parent and a fixture whose recorders write into one
 * shared journal, which `told` reads.
 */
#pragma once

#include <EntityMib/EntityMib.h>
#include <gmock/gmock.h>

#include <concepts>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "tests/support/Errors.h"
#include "tests/support/Heap.h"
#include "tests/support/Recorder.h"

namespace EntityMib {

using Support::raised;
using Support::Recorder;
using Lines = Support::Journal::Lines;

/// An entity without a parent.
template <class T>
Vex::Ptr<T> lone() {
  // Physical entities are constructed from index, position and tag, the others from a name.
  if constexpr (std::derived_from<T, PhysicalEntity>) {
    return Vex::make<T>(100, 7, "Tag");
  } else {
    return Vex::make<T>("name");
  }
}

/// How far `action` raises the version of `entity`.
template <class T, class Action>
std::uint32_t versionStep(Vex::Ptr<T> const& entity, Action action) {
  std::uint32_t const before = entity->version();
  action();
  // The subtraction is unsigned, so a step is right even where the version wraps round to 0.
  return entity->version() - before;
}

inline void throwFromCallback() { throw std::runtime_error("from a callback"); }

class Observed : public testing::Test {
 protected:
  /// A recorder that does not keep `entity` alive.
  template <class T>
  Vex::Ptr<Recorder<T>> record(Vex::Ptr<T> const& entity, std::string const& name = "") {
    return Support::observeWeakly<Recorder<T>>(entity, journal, name);
  }

  Lines told() { return journal.take(); }

  // Being in the base class, the journal outlives the recorders that derived fixtures hold as
  // members.
  Support::Journal journal;
};

}  // namespace EntityMib
