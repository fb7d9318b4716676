#include <Vex/log/FlowIn.h>

#include <new>

namespace Vex::NboAttrLog {

std::optional<String8> FlowIn::nextChunkOfHalfRead(In& in, std::size_t size, AttributeId aid) {
  // Whatever goes wrong from here on, the half-read text is dropped.
  std::unique_ptr<Kept> partial = std::move(kept_);
  Chunk const chunk = readChunk(in, size);
  if (chunk.offset == 0 && chunk.bytes.size() == chunk.total) return String8(chunk.bytes);
  return gather(std::move(partial), chunk, aid);
}

std::optional<String8> FlowIn::gather(std::unique_ptr<Kept> partial, Chunk const& chunk,
                                      AttributeId aid) {
  if (chunk.offset == 0) {
    partial = std::make_unique<Kept>(Kept{aid, chunk.total, {}, {}});
  } else if (!partial || partial->total != chunk.total || partial->text.size() != chunk.offset) {
    In::throwMalformed("a chunk continues no string");
  }
  partial->text += chunk.bytes;
  if (partial->text.size() == chunk.total) return String8(partial->text);
  kept_ = std::move(partial);
  return std::nullopt;
}

void FlowIn::keep(String8&& spare) noexcept {
  // Without memory for it, the buffer is let go.
  kept_.reset(new (std::nothrow) Kept{0, 0, {}, std::move(spare)});
}

}  // namespace Vex::NboAttrLog
