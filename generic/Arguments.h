/// \file
/// Values and keys on their way into and out of wrappers.

#pragma once

#include <Vex/generic/List.h>

#include <span>

#include "model/Class.h"
#include "types/Signature.h"

namespace EntityMib::Generic {

using Vex::GenericIf;

/// The address of the `type` in `argument`. A null one raises the type error with `name`.
inline void const* contentOf(GenericIf const* argument, Vex::VexType const* type,
                             char const* name) {
  if (!argument) GenericIf::throwTypeException(name);
  return argument->voidPtrIs(type);
}

/// The key of `attribute` that `index` holds.
Key keyIn(GenericIf const* index, Model::Attribute const& attribute);

/// A wrapper of the number or text in `key` as a `type`.
Vex::Ptr<GenericIf> wrapKey(Key const& key, Model::Type type, bool isConst);

/// A wrapper of a member of a collection or map. Of a map of values, null gives the default.
Vex::Ptr<GenericIf> wrapMember(Model::Attribute const& attribute, Vex::PtrInterface const* member,
                               bool isConst);

/// Reads an argument list from first to last. The list must outlive this.
class Arguments {
 public:
  explicit Arguments(GenericIf const* list);

  bool empty() const noexcept { return unread_.empty(); }
  /// The address of the next argument's value.
  void const* next(Types::Parameter const& parameter);
  /// Refuses any argument that is left, in the name of what was `called`.
  void finish(char const* called) const;

 private:
  std::span<Vex::Ptr<GenericIf> const> unread_;
};

/// Reads a whole list as the constructor values of a `table`.
Model::Identity identityIn(GenericIf const* list, Model::Class const& table, char const* called);

}  // namespace EntityMib::Generic
