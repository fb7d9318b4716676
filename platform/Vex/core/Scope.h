#pragma once

#include <exception>
#include <new>
#include <type_traits>
#include <utility>

namespace Vex {

/// Runs an action however its scope ends.
template <class Action>
class ScopeExit {
 public:
  explicit ScopeExit(Action action) : action_(std::move(action)) {}
  ScopeExit(ScopeExit const&) = delete;
  ScopeExit& operator=(ScopeExit const&) = delete;
  ~ScopeExit() { action_(); }

 private:
  Action action_;
};

/// Gives a variable a value for one scope.
template <class T>
class ScopedValue {
 public:
  ScopedValue(T& variable, std::type_identity_t<T> value)
      : variable_(variable), previous_(std::exchange(variable, std::move(value))) {}
  ScopedValue(ScopedValue const&) = delete;
  ScopedValue& operator=(ScopedValue const&) = delete;
  ~ScopedValue() { variable_ = std::move(previous_); }

 private:
  T& variable_;
  T previous_;
};

/// Runs steps that must all run whatever one of them raises, such as the changes that one record
/// of a peer makes, whose callbacks may fail: a copy is then never left half changed. The first
/// error is kept, and raised once the last step has run; but a lack of memory comes before any
/// other, since it may have left its step undone, which a callback's error does not.
class AllSteps {
 public:
  AllSteps() = default;
  AllSteps(AllSteps const&) = delete;
  AllSteps& operator=(AllSteps const&) = delete;

  template <class Step>
  void operator()(Step&& step) noexcept {
    try {
      std::forward<Step>(step)();
    } catch (std::bad_alloc const&) {
      if (!lackedMemory_) error_ = std::current_exception();
      lackedMemory_ = true;
    } catch (...) {
      if (!error_) error_ = std::current_exception();
    }
  }
  /// Raises the error that was kept, if a step raised one.
  void finish() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::exception_ptr error_;
  bool lackedMemory_ = false;
};

}  // namespace Vex
