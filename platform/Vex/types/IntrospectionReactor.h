#pragma once

#include <Vex/types/VexType.h>

namespace Vex {

/// Hears a library describe its types while it is loaded. A library that finds the global reactor
/// inactive describes nothing: its types work, but have no flags and no attributes to find by name.
///
/// A host that wants either to hear the announcements or to do without them must say so before it
/// loads the library.
class VEX_EXPORT IntrospectionReactor : public PtrInterface {
 public:
  /// At first an active one that ignores what it hears.
  static Ptr<IntrospectionReactor> global();
  static void globalIs(ValidPtr<IntrospectionReactor> const& reactor);

  bool isActive() const noexcept { return active_; }
  void isActiveIs(bool active) noexcept { active_ = active; }

  /// Each of these opens a scope. `base` is null unless the type is an entity's.
  virtual void handleNameSpace(char const* /*name*/) {}
  virtual void handleType(Ptr<VexType const> const& /*type*/, Ptr<VexType const> const& /*base*/) {}
  /// Closes the scope that was opened last.
  virtual void handleScopeExit() {}

  /// An attribute of the type whose scope is open, and the end of what is said about it.
  virtual void handleAttr(Ptr<VexAttr> const& /*attr*/) {}
  virtual void handleAttrContextExit() {}

  /// Creates an attribute in the scope of `owner`, queues it there and announces it.
  void defAttr(VexType& owner, VexAttr::Definition definition);

 private:
  bool active_ = true;
};

}  // namespace Vex
