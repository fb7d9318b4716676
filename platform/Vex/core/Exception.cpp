/*
 * Turns three kinds of error into plain calls that throw.
 */
#include <Vex/core/Exception.h>

namespace Vex {

// Defined out of line, it gives the vtable one home.
Exception::~Exception() = default;

void throwInternalException(String8 const& message) { throw InternalException(message); }
void throwRangeException(String8 const& message) { throw RangeException(message); }
void throwNameInUseException(String8 const& message) { throw NameInUseException(message); }

}  // namespace Vex
