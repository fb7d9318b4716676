#include <Vex/log/FlowIn.h>

namespace Vex::NboAttrLog {

std::optional<String8> FlowIn::nextBytes(In& in, std::size_t size, AttributeId aid) {
  // Whatever goes wrong from here on, this attribute's half-read text is dropped.
  std::unique_ptr<Partial> partial = this->aid() == aid ? std::move(partial_) : nullptr;
  std::size_t const end = in.position() + size;
  std::uint64_t const offset = in.nextVarint();
  std::uint64_t const total = in.nextVarint();
  std::string_view const chunk = in.nextBytes(end - in.position());
  if (total > String8::maxLength || offset > total || chunk.size() > total - offset) {
    In::throwMalformed("a chunk lies outside its string");
  }

  if (offset == 0) {
    if (chunk.size() == total) return String8(chunk);
    partial = std::make_unique<Partial>(Partial{aid, total, {}});
  } else if (!partial || partial->total != total || partial->text.size() != offset) {
    In::throwMalformed("a chunk continues no string");
  }
  partial->text += chunk;
  if (partial->text.size() == total) return String8(partial->text);
  partial_ = std::move(partial);
  return std::nullopt;
}

}  // namespace Vex::NboAttrLog
