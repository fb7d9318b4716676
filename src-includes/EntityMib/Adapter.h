/// \file
/// What the stream adapters of all entity classes are built on. A host that only mirrors trees
/// needs none of this: see `Vex::NboAttrLog::SocketConnection`.
///
/// Each `T::VexNboAttrLogSa` adds names for the operations of its attributes. Shown on examples:
///
/// - `onLabel()` and `onPort(key)` are the writers: they send the current value or member, or note
///   that it is owed. They are virtual. A replayed notification, an echo of anything but a string,
///   and the value and singleton steps of a flow-out pass and of instantiating go through them; a
///   string or a whole collection that a pass sends goes through its own writer below. A local
///   change and a string's echo reach the writer of the adapter's own class through its reactor,
///   `VexNboAttrLogSaAdapter_`, whatever a subclass overrides.
/// - `vexHandleLabelSerialize()` and `vexHandlePortSerializeColl()` send a string and a whole
///   collection. They return false if a later flow-out pass has to go on.
/// - `vexHandlePortSerializeSing(key)` sends one member as it is now.
/// - `portNboAttrLogAdapterIs(...)` finds or makes a child's adapter and announces the child;
///   `portNboAttrLogAdapterDel(child)` takes that adapter off the log.

#pragma once

#include <EntityMib/EntityBase.h>
#include <EntityMib/FlowOutState.h>
#include <EntityMib/Key.h>
#include <EntityMib/SentReferences.h>
#include <EntityMib/StaleEntries.h>
#include <Vex/log/StreamAdapter.h>

#include <utility>

namespace EntityMib {

namespace Stream {
class PeerChange;
}  // namespace Stream

/// The stream adapter of an entity of any class. It works from the table of that class.
class VEX_EXPORT Adapter : public Vex::StreamAdapter {
 public:
  using OutPtr = Vex::Ptr<Vex::NboAttrLog::Out>;

  /// For `Vex::make`. An adapter built with the suppression mark sweeps as an end marker does.
  void vexOnConstructed() {
    if (hasFlag(Vex::AdapterFlag::suppressEcho)) runTransactionPass(Sweep::all);
  }

  Model::Class const& table() const noexcept { return table_; }

  /// True if the library has made the adapter, of a class of its own, so that no writer slot of it
  /// is overridden and the writers can run without them. Only the library's factories say so.
  bool plain() const noexcept { return plain_; }
  void plainIs() noexcept { plain_ = true; }
  /// The entity, uncounted; null if there is none. Each class answers with its own type, and a
  /// subclass may answer otherwise: the library itself reads `notifierEntity()`.
  virtual EntityBase* vexNotifierEntity() const { return notifierEntity(); }
  virtual EntityBase* vexNotifierEntity() { return std::as_const(*this).vexNotifierEntity(); }
  /// The entity, uncounted and without a virtual call; null if there is none.
  VEX_INLINE EntityBase* notifierEntity() const noexcept {
    return static_cast<EntityBase*>(NotifieeConst::vexNotifierEntity());
  }
  /// Null if there is none or it is being torn down.
  VEX_INLINE EntityBase* entity() const noexcept {
    EntityBase* const served = notifierEntity();
    return served && (!served->pinned() || isWhole(*served)) ? served : nullptr;
  }
  /// The flow-out state, uncounted; null while nothing is owed.
  FlowOutState* state() const noexcept {
    return static_cast<FlowOutState*>(Adapter::flowOut().ptr());
  }

  /// Runs the writer slot of a streamed attribute. A keyed one answers to either sign.
  void doNotification(Vex::AttributeId id, void* key) override;

  /// While the adapter is applying a record, mode 2 also marks every member as a begin marker does,
  /// and any other mode sweeps as an end marker does, but keeps the children that this end has
  /// still to send.
  void syncModeIs(SyncMode mode) override;
  /// Also takes the adapters of all descendants off the log.
  void doRemountSelf(OutPtr const& out) override;

  void vexInstantiateSerialize() override;
  Vex::Ptr<Vex::StreamAdapter> doAnnounceChild(Vex::Entity& child) override;
  Vex::AttributeId handleAttrFlowOut(Vex::AttributeId resumeId) override;
  void freeResyncState(Vex::Ptr<Vex::NboAttrLog::FlowOut> const& state) override;

  void handleAttrDeserialization(Vex::AttributeId id, DeserializationOptions options, unsigned size,
                                 Vex::Ptr<Vex::NboAttrLog::In> const& in) override;
  void handleAttrTransaction(Vex::AttributeId id, AttrTransactionType type,
                             unsigned argument) override;

  /// What a reader is applying, if anything.
  Stream::PeerChange const*& peerChange() noexcept { return peerChange_; }
  SentReferences& sentReferences() noexcept { return sentReferences_; }
  StaleEntries& staleEntries() noexcept { return staleEntries_; }

 protected:
  /// The constructor of the class that `table` describes observes the entity with its reactor.
  Adapter(Model::Class const& table, Vex::NotifieeFlags flags, unsigned mode, OutPtr const& out,
          Vex::PtrInterface* channel);
  /// The same, inline.
  VEX_INLINE Adapter(Inline /*inline*/, Model::Class const& table, Vex::NotifieeFlags flags,
                     unsigned mode, OutPtr const& out, Vex::PtrInterface* channel)
      : StreamAdapter(Inline(), flags, mode, out, channel), table_(table) {}

  // For the named operations of the derived classes.
  void write(Vex::AttributeId id);
  void write(Vex::AttributeId id, Key const& key);
  bool writeString(Vex::AttributeId id);
  bool writeAll(Vex::AttributeId id);
  Vex::Ptr<Adapter> childAdapterIs(Vex::AttributeId id, Vex::NotifieeFlags flags, EntityBase* child,
                                   unsigned mode, Vex::PtrInterface* channel);
  Vex::Ptr<Adapter> childAdapterDel(EntityBase const* child);

 private:
  template <class>
  friend class AdapterReactor;

  Vex::Entity const* asNotifier(Vex::PtrInterface const* candidate) const override;
  void oweReferencesInto(Vex::Entity const& top) override;
  void writeTypeIds(Vex::NboAttrLog::Out& out) const override;
  void writeConstructorValues(Vex::NboAttrLog::Out& out) const override;
  bool isWhole(EntityBase const& served) const noexcept;

  /// Which members an end marker removes: those that a begin marker has marked, and the children
  /// that have no adapter on this log, which the peer has not sent; but for `keepingOwn`, none that
  /// this end has still to send itself.
  enum class Sweep { all, keepingOwn };
  /// Under the suppression mark, treats every collection and singleton as a begin or end marker.
  void runTransactionPass(Sweep sweep);
  void transaction(Model::Attribute const& attribute, AttrTransactionType type, Sweep sweep);

  bool plain_ = false;  // First, so that it can take the padding at the end of the base.
  Model::Class const& table_;
  Stream::PeerChange const* peerChange_ = nullptr;
  SentReferences sentReferences_;
  StaleEntries staleEntries_;
};

/// The base of the reactor of an adapter class: it runs the writer that the adapter class has for
/// the attribute, never a slot that a subclass overrides.
template <class Notifiee>
class AdapterReactor : public Vex::Reactor<Notifiee> {
 protected:
  /// The adapter, uncounted; null once it has gone.
  Adapter* adapter() const noexcept { return static_cast<Adapter*>(this->owner_); }
};

}  // namespace EntityMib
