#pragma once

#include <string>

namespace Support {

/// The message of the `Error` that `action` raises, or "(nothing raised)". Another exception
/// passes, and so fails the test.
///
///     EXPECT_EQ(raised<Vex::RangeException>([] { OrientationInstance(9); }), "Orientation");
template <class Error, class Action>
std::string raised(Action action) {
  try {
    action();
  } catch (Error const& error) {
    return error.what();
  }
  return "(nothing raised)";
}

}  // namespace Support
