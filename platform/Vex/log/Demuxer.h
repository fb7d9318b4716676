#pragma once

#include <Vex/core/HashMap.h>
#include <Vex/log/Options.h>
#include <Vex/log/Scheduler.h>
#include <Vex/log/StreamAdapter.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace Vex {
namespace NboAttrLog {

/// The adapters of one end of a connection: it owns them, gives out their identifiers, hands each
/// the records addressed to it and schedules their deferred output.
class VEX_EXPORT Demuxer : public PtrInterface {
 public:
  /// Ends the connection and tells its host why.
  using Fail = std::function<void(String8 const& reason)>;

  Demuxer(Options options, Fail fail);
  ~Demuxer() override;

  Options const& options() const noexcept { return options_; }
  Ptr<Out> const& out() const noexcept { return out_; }
  Scheduler& scheduler() noexcept { return scheduler_; }

  /// Sends what the adapters owe, as far as there is room.
  void runFlowOut();
  bool owesNothing() const noexcept {
    return scheduler_.empty() && !changeLost_ && !marksDue_ && !loneReferent_.assigned();
  }
  /// Some adapter owes a change that it has no flow-out state to show for.
  void changeLostIs() noexcept {
    changeLost_ = true;
    scheduler_.generationInc();
  }

  bool closed() const noexcept { return in_->demuxer() == nullptr; }
  /// Lets go of every adapter and of all that is owed. The entities stay as they are.
  void close() noexcept;

  /// The adapter that has the identifier; uncounted.
  StreamAdapter* reactor(EntityId id) const noexcept {
    if (lastLookup_.id != id) lastLookup_ = {id, adapters_[id]};
    return lastLookup_.adapter;
  }
  HashMap<StreamAdapter, EntityId> const& reactors() const noexcept { return adapters_; }
  std::uint32_t reactorCount() const noexcept { return adapters_.members(); }
  /// Enters `adapter` under a free identifier, in place of any that it had.
  void reactorIs(EntityId id, StreamAdapter& adapter);
  Ptr<StreamAdapter> reactorDel(StreamAdapter& adapter) noexcept {
    lastLookup_ = {};
    // A referrer is filed until it goes, whether or not its copy still misses anything.
    if (!copies_.empty() || !referrers_.empty()) entriesGone(adapter);
    Ptr<StreamAdapter> removed = adapters_.deleteMember(adapter);
    // An adapter off the line may have lent its identifier to another since.
    if (removed && !namedAcross_.empty()) namedAcross_.erase(adapter.entityId());
    return removed;
  }

  /// An entry that this end sends names `id`, an entity of another tree on the connection than the
  /// entry's. The entity, and all below it, is then taken to belong to every tree, as a referent
  /// is, since which trees name it is not kept, for as long as it is on the connection. Raises if
  /// memory runs out.
  void namedAcrossIs(EntityId id) { namedAcross_.insert(id); }
  bool namedAcross(EntityId id) const noexcept {
    return !namedAcross_.empty() && namedAcross_.contains(id);
  }
  bool anyNamedAcross() const noexcept { return !namedAcross_.empty(); }

  EntityId newEntityId() noexcept;
  bool chosenByPeer(EntityId id) const noexcept;

  /// The flags for `known`, an adapter of the entity that an announcement of the peer's binds: its
  /// own, which the host may have set, if the peer knows it already; else `given`, as a new one
  /// takes them. The peer's announcement is none of a parent's, nor the connection's.
  NotifieeFlags flagsOfAnnounced(StreamAdapter const& known, NotifieeFlags given) const noexcept;

  /// Raises an `AttrLogEntityException` unless the peer may announce an entity under `id`: it must
  /// be free, or already belong to `same`, which may be null.
  void requireBindable(EntityId id, Entity const* same) const;

  /// True if the peer has deleted and re-created `child`, since it now calls it `id`.
  bool checkEphemeralEntityDeletion(Entity const& child, EntityId id) const;

  /// Applies the records at the start of `bytes`, each after its length, up to one that is not all
  /// there or whose length is 0 or above `limit`, and returns what is left from there; nothing once
  /// the connection has closed. A refusal is reported, not raised; that of a root ends the
  /// connection, as does a record lost for lack of memory.
  std::string_view deliverWhole(std::string_view bytes, std::size_t limit) noexcept;
  /// The records that one call of `Connection::receive` brought have been delivered. Of the writes
  /// that a read-only peer was refused meanwhile, the host has heard of the first; it is told now
  /// how many followed.
  void deliveryDone() noexcept {
    if (marksWaiting_ != 0) markWhatNoLongerWaits();
    if (writesRefused_ > 1) return reportMoreRefusedWrites();
    writesRefused_ = 0;
  }
  /// Of a record, this much is gathered before its header is looked at; a longer one is judged by
  /// its start.
  static constexpr std::size_t gatheredOnTrust = 0x10000;
  /// Judges a record by its start. False if it is refused, which is reported, or is to be ignored.
  bool admits(std::string_view start) noexcept;
  /// The peer has sent that many more bytes of a record that was not admitted. A peer that may
  /// write nothing earns them, as it does those of a record that comes whole.
  void passedOver(std::size_t bytes) noexcept {
    if (options_.flags.has(AdapterFlag::readOnlyProxy)) refusalCredit_ += bytes;
  }

  /// Passes over the records at the start of `bytes` that would change nothing and tell nobody,
  /// and returns the rest.
  using PassOver = std::string_view (*)(StreamAdapter& adapter, std::string_view bytes,
                                        std::size_t limit) noexcept;
  /// Asks that `pass` be given what follows the record in hand once that has been applied, unless
  /// an adapter has come or gone by then, or the records are each to be paid for or allowed by the
  /// host.
  void runIs(StreamAdapter& adapter, PassOver pass) noexcept {
    run_ = {&adapter, adapter.entityId(), adapters_.version(), pass};
  }
  /// For a `PassOver`: passes over the records at the start of `bytes` as long as each lies, with
  /// room for the longest payload, within them, is addressed to `adapter` with a header of a common
  /// length and has a payload of at most eight bytes, and `changesNothing(attributeId, form,
  /// payload)` is true; returns the rest.
  template <class ChangesNothing>
  VEX_INLINE inline static std::string_view passOver(StreamAdapter const& adapter,
                                                     std::string_view bytes, std::size_t limit,
                                                     ChangesNothing changesNothing) noexcept {
    return passOverByIdBytes(
        adapter, bytes, limit, [&](std::uint16_t idBytes, Form form, std::string_view payload) {
          return changesNothing(Varint::ofTwoBytes(idBytes).toSigned(), form, payload);
        });
  }
  /// As `passOver`, but `changesNothing` is given the attribute identifier's two bytes as
  /// `Varint::twoBytes` gives them, which a caller that knows them compares without decoding.
  template <class ChangesNothing>
  VEX_INLINE inline static std::string_view passOverByIdBytes(
      StreamAdapter const& adapter, std::string_view bytes, std::size_t limit,
      ChangesNothing changesNothing) noexcept;

  /// True if the record in hand follows the announcement of a referent that was refused.
  bool referentRefused() const noexcept { return referentRefused_; }
  /// The announcement of the referent `id` has left, but the entry naming it, which was to follow,
  /// could not, and may never be written now: the peer or the host may take it out first. The peer
  /// keeps the referent until its next record, which the next run sends first, whether or not
  /// anything else is owed.
  void referentLeftAlone(EntityId id) noexcept { loneReferent_ = id; }

  /// An entry of an adapter's, as the platform knows it: by its attribute and its key.
  struct Entry {
    AttributeId attribute = 0;
    std::uint32_t number = 0;
    String8 text;
  };
  /// The peer has sent `entry` of `referrer` with a target that this end does not hold, and has
  /// been asked for it again. Until it sends the entry again or takes it back, the copy that holds
  /// the entry is not whole. Raises if memory runs out.
  void entryMissingIs(StreamAdapter const& referrer, Entry const& entry);
  bool missesEntries() const noexcept { return !copies_.empty(); }
  /// Some copy's mark waits for entries that it misses.
  bool marksWait() const noexcept { return marksWaiting_ != 0; }
  /// What the peer has sent of a missing entry.
  enum class Resolution { removed, sentAgain };
  /// The peer has sent the entry again, or taken it back. What it sends may be followed by its
  /// target's contents, so a mark that waits meanwhile waits on for the peer's next one.
  void entryMissingDel(StreamAdapter const& referrer, Entry const& entry,
                       Resolution resolution) noexcept;
  /// Whether the peer has sent `entry` again while the mark of its copy waited, which then waits
  /// for the peer's next mark; the peer sends that once it hears the report of the entry.
  bool answerAwaitsMark(StreamAdapter const& referrer, Entry const& entry) const noexcept;
  /// The peer is about to send every entry of the attribute again or, once `ended`, has sent
  /// them: a missing entry that has not come by the end marker has gone. Until then it is missing
  /// still, since the peer's mark may come first.
  void entriesResent(StreamAdapter const& referrer, AttributeId attribute, bool ended) noexcept;
  /// This end has changed the entry, or every entry of the attribute if `entry` is null, and sends
  /// it: the peer takes that as made, and sends its own again only if it has had the report.
  void entriesChangedHere(StreamAdapter const& referrer, AttributeId attribute,
                          Entry const* entry) noexcept;
  /// Whether the peer's mark of the copy that `root` brings waits: it does while the copy misses an
  /// entry. The peer marks it again once it has answered; but a mark that waits is given once the
  /// entries that it waits for have left the copy or the connection, since then no answer may come.
  bool markWaits(StreamAdapter& root) noexcept;
  /// The peer is sending the copy of `root` again, and will mark it anew.
  void markWaitDel(StreamAdapter const& root) noexcept;
  /// A child of the entity of `adapter` has come or gone, whoever changed it, and may have taken
  /// with it entries that a waiting mark of its copy waits for.
  void childChanged(StreamAdapter const& adapter) noexcept;

  /// The peer announces `child`, which this end holds already. Another open connection of the same
  /// peer into the same directory that still feeds it, as it does once the host has taken the
  /// adapter of the copy's root off it, would go on bringing the copy too: the earlier of the two
  /// ends, as for a root that both bring.
  void takeOverChild(Entity const& child) noexcept;

  /// Ends the connection, since the error in hand keeps the copy of the root `copy` that it brings
  /// from being marked whole, and so every mirror of it too.
  void failCopy(Entity const& copy) noexcept;
  static bool lackOfMemory(std::exception_ptr const& error) noexcept;
  /// The root of this end's own, other than `root`, that was last announced under the name of
  /// `root`, whose copy the peer's entry of that name holds; null if none is. Identifiers rise as
  /// they are given, and a root is given one as it is first announced.
  StreamAdapter* lastRootNamedAs(Entity const& root) const noexcept;

  /// Ends the connection, since a record of the peer for the entity `id` could not be applied, for
  /// the error in hand. The peer takes it as made, so the copy here, or the peer's of what this end
  /// would have answered, is apart for good, and only a fresh connection brings it again.
  void recordLost(EntityId id) noexcept;

  /// Tells the host, unless the connection has closed.
  void report(std::exception_ptr const& error) const noexcept;
  void report(std::exception const& error) const noexcept;

  /// How many enumeration values have arrived that name no enumerator.
  std::uint64_t unknownEnums() const noexcept { return unknownEnums_; }
  void unknownEnumsInc(unsigned count) noexcept { unknownEnums_ += count; }

  /// How often a reference has been found to wait for the announcement of its target.
  std::uint64_t referenceWaits() const noexcept { return referenceWaits_; }
  void referenceWaitsInc() noexcept { ++referenceWaits_; }

  // Entities whose adapter the host has taken off the log and let go of while the peer knew it as a
  // child or a referent. The peer binds the identifiers of the entity's descendants, and so the
  // entries that name them, to its copy of the entity, and takes the entity, announced again, for
  // a new copy: its next adapter starts afresh (`StreamAdapter::unannouncedAfterLetGo`). An entity
  // that the peer brought is the peer's own, and a new copy would take its place in the peer's
  // tree: its next adapter takes back the peer's identifier (`StreamAdapter::vexOnInit`). A root's
  // copy goes to the root's next announcement as it is.
  //
  // The mark is made as the host takes the adapter off the log, or else as it lets go of it. From
  // then on, an entry of the peer's that names the entity by the identifier that the peer knows
  // names the entity here: the peer would otherwise be asked for it, and send it as a second copy.
  // An adapter that comes back on the log takes its mark away.

  /// The host takes `adapter` off the log. Without the memory to note it, the mark is lost.
  void takenOffIs(StreamAdapter const& adapter) noexcept;
  /// The adapter under `id` of the entity, which the host held off the log, has come back on it.
  void heldDel(Entity const& entity, EntityId id) noexcept;
  /// The same as the host lets go of the adapter. `id` is the adapter's identifier, which `peers`
  /// says the peer chose.
  void letGoIs(Entity const& entity, EntityId id, bool peers);
  /// Whether the entity is to start afresh.
  bool letGo(Entity const& entity) const noexcept;
  /// The identifier that the peer chose for the entity, whose adapter the host let go of: the
  /// entity is the peer's own there, and its next adapter takes the identifier back.
  EntityId letGoPeers(Entity const& entity) const noexcept;
  /// The entity that the peer knows by `id`, whose adapter the host has taken off the log; null if
  /// none.
  Entity* offLineEntity(EntityId id) const noexcept;
  /// The entity starts afresh after all, as one of this end's own.
  void letGoAfresh(Entity const& entity) noexcept;
  void letGoDel(Entity const& entity) noexcept;
  /// A mark could not be made for lack of memory, so the copy of the tree of `root` may go astray:
  /// the connection ends at the end of the run under way, or at its next, naming the tree, and
  /// hands over nothing meanwhile.
  bool markLost() const noexcept { return letGoLost_; }
  void endForLostMark() noexcept;
  /// So for the mark of `adapter`, which `deed` (the host took it off the log, or let go of it)
  /// leaves to go astray.
  void markLostFor(StreamAdapter const& adapter, char const* deed) noexcept;

  /// An adapter whose entity the peer is about to know afresh, while the entries that name it are
  /// owed again; `outer` is the one that this interrupts, if any.
  struct Afresh {
    StreamAdapter const* adapter;
    Afresh const* outer;
  };
  /// Whether `adapter` is being started afresh, so that an entry naming it now waits for its
  /// announcement.
  bool startingAfresh(StreamAdapter const& adapter) const noexcept {
    for (Afresh const* each = afresh_; each; each = each->outer) {
      if (each->adapter == &adapter) return true;
    }
    return false;
  }
  Afresh const* afresh() const noexcept { return afresh_; }
  void afreshIs(Afresh const* afresh) noexcept { afresh_ = afresh; }

 private:
  friend class FullSend;

  class OffLineMark;
  OffLineMark& offLineIs(Entity const& entity, EntityId id);
  void offLineDel(OffLineMark& mark) noexcept;
  void unname(OffLineMark& mark) noexcept;

  void makeUpForLostChanges() noexcept;
  /// Sends the record that lets the peer go of the referent that has been left alone.
  void endLoneReferent() noexcept;
  /// Sends the sync-mode records of the full sends that are complete.
  void sendMarks() noexcept;
  /// Reads the header of a record, or of the start of one, and calls `handle` with it and the
  /// adapter that it is for, unless the peer may not make the change. What that raises is a
  /// refusal of the record. The input keeps the payload, which the caller lets go of.
  template <class Handle>
  VEX_INLINE inline void open(std::string_view record, Handle handle) noexcept;
  /// Applies one record, given without its length.
  VEX_INLINE inline void deliver(std::string_view record) noexcept;
  /// Gives the run that an adapter has asked for the records at the start of `bytes`.
  VEX_INLINE inline std::string_view passRun(std::string_view bytes, std::size_t limit) noexcept;
  /// The same for the record that follows the announcement of a referent, which it keeps alive.
  void deliverAfterReferent(std::string_view record) noexcept;
  /// What the peer may do with a record.
  enum class Admission {
    refused,   // It is a change that the peer may not make.
    readOnly,  // It changes nothing, and the peer may change nothing of what it addresses.
    write,     // The peer may make the change, or change what it addresses.
  };
  /// Nothing of a refused record has been read. Since a read-only peer may send nothing else, this
  /// costs no more than ignoring the record. An unresolved record changes nothing, but only a peer
  /// that may write has a long one, of more than `gatheredOnTrust` bytes, whether it comes whole
  /// or in pieces. `size` is that of the record, or of its start, and `adapter` becomes the one
  /// that has the record's identifier, if any: it is looked up once for each record.
  VEX_INLINE inline Admission admit(MsgHeader const& header, std::size_t size,
                                    StreamAdapter*& adapter);
  /// The same for an adapter whose peer may write nothing, which the host may let go of meanwhile.
  Admission admitReadOnly(MsgHeader const& header, std::size_t size, StreamAdapter& adapter);
  /// Reports a record that the peer may not write, or ends the connection for a root.
  void refuse(MsgHeader header);
  /// Reports the error that a record has raised, which is in hand, or ends the connection if it is
  /// a lack of memory.
  void fault(MsgHeader header, Admission admission) noexcept;
  /// Lets go of what a refused record had begun.
  void forget(MsgHeader const& header) noexcept;
  /// Tells the host of the first write that a delivery refuses, and counts the others.
  void reportRefusedWrite(MsgHeader const& header) noexcept;
  /// Tells the host how many followed the first, and starts counting afresh.
  void reportMoreRefusedWrites() noexcept;
  /// Makes a peer that may write nothing pay for a refusal that has raised an error, of a record
  /// that it was not allowed to write.
  void chargeRaisedRefusal() noexcept;
  /// `adapter`, the one that has the record's identifier; null if the entity has been removed while
  /// the record travelled. An identifier that the peer may not use raises an error.
  StreamAdapter* addressee(MsgHeader const& header, StreamAdapter* adapter) const;
  VEX_INLINE inline void dispatch(MsgHeader const& header, StreamAdapter* adapter);
  void readMarker(StreamAdapter& adapter, AttributeId id);
  /// What has been read of an orphan announcement, which names the root that a refusal concerns.
  struct Orphan {
    Name type;
    Ptr<Entity> entity;
  };
  void readOrphan(Form form);
  /// Returns the root that it has entered; null for a referent, or a root that was known.
  Ptr<Entity> bindOrphan(Form form, Orphan& orphan);
  /// The peer announces again, as `announced`, an entity of its own whose adapter the host here has
  /// taken off the log and may have let go of: it comes back on the log under the peer's
  /// identifier, as a child that the peer's send brings again does, rather than as a second copy.
  /// Null if there is none.
  Entity* bringBack(EntityId id, Entity const& announced);
  void readOrphanEntity(Orphan& orphan);
  /// Ends the connection, naming the root and the cause. Were it to stay open, the peer would go
  /// on sending a tree that nobody receives.
  void refuseRoot(Orphan const& orphan, String8 const& cause) noexcept;
  /// The same, with the exception in hand as the cause.
  void refuseRoot(Orphan const& orphan) noexcept;
  Ptr<Entity> enterRoot(Ptr<Entity> const& announced);
  Demuxer* rivalFor(Entity const& announced) const;
  /// The peer sends the copy of `entry` again, or takes it over: until its next mark neither the
  /// copy nor any mirror of it is whole.
  void sentAgain(Dir::Entry& entry) noexcept;
  /// Another open connection of the same peer into the same directory that feeds `entity`.
  Demuxer* feederOf(Entity const& entity) const;
  /// Ends the earlier of this connection and `rival`, which both bring the root named `root`.
  void endEarlier(Demuxer& rival, Name const& root) noexcept;

  Options const options_;
  Fail const fail_;
  std::uint64_t const serial_;  // Higher for a connection that was made later.
  Ptr<In> const in_;
  Ptr<Out> const out_;
  HashMap<StreamAdapter, EntityId> adapters_;
  /// The records of an entity come in runs, and each is looked up more than once. Every change of
  /// the adapters forgets this, and so holds a lookup that is true whatever the change: no adapter
  /// has an unassigned identifier.
  struct Lookup {
    EntityId id;
    StreamAdapter* adapter = nullptr;
  };
  mutable Lookup lastLookup_;
  Scheduler scheduler_;
  bool changeLost_ = false;
  std::vector<Ptr<FullSend>> fullSends_;  // Those whose root the peer has not been told of.
  bool marksDue_ = false;                 // Some of them are complete.
  /// Each on its entity, which it does not keep alive, under the entity's address.
  std::unordered_map<Entity const*, Ptr<OffLineMark>> offLine_;
  /// The same, under the identifier by which the peer knows the entity.
  std::unordered_map<std::uint64_t, OffLineMark*> named_;
  bool letGoLost_ = false;
  char const* lostDeed_ = nullptr;
  Ptr<Entity> lostUnder_;
  std::uint64_t nextId_;
  std::uint64_t unknownEnums_ = 0;
  std::uint64_t referenceWaits_ = 0;
  Afresh const* afresh_ = nullptr;  // On the stack of `StreamAdapter::startAfresh`.
  Ptr<Entity> referent_;            // Kept alive for the record that follows its announcement.
  bool referentRefused_ = false;
  EntityId loneReferent_;            // Announced to the peer, and followed by no record yet.
  std::uint64_t writesRefused_ = 0;  // In this delivery, while the host listens.
  std::size_t refusalCredit_;        // In bytes.
  std::size_t startCredited_ = 0;    // The bytes of the record in hand that its start has earned.
  struct Run {
    /// Uncounted: found again by its identifier, among adapters that are as they were.
    StreamAdapter const* adapter = nullptr;
    EntityId id;
    std::uint32_t adaptersVersion = 0;
    PassOver pass = nullptr;
  };
  Run run_;  // What `runIs` has asked for, while it has a pass.
  /// A missing entry of a copy: its referrer's, under its key.
  struct MissingEntry {
    EntityId referrer;
    AttributeId attribute = 0;
    std::uint32_t number = 0;
    String8 text;
    std::uint64_t reported = 0;  // When it was asked for, as `resends_` counts.
    std::strong_ordering operator<=>(MissingEntry const& other) const noexcept {
      return std::tie(referrer, attribute, number, text) <=>
             std::tie(other.referrer, other.attribute, other.number, other.text);
    }
    bool operator==(MissingEntry const& other) const noexcept { return (*this <=> other) == 0; }
  };
  /// What a copy of the peer's misses, and whether its mark waits for that.
  struct CopyEntries {
    std::set<MissingEntry> missing;
    std::set<MissingEntry> answered;  // Sent again since the waiting mark last came.
    Ptr<StreamAdapter> waitingRoot;   // The copy's root, while its mark waits.
  };
  using Copies = std::map<EntityId, CopyEntries>;
  Copies copies_;                           // By the identifier of the copy's root.
  std::map<EntityId, EntityId> referrers_;  // The copy under which a referrer's entries lie.
  /// For each attribute of a referrer that has missed an entry, when the peer's resend of it began,
  /// if one is under way. A marker then costs the same however many entries are missing.
  std::map<std::pair<EntityId, AttributeId>, std::uint64_t> resends_;
  std::uint64_t resendsCounted_ = 0;
  std::set<EntityId> lookAgain_;  // Copies whose waiting mark may now be given.
  bool lookAtAll_ = false;        // A copy could not be entered there.
  std::size_t marksWaiting_ = 0;
  std::set<EntityId> namedAcross_;  // Entities that this end's entries name across trees.
  /// Those named since the marks were last given, whatever has become of their adapters: what lies
  /// below them has yet to join the sends under way. Only compared, so that none is kept alive.
  std::vector<Entity const*> namedUnjoined_;

  /// The first entry of the referrer's under `attribute`, or under any attribute if it is the
  /// least.
  static MissingEntry firstOf(EntityId referrer,
                              AttributeId attribute = std::numeric_limits<AttributeId>::min());
  /// The root of the copy that holds the referrer; null if it lies in none.
  static StreamAdapter const* copyOf(StreamAdapter const& referrer) noexcept;
  /// The entries of the copy under which the referrer's lie; null if there are none.
  CopyEntries* filedFor(StreamAdapter const& referrer) noexcept;
  /// The adapter leaves the connection, and with it the entries that it refers from and, if it is
  /// a root, those of its copy. What waits for them is looked at again.
  void entriesGone(StreamAdapter const& adapter) noexcept;
  /// Marks the copy of the root `id` to be looked at again, if its mark waits.
  void lookAgain(EntityId id) noexcept;
  /// Lets go of the copy's entries once nothing is kept of it any more.
  void tidy(Copies::iterator copy) noexcept;
  /// The copy's mark, if it waits, waits no more.
  void stopWaiting(CopyEntries& copy) noexcept;
  /// True if an entry of `entries` still lies in the copy of `root`. Those that have left it, or
  /// the connection, are let go of on the way.
  bool holdsAny(std::set<MissingEntry>& entries, StreamAdapter const& root) noexcept;
  /// Gives the mark of the copy of the root `id` if it waits for nothing any more. False if that
  /// has ended the connection.
  bool markUnlessItWaits(EntityId id) noexcept;
  /// Gives the marks that wait for nothing any more, of the copies that have changed since they
  /// were last looked at.
  void markWhatNoLongerWaits() noexcept;
};

/// The text of the internal error for a write of a peer that may not write. The peer's name is the
/// host's, and appears whole.
String8 readOnlyProxyText(String8 const& fullName, String8 const& peerName);
/// Raises that error.
[[noreturn]] void throwReadOnlyProxy(String8 const& fullName, String8 const& peerName);

/// How the records of a run give the identifiers of their entity and attribute, as a word in the
/// order of numbers: each byte holds seven bits of the entity identifier, the lowest first, and
/// each but the last of the `length` bytes that it covers has the top bit set. Of the two bytes of
/// the attribute identifier that follow, the first has the top bit set and the second not.
struct RunFrame {
  std::size_t length;
  std::uint64_t tops;      // The top bits that are set.
  std::uint64_t compared;  // The bits that the identifiers cover.
};

/// The frame of an identifier of each number of bits up to four bytes' worth, worked out once so
/// that a run looks it up.
consteval auto runFrames() {
  std::array<RunFrame, sizeof(std::uint32_t) * Varint::bitsPerByte + 1> all{};
  for (std::size_t bits = 1; bits < all.size(); ++bits) {
    std::size_t const length = (bits + Varint::bitsPerByte - 1) / Varint::bitsPerByte;
    auto const shift = static_cast<unsigned>(8 * length);
    std::uint64_t const covered = ~std::uint64_t{0} >> (64 - shift);
    std::uint64_t const attributeTops = std::uint64_t{Varint::more << 8 | Varint::more} << shift;
    all[bits] = {length, (0x80808080U & covered >> 8) | std::uint64_t{Varint::more} << shift,
                 covered | attributeTops};
  }
  return all;
}

template <class ChangesNothing>
VEX_INLINE inline std::string_view Demuxer::passOverByIdBytes(
    StreamAdapter const& adapter, std::string_view bytes, std::size_t limit,
    ChangesNothing changesNothing) noexcept {
  // The identifier as the records give it, which takes up to four bytes in all but a huge tree.
  constexpr std::size_t idBytes = sizeof(std::uint32_t);
  std::uint64_t const value = adapter.entityId().value();
  if (value >> idBytes * Varint::bitsPerByte != 0) return bytes;
  // The identifiers of the entity and of the attribute are compared as one word, which may reach
  // into the payload: its frame depends only on how many bits the identifier has.
  static constexpr auto frames = runFrames();
  RunFrame const& frame = frames[static_cast<std::size_t>(std::bit_width(value | 1))];
  std::size_t const idLength = frame.length;
  // The form, the identifier and that of an attribute, which takes two bytes: any other header, or
  // any fault, is left to a delivery of its own.
  std::size_t const header = 1 + idLength + 2;
  constexpr std::size_t longestPayload = 8;
  if (limit < header + longestPayload) return bytes;
  constexpr std::uint64_t low = Varint::more - 1;
  std::uint64_t const spread =
      (value & low) | (value << 1 & low << 8) | (value << 2 & low << 16) | (value << 3 & low << 24);
  // The same in the order of memory.
  bool const little = std::endian::native == std::endian::little;
  std::uint64_t const ids = little ? spread | frame.tops : __builtin_bswap64(spread | frame.tops);
  std::uint64_t const idsMask = little ? frame.compared : __builtin_bswap64(frame.compared);

  char const* at = bytes.data();
  char const* const end = at + bytes.size();
  // A record that starts by here lies within the bytes, and so does the word of its identifiers,
  // if its payload is of a length that is passed over; one after is left to a delivery of its own.
  std::size_t const needed = 1 + header + longestPayload;
  if (bytes.size() < needed) return bytes;
  char const* const lastStart = end - needed;
  while (at <= lastStart) {
    auto const length = static_cast<std::uint8_t>(at[0]);
    auto const* const record = reinterpret_cast<std::uint8_t const*>(at + 1);
    Form const form{record[0]};
    std::uint64_t word = 0;
    std::memcpy(&word, record + 1, sizeof word);
    // A length below the header's gives a payload longer than any.
    std::size_t const payloadLength = length - header;
    if (payloadLength > longestPayload || form > Form::referent || (word & idsMask) != ids) break;
    std::uint16_t attributeIdBytes = 0;
    std::memcpy(&attributeIdBytes, record + 1 + idLength, sizeof attributeIdBytes);
    char const* const following = at + 1 + length;
    if (!changesNothing(attributeIdBytes, form, {at + 1 + header, payloadLength})) break;
    at = following;
  }
  return {at, static_cast<std::size_t>(end - at)};
}

}  // namespace NboAttrLog

/// The demultiplexer of an input; null if it has none.
inline Ptr<NboAttrLog::Demuxer> demuxFor(Ptr<NboAttrLog::In const> const& in) noexcept {
  return in ? in->demuxer() : nullptr;
}

}  // namespace Vex
