#pragma once

#include <Vex/types/VexType.h>

#include "types/Registration.h"

namespace EntityMib::Types {

/// Where the one descriptor of a type is kept. The registration comes back for the very descriptor
/// whose first use has set it off, which the initialiser of a local static would not survive.
class LazyDescriptor {
 public:
  template <class Descriptor, class Table>
  Vex::VexType* get(Table const& table) {
    if (!descriptor_) [[unlikely]] {
      vexInitEntityMib();
      if (!descriptor_) keep(Vex::make<Descriptor>(table));
    }
    return descriptor_;
  }

 private:
  void keep(Vex::Ptr<Vex::VexType> const& descriptor) {
    descriptor_ = descriptor.ptr();
    descriptor->referencesLeak();
    if (Vex::VexType* const base = descriptor->baseType()) base->derivedTypeQEnq(descriptor);
  }

  Vex::VexType* descriptor_ = nullptr;
};

}  // namespace EntityMib::Types
