#include <Vex/log/FlowIn.h>

namespace Vex::NboAttrLog {

std::optional<String8> FlowIn::gather(std::unique_ptr<Partial> partial, Chunk const& chunk,
                                      AttributeId aid) {
  if (chunk.offset == 0) {
    partial = std::make_unique<Partial>(Partial{aid, chunk.total, {}});
  } else if (!partial || partial->total != chunk.total || partial->text.size() != chunk.offset) {
    In::throwMalformed("a chunk continues no string");
  }
  partial->text += chunk.bytes;
  if (partial->text.size() == chunk.total) return String8(partial->text);
  partial_ = std::move(partial);
  return std::nullopt;
}

}  // namespace Vex::NboAttrLog
