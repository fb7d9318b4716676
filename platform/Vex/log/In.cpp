/*
 * Decodes floating-point seconds and raises the reader's malformed-record errors.
 */
#include <Vex/core/Exception.h>
#include <Vex/log/In.h>

#include <bit>

namespace Vex::NboAttrLog {

// Any bit pattern is accepted, even NaN.
double In::nextSeconds() { return std::bit_cast<double>(nextU64()); }

void In::throwMalformed(char const* reason) { throw AttrLogRecordException(reason); }

}  // namespace Vex::NboAttrLog
