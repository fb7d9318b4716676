#include <Vex/core/Exception.h>
#include <Vex/core/Scope.h>
#include <Vex/log/Connection.h>
#include <Vex/text/Text.h>

#include <algorithm>
#include <new>
#include <optional>

namespace Vex::NboAttrLog {
namespace {

/// Whether the host has taken the adapter of a root off the connection, while it or a send of the
/// root still holds it. The peer's records pass it by, and the send's mark is dropped, since the
/// connection carries the root no more.
bool rootTakenOff(Demuxer const& demuxer, StreamAdapter const& adapter) noexcept {
  return adapter.standing() == StreamAdapter::Standing::root && adapter.entityId().assigned() &&
         demuxer.reactor(adapter.entityId()) != &adapter;
}

/// Enters such a root again, as its announcement would: a send that has announced it already does
/// not announce it again. Without the memory for it, the root starts again as a new one.
void enterAgain(Demuxer& demuxer, StreamAdapter& root) {
  try {
    root.vexOnInit();
  } catch (...) {
    root.doRemountSelf(demuxer.out());
    throw;
  }
}

/// The root that the connection offers whose copy the peer would give to `root`, if any: the last
/// that it has announced under the name of `root`, which the peer's entry of that name holds, if it
/// looks alike, of one class, name and constructor values. A root that the peer is to know by an
/// identifier that it holds already, or a child of a tree that the connection carries, takes no
/// other's copy. `own` is the root's adapter on the connection, if it has one.
Ptr<StreamAdapter> lookalikeOf(Demuxer const& demuxer, Entity& root, StreamAdapter const* own) {
  if (own && own->standing() != StreamAdapter::Standing::unannounced && own->inMirroredTree()) {
    return nullptr;
  }
  StreamAdapter* const last = demuxer.lastRootNamedAs(root);
  return last && last->vexNotifierEntity()->hasConstructorValuesOf(root) ? last : nullptr;
}

}  // namespace

Connection::Connection(Options options)
    : demuxer_(make<Demuxer>(std::move(options), [this](String8 const& reason) { fail(reason); })) {
}

void Connection::mirror(ValidPtr<Entity> const& root) {
  if (closed()) return;
  // The host's slots that the announcement runs may let go of the connection.
  Ptr<Connection> const held(this);
  // A root whose adapter the host has taken off the connection would be offered with that adapter,
  // entered no more: a send of it under way would not announce it again, and every mark of it
  // would be dropped.
  Ptr<StreamAdapter> own = root->vexNboAttrLogSa(out());
  // The tree's send may not have reached the entity yet, or the host has let go of its adapter.
  if (!own || own->standing() == StreamAdapter::Standing::unannounced) [[unlikely]] {
    // Offered as a root, it would be a second copy at the peer, beside the one in the peer's tree.
    if (Ptr<StreamAdapter> const child = StreamAdapter::announcedInItsTree(*root, out())) {
      own = child;
    }
    if (closed()) return;
  }
  bool const takenOff = own && rootTakenOff(*demuxer_, *own);
  if (takenOff) [[unlikely]] {
    enterAgain(*demuxer_, *own);
    if (closed()) return;
  }
  // The peer would give the copy of an earlier root that looks alike to this one, and drop all that
  // the earlier sends from then on; so that one is mirrored no more, and the host is told. While
  // the root was off the line, the peer's entry of its name may have come to hold such a one.
  if (Ptr<StreamAdapter> const earlier =
          lookalikeOf(*demuxer_, *root, takenOff ? nullptr : own.ptr())) {
    String8 const name = earlier->vexNotifierEntity()->fullName();
    earlier->doRemountSelf(nullptr);
    demuxer_->report(InternalException("the root " + valueToStrep(name) +
                                       " is mirrored no more: a later root that looks alike takes "
                                       "its copy over"));
    if (closed()) return;
  }
  Options const& options = demuxer_->options();
  Ptr<StreamAdapter> const adapter =
      root->vexNboAttrLogSaIs(options.flags | AdapterFlag::weakReference, StreamAdapter::rootMode,
                              out(), options.channel.ptr());
  FullSend::offer(*adapter);
}

std::string_view Connection::output() {
  // A record that is being applied has left its entity half changed.
  if (delivering_) return demuxer_->markLost() ? endForLostMark() : out()->pending();
  if (demuxer_->owesNothing() && !demuxer_->marksWait()) return out()->pending();
  return flowOut();
}

std::string_view Connection::endForLostMark() {
  // Within a record that is being applied, or a run, the line ends once that is over.
  if (!delivering_ && !demuxer_->scheduler().running()) demuxer_->endForLostMark();
  return {};
}

std::string_view Connection::flowOut() {
  Ptr<Demuxer> const demuxer = demuxer_;
  // A mark that could not be made notes a lost change as well, which leads the line here.
  if (demuxer->markLost()) [[unlikely]]
    return endForLostMark();
  demuxer->runFlowOut();
  return demuxer->out()->pending();
}

void Connection::receive(std::string_view bytes) {
  if (closed()) return;
  Ptr<Connection> const held(this);
  try {
    if (delivering_) {
      meanwhile_ += bytes;
      return;
    }
    delivering_ = true;
    ScopeExit const delivered([this] { delivering_ = false; });
    take(bytes);
    if (!meanwhile_.empty()) takeMeanwhile();
  } catch (std::bad_alloc const&) {
    // Bytes that could not be kept cannot be read again, and what follows them would be misread.
    fail("bytes of a record are lost for lack of memory");
  }
  // A call from a callback of a record leaves the rest to the delivery under way.
  if (delivering_) return;
  demuxer_->deliveryDone();
  if (inputEnded_) receiveEnd();
}

void Connection::take(std::string_view bytes) {
  if (!partial_.empty() || toSkip_ != 0) [[unlikely]] {
    bytes = finishRecord(bytes);
  }
  std::string_view const rest = deliverWholeRecords(bytes);
  if (!rest.empty()) partial_ = rest;
}

std::string_view Connection::finishRecord(std::string_view bytes) {
  while (!partial_.empty() && !bytes.empty()) {
    std::string_view const piece = bytes.substr(0, Demuxer::gatheredOnTrust);
    bytes.remove_prefix(piece.size());
    std::string_view const rest = deliverWholeRecords(partial_ += piece);
    // A new string, so that one huge record does not hold its memory for good.
    if (rest.size() != partial_.size()) std::string(rest).swap(partial_);
  }
  std::size_t const skipped = std::min(toSkip_, bytes.size());
  toSkip_ -= skipped;
  demuxer_->passedOver(skipped);
  return bytes.substr(skipped);
}

void Connection::takeMeanwhile() {
  while (!meanwhile_.empty()) take(std::exchange(meanwhile_, {}));
}

std::size_t Connection::recordLimit() const noexcept {
  return std::min(demuxer_->options().inputRecordLimit, longestRecord);
}

std::string_view Connection::deliverWholeRecords(std::string_view bytes) {
  std::string_view const rest = demuxer_->deliverWhole(bytes, recordLimit());
  // Most bytes end with a whole record.
  if (rest.empty() && !admitted_) [[likely]] {
    return {};
  }
  return restAfterWholeRecords(bytes.size(), rest);
}

std::string_view Connection::restAfterWholeRecords(std::size_t given, std::string_view rest) {
  admitted_ = admitted_ && rest.size() == given;
  if (rest.empty() || closed()) return {};
  // What is left starts with a record that is not all there, or with a length that is out of range.
  std::optional<Prefix> const prefix = Prefix::read(rest);
  if (!prefix) return rest;
  std::string_view const start = rest.substr(prefix->size);
  if (prefix->length == 0 || prefix->length > recordLimit()) {
    fail("broken framing: the length of a record is out of range");
    return {};
  }
  if (worthWaitingFor(start)) return rest;
  toSkip_ = prefix->length - start.size();
  return {};
}

bool Connection::worthWaitingFor(std::string_view start) {
  if (start.size() <= Demuxer::gatheredOnTrust) return true;
  admitted_ = admitted_ || demuxer_->admits(start);
  return admitted_;
}

void Connection::receiveEnd() {
  inputEnded_ = true;
  if (delivering_) return;
  fail(partial_.empty() && toSkip_ == 0
           ? "the peer has closed the connection"
           : "broken framing: the peer has closed the connection inside a record");
}

void Connection::close() noexcept {
  Ptr<Connection> const held(this);
  releaseTransport();
  demuxer_->close();
  if (!delivering_) std::string().swap(partial_);
}

void Connection::fail(char const* reason) noexcept {
  String8 told;
  try {
    told = String8(reason);
  } catch (...) {
    // The connection ends all the same, if without its reason.
  }
  fail(told);
}

void Connection::fail(String8 const& reason) noexcept {
  if (closed()) return;
  Ptr<Connection> const held(this);
  demuxer_->close();
  try {
    if (auto const& onClosed = demuxer_->options().onClosed) onClosed(reason);
  } catch (...) {
    // The host's callback has failed, and there is nobody else to tell.
  }
  close();
}

}  // namespace Vex::NboAttrLog
