#pragma once

#include <Vex/core/Ptr.h>
#include <Vex/entity/Notifiee.h>
#include <Vex/entity/NotifieeList.h>
#include <Vex/text/String.h>

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace Vex {

class StreamAdapter;
namespace NboAttrLog {
class Out;
}  // namespace NboAttrLog

/// "attribute(N)".
VEX_EXPORT String8 unknownAttributeString(AttributeId id);

/// A node of a tree, with attributes that notifiees can observe. A parent owns its children; a
/// child does not keep its parent alive. A tree, with all that observes it, belongs to one thread
/// at a time, reads included.
class VEX_EXPORT Entity : public PtrInterface {
 public:
  class NotifieeConst;
  using VexNboAttrLogSa = StreamAdapter;

  static VexType* _fwkType();
  VexType* fwkType() const override { return _fwkType(); }

  /// A copy, which outlives the entity.
  virtual Name name() const { return name_; }

  /// Rises with every change of the entity.
  std::uint32_t version() const noexcept { return version_; }
  void versionInc() noexcept { ++version_; }

  /// Rises with every read of an attribute through its accessor.
  std::uint32_t readCount() const noexcept { return readCount_; }
  void readCountInc() const noexcept { ++readCount_; }

  Ptr<Entity> parent() const noexcept { return parent_; }
  /// The same, uncounted.
  Entity* parentEntity() const noexcept { return parent_; }
  /// Names a parent that need not hold this entity; the link is cleared when that parent goes. A
  /// parent that lies below this entity raises a range error.
  void parentIs(Ptr<Entity> const& parent);
  /// Names the parent that holds this entity and clears the link before it lets go.
  void ownerIs(Entity* owner) noexcept { parent_ = owner; }

  /// The parent's attribute that holds, or last held, this entity; 0 if none ever did.
  AttributeId parentAttrId() const noexcept { return parentAttrId_; }
  void parentAttrIdIs(AttributeId id) noexcept { parentAttrId_ = id; }

  /// The path of attributes and keys from the top of the tree, as in
  /// "/inventory/chassis/cardSlot/3/card". In a name or key, '/', '%', blanks and bytes that do not
  /// print are written as '%' and two hexadecimal digits.
  String8 fullName() const { return path(false); }
  /// The same for the text of an error, with every name and key `clipped`.
  String8 briefName() const { return path(true); }
  /// The full name, with the names and keys below `ancestor` clipped.
  String8 briefNameBelow(Entity const& ancestor) const {
    return ancestor.fullName() + path(true, &ancestor);
  }

  /// The child that a path names first; null if it names none. It takes the child's steps, at least
  /// one, off the front of `steps`.
  virtual Ptr<Entity> descend(std::span<String8 const>& /*steps*/) const { return nullptr; }

  /// The name of an attribute; for an identifier that the class does not know, "attribute(N)".
  virtual String8 attributeString(AttributeId id) const;

  /// True if `other` is of the same type and was made from the same values.
  virtual bool hasConstructorValuesOf(Entity const& other) const {
    return fwkType() == other.fwkType() && name_ == other.name_;
  }

  /// True if the entity can be mirrored.
  virtual bool vexHasAttrLogInterface() const { return false; }
  /// The entity's adapter for `out`, if any: the newest that writes on `out`, or that the
  /// demultiplexer of `out`'s connection holds. For a null `out` it is one that has no log, or the
  /// one through which the entity has come from a peer.
  virtual Ptr<StreamAdapter> vexNboAttrLogSa(Ptr<NboAttrLog::Out const> const& out);
  /// The same, through the one above.
  virtual Ptr<StreamAdapter const> vexNboAttrLogSa(Ptr<NboAttrLog::Out const> const& out) const;
  /// Finds the adapter for `out` and gives it `flags`, or makes one. A new adapter lives by the
  /// result alone until it is announced.
  virtual ValidPtr<StreamAdapter> vexNboAttrLogSaIs(NotifieeFlags flags, unsigned mode,
                                                    Ptr<NboAttrLog::Out> const& out,
                                                    PtrInterface* channel);
  /// Takes the adapter for `out` from its demultiplexer and returns it. It reads nothing until it
  /// is announced again, as an offer or its parent does, which enters it again; it goes on writing
  /// for as long as it is held.
  virtual Ptr<StreamAdapter> vexNboAttrLogSaDel(Ptr<NboAttrLog::Out const> const& out);
  /// Another adapter of the entity, on an open connection, that serves the channel of `other`.
  virtual Ptr<StreamAdapter> vexNboAttrLogSaForMsgChannel(Ptr<StreamAdapter> const& other) const;

  /// Tells the notifiees `onZeroReferences`.
  void zeroReferencesIs(bool zero) override;
  /// True once the entity's deletion is decided: its last reference's release has left none, once
  /// all that the release runs has returned, or the destructor of one of its library's classes has
  /// begun (`deletionBegins`). While its classes are torn down nothing may keep it, since nothing
  /// that keeps it would be told that it has gone. Code that the release runs may keep it, which
  /// revives it. A host's class whose objects `Vex::make` does not make, and whose destructor
  /// changes the entity, calls `deletionBegins` first.
  bool beingDeleted() const noexcept { return pinned() && vexMarkedForDeletion(); }

  NotifieeList const& notifiees() const noexcept { return notifiees_; }

  /// The notification pass: calls `tell` with each notifiee that implements the level and was
  /// registered when the pass began, unless it has been bound to another entity, or to none, since:
  /// it would read that entity's attribute.
  /// What `tell` throws goes to that notifiee's `onNotificationException`, and so does a lack of
  /// memory for the pass, to each that it leaves out. The entity is held meanwhile.
  template <class Tell>
  void notify(AttributeId id, std::uint32_t levelBit, Tell tell) const {
    if (!notifiees_.first()) return;
    Ptr<Entity const> const held(this);
    for (SnapshotIterator at(notifiees_, levelBit, id); at; at.next(this)) {
      try {
        tell(*at);
      } catch (...) {
        SnapshotIterator::tellOwnFailure(*at, id);
      }
    }
  }

 protected:
  /// Marks the entity for deletion. The destructor of every class of the library calls it first.
  void deletionBegins() const noexcept { vexMarkedForDeletionIs(true); }
  explicit Entity(Name name) noexcept : name_(std::move(name)) {}
  /// Leaves every notifiee without a notifier, and calls none.
  ~Entity() override;

  /// The key under which the parent's attribute holds this entity; none if it holds only one.
  virtual std::optional<String8> keyInParent() const { return name_.text(); }

  /// The name itself, for a collection keyed by it.
  Name const& ownName() const noexcept { return name_; }

 private:
  friend class PtrInterface::NotifieeConst;

  /// The steps below `top`, or from the top of the tree.
  String8 path(bool brief, Entity const* top = nullptr) const;

  std::uint32_t version_ = 0;
  mutable std::uint32_t readCount_ = 0;
  AttributeId parentAttrId_ = 0;
  Name name_;
  Entity* parent_ = nullptr;
  NotifieeList notifiees_;
};

/// Base of the notifiee interfaces of entity classes.
class VEX_EXPORT Entity::NotifieeConst : public PtrInterface::NotifieeConst {
 public:
  virtual void onParent() {}
  virtual void onVersion() {}

 protected:
  NotifieeConst() = default;
};

}  // namespace Vex
