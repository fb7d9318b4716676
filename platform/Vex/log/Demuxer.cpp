#include <Vex/log/Demuxer.h>
#include <Vex/text/Text.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <new>

namespace Vex::NboAttrLog {
namespace {

// The server counts 5, 9, 13 and the client 3, 7, 11.
constexpr std::uint64_t firstServerId = 5;
constexpr std::uint64_t firstClientId = 3;
constexpr std::uint64_t idStep = 4;

std::atomic<std::uint64_t> connectionsMade;

/// A refusal that raises an error costs some thousand times what ignoring a byte does. A peer that
/// may write nothing, and so has no other use for this end's time, pays for each with this many
/// bytes that it has sent; a peer that falls behind is cut off.
constexpr std::size_t bytesPerRaisedRefusal = 0x1000;
/// What it may spend before it has sent anything.
constexpr std::size_t firstRefusalCredit = 16 * bytesPerRaisedRefusal;

bool announcesOrphan(MsgHeader const& header) noexcept {
  return header.entityId == orphanEntityId && header.attributeId == orphanAttributeId;
}

/// In most headers an entity identifier takes up to three bytes and an attribute identifier two.
constexpr unsigned commonEntityIdBytes = 3;
constexpr unsigned commonAttributeIdBytes = 2;
/// A record at least this long holds such a header whole, after the form.
constexpr std::size_t commonHeaderBytes = 1 + commonEntityIdBytes + commonAttributeIdBytes;

/// Reads the header of `record`, and gives `in` the payload that follows. The bytes of a common
/// header that lie within the record are read without a test of the end for each.
VEX_INLINE inline MsgHeader readHeader(std::string_view record, In& in) {
  char const* at = record.data();
  char const* const end = at + record.size();
  bool const whole = record.size() >= commonHeaderBytes;
  if (!whole && at == end) In::throwShort();
  Form const form{static_cast<std::uint8_t>(*at++)};
  if (form > Form::referent) In::throwMalformed("a record is of an unknown form");
  EntityId entityId;
  Varint attribute{0};
  if (whole) [[likely]] {
    entityId = EntityId(In::varintAt<commonEntityIdBytes>(at, end));
    // An entity identifier of up to three bytes leaves those of a common attribute identifier.
    attribute.value = at <= record.data() + 1 + commonEntityIdBytes
                          ? In::varintAt<commonAttributeIdBytes>(at, end)
                          : In::varintAt(at, end);
  } else {
    entityId = EntityId(In::varintAt(at, end));
    attribute.value = In::varintAt(at, end);
  }
  if (attribute.value > std::numeric_limits<std::uint32_t>::max()) {
    In::throwMalformed("an attribute identifier exceeds 32 bits");
  }
  in.payloadIs({at, end});
  return {entityId, attribute.toSigned(), form};
}

/// No input, which tells an adapter to apply the record in hand. One for all records, so that none
/// makes and drops a pointer of its own.
Ptr<In> const noInput;

[[noreturn]] void throwBadId(EntityId id, char const* fault) {
  throw AttrLogEntityException("entity identifier " +
                               valueToStrep(static_cast<unsigned long long>(id.value())) + fault);
}

}  // namespace

Demuxer::Demuxer(Options options, Fail fail)
    : options_(std::move(options)),
      fail_(std::move(fail)),
      serial_(++connectionsMade),
      in_(make<In>(std::string_view(), this)),
      out_(make<Out>(in_, options_.peerName)),
      nextId_(options_.side == Side::server ? firstServerId : firstClientId),
      refusalCredit_(firstRefusalCredit) {}

/// An entity whose adapter the host has taken off the log, by the identifier that the peer knows it
/// by, and whether the host has let go of the adapter since. It learns that its entity has gone,
/// which it does not keep alive.
class Demuxer::OffLineMark final : public PtrInterface::NotifieeConst {
 public:
  OffLineMark(Entity const& entity, Demuxer& demuxer, EntityId id) noexcept
      : entity_(&entity), demuxer_(&demuxer), id_(id) {
    isWeakReferenceIs(true);
    bind(&entity);
  }
  Entity const* entity() const noexcept { return entity_; }
  /// By which the peer knows the entity.
  EntityId id() const noexcept { return id_; }
  void idIs(EntityId id) noexcept { id_ = id; }
  bool letGo() const noexcept { return letGo_; }
  /// The identifier of the adapter let go of, if the peer chose it.
  EntityId peers() const noexcept { return peers_; }
  void letGoIs(EntityId peers) noexcept {
    letGo_ = true;
    peers_ = peers;
  }
  void peersDel() noexcept { peers_ = {}; }
  void demuxerDel() noexcept { demuxer_ = nullptr; }

 private:
  void handleNotifierDestroyed() noexcept override {
    if (demuxer_) demuxer_->offLineDel(*this);  // The last thing: this goes with it.
  }

  Entity const* const entity_;  // Only its address once it has gone.
  Demuxer* demuxer_;
  EntityId id_;
  bool letGo_ = false;
  EntityId peers_;
};

Demuxer::~Demuxer() { close(); }

Demuxer::OffLineMark& Demuxer::offLineIs(Entity const& entity, EntityId id) {
  if (auto const found = offLine_.find(&entity); found != offLine_.end()) {
    OffLineMark& mark = *found->second;
    if (mark.id() != id) {
      named_.insert_or_assign(id.value(), &mark);
      unname(mark);
      mark.idIs(id);
    }
    return mark;
  }
  Ptr<OffLineMark> made = make<OffLineMark>(entity, *this, id);
  OffLineMark& mark = *made;
  offLine_.emplace(&entity, std::move(made));
  try {
    named_.insert_or_assign(id.value(), &mark);
  } catch (...) {
    offLine_.erase(&entity);
    throw;
  }
  out_->adapterTakenOffIs(true);
  return mark;
}

void Demuxer::takenOffIs(StreamAdapter const& adapter) noexcept {
  Entity const* const entity = adapter.NotifieeConst::vexNotifierEntity();
  if (!adapter.mayBeLetGoOf(entity)) return;
  try {
    offLineIs(*entity, adapter.entityId_);
  } catch (...) {
    // An entry that names the entity would bring a second copy.
    markLostFor(adapter, "the host took an adapter off the log");
  }
}

void Demuxer::heldDel(Entity const& entity, EntityId id) noexcept {
  if (auto const found = offLine_.find(&entity);
      found != offLine_.end() && !found->second->letGo() && found->second->id() == id) {
    offLineDel(*found->second);
  }
}

void Demuxer::markLostFor(StreamAdapter const& adapter, char const* deed) noexcept {
  StreamAdapter const* const root = adapter.rootAbove(adapter.NotifieeConst::vexNotifierEntity());
  letGoLost_ = true;
  changeLost_ = true;  // So that the next run looks.
  lostUnder_ = root ? root->NotifieeConst::vexNotifierEntity() : nullptr;
  lostDeed_ = deed;
}

void Demuxer::letGoIs(Entity const& entity, EntityId id, bool peers) {
  if (auto const found = offLine_.find(&entity);
      found != offLine_.end() && found->second->letGo()) {
    return;
  }
  offLineIs(entity, id).letGoIs(peers ? id : EntityId());
}

Entity* Demuxer::offLineEntity(EntityId id) const noexcept {
  if (!out_->adapterTakenOff()) return nullptr;
  auto const found = named_.find(id.value());
  return found != named_.end() ? found->second->vexNotifierEntity() : nullptr;
}

void Demuxer::unname(OffLineMark& mark) noexcept {
  auto const found = named_.find(mark.id().value());
  if (found != named_.end() && found->second == &mark) named_.erase(found);
}

bool Demuxer::letGo(Entity const& entity) const noexcept {
  auto const found = offLine_.find(&entity);
  return found != offLine_.end() && found->second->letGo() && !found->second->peers().assigned();
}

EntityId Demuxer::letGoPeers(Entity const& entity) const noexcept {
  auto const found = offLine_.find(&entity);
  return found != offLine_.end() && found->second->letGo() ? found->second->peers() : EntityId();
}

void Demuxer::letGoAfresh(Entity const& entity) noexcept {
  if (auto const found = offLine_.find(&entity); found != offLine_.end()) found->second->peersDel();
}

void Demuxer::letGoDel(Entity const& entity) noexcept {
  if (auto const found = offLine_.find(&entity); found != offLine_.end())
    offLineDel(*found->second);
}

void Demuxer::offLineDel(OffLineMark& mark) noexcept {
  Ptr<OffLineMark> const going(&mark);  // Until the erasure is over.
  unname(mark);
  offLine_.erase(mark.entity());
  out_->adapterTakenOffIs(!offLine_.empty());
}

void Demuxer::close() noexcept {
  in_->demuxerIs(nullptr);
  scheduler_.clear();
  changeLost_ = false;
  adapters_.emptyAllBuckets([this](StreamAdapter& adapter) {
    lastLookup_ = {};
    adapter.StreamAdapter::doRemountSelf({});
  });
  referent_ = nullptr;
  loneReferent_ = {};
  for (Ptr<FullSend> const& send : std::exchange(fullSends_, {})) send->lineEnded();
  marksDue_ = false;
  for (auto const& [entity, mark] : offLine_) mark->demuxerDel();
  offLine_.clear();
  named_.clear();
  letGoLost_ = false;
  lostUnder_ = nullptr;
  lostDeed_ = nullptr;
  out_->adapterTakenOffIs(false);
  copies_.clear();
  referrers_.clear();
  resends_.clear();
  lookAgain_.clear();
  namedAcross_.clear();
  namedUnjoined_.clear();
  lookAtAll_ = false;
  marksWaiting_ = 0;
  out_->sentIs(out_->pending().size());
}

void Demuxer::runFlowOut() {
  // The host may have taken out of a copy the entries that the copy's mark waits for.
  if (marksWaiting_ != 0) markWhatNoLongerWaits();
  if (closed()) return;
  if (loneReferent_.assigned()) endLoneReferent();
  if (changeLost_ && !scheduler_.running()) {
    if (letGoLost_) return endForLostMark();
    makeUpForLostChanges();
  }
  scheduler_.run(*out_);
  if (marksDue_) sendMarks();
  // A host's slot in this run may have let go of an adapter that could not be noted; what the run
  // wrote since then must not reach the peer.
  if (letGoLost_ && !scheduler_.running()) endForLostMark();
}

/// A marker of no meaning for an attribute that no entity has. The peer lets go of the referent
/// once it has read it, and ignores it if something else has followed the announcement meanwhile,
/// since it knows the identifier no more then. One that could not be written is tried again.
void Demuxer::endLoneReferent() noexcept try {
  constexpr auto noType = static_cast<unsigned char>(3);  // Neither begin, abort nor end.
  Record record(*out_, {loneReferent_, orphanAttributeId, Form::marker});
  *out_ << noType;
  record.commit();
  loneReferent_ = {};
} catch (...) {
  // Memory is short, or the host limits records to fewer bytes than this one takes for now: it
  // stays owed, as any record does, and the next run tries again.
}

void Demuxer::endForLostMark() noexcept try {
  String8 const copy =
      lostUnder_ ? "the copy of the root " + valueToStrep(clipped(lostUnder_->name().text()))
                 : String8("a copy");
  fail_(copy + " may go astray: " + lostDeed_ + ", which could not be noted for lack of memory");
} catch (...) {
  fail_({});  // Memory is short. The connection ends all the same, if without its reason.
}

void Demuxer::sendMarks() noexcept try {
  FullSend::joinBelowNamed(*this);
  bool waiting = false;
  for (std::size_t at = 0; at < fullSends_.size();) {
    if (fullSends_[at]->markSent()) {
      Ptr<FullSend> const sent = fullSends_[at];
      fullSends_.erase(fullSends_.begin() + static_cast<std::ptrdiff_t>(at));
      sent->ended();
    } else {
      waiting = waiting || fullSends_[at]->due();
      ++at;
    }
  }
  marksDue_ = waiting;
} catch (...) {
  report(std::current_exception());
}

void Demuxer::makeUpForLostChanges() noexcept try {
  for (Ptr<StreamAdapter> const& adapter : adapters_) {
    if (adapter->changeLost_) adapter->doThis();
  }
  changeLost_ = false;
} catch (...) {
  // Memory is still short. The host has been told, and the next run tries again.
}

void Demuxer::reactorIs(EntityId id, StreamAdapter& adapter) {
  // An adapter without an identifier has never been entered, as a new one. One that has is taken
  // out first, out of line, so that the entry of a new one saves no registers for it.
  if (adapter.entityId_.assigned()) [[unlikely]] {
    auto const enterAgain = [&]() __attribute__((noinline)) {
      Ptr<StreamAdapter> const held = reactorDel(adapter);
      adapter.entityId_ = {};
      reactorIs(id, adapter);
    };
    return enterAgain();
  }
  adapter.entityId_ = id;
  try {
    lastLookup_ = {};
    adapters_.newMemberG(adapter);
  } catch (...) {
    adapter.entityId_ = {};
    throw;
  }
}

EntityId Demuxer::newEntityId() noexcept {
  return EntityId(std::exchange(nextId_, nextId_ + idStep));
}

bool Demuxer::chosenByPeer(EntityId id) const noexcept {
  return id.value() % idStep != nextId_ % idStep;
}

NotifieeFlags Demuxer::flagsOfAnnounced(StreamAdapter const& known,
                                        NotifieeFlags given) const noexcept {
  // Flags that the host sets are a caller's, and so is a stop that came with a parent's.
  constexpr NotifieeFlags kept = NotifieeFlags::notificationBitMask() | AdapterFlag::stopPassedOn;
  // One that the host has taken off the line, or that the peer has yet to hear of, starts afresh.
  bool const heard = known.standing() != StreamAdapter::Standing::unannounced &&
                     known.entityId().assigned() && reactor(known.entityId()) == &known;
  return heard ? known.vex_bitSet() & kept : given;
}

void Demuxer::requireBindable(EntityId id, Entity const* same) const {
  if (!id.assigned() || id == orphanEntityId) throwBadId(id, " is not valid");
  // The peer may bring back an entity that this end once announced and has since let go of.
  if (!chosenByPeer(id) && id.value() >= nextId_) throwBadId(id, " is not the peer's to give");
  StreamAdapter const* const holder = reactor(id);
  if (holder && (!same || holder->vexNotifierEntity() != same)) {
    throwBadId(id, " belongs to another entity");
  }
}

bool Demuxer::checkEphemeralEntityDeletion(Entity const& child, EntityId id) const {
  Ptr<StreamAdapter const> const adapter = child.vexNboAttrLogSa(out_);
  return adapter && adapter->standing() != StreamAdapter::Standing::unannounced &&
         adapter->entityId() != id;
}

template <class Handle>
VEX_INLINE inline void Demuxer::open(std::string_view record, Handle handle) noexcept {
  MsgHeader header;
  Admission admission = Admission::readOnly;
  // Only a peer that may write nothing pays for its refusals.
  if (options_.flags.has(AdapterFlag::readOnlyProxy)) {
    refusalCredit_ += record.size() - std::exchange(startCredited_, 0);
  }
  try {
    header = readHeader(record, *in_);
    StreamAdapter* adapter = nullptr;
    admission = admit(header, record.size(), adapter);
    if (admission != Admission::refused) [[likely]] {
      handle(header, adapter);
    } else {
      refuse(header);
    }
  } catch (...) {
    fault(header, admission);
  }
}

void Demuxer::refuse(MsgHeader header) {
  if (announcesOrphan(header) && header.form != Form::referent) {
    return refuseRoot({}, readOnlyProxyText("(announcement)", options_.peerName));
  }
  forget(header);
  reportRefusedWrite(header);
}

void Demuxer::fault(MsgHeader header, Admission admission) noexcept {
  forget(header);
  if (lackOfMemory(std::current_exception())) return recordLost(header.entityId);
  report(std::current_exception());
  // What a peer may write is its own use of this end's time, an error in it or not.
  if (admission != Admission::write) chargeRaisedRefusal();
}

StreamAdapter* Demuxer::lastRootNamedAs(Entity const& root) const noexcept {
  StreamAdapter* last = nullptr;
  for (Ptr<StreamAdapter> const& adapter : adapters_) {
    Entity const* const entity = adapter->vexNotifierEntity();
    if (adapter->standing() == StreamAdapter::Standing::root && !adapter->hasUnifiedEntityId() &&
        entity && entity != &root && entity->name() == root.name() &&
        (!last || last->entityId() < adapter->entityId())) {
      last = adapter.ptr();
    }
  }
  return last;
}

bool Demuxer::lackOfMemory(std::exception_ptr const& error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (std::bad_alloc const&) {
    return true;
  } catch (...) {
    return false;
  }
}

void Demuxer::chargeRaisedRefusal() noexcept {
  if (!options_.flags.has(AdapterFlag::readOnlyProxy)) return;
  if (refusalCredit_ >= bytesPerRaisedRefusal) {
    refusalCredit_ -= bytesPerRaisedRefusal;
  } else {
    fail_("a peer that may write nothing sends too many records that are refused");
  }
}

VEX_INLINE inline Demuxer::Admission Demuxer::admit(MsgHeader const& header, std::size_t size,
                                                    StreamAdapter*& adapter) {
  bool const readOnly = options_.flags.has(AdapterFlag::readOnlyProxy);
  if (announcesOrphan(header)) return readOnly ? Admission::refused : Admission::write;
  adapter = reactor(header.entityId);
  if (!adapter) return readOnly ? Admission::readOnly : Admission::write;
  if (!adapter->hasFlag(AdapterFlag::readOnlyProxy)) return Admission::write;
  Admission const admission = admitReadOnly(header, size, *adapter);
  // The host's answer may have let go of the adapter.
  adapter = reactor(header.entityId);
  return admission;
}

Demuxer::Admission Demuxer::admitReadOnly(MsgHeader const& header, std::size_t size,
                                          StreamAdapter& adapter) {
  bool const write = size > gatheredOnTrust || header.form == Form::marker ||
                     header.attributeId != unresolvedAttributeId;
  if (!write) return Admission::readOnly;
  bool const allowed = Ptr<StreamAdapter>(&adapter)->remoteWriteAllowed(header.attributeId);
  return allowed ? Admission::write : Admission::refused;
}

void Demuxer::forget(MsgHeader const& header) noexcept {
  if (StreamAdapter* const adapter = reactor(header.entityId)) {
    adapter->flowIn().drop(header.attributeId);
  }
  referentRefused_ = header.form == Form::referent;
}

void Demuxer::reportRefusedWrite(MsgHeader const& header) noexcept try {
  if (!options_.onError) return;
  if (writesRefused_ == 0) {
    StreamAdapter const* const adapter = reactor(header.entityId);
    String8 const name = announcesOrphan(header) ? String8("(announcement)")
                         : adapter               ? adapter->nameInRefusal()
                                                 : String8();
    report(InternalException(readOnlyProxyText(name, options_.peerName)));
  }
  ++writesRefused_;
} catch (...) {
  // Memory is short. The next refusal is told in full, if it can be.
}

void Demuxer::reportMoreRefusedWrites() noexcept try {
  auto const more = static_cast<unsigned long long>(std::exchange(writesRefused_, 0) - 1);
  String8 const what = format("(%llu more record%s)", more, more == 1 ? "" : "s");
  report(InternalException(readOnlyProxyText(what, options_.peerName)));
} catch (...) {
  // Memory is short, and there is no other way to tell the host.
}

VEX_INLINE inline void Demuxer::deliver(std::string_view record) noexcept {
  open(record, [this](MsgHeader const& header, StreamAdapter* adapter) {
    dispatch(header, adapter);
    referentRefused_ = false;
  });
}

void Demuxer::deliverAfterReferent(std::string_view record) noexcept {
  Ptr<Entity> const referent = std::move(referent_);
  deliver(record);
}

VEX_INLINE inline std::string_view Demuxer::passRun(std::string_view bytes,
                                                    std::size_t limit) noexcept {
  // The rest of the run is left as it is, and read before anything may ask for another.
  Run const& run = run_;
  PassOver const pass = std::exchange(run_.pass, nullptr);
  // A peer that may write nothing pays for each record, and so does one whose adapter may not be
  // written; the host may be asked whether it may.
  if (closed() || referent_ || options_.flags.has(AdapterFlag::readOnlyProxy)) return bytes;
  // The adapter that has asked may have gone since, and another may have taken its place.
  StreamAdapter* const adapter = reactor(run.id);
  if (adapters_.version() != run.adaptersVersion || adapter != run.adapter ||
      adapter->hasFlag(AdapterFlag::readOnlyProxy)) {
    return bytes;
  }
  std::string_view const rest = pass(*adapter, bytes, limit);
  // As each record that is delivered does.
  if (rest.size() != bytes.size()) referentRefused_ = false;
  return rest;
}

std::string_view Demuxer::deliverWhole(std::string_view bytes, std::size_t limit) noexcept {
  // A run asked for outside a delivery, by a call of the host's, is not given.
  run_.pass = nullptr;
  while (!closed()) {
    std::optional<Prefix> const prefix = Prefix::read(bytes);
    if (!prefix || prefix->length == 0 || prefix->length > limit ||
        prefix->length > bytes.size() - prefix->size) {
      break;
    }
    std::string_view const record(bytes.data() + prefix->size, prefix->length);
    bytes.remove_prefix(prefix->size + prefix->length);
    if (referent_) [[unlikely]] {
      deliverAfterReferent(record);
    } else {
      deliver(record);
    }
    if (run_.pass) [[unlikely]]
      bytes = passRun(bytes, limit);
  }
  // Each record gives the input its own payload; the last one's is let go of once, at the end.
  in_->payloadIs({});
  return closed() ? std::string_view() : bytes;
}

bool Demuxer::admits(std::string_view start) noexcept {
  // A record that is passed over is the one after a referent all the same, as it is delivered
  // whole: the referent goes with it, and so does a refusal of the referent.
  Ptr<Entity> referent = std::move(referent_);
  bool admitted = false;
  open(start, [&](MsgHeader const& header, StreamAdapter* adapter) {
    admitted = announcesOrphan(header) || addressee(header, adapter) != nullptr;
    if (!admitted) referentRefused_ = false;
  });
  in_->payloadIs({});
  // The record is delivered whole once it has arrived.
  if (admitted) {
    referent_ = std::move(referent);
    startCredited_ = start.size();
  }
  return admitted;
}

StreamAdapter* Demuxer::addressee(MsgHeader const& header, StreamAdapter* adapter) const {
  if (!adapter) requireBindable(header.entityId, nullptr);
  return adapter;
}

VEX_INLINE inline void Demuxer::dispatch(MsgHeader const& header, StreamAdapter* adapter) {
  if (announcesOrphan(header)) return readOrphan(header.form);
  if (!addressee(header, adapter)) return;
  if (header.form == Form::marker) return readMarker(*adapter, header.attributeId);
  adapter->handleAttrDeserialization(header.attributeId, {header.form, true},
                                     static_cast<unsigned>(in_->unread()), noInput);
}

// As with any other record, the adapter holds itself while code of the host runs.
void Demuxer::readMarker(StreamAdapter& adapter, AttributeId id) {
  StreamAdapter::AttrTransactionType const type{in_->nextU8()};
  auto const argument = static_cast<unsigned>(in_->unread() == 0 ? 0 : in_->nextVarint());
  adapter.handleAttrTransaction(id, type, argument);
}

void Demuxer::report(std::exception_ptr const& error) const noexcept try {
  if (!options_.onError || !error) return;
  try {
    std::rethrow_exception(error);
  } catch (std::exception const& known) {
    report(known);
  } catch (...) {
    report(InternalException("a callback has thrown something that is no exception"));
  }
} catch (...) {
  // Memory is short, and there is no other way to tell the host.
}

void Demuxer::report(std::exception const& error) const noexcept try {
  // Once the host has heard that the connection has ended, it hears nothing more of it.
  if (options_.onError && !closed()) options_.onError(error);
} catch (...) {
  // The host's callback has failed, and there is nobody else to tell.
}

String8 readOnlyProxyText(String8 const& fullName, String8 const& peerName) {
  return "write-update from readonly proxy: " + fullName + " peerName: " + peerName;
}

void throwReadOnlyProxy(String8 const& fullName, String8 const& peerName) {
  throwInternalException(readOnlyProxyText(fullName, peerName));
}

Ptr<Entity> In::nextEntity(EntityId* read) {
  EntityId const id(nextU64());
  if (read) *read = id;
  if (!demuxer_) return nullptr;
  if (StreamAdapter const* const adapter = demuxer_->reactor(id)) {
    return adapter->vexNotifierEntity();
  }
  return demuxer_->offLineEntity(id);
}

}  // namespace Vex::NboAttrLog
