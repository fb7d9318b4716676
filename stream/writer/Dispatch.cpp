/// \file
/// The ways into the writers other than a flow-out pass.

#include <utility>

#include "stream/adapter/MissingEntries.h"
#include "stream/adapter/Walk.h"
#include "stream/writer/Slots.h"
#include "stream/writer/Writers.h"

namespace EntityMib {
namespace {

bool liesWithin(Vex::Entity const* entity, Vex::Entity const& top) noexcept {
  while (entity && entity != &top) entity = entity->parent().ptr();
  return entity != nullptr;
}

[[gnu::noinline]] void forgetAnswersOf(SentReferences& sent, Model::Attribute const& attribute,
                                       Key const* key) {
  if (key) return sent.changed({attribute.id, *key});
  sent.changed(attribute.id);
}

/// A child that comes or goes may take missing entries with it. An entry that this end changes
/// is no longer missing once its writer admits the change (`writeMember`), which the peer then
/// takes as made; so are all of an attribute that this end changes whole and may write.
[[gnu::noinline]] void changeSeen(Vex::NboAttrLog::Demuxer& demuxer, Adapter const& adapter,
                                  Model::Attribute const& attribute, Key const* key) noexcept {
  if (attribute.instantiating()) return demuxer.childChanged(adapter);
  if (key || adapter.handlingFlowInFor(attribute.id)) return;
  // A change that this end may not write is refused, and never reaches the peer.
  if (!adapter.hasFlag(Vex::AdapterFlag::readOnly)) {
    demuxer.entriesChangedHere(adapter, attribute.id, nullptr);
  }
}

/// What a change of the member under `key`, or of the whole attribute if it is null, leaves
/// behind, whoever made it: a changed entry has no answer to the peer's reports yet. Only
/// references have answers, and the rest keep no registers for them.
void noteChange(Adapter& adapter, Model::Attribute const& attribute, Key const* key) {
  bool const reference = attribute.kind == Model::Kind::referenceMap;
  if (reference || attribute.instantiating()) {
    if (Vex::NboAttrLog::Demuxer* const demuxer = Stream::missingEntriesOf(adapter)) [[unlikely]]
      changeSeen(*demuxer, adapter, attribute, key);
  }
  if (reference) forgetAnswersOf(adapter.sentReferences(), attribute, key);
}

/// A local change of the member under `key`, or of a singleton: what was answered to the peer's
/// reports of it no longer holds.
void writeChange(Adapter& adapter, Model::Attribute const& attribute, Key const& key) {
  noteChange(adapter, attribute, &key);
  Stream::write(adapter, attribute, key);
}

}  // namespace

void Adapter::doNotification(Vex::AttributeId id, void* key) {
  Model::Attribute const* const attribute = table_.attributeOfRecord(id);
  if (!attribute || !attribute->streamed()) return;
  if (attribute->keyed()) {
    if (!key) {
      noteChange(*this, *attribute, nullptr);
      return Stream::writeWholeChange(*this, *attribute);
    }
    Key const member = attribute->keyAt(key);
    noteChange(*this, *attribute, &member);
    Stream::writeThroughSlot(*this, *attribute, member);
  } else if (id > 0) {
    noteChange(*this, *attribute, nullptr);
    Stream::writeThroughSlot(*this, *attribute);
  }
}

void Adapter::vexInstantiateSerialize() {
  Stream::forEachAttribute(table_, [&](Model::Attribute const& attribute) {
    if (attribute.kind == Model::Kind::collection) Stream::writeAll(*this, attribute);
    if (attribute.kind == Model::Kind::singleton) Stream::writeThroughSlot(*this, attribute);
  });
}

void Adapter::oweReferencesInto(Vex::Entity const& top) {
  // Making the state may run a host's slot, which may close the connection, or let go of the entity
  // whose entries are walked.
  Vex::Ptr<EntityBase> const owner(entity());
  if (!owner) return;
  bool joined = false;
  Stream::forEachAttribute(table_, [&](Model::Attribute const& attribute) {
    if (attribute.kind != Model::Kind::referenceMap || !entity()) return;
    Model::Members const& entries = *attribute.members;
    Stream::forEachMember(*owner, attribute, [&](Vex::PtrInterface const& entry) {
      if (!liesWithin(static_cast<EntityBase const*>(entries.valueOf(entry)), top)) return;
      createFlowOut(FlowOutState::nothing);
      if (!std::exchange(joined, true)) joinSendsUnderWay();
      if (FlowOutState* const owed = state()) owed->dirtyKeyIs(attribute.id, entries.keyOf(entry));
    });
  });
}

void Stream::writeLocalChange(Adapter* adapter, Model::Attribute const& attribute, Key const& key) {
  if (!adapter) return;
  Vex::Ptr<Adapter> const held = adapter;
  writeChange(*adapter, attribute, key);
}

void Adapter::write(Vex::AttributeId id) { Stream::write(*this, *table_.attribute(id)); }

// The body of a member's slot, which is no change: a road that brings one has forgotten the
// member's answers before it runs the slot, and the answer to a report runs it with its renewal in
// place, which forgetting would undo, so that the report would be answered the same way for ever.
void Adapter::write(Vex::AttributeId id, Key const& key) {
  Stream::write(*this, *table_.attribute(id), key);
}

bool Adapter::writeString(Vex::AttributeId id) {
  return Stream::writeString(*this, *table_.attribute(id));
}

bool Adapter::writeAll(Vex::AttributeId id) {
  return Stream::writeAll(*this, *table_.attribute(id));
}

}  // namespace EntityMib
