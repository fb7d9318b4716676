#include "stream/reader/Reader.h"

#include <Vex/core/Exception.h>
#include <Vex/log/Demuxer.h>

#include <optional>
#include <typeinfo>

#include "stream/adapter/Children.h"
#include "stream/adapter/MissingEntries.h"
#include "stream/adapter/PeerChange.h"
#include "stream/adapter/Walk.h"
#include "stream/writer/Slots.h"

namespace EntityMib {

using Model::Kind;
using Vex::AttributeId;
using Vex::NboAttrLog::unresolvedAttributeId;
using Resolution = Vex::NboAttrLog::Demuxer::Resolution;
using Vex::NboAttrLog::wrappedChildAttributeId;

namespace {

using Path = Stream::Reader::Path;

/// Reads the record from `input`, which is null once the connection has closed.
VEX_INLINE inline void readFrom(Adapter& adapter, Stream::In* input, Path path, AttributeId id,
                                std::size_t size) {
  if (input) Stream::Reader::read(adapter, *input, path, id, size);
}

/// A change that the host must allow first. Its answer may let go of the adapter.
[[gnu::noinline]] void readIfAllowed(Adapter& adapter, Stream::In& log, AttributeId id,
                                     std::size_t size) {
  Vex::Ptr<Adapter> const held(&adapter);
  adapter.requireRemoteWrite(id);
  readFrom(adapter, &log, Path::apply, id, size);
}

}  // namespace

void Adapter::handleAttrDeserialization(AttributeId id, DeserializationOptions options,
                                        unsigned size, Vex::Ptr<Vex::NboAttrLog::In> const& in) {
  Stream::In* const log = nboAttrLogOut() ? nboAttrLogOut()->reverseLog().ptr() : nullptr;
  if (in || !log) return readFrom(*this, in ? in.ptr() : log, Path::echo, id, size);
  if (hasFlag(Vex::AdapterFlag::suppressEcho)) {
    Vex::throwInternalException("entity reactor is already active");
  }
  // The unresolved record is no write.
  if (!options.permitted && id != unresolvedAttributeId) {
    return readIfAllowed(*this, *log, id, size);
  }
  readFrom(*this, log, Path::apply, id, size);
}

namespace Stream {
namespace {

/// Whether the attribute's setter is the library's own: it is not virtual, or the entity is not of
/// a host's class, whose override hears every value. Each class has one description, so its
/// address tells; were one copied, the answer would only be "not own", never wrongly "own".
bool ownSetter(Adapter const& adapter, EntityBase const& served,
               Model::Attribute const& attribute) noexcept {
  return !attribute.owner->hasSubclasses || &typeid(served) == adapter.table().cppType;
}

/// Whether a record that changes nothing needs no more of its road: it does, if the host is to
/// hear of the record on a message channel or through an override, or the entity is being torn
/// down.
bool passable(Adapter const& adapter, EntityBase const& served,
              Model::Attribute const& attribute) noexcept {
  return !served.pinned() && !adapter.msgChannel() && ownSetter(adapter, served, attribute);
}

bool isEmpty(Model::Attribute const& string, EntityBase const& entity) noexcept {
  return static_cast<Vex::String8 const*>(string.stored(entity))->empty();
}

/// Whether the entity holds `value` already, as its setter compares; false for a type that is not
/// a plain number.
bool holds(Model::Attribute const& attribute, EntityBase const& entity,
           Stream::Scalar const& value) noexcept {
  void const* const field = attribute.stored(entity);
  switch (attribute.type) {
    case Model::Type::boolean: return *static_cast<bool const*>(field) == value.boolean;
    case Model::Type::u8: return *static_cast<U8 const*>(field) == value.u8;
    case Model::Type::u32:
    case Model::Type::enumeration: return *static_cast<U32 const*>(field) == value.u32;
    case Model::Type::seconds: return *static_cast<double const*>(field) == value.seconds;
    default: return false;
  }
}

/// Whether `payload` is a value that the entity holds already, as the setter compares, and of a
/// number that the attribute's enumeration, if any, names: its reader would then do nothing. `in`
/// is any input, which is given the payload.
bool holdsAlready(Model::Attribute const& attribute, EntityBase const& entity,
                  std::string_view payload, Stream::In& in) noexcept {
  std::size_t const size = scalarSize(attribute.type);
  if (size == 0 || payload.size() != size) return false;
  in.payloadIs(payload);
  Stream::Scalar const value = Stream::readScalar(in, attribute.type);
  return holds(attribute, entity, value) &&
         !(attribute.enumeration && !attribute.enumeration->names(value.u32));
}

/// Frees the identifier of `holder` if that serves an earlier copy of an arriving child: one that
/// has been removed here, or whose parent has gone, and that the host has held on to.
void releaseLeftover(Vex::StreamAdapter* holder, Model::Class const& table,
                     Model::Identity const& identity) {
  if (!holder || holder->standing() != Adapter::Standing::child) return;
  auto const* const earlier = dynamic_cast<EntityBase const*>(holder->vexNotifierEntity());
  if (earlier && !earlier->parent() && &earlier->vexClass() == &table &&
      Model::identityOf(*earlier) == identity) {
    holder->doRemountSelf(nullptr);
  }
}

/// The peer's resend brings again, with all of it, a child that it has marked stale here: what the
/// mark has held back of the child is the peer's to undo, and is owed no more.
void broughtAgain(Vex::StreamAdapter* holder, EntityBase const& child) {
  if (!holder || !holder->hasFlag(Vex::AdapterFlag::stale)) return;
  if (holder->vexNotifierEntity() != &child) return;
  dropHeldBack(static_cast<Adapter&>(*holder));
}

/// What the peer sends of an entry is all that it will send, whether or not it answers a report.
/// A report of what it sent before that is still to leave is dropped, so that a peer that reads
/// nothing cannot make this end keep one for every key that it has ever sent; unless a mark of the
/// copy waits for the peer's next one after this entry, which only the report brings.
void entryCame(Adapter const& adapter, Model::Attribute const& attribute, Key const& key,
               Resolution resolution) noexcept {
  Vex::NboAttrLog::Demuxer* const demuxer = missingEntriesOf(adapter);
  if (demuxer) [[unlikely]]
    demuxer->entryMissingDel(adapter, entryOf(attribute, key), resolution);
  FlowOutState* const state = adapter.state();
  if (!state || !state->hasUnresolved()) return;
  if (!demuxer || !demuxer->answerAwaitsMark(adapter, entryOf(attribute, key))) {
    state->unresolvedDel(attribute.id, key);
  }
}

}  // namespace

template <class Change>
VEX_INLINE inline void Reader::apply(Attribute const& attribute, Key const& key, Change change,
                                     PeerChange::Leaves leaves) const {
  if (path_ == Path::echo) return writeThroughSlot(adapter_, attribute, key);
  PeerChange const applying(adapter_, attribute, key, leaves);
  change();
}

template <class Then>
VEX_INLINE inline void Reader::change(Adapter& adapter, In& in, Path path,
                                      Attribute const& attribute, EntityBase& entity, void* value,
                                      Then then) {
  Reader const reader(adapter, entity, in, path);
  Hold const hold(reader);
  reader.apply(attribute, Model::noKey, [&] { attribute.set(entity, Model::noKey, value); });
  then();
}

// In the place of its caller, the adapter's entry.
VEX_INLINE inline void Reader::read(Adapter& adapter, In& in, Path path, AttributeId id,
                                    std::size_t size) {
  Attribute const* const attribute = adapter.table().attribute(id);
  if (attribute && attribute->kind == Kind::string && path == Path::apply) {
    return readString(adapter, in, *attribute, size);
  }
  if (attribute && attribute->kind == Kind::value) return readValue(adapter, in, path, *attribute);
  readWithReader(adapter, in, path, attribute, id, size);
}

// Out of line, so that no reader lies in the frame of the caller, which then needs none: it jumps
// to either reader.
[[gnu::noinline]] void Reader::readWithReader(Adapter& adapter, In& in, Path path,
                                              Attribute const* attribute, AttributeId id,
                                              std::size_t size) {
  EntityBase* const entity = adapter.entity();
  if (!entity) return;
  Reader reader(adapter, *entity, in, path);
  Hold const hold(reader);
  reader.read(attribute, id, size);
}

void Reader::read(Attribute const* attribute, AttributeId id, std::size_t size) {
  if (!attribute) return readUnlisted(id, size);
  switch (attribute->kind) {
    case Kind::string:
      return path_ == Path::apply ? readString(adapter_, in_, *attribute, size)
                                  : echoString(*attribute);
    case Kind::value: return readValue(adapter_, in_, path_, *attribute);
    case Kind::collection:
    case Kind::singleton: return readChild(*attribute);
    case Kind::set:
    case Kind::map:
    case Kind::referenceMap: return readEntry(*attribute);
    default: adapter_.doBaseVexNboAttrLogSaMsg(id);
  }
}

/// Removals, and the platform's records.
void Reader::readUnlisted(AttributeId id, std::size_t size) {
  if (id == Vex::NboAttrLog::syncModeAttributeId) {
    std::optional<Adapter::EchoSuppression> suppression;
    if (path_ == Path::apply) suppression.emplace(adapter_, id);
    return adapter_.readSyncMode(in_);
  }
  if (id == unresolvedAttributeId) return readUnresolved();
  if (id == wrappedChildAttributeId || id == -wrappedChildAttributeId) {
    if (AttributeId const wrapped = unwrap(id); wrapped != id) {
      return read(adapter_.table().attribute(wrapped), wrapped, size);
    }
  }
  Attribute const* const attribute = adapter_.table().attributeOfRecord(id);
  if (!attribute || !attribute->remove) adapter_.doBaseVexNboAttrLogSaMsg(id);
  readRemoval(*attribute);
}

AttributeId Reader::unwrap(AttributeId id) {
  bool hasChildren = false;
  forEachAttribute(adapter_.table(),
                   [&](Attribute const& attribute) { hasChildren |= attribute.instantiating(); });
  if (!hasChildren) return id;

  std::size_t const listEnd = start_ + in_.nextU16();
  continuation_ = in_.nextU16();
  AttributeId chosen = id;
  while (in_.position() < listEnd) {
    AttributeId const candidate = in_.nextint();
    Attribute const* const attribute = adapter_.table().attributeOfRecord(candidate);
    if (!attribute || !attribute->instantiating()) continue;
    in_.positionIs(listEnd);
    chosen = candidate;
    break;
  }
  // A positive identifier, chosen or the record's own, is followed by a word that means nothing
  // here.
  if (chosen > 0) in_.nextU32();
  return chosen;
}

void Reader::readValue(Adapter& adapter, In& in, Path path, Attribute const& attribute) {
  EntityBase* const entity = adapter.entity();
  if (!entity) return;
  Scalar value = readScalar(in, attribute.type);
  if (attribute.enumeration && !attribute.enumeration->names(value.u32)) {
    if (auto* const demuxer = adapter.streamDemuxer()) demuxer->unknownEnumsInc(1);
  }
  // Most values of a first sync are those that a fresh entity holds already.
  if (path == Path::apply && passable(adapter, *entity, attribute) &&
      holds(attribute, *entity, value)) {
    return;
  }
  change(adapter, in, path, attribute, *entity, &value);
}

void Reader::readString(Adapter& adapter, In& in, Attribute const& attribute, std::size_t size) {
  // Most strings of a first sync are empty at both ends. An empty record gives an empty string or,
  // while a string of its attribute is half read, nothing: unless the host is to hear of it on a
  // message channel or through an override of the setter, or the entity is being torn down, there
  // is nothing to do.
  EntityBase const* const served = adapter.notifierEntity();
  if (size == 0 && served && passable(adapter, *served, attribute) && isEmpty(attribute, *served)) {
    // Such strings come in runs, since a class has its strings side by side: the rest of the run
    // is passed over at once, by an adapter of the library's own whose reading no host overrides.
    return runAfter(adapter);
  }
  takeString(adapter, in, attribute, size);
}

bool Reader::markersOfEmptyChangeNothing(Adapter& adapter) noexcept {
  FlowOutState const* const state = adapter.state();
  return adapter.staleEntries().empty() && !missingEntriesOf(adapter) &&
         !(state && state->hasUnresolved());
}

void Reader::runAfter(Adapter& adapter) noexcept {
  Vex::NboAttrLog::Demuxer* const demuxer = adapter.streamDemuxer();
  if (demuxer && adapter.plain()) demuxer->runIs(adapter, &passWhatChangesNothing);
}

// After the record in hand, and whatever the host has done while it was applied. Nothing runs
// between the records of the run, and each finds the adapter and the entity as the one before.
std::string_view Reader::passWhatChangesNothing(Vex::StreamAdapter& streamAdapter,
                                                std::string_view bytes,
                                                std::size_t limit) noexcept {
  auto& adapter = static_cast<Adapter&>(streamAdapter);
  EntityBase const* const served = adapter.notifierEntity();
  Stream::Out const* const out = adapter.nboAttrLogOut().ptr();
  // As the adapter's entry would find: whether it is to apply the records, and may.
  if (!served || !out || !out->reverseLog() || adapter.hasFlag(Vex::AdapterFlag::suppressEcho) ||
      served->pinned() || adapter.msgChannel()) {
    return bytes;
  }
  bool const ownClass = &typeid(*served) == adapter.table().cppType;
  // Found out at the first marker of an empty collection.
  std::optional<bool> markersIdle;
  // Its delivery would read the payloads from the same input.
  Stream::In& values = *out->reverseLog();
  // The attributes come as a flow-out pass sends them, so the step after the one passed over last
  // is tried first. The table is the adapter's for good, and is looked at only when that misses.
  Model::Class const& table = adapter.table();
  Attribute const* next = nullptr;
  return Vex::NboAttrLog::Demuxer::passOverByIdBytes(
      adapter, bytes, limit,
      [&](std::uint16_t idBytes, Vex::NboAttrLog::Form form, std::string_view payload) {
        Attribute const* const attribute =
            next && next->idBytes == idBytes
                ? next
                : table.attribute(Vex::NboAttrLog::Varint::ofTwoBytes(idBytes).toSigned());
        next = attribute ? table.streamedAfter(*attribute) : nullptr;
        if (form == Vex::NboAttrLog::Form::marker) {
          if (!attribute || payload.size() != 1 || !isEmptyCollection(*served, *attribute)) {
            return false;
          }
          if (!markersIdle) markersIdle = markersOfEmptyChangeNothing(adapter);
          return *markersIdle;
        }
        // As `ownSetter` finds, with the class looked at once.
        if (!attribute || !(ownClass || !attribute->owner->hasSubclasses)) return false;
        // Most records of a run are empty strings, as most strings of a class are.
        if (attribute->kind == Kind::string) [[likely]] {
          return payload.empty() && isEmpty(*attribute, *served);
        }
        return attribute->kind == Kind::value && holdsAlready(*attribute, *served, payload, values);
      });
}

VEX_INLINE inline void Reader::takeString(Adapter& adapter, In& in, Attribute const& attribute,
                                          std::size_t size) {
  EntityBase* const served = adapter.entity();
  if (!served) return;
  EntityBase& entity = *served;
  adapter.msgChannelModeIs(Vex::MsgChannel::Mode::data);
  Vex::NboAttrLog::FlowIn& flowIn = adapter.flowIn();
  std::optional<Vex::String8> text = flowIn.nextChunk(in, size, attribute.id);
  if (!text) return;
  // The setter would do nothing.
  if (text->empty() && isEmpty(attribute, entity) && ownSetter(adapter, entity, attribute)) return;
  // The buffer of the text that the new one replaces is kept for the next, while the adapter that
  // keeps it is still held.
  Vex::String8 replaced = *static_cast<Vex::String8 const*>(attribute.stored(entity));
  change(adapter, in, Path::apply, attribute, entity, &*text, [&] {
    flowIn.spareIs(std::move(replaced));
    // A string that changes something is often followed by another, as the label follows the
    // description; but the markers of an empty collection that a flow-out pass sends next change
    // nothing, and neither do most records after them. Only the class that declares the string
    // is looked at.
    if (attribute.beforeKeyed && isEmptyCollection(entity, *attribute.nextStreamed())) {
      runAfter(adapter);
    }
  });
}

void Reader::echoString(Attribute const& attribute) {
  adapter_.msgChannelModeIs(Vex::MsgChannel::Mode::data);
  // As a local change: an override of the string's slot does not see its echo.
  write(adapter_, attribute);
}

void Reader::readRemoval(Attribute const& attribute) {
  Key const key = readKey(in_, attribute);
  if (path_ == Path::apply) entryCame(adapter_, attribute, key, Resolution::removed);
  apply(
      attribute, key,
      [&] {
        if (!attribute.instantiating()) adapter_.staleEntries().markDel(attribute.id, key);
        attribute.remove(entity_, key);
      },
      PeerChange::Leaves::nothing);
}

void Reader::readEntry(Attribute const& attribute) {
  Key const key = readKey(in_, attribute);
  auto const store = [&](void* value) {
    apply(attribute, key, [&] {
      // The end of a previous target runs callbacks, which must come after the writer has been
      // told.
      Vex::Ptr<EntityBase> const previous =
          attribute.target ? attribute.child(entity_, key) : nullptr;
      // First, so that the entry outlives the end marker whatever an observer throws.
      adapter_.staleEntries().markDel(attribute.id, key);
      attribute.set(entity_, key, value);
    });
  };
  if (attribute.kind == Kind::referenceMap) return store(readReference(attribute, key).ptr());
  if (attribute.kind == Kind::set) {
    Tag element(key.text);
    return store(&element);
  }
  Scalar value = readScalar(in_, attribute.type);
  store(&value);
}

Vex::Ptr<EntityBase> Reader::readReference(Attribute const& attribute, Key const& key) {
  Vex::EntityId id;
  Vex::Ptr<Vex::Entity> const found = in_.nextEntity(&id);
  Vex::Ptr<EntityBase> target = Vex::dynamicCast<EntityBase>(found);
  if (found && !(target && target->vexClass().isA(*attribute.target))) {
    throw Vex::AttrLogEntityException("Entity is the wrong type");
  }
  if (path_ == Path::apply) entryCame(adapter_, attribute, key, Resolution::sentAgain);
  // This end has let go of the target. Asking for one that it has just refused would never end.
  Vex::NboAttrLog::Demuxer* const demuxer = adapter_.streamDemuxer();
  if (!found && id.assigned() && path_ == Path::apply && demuxer && !demuxer->referentRefused()) {
    // The peer may mark the copy whole before it answers.
    demuxer->entryMissingIs(adapter_, entryOf(attribute, key));
    // Making the state may run a host's slot, which may close the connection.
    adapter_.createFlowOut(FlowOutState::nothing);
    if (FlowOutState* const state = adapter_.state()) state->unresolved()[{attribute.id, key}] = id;
  }
  adapter_.msgChannelModeIs(Vex::MsgChannel::Mode::data);
  return target;
}

/// The peer had no copy of an entry's target, and takes no mark of the tree that it has had
/// meanwhile. Once the peer is to have the entry again, the tree is marked again after it.
void Reader::readUnresolved() {
  Attribute const* const attribute = adapter_.table().attribute(in_.nextint());
  if (!attribute || attribute->kind != Kind::referenceMap) {
    adapter_.doBaseVexNboAttrLogSaMsg(unresolvedAttributeId);
  }
  Key const key = readKey(in_, *attribute);
  Vex::EntityId const id = in_.nextEntityId();
  bool answered = false;
  try {
    answered = answerUnresolved(*attribute, key, id);
  } catch (...) {
    // The entry is owed still, even if a host's slot has raised before its writer ran, and the
    // mark after it.
    oweEntry(*attribute, key);
    adapter_.markTreeAgain(sentTarget(*attribute, key));
    throw;
  }
  if (answered) adapter_.markTreeAgain(sentTarget(*attribute, key));
}

void Reader::oweEntry(Attribute const& attribute, Key const& key) const noexcept {
  try {
    // Making the state may run a host's slot, which may close the connection.
    adapter_.createFlowOut(FlowOutState::nothing);
    if (FlowOutState* const state = adapter_.state()) state->dirtyKeyIs(attribute.id, key);
  } catch (...) {
    adapter_.changeLostIs();
  }
}

Vex::StreamAdapter* Reader::sentTarget(Attribute const& attribute, Key const& key) const {
  auto const* const sent = adapter_.sentReferences().target({attribute.id, key});
  Vex::NboAttrLog::Demuxer const* const demuxer = adapter_.streamDemuxer();
  return sent && demuxer ? demuxer->reactor(sent->id) : nullptr;
}

/// Unless the entry has changed since, it is sent again. Unless the target has been announced
/// since, it starts afresh and travels whole with the entry; but only once for each change of the
/// entry, and never if it is a root, which the peer has been offered and would no longer be sent.
/// True unless the peer is to have no more of the entry than it has.
bool Reader::answerUnresolved(Attribute const& attribute, Key const& key, Vex::EntityId id) {
  SentReferences& references = adapter_.sentReferences();
  SentReferences::Entry const entry{attribute.id, key};
  auto const* const sent = references.target(entry);
  if (!adapter_.streamDemuxer()) return false;
  // It has changed since, and is sent as it is now.
  if (!sent || sent->id != id) {
    // An entry that has gone keeps nothing here, or a peer could make this end keep a record of
    // every key that it reports. Its removal, or the resend that leaves it out, is to be followed
    // by a mark, which one on its way after all that this adapter owes already is: so a peer that
    // reports it again and again, reading nothing, draws no full send while a mark waits for room,
    // and no more than a mark a report until its output is full.
    if (!attribute.child(entity_, key)) return !adapter_.treeMarkOnItsWay();
    if (references.markedAgain(entry)) return false;
    references.markedAgainIs(entry);
    return true;
  }
  Vex::StreamAdapter const* const target = adapter_.streamDemuxer()->reactor(id);
  if (target && target->announcements() == sent->announcements) {
    if (references.answered(entry) || target->standing() == Adapter::Standing::root) return false;
    references.renewalIs(entry, *sent);
  } else if (!target) {
    // An adapter that the host has taken off the log keeps its identifier, which an answer would
    // name again, and the peer report again.
    EntityBase const* const referent = attribute.child(entity_, key);
    Vex::StreamAdapter const* const known = referent ? adapter_.adapterOf(*referent) : nullptr;
    if (known && known->entityId() == id) return false;
  }
  writeThroughSlot(adapter_, attribute, key);
  return true;
}

void Reader::readChild(Attribute const& attribute) {
  Arrival arrival{readIdentity(in_, *attribute.target), {}};
  if (continuation_ != 0) in_.positionIs(start_ + continuation_);
  Key const key = attribute.keyed() ? Model::keyOf(attribute, arrival.identity) : Key();
  if (path_ == Path::echo) return writeThroughSlot(adapter_, attribute, key);

  arrival.id = in_.nextEntityId();
  Vex::NboAttrLog::Demuxer* const demuxer = adapter_.streamDemuxer();
  if (!demuxer) return;
  bool const inTheWay = standsInTheWay(*demuxer, attribute, key, arrival);
  // A later connection of the peer may have taken the copy over.
  if (demuxer->closed()) return;
  if (!inTheWay) {
    create(attribute, key, arrival);
    return adapter_.msgChannelModeIs(Vex::MsgChannel::Mode::data);
  }
  // The child arrives whatever the callbacks of the one that it replaces raise.
  Vex::AllSteps steps;
  steps([&] {
    apply(
        attribute, key, [&] { attribute.remove(entity_, key); }, PeerChange::Leaves::nothing);
  });
  steps([&] { create(attribute, key, arrival); });
  adapter_.msgChannelModeIs(Vex::MsgChannel::Mode::data);
  steps.finish();
}

/// Checks the identifier. True if a held child stands in the way, which is to go: one that the peer
/// has deleted and made again, or a member whose key the peer has given to another. Inline in its
/// one caller, which reads every child of a first sync.
VEX_INLINE inline bool Reader::standsInTheWay(Vex::NboAttrLog::Demuxer& demuxer,
                                              Attribute const& attribute, Key const& key,
                                              Arrival const& arrival) {
  EntityBase const* held = attribute.child(entity_, key);
  bool same = held && Model::identityOf(*held) == arrival.identity;
  // A child that this end has announced is not the peer's to bring.
  if (same && demuxer.chosenByPeer(arrival.id)) {
    // Ending another connection runs the host's `onClosed`, which may change the entity.
    demuxer.takeOverChild(*held);
    held = attribute.child(entity_, key);
    same = held && Model::identityOf(*held) == arrival.identity;
  }
  releaseLeftover(demuxer.reactor(arrival.id), *attribute.target, arrival.identity);
  demuxer.requireBindable(arrival.id, same ? held : nullptr);
  if (!same) return held && attribute.keyed();
  if (demuxer.checkEphemeralEntityDeletion(*held, arrival.id)) return true;
  broughtAgain(demuxer.reactor(arrival.id), *held);
  return false;
}

// Inline in the reader of children, as the check of the identifier is.
VEX_INLINE inline Vex::Ptr<EntityBase> Reader::create(Attribute const& attribute, Key const& key,
                                                      Arrival const& arrival) {
  Vex::MsgChannel::DeserializingEidAnchor const anchor(arrival.id, &entity_);
  PeerChange const applying(adapter_, attribute, key, PeerChange::Leaves::member, &arrival);
  Vex::Ptr<EntityBase> child = attribute.create(entity_, arrival.identity);
  // A child that was there already has told no writer, and is still to be bound.
  if (adapter_.handlingFlowInFor(attribute.id)) writeThroughSlot(adapter_, attribute, key);
  return child;
}

}  // namespace Stream
}  // namespace EntityMib
