/// \file
/// Turning the peer's orphan announcements into entities.

#include <Vex/log/Demuxer.h>
#include <Vex/log/FullSend.h>
#include <Vex/text/Text.h>
#include <Vex/types/VexType.h>

#include <exception>

namespace Vex::NboAttrLog {
namespace {

using Standing = StreamAdapter::Standing;

/// Passes over the strings that are left of a section, and over the head of the next one.
void enterSection(In& in, PayloadSection section) {
  while (!in.nextBytes(in.nextVarint()).empty()) {
  }
  if (PayloadSection{in.nextU8()} != section) {
    In::throwMalformed("the sections of an orphan announcement are out of order");
  }
}

/// The text of an exception.
String8 causeOf(std::exception_ptr const& error) {
  try {
    std::rethrow_exception(error);
  } catch (std::exception const& known) {
    return known.what();
  } catch (...) {
    return "a callback has thrown something that is no exception";
  }
}

}  // namespace

void Demuxer::readOrphan(Form form) {
  Orphan orphan;
  Ptr<Entity> root;
  try {
    root = bindOrphan(form, orphan);
  } catch (...) {
    if (form == Form::referent) throw;
    return refuseRoot(orphan);
  }
  if (root && options_.onRoot) options_.onRoot(root);
}

Ptr<Entity> Demuxer::bindOrphan(Form form, Orphan& orphan) {
  readOrphanEntity(orphan);
  enterSection(*in_, PayloadSection::entityId);
  EntityId const id = in_->nextEntityId();

  Entity* const known =
      reactor(id) ? reactor(id)->vexNotifierEntity() : bringBack(id, *orphan.entity);
  requireBindable(id, known && known->hasConstructorValuesOf(*orphan.entity) ? known : nullptr);
  bool const isRoot = form != Form::referent;
  if (known) {
    referent_ = known;  // Whatever keeps it alive now may let go before the next record.
    // A root that the peer has brought and announces again is being sent again. One that this end
    // offers the peer, which the peer resends, is not.
    Ptr<Dir::Entry> const entry =
        options_.directory && isRoot ? options_.directory->entry(known->name()) : nullptr;
    if (entry && entry->entity() == known && reactor(id)->hasUnifiedEntityId()) {
      markWaitDel(*reactor(id));
      sentAgain(*entry);
    }
    return nullptr;
  }

  Ptr<Entity> entity = isRoot ? enterRoot(orphan.entity) : orphan.entity;
  if (closed()) return nullptr;
  // A copy that looks alike, which the peer offers again, keeps the flags of its adapter.
  StreamAdapter const* const own = StreamAdapter::find(
      *entity, [this](StreamAdapter const& adapter) { return adapter.nboAttrLogOut() == out_; });
  entity
      ->vexNboAttrLogSaIs(own ? flagsOfAnnounced(*own, options_.flags) : options_.flags,
                          isRoot ? StreamAdapter::rootMode : StreamAdapter::dependentMode, out_,
                          options_.channel.ptr())
      ->doEntityIdIs(id, *this, isRoot ? Standing::root : Standing::referent);
  if (isRoot) return entity;
  referent_ = entity;
  return nullptr;
}

Entity* Demuxer::bringBack(EntityId id, Entity const& announced) {
  // Only the peer's own: an entity of this end's, which the host took off, is the host's to put
  // back.
  Entity* const entity = chosenByPeer(id) ? offLineEntity(id) : nullptr;
  if (!entity || !entity->hasConstructorValuesOf(announced)) return nullptr;
  // As the reader binds a child that arrives; outside any tree, or under a parent that is off the
  // log too, with the connection's flags, as a referent that arrives.
  Entity* const parent = entity->parentEntity();
  if (Ptr<StreamAdapter> const above = parent ? parent->vexNboAttrLogSa(out_) : nullptr) {
    above->bindChild(*entity, id);
    return entity;
  }
  ValidPtr<StreamAdapter> const adapter = entity->vexNboAttrLogSaIs(
      options_.flags, StreamAdapter::dependentMode, out_, options_.channel.ptr());
  adapter->flagIs(AdapterFlag::stale, false);
  adapter->doEntityIdIs(id, *this, parent ? Standing::child : Standing::referent);
  return entity;
}

void Demuxer::readOrphanEntity(Orphan& orphan) {
  enterSection(*in_, PayloadSection::types);
  orphan.type = Name(in_->nextString());
  enterSection(*in_, PayloadSection::constructorValues);
  VexType const* const type = VexType::typeNode(orphan.type);
  if (type) {
    orphan.entity =
        type->newEntity(in_, options_.flags, StreamAdapter::rootMode, options_.channel.ptr());
  }
  if (orphan.entity) return;
  throw AttrLogEntityException(valueToStrep(clipped(orphan.type.text())) +
                               " is no known entity type");
}

void Demuxer::refuseRoot(Orphan const& orphan) noexcept try {
  refuseRoot(orphan, causeOf(std::current_exception()));
} catch (...) {
  fail_({});  // Memory is short. The connection ends all the same, if without its reason.
}

void Demuxer::refuseRoot(Orphan const& orphan, String8 const& cause) noexcept try {
  String8 root = "a root";
  if (orphan.entity && !orphan.entity->name().text().empty()) {
    root = "the root " + valueToStrep(clipped(orphan.entity->name().text()));
  } else if (!orphan.type.text().empty()) {
    root = "a root of type " + valueToStrep(clipped(orphan.type.text()));
  }
  fail_(root + " is refused: " + cause);
} catch (...) {
  fail_({});  // Memory is short. The connection ends all the same, if without its reason.
}

void Demuxer::failCopy(Entity const& copy) noexcept try {
  fail_("the copy of the root " + valueToStrep(clipped(copy.name().text())) +
        " cannot be marked whole: " + causeOf(std::current_exception()));
} catch (...) {
  fail_({});  // Memory is short. The connection ends all the same, if without its reason.
}

void Demuxer::recordLost(EntityId id) noexcept try {
  StreamAdapter const* const adapter = reactor(id);
  String8 const name = id == orphanEntityId ? String8("(announcement)")
                       : adapter            ? adapter->nameInRefusal()
                                            : "entity " + valueToStrep(id.value());
  std::exception_ptr const error = std::current_exception();
  fail_("a record for " + name + " is lost" +
        (lackOfMemory(error) ? String8(" for lack of memory") : ": " + causeOf(error)));
} catch (...) {
  fail_({});  // The connection ends all the same, if without its reason.
}

void Demuxer::sentAgain(Dir::Entry& entry) noexcept {
  bool const wasWhole = entry.status() == Dir::Entry::Status::synchronized;
  entry.statusIs(Dir::Entry::Status::entered);
  if (wasWhole) FullSend::copySentAgain(*entry.entity(), *this);
}

/// Returns the root that the directory holds afterwards; null if this connection has been closed.
Ptr<Entity> Demuxer::enterRoot(Ptr<Entity> const& announced) {
  Ptr<Dir> const& directory = options_.directory;
  if (!directory) throw AttrLogEntityException("this connection accepts no root");
  // A root with two sources would relay between them. The host is told, and may change anything.
  while (Demuxer* const rival = rivalFor(*announced)) {
    Ptr<Demuxer> const loser = rival->serial_ < serial_ ? rival : this;
    loser->fail_("a later connection has taken over the root " +
                 valueToStrep(clipped(announced->name().text())));
    if (closed()) return nullptr;
  }
  Ptr<Dir::Entry> const earlier = directory->entry(announced->name());
  if (earlier && earlier->peerName() == options_.peerName) {
    if (earlier->entity()->hasConstructorValuesOf(*announced)) {
      sentAgain(*earlier);
      return earlier->entity();
    }
    directory->entryDel(announced->name());
  }
  return directory->entryIs(announced, options_.peerName)->entity();
}

void Demuxer::takeOverChild(Entity const& child) noexcept {
  if (!options_.directory) return;
  // The host's `onClosed` may let go of the child, or of the tree around it.
  Ptr<Entity const> const held(&child);
  while (Demuxer* const rival = feederOf(child)) {
    Entity const* root = &child;
    while (root->parent() && root->parent() != options_.directory) root = root->parent().ptr();
    endEarlier(*rival, Name(root->name()));
    if (closed()) return;
  }
}

void Demuxer::endEarlier(Demuxer& rival, Name const& root) noexcept {
  Ptr<Demuxer> const loser = rival.serial_ < serial_ ? &rival : this;
  try {
    loser->fail_("a later connection has taken over the root " +
                 valueToStrep(clipped(root.text())));
  } catch (...) {
    loser->fail_({});  // Memory is short. The connection ends all the same, if without its reason.
  }
}

Demuxer* Demuxer::feederOf(Entity const& entity) const {
  StreamAdapter const* const source =
      StreamAdapter::find(entity, [this](StreamAdapter const& adapter) {
        Demuxer const* const other = adapter.streamDemuxer();
        // The peer feeds what it has announced, and what this end has announced to it as a child.
        bool const fed =
            adapter.hasUnifiedEntityId() || adapter.standing() == StreamAdapter::Standing::child;
        return other && other != this && fed && other->options_.directory == options_.directory &&
               other->options_.peerName == options_.peerName;
      });
  return source ? source->streamDemuxer() : nullptr;
}

/// Another open connection of the same peer that feeds the directory's copy of that root.
Demuxer* Demuxer::rivalFor(Entity const& announced) const {
  Ptr<Dir::Entry> const entry = options_.directory->entry(announced.name());
  if (!entry || entry->peerName() != options_.peerName) return nullptr;
  if (!entry->entity()->hasConstructorValuesOf(announced)) return nullptr;
  StreamAdapter const* const source =
      StreamAdapter::find(*entry->entity(), [this](StreamAdapter const& adapter) {
        Demuxer const* const other = adapter.streamDemuxer();
        return other && other != this && adapter.hasUnifiedEntityId();
      });
  return source ? source->streamDemuxer() : nullptr;
}

}  // namespace Vex::NboAttrLog
