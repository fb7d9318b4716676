#pragma once

#include <Vex/entity/Entity.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace Support {

/// What happened, in order, one line for each event.
class Journal {
 public:
  using Lines = std::vector<std::string>;

  /// Adds a line of `first` and `rest`, joined by blanks.
  template <class First, class... Rest>
  void note(First const& first, Rest const&... rest) {
    std::ostringstream line;
    line << first;
    ((line << ' ' << rest), ...);
    lines_.push_back(line.str());
  }

  /// The lines noted since the last call.
  Lines take() { return std::exchange(lines_, {}); }

 private:
  Lines lines_;
};

/// A new notifiee of class `T`, registered with `notifier`, which it keeps alive.
template <class T, class... Args>
Vex::Ptr<T> observe(Vex::Ptr<Vex::Entity const> const& notifier, Args&&... args) {
  Vex::Ptr<T> notifiee = Vex::make<T>(std::forward<Args>(args)...);
  notifiee->notifierIs(notifier);
  notifiee->isRegisteredNotifieeIs(true);
  return notifiee;
}

/// As `observe`, but the notifiee does not keep `notifier` alive.
template <class T, class... Args>
Vex::Ptr<T> observeWeakly(Vex::Ptr<Vex::Entity const> const& notifier, Args&&... args) {
  Vex::Ptr<T> notifiee = observe<T>(notifier, std::forward<Args>(args)...);
  notifiee->isWeakReferenceIs(true);
  return notifiee;
}

}  // namespace Support
