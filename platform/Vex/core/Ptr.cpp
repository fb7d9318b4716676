#include <Vex/core/Exception.h>
#include <Vex/core/Ptr.h>

namespace Vex {

bool VFPtrInterface::enableThreadSafePointers = false;

PtrInterface::~PtrInterface() = default;

unsigned PtrInterface::auditErrors(unsigned level) const {
  constexpr unsigned noAudit = 0x80000000;
  return (level & noAudit) != 0 ? 0 : vexAuditErrors(level);
}

void PtrInterface::zeroReferencesIs(bool /*zero*/) {}

void PtrInterface::handleZeroRef() const noexcept {
  flagIs(pinnedBit, true);
  try {
    const_cast<PtrInterface*>(this)->zeroReferencesIs(true);
  } catch (...) {
    // A release has no caller to tell.
  }
  if (references() == 0) {
    // Nothing revives it now, so nothing may keep it: the destructor of its most derived class,
    // which may be a host's, runs first.
    vexMarkedForDeletionIs(true);
    delete this;
  } else {
    unpin();
  }
}

void throwNullValidPtr() { throwRangeException("null ValidPtr"); }

}  // namespace Vex
