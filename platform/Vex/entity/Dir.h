#pragma once

#include <Vex/core/HashMap.h>
#include <Vex/entity/Entity.h>

#include <optional>
#include <vector>

namespace Vex {

/// An entity that holds the roots of other trees by name, and is their parent.
class VEX_EXPORT Dir : public Entity {
 public:
  class Entry : public PtrInterface {
   public:
    enum class Status : int {
      entered = 0,
      synchronized = 3,  // The peer has declared its copy of the entity complete.
    };

    Entry(Ptr<Entity> entity, std::optional<String8> peerName)
        : name_(entity->name()), entity_(std::move(entity)), peerName_(std::move(peerName)) {}

    Ptr<Entity> const& entity() const noexcept { return entity_; }
    /// The peer whose root this mirrors; none if the entity is the host's own.
    std::optional<String8> const& peerName() const noexcept { return peerName_; }

    Status status() const noexcept { return status_; }
    void statusIs(Status status) noexcept { status_ = status; }

    Name const& fwkKey() const noexcept { return name_; }

    /// What waits for the copy to be whole, uncounted: the log keeps it here, where it outlives the
    /// connection that brings the copy, and a connection that takes the copy over finds it. Each
    /// holds the entry, and leaves before it goes.
    std::vector<PtrInterface*>& waiting() noexcept { return waiting_; }

   private:
    friend class HashMap<Entry, Name>;

    Name name_;
    Ptr<Entity> entity_;
    std::optional<String8> peerName_;
    Status status_ = Status::entered;
    Entry* fwkHashNext_ = nullptr;
    std::vector<PtrInterface*> waiting_;
  };

  explicit Dir(Name name = {}) noexcept : Entity(std::move(name)) {}
  ~Dir() override;

  /// Where the paths in texts start. It is the process's one, and is never destroyed.
  static Dir* root();

  Ptr<Entity> descend(std::span<String8 const>& steps) const override;

  /// Null if the name is not in use.
  Ptr<Entry> entry(Name const& name) const noexcept { return entries_[name]; }
  /// The entry through which a peer's root reaches this process; null for any other entity.
  static Ptr<Entry> peerEntryOf(Entity const* entity);
  Range<HashMap<Entry, Name>> entryRange() const noexcept { return {*this, entries_}; }

  /// The entity of that name; null if there is none or it is not a `T`.
  template <class T = Entity>
  Ptr<T> entity(Name const& name) const {
    Entry const* const found = entries_[name];
    return found ? dynamicCast<T>(found->entity()) : nullptr;
  }

  /// Enters `entity` under its own name. Raises the name-in-use error if another entity has that
  /// name, and a range error if `entity` has a parent or lies above this directory.
  Ptr<Entry> entryIs(ValidPtr<Entity> const& entity, std::optional<String8> peerName = {});

  /// Returns the entry that was removed, if any.
  Ptr<Entry> entryDel(Name const& name);

 private:
  void orphan(Entry const& entry) noexcept;

  HashMap<Entry, Name> entries_;
};

}  // namespace Vex
