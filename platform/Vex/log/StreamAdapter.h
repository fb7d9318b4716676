#pragma once

#include <Vex/core/HashMap.h>
#include <Vex/entity/Reactor.h>
#include <Vex/log/FlowIn.h>
#include <Vex/log/FlowOut.h>
#include <Vex/log/FullSend.h>
#include <Vex/log/MsgChannel.h>
#include <Vex/log/Out.h>
#include <Vex/types/VexAttr.h>

#include <cstdint>

namespace Vex {

/// Mirrors one entity on one log, in both directions. Once it has an identifier, the demultiplexer
/// of the log owns it, until the entity goes or the connection closes.
///
/// This base knows identifiers, scheduling and markers; a library derives from it to write and read
/// the attributes. Hosts normally meet adapters only through `NboAttrLog::Connection`.
class VEX_EXPORT StreamAdapter : public ReactorOwner {
 public:
  enum class SyncMode : std::uint32_t { synchronized = 1, resynchronizing = 2 };
  enum class AttrTransactionType : std::uint32_t { begin = 0, abort = 1, end = 2 };

  struct DeserializationOptions {
    NboAttrLog::Form form = NboAttrLog::Form::variable;
    bool permitted = false;  // The caller has found that the peer may make the change.
  };

  /// As what the two ends know the entity.
  enum class Standing : std::uint8_t {
    unannounced,  // The peer does not know it, and the writers send nothing.
    root,
    child,
    referent,  // It lies outside the mirrored trees and is known because something refers to it.
  };

  /// Mode words: the adapter of a root, and of an entity that has one only because another does.
  static constexpr unsigned rootMode = 0;
  static constexpr unsigned dependentMode = 1;

  /// Raises a range error for a number that is no sync mode.
  static SyncMode SyncModeInstance(std::uint32_t value);

  /// The newest adapter of `entity` for which `wanted` is true; uncounted.
  template <class Predicate>
  static StreamAdapter* find(Entity const& entity, Predicate wanted) {
    for (NotifieeConst* at = entity.notifiees().first(); at; at = NotifieeList::next(*at)) {
      if (at->isStreamAdapter() && wanted(static_cast<StreamAdapter&>(*at))) {
        return static_cast<StreamAdapter*>(at);
      }
    }
    return nullptr;
  }
  /// The adapter of `entity` on the log of this one; uncounted.
  StreamAdapter* adapterOf(Entity const& entity) const {
    return find(entity, [this](StreamAdapter const& other) { return other.out_ == out_; });
  }

  bool isStreamAdapter() const final { return true; }

  // The log.

  /// Null once the connection has closed.
  Ptr<NboAttrLog::Out> const& nboAttrLogOut() const noexcept { return out_; }
  NboAttrLog::Demuxer* streamDemuxer() const noexcept {
    return out_ && out_->reverseLog() ? out_->reverseLog()->demuxer() : nullptr;
  }
  /// Moves to another log, or to none, unannounced and owing nothing.
  virtual void doRemountSelf(Ptr<NboAttrLog::Out> const& out);

  unsigned mode() const noexcept { return mode_; }
  PtrInterface* msgChannel() const noexcept { return channel_.ptr(); }
  void msgChannelModeIs(MsgChannel::Mode mode) const noexcept {
    if (channel_) tellChannel(mode);
  }

  SyncMode syncMode() const noexcept { return syncMode_; }
  virtual void syncModeIs(SyncMode mode) { syncMode_ = mode; }

  // The identifier.

  EntityId entityId() const noexcept { return entityId_; }
  EntityId fwkKey() const noexcept { return entityId_; }
  Standing standing() const noexcept { return standing_; }
  /// True if the identifier is one that the peer chose.
  bool hasUnifiedEntityId() const noexcept { return boundByPeer_; }
  /// True if the entity is a root on this log, or lies under one.
  bool inMirroredTree() const;
  /// The peer has said that it holds no target of an entry of this adapter's, and takes no mark of
  /// the tree before it has the entry again. The tree is marked again once all that this adapter
  /// and `referent`, if any, the target that the entry has been sent with, owe by now has left, and
  /// all that was owed of the tree when the mark's send began. Raises if memory runs out.
  void markTreeAgain(StreamAdapter* referent);
  /// True if a mark of the tree has yet to leave, after all that this adapter owes by now.
  bool treeMarkOnItsWay() const;
  /// An entry of this adapter's names an entity that is announced afresh, and is owed again. Each
  /// mark under way on the line waits for what the adapter owes from a cycle that starts later,
  /// since the peer's copy names the entity's old copy until the entry comes. Raises if memory runs
  /// out, and then changes nothing.
  void joinSendsUnderWay();

  /// Takes an identifier, unless it has one, and enters the demultiplexer. An adapter that the host
  /// has taken off the log is entered again under its identifier, or starts again as a new one if
  /// an entity that the peer has brought back holds that. All or nothing.
  void vexOnInit();
  /// Takes the identifier that the peer announced, which `demuxer` has found acceptable.
  void doEntityIdIs(EntityId id, NboAttrLog::Demuxer& demuxer, Standing standing);

  // Announcing.

  /// Makes the entity known to the peer as a root, at once and whatever the flags say, and
  /// schedules its contents. Does nothing without an entity or an open connection.
  virtual void doSerializeOrphan() { serializeOrphan(Standing::root); }
  /// Makes `child`, an entity that this adapter's entity holds, known to the peer as its child, at
  /// once and whatever the flags say, and schedules its contents. Returns the child's adapter, made
  /// if it had none; null if the child is of no attribute that the entity holds children in.
  virtual Ptr<StreamAdapter> doAnnounceChild(Entity& child) = 0;
  /// The adapter of `entity`, which lies in a tree that `out` carries and has no adapter there that
  /// the peer knows, as the send of the tree would have it: the nearest ancestor that the peer
  /// knows announces it as a child, and each entity in between. Null if no ancestor is carried.
  static Ptr<StreamAdapter> announcedInItsTree(Entity& entity, Ptr<NboAttrLog::Out> const& out);

  /// The flags that the adapters of children take from this one.
  NotifieeFlags childFlags() const noexcept;
  /// Finds or makes the adapter of `child`, which the peer has brought under `id`, with what this
  /// adapter gives a child, and gives it the identifier. Nothing is written.
  void bindChild(Entity& child, EntityId id) const;
  /// `flags`, which this adapter gives a child, with its stop marked as passed on, or left out if
  /// it no longer holds.
  NotifieeFlags passingOn(NotifieeFlags flags) const noexcept {
    // Most adapters are not stopped, and give their children their flags as they are.
    return flags.has(AdapterFlag::outputStopped) ? passingOnStop(flags) : flags;
  }
  /// Takes the caller's flags from `flags`, as an attach or an announcement gives them, and keeps
  /// the platform's, and the reader's marks: those of a record that this adapter is applying, and
  /// the stale mark of a resend under way. A stop that `flags` passes on does not take the place
  /// of one of this adapter's own.
  void callerFlagsIs(NotifieeFlags flags) noexcept;
  /// Leaves `child` alive only for as long as its entity is.
  static void doFixChildFlags(StreamAdapter& child) noexcept;
  /// Gives `child` the identifier under which to announce it. False if it must not be announced.
  bool prepareChild(StreamAdapter& child) const;
  /// The announcement has been written. The first one schedules the contents, except a referent's,
  /// which wait for the record that names it (`entityIdOf`).
  void announcedAs(Standing standing);
  /// Rises with each of them.
  std::uint32_t announcements() const noexcept { return announcements_; }
  /// True if the host has let go of the entity's last adapter on this log while the peer knew it,
  /// and this is the next, still unannounced: it is to start afresh. Every announcement asks.
  bool unannouncedAfterLetGo() const noexcept {
    return standing_ == Standing::unannounced && out_ && out_->adapterTakenOff() && letGoMarked();
  }
  /// The same for an entity that is the peer's own, which the next adapter names as the peer did.
  bool peersAfterLetGo() const noexcept;

  /// The identifier by which a record of this adapter can refer to `target`. An entity outside the
  /// mirrored trees is announced the first time; one whose announcement is still to come raises an
  /// `EntityIdUnavailableException`.
  EntityId entityIdOf(Entity& target) const;
  /// The same, but a referent that this announces is left in `announced` with its contents not yet
  /// scheduled: the peer keeps it only if the next record names it. The caller writes that record
  /// and then calls the referent's `doThis`, or remounts it if the record could not be written.
  EntityId entityIdOf(Entity& target, Ptr<StreamAdapter>& announced) const;

  /// Announces the entity's children, as far as their writers will.
  virtual void vexInstantiateSerialize() = 0;

  // Deferred output.

  /// Null while nothing is owed.
  Ptr<NboAttrLog::FlowOut> const& flowOut() const noexcept { return flowOut_; }
  /// The state, which is made and scheduled if there is none; null without an open connection.
  NboAttrLog::FlowOut* createFlowOut(AttributeId startAttribute);
  void flowOutDel() noexcept;
  /// Schedules all that the entity has to be sent. If that fails, it is owed all the same.
  void doThis();
  /// Does that as part of each full send that `announcer`, which has just announced this entity
  /// again, owes a share of, so that the mark of the send follows all that this one sends.
  void doThisWithin(StreamAdapter const& announcer);
  /// A change could be neither sent nor noted, for lack of memory. `doThis` will make up for it.
  void changeLostIs() noexcept;
  /// True while the adapter owes its share of a full send.
  bool owesShare() const noexcept { return fullSends_ != nullptr; }

  /// Sends what is owed, beginning at `resumeId`. Returns where to go on, or 0 at the end.
  virtual AttributeId handleAttrFlowOut(AttributeId resumeId) = 0;
  /// Gives up the half-sent string or collection that `state` is about; it starts again later.
  virtual void freeResyncState(Ptr<NboAttrLog::FlowOut> const& state) = 0;

  /// True while the writers must send nothing. The stale mark holds only inside a mirrored tree:
  /// nothing will ever clear it from an entity that has been removed.
  bool outputStopped() const noexcept {
    return !hasFlag(AdapterFlag::enabled) || stopHeld() || standing_ == Standing::unannounced ||
           !streamDemuxer() || (hasFlag(AdapterFlag::stale) && inMirroredTree());
  }

  /// As the notifiee's. A stop that this sets or lifts also ends those that the adapters below took
  /// from this one's, which its next stop would otherwise bring back: that passes on to no child
  /// carried already.
  void flagIs(NotifieeFlags flags, bool set) noexcept {
    if (flags.has(AdapterFlag::outputStopped)) return stopIs(flags, set);
    NotifieeConst::flagIs(flags, set);
  }

  /// True while the host's stop holds: one that it set on this adapter until it lifts it, and one
  /// that came with a parent's flags only while the adapter of the entity's parent holds its own,
  /// since nothing else would ever lift it once the parent has let the entity go.
  bool stopHeld() const noexcept {
    return hasFlag(AdapterFlag::outputStopped) &&
           (!hasFlag(AdapterFlag::stopPassedOn) || parentStopHeld());
  }

  /// True while there is room for a largest message.
  bool continueFlowOut() const noexcept { return out_ && out_->hasSufficientBuffer(); }
  /// Whether an adapter that has flow-out state may write the attribute now.
  bool prepareImmediateTransmission(AttributeId id, bool noRoom) const noexcept {
    return hasFlag(AdapterFlag::inFlowOutPass) || !(noRoom || hasFlag(AdapterFlag::alwaysDefer) ||
                                                    (flowOut_ && flowOut_->pendingAbort(id)));
  }

  /// `idBytes` are the identifier's two bytes as `NboAttrLog::Varint::twoBytes` gives them; 0 has
  /// it encoded.
  void sendTransactionMarker(AttributeId id, AttrTransactionType type, unsigned argument = 0,
                             std::uint16_t idBytes = 0) const {
    NboAttrLog::MsgHeader const header{entityId_, id, NboAttrLog::Form::marker};
    sendTransactionMarker(idBytes != 0 ? NboAttrLog::PreparedHeader(header, idBytes)
                                       : NboAttrLog::PreparedHeader(header),
                          type, argument);
  }
  /// The same with the header prepared, which names this adapter's entity. Inline, since the begin
  /// and the end marker of every collection take this road.
  VEX_INLINE void sendTransactionMarker(NboAttrLog::PreparedHeader const& header,
                                        AttrTransactionType type, unsigned argument = 0) const {
    NboAttrLog::Out* const out = out_.ptr();
    if (!out) return;
    NboAttrLog::Record record(*out, header);
    *out << static_cast<unsigned char>(type);
    if (argument != 0) *out << NboAttrLog::Varint{argument};
    record.commit();
  }

  /// Asks the host whether a read-only adapter, or its read-only peer, may write after all.
  bool convertedToWritable();
  /// Whether a change of the attribute may come from the peer, now or once the host agrees.
  bool peerMayWrite(AttributeId id) const;
  /// `attribute` may be null.
  [[noreturn]] void doThrowReadOnly(Ptr<VexAttr const> const& attribute) const;

  // Input.

  /// Reads one record. With `in` null it applies the record that the reverse log holds; given an
  /// input it changes nothing, and answers with the local value. It holds the adapter meanwhile.
  virtual void handleAttrDeserialization(AttributeId id, DeserializationOptions options,
                                         unsigned size, Ptr<NboAttrLog::In> const& in) = 0;
  /// Applies a marker. Like a record, it holds the adapter while code of the host runs.
  virtual void handleAttrTransaction(AttributeId id, AttrTransactionType type,
                                     unsigned argument) = 0;

  NboAttrLog::FlowIn& flowIn() noexcept { return flowIn_; }

  /// True from when a reader starts to apply a change of the attribute until that change has
  /// reached its writer.
  bool handlingFlowInFor(AttributeId id) const noexcept {
    return hasFlag(AdapterFlag::suppressEcho) && (flowInAttribute_ == id || flowInAttribute_ == 0);
  }

  /// Sets the suppression mark for one attribute, and puts back what it found.
  class EchoSuppression {
   public:
    EchoSuppression(StreamAdapter& adapter, AttributeId id) noexcept
        : adapter_(adapter),
          attribute_(std::exchange(adapter.flowInAttribute_, id)),
          marked_(adapter.hasFlag(AdapterFlag::suppressEcho)) {
      adapter.flagIs(AdapterFlag::suppressEcho, true);
    }
    EchoSuppression(EchoSuppression const&) = delete;
    EchoSuppression& operator=(EchoSuppression const&) = delete;
    ~EchoSuppression() {
      adapter_.flowInAttribute_ = attribute_;
      adapter_.flagIs(AdapterFlag::suppressEcho, marked_);
    }

   private:
    StreamAdapter& adapter_;
    AttributeId attribute_;
    bool marked_;
  };

  /// Whether the peer may write the attribute; a read-only peer only if the host lets it.
  bool remoteWriteAllowed(AttributeId id) {
    return !hasFlag(AdapterFlag::readOnlyProxy) || readOnlyRemoteOk(id) || convertedToWritable();
  }
  /// Raises the internal error if the peer may not write the attribute.
  void requireRemoteWrite(AttributeId id) {
    if (!remoteWriteAllowed(id)) throwReadOnlyProxy();
  }
  /// Asks the host whether the attribute is open even to a read-only peer.
  bool readOnlyRemoteOk(AttributeId id) const;

  /// Applies the sync-mode record that `in` holds.
  void readSyncMode(NboAttrLog::In& in);
  /// Refuses a record that no reader knows.
  [[noreturn]] void doBaseVexNboAttrLogSaMsg(AttributeId id) const;

  /// Tells the host of the error.
  void onNotificationException(AttributeId id) override;
  void onZeroReferences() override { leaveDemuxer(); }

 protected:
  StreamAdapter(NotifieeFlags flags, unsigned mode, Ptr<NboAttrLog::Out> const& out,
                PtrInterface* channel) noexcept;
  /// Selects a constructor that is made inline, for the classes that each factory of adapters
  /// makes.
  struct Inline {};
  VEX_INLINE StreamAdapter(Inline /*inline*/, NotifieeFlags flags, unsigned mode,
                           Ptr<NboAttrLog::Out> const& out, PtrInterface* channel) noexcept
      : ReactorOwner(flags | AdapterFlag::enabled | AdapterFlag::flowControlled,
                     flags.has(AdapterFlag::weakReference)),
        out_(out),
        channel_(channel),
        mode_(mode) {}
  ~StreamAdapter() override;

  /// Builds the state that `createFlowOut` keeps.
  virtual Ptr<NboAttrLog::FlowOut> flowOutIs(AttributeId startAttribute) = 0;

  /// Notes as owed every reference of the entity to `top` or to anything under it.
  virtual void oweReferencesInto(Entity const& top) = 0;

  /// The two sections of an orphan announcement that only the library can write.
  virtual void writeTypeIds(NboAttrLog::Out& out) const = 0;
  virtual void writeConstructorValues(NboAttrLog::Out& out) const = 0;

 private:
  friend class HashMap<StreamAdapter, EntityId>;
  friend class NboAttrLog::Demuxer;
  friend class NboAttrLog::FullSend;

  void handleNotifierDestroyed() noexcept override { leaveDemuxer(); }
  /// This may destroy the adapter.
  void leaveDemuxer() noexcept;

  void serializeOrphan(Standing standing);
  bool parentStopHeld() const noexcept;
  /// Lifts the stops that adapters of entities below this one's took with a parent's flags.
  void endStopsPassedOn() noexcept;
  /// `flagIs` of flags that include the stop, which is the caller's own from then on.
  void stopIs(NotifieeFlags flags, bool set) noexcept;
  [[gnu::noinline]] NotifieeFlags passingOnStop(NotifieeFlags flags) const noexcept;
  /// Prepares a second copy at the peer: the entity and its descendants give up their identifiers,
  /// and what refers to them will refer to the new copy. This visits every adapter of the log.
  void startAfresh();
  bool letGoMarked() const noexcept;
  /// Whether the connection marks the entity as the host takes this adapter off the log, and lets
  /// go of it: the peer knows it as a child or a referent.
  bool mayBeLetGoOf(Entity const* entity) const noexcept;
  /// The entity has started afresh, or the peer has brought it: no longer marked.
  void letGoDone() noexcept;
  /// Whether this adapter, after a host's slot has run, still announces `child` as a child.
  bool stillAnnounces(StreamAdapter const& child) const noexcept;
  bool inMirroredTree(Entity const* entity) const;
  /// An entry of this adapter names `named`: notes it with the connection if it lies in another
  /// tree on this log. Raises if memory runs out.
  void noteIfOfAnotherTree(StreamAdapter& named) const;
  /// Whether `other`, which the peer knows as a root or a child, lies in another tree on this log
  /// than this adapter's entity.
  bool ofAnotherTree(StreamAdapter const& other) const;
  /// The adapter of the nearest root on this log at or above `entity`; null if there is none.
  StreamAdapter* rootAbove(Entity const* entity) const;
  bool announcementPending(Entity const& entity) const;
  [[noreturn]] void throwReadOnlyProxy() const;
  /// The entity's full name, with what a peer chose clipped: the name of a root that a peer
  /// brought, and everything below it.
  String8 nameInRefusal() const;
  String8 nameInErrors() const;
  void tellChannel(MsgChannel::Mode mode) const noexcept;
  void tellDirectoryOfSync();

  Ptr<NboAttrLog::Out> out_;
  EntityId entityId_;
  StreamAdapter* fwkHashNext_ = nullptr;
  Ptr<NboAttrLog::FlowOut> flowOut_;
  Ptr<NboAttrLog::FullSend::Set> fullSends_;  // Those whose share this adapter still owes.
  NboAttrLog::FlowIn flowIn_;
  Ptr<PtrInterface> channel_;
  AttributeId flowInAttribute_ = 0;  // What the suppression mark covers; 0 for any attribute.
  SyncMode syncMode_ = SyncMode::synchronized;
  unsigned mode_;
  std::uint32_t announcements_ = 0;
  Standing standing_ = Standing::unannounced;
  bool boundByPeer_ = false;
  bool changeLost_ = false;
};

/// A connection keeps its adapters, one for each entity that it mirrors, in one table, which a
/// first sync of a large tree fills with tens of thousands at once: it quadruples, so that each
/// adapter is moved half as often on the way up.
template <>
inline constexpr std::uint32_t hashMapGrowthBits<StreamAdapter> = 2;

}  // namespace Vex
