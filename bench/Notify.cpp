// Rows notify-1 and notify-8: setting a 24-byte string that is observed, against compare, assign
// and emit with libsigc++. Each side alternates between two values of its own string type.

#include <sigc++/sigc++.h>

#include <array>

#include "bench/LargeChassis.h"
#include "bench/Row.h"

namespace Bench {
namespace {

using namespace EntityMib;

struct Observer : Port::Notifiee {
  void onDescription() override { ++told; }
  benchmark::IterationCount told = 0;
};

struct SignalObserver : sigc::trackable {
  void onDescription() { ++told; }
  benchmark::IterationCount told = 0;
};

struct SignallingPort {
  /// A call, as a setter in any library is.
  [[gnu::noinline]] void descriptionIs(std::string const& value) {
    if (value == description) return;
    description = value;
    changed.emit();
  }

  std::string description;
  sigc::signal<void()> changed;
};

template <class Text, class Subject>
void alternate(benchmark::State& state, Subject& subject) {
  std::array<Text, 2> const values = {descriptionOf(0), descriptionOf(1)};
  std::size_t next = 0;
  for (auto _ : state) subject.descriptionIs(values[next ^= 1]);
}

template <std::size_t Count>
void ours(benchmark::State& state) {
  auto const port = Vex::make<Port>(1, 1, "Port");
  std::array<Vex::Ptr<Observer>, Count> observers;
  for (auto& observer : observers) {
    observer = Vex::make<Observer>();
    observer->notifierIs(port);
    observer->isRegisteredNotifieeIs(true);
  }
  alternate<Vex::String8>(state, *port);
  for (auto const& observer : observers) {
    require(state, observer->told == state.iterations(), "a change was not told");
  }
}

template <std::size_t Count>
void reference(benchmark::State& state) {
  SignallingPort port;
  std::array<SignalObserver, Count> observers;
  for (auto& observer : observers) {
    port.changed.connect(sigc::mem_fun(observer, &SignalObserver::onDescription));
  }
  alternate<std::string>(state, port);
  for (auto const& observer : observers) {
    require(state, observer.told == state.iterations(), "a change was not told");
  }
}

BENCHMARK(ours<1>)->Name("notify-1/ours");
BENCHMARK(reference<1>)->Name("notify-1/reference");
BENCHMARK(ours<8>)->Name("notify-8/ours");
BENCHMARK(reference<8>)->Name("notify-8/reference");

}  // namespace
}  // namespace Bench
