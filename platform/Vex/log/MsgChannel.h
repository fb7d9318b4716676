#pragma once

#include <Vex/core/Ptr.h>
#include <Vex/log/Wire.h>

namespace Vex {

class Entity;

/// Lets a host follow what is being read from its logs.
namespace MsgChannel {

/// What the adapters of a channel have last received.
enum class Mode {
  idle = 0,
  data = 1,      // A string, a child or a reference.
  syncMode = 3,  // A sync-mode record.
};

/// Knows which child a reader is creating, for as long as the parent's operation runs.
class VEX_EXPORT Constrainer : public PtrInterface {
 public:
  /// One message channel. An adapter is given it at construction and hands it on to its children.
  class VexEntry : public PtrInterface {
   public:
    Mode mode() const noexcept { return mode_; }
    void modeIs(Mode mode) noexcept { mode_ = mode; }

   private:
    Mode mode_ = Mode::idle;
  };

  EntityId deserializingEid() const noexcept { return eid_; }
  void deserializingEidIs(EntityId id) noexcept { eid_ = id; }

  Entity* deserializingInParent() const noexcept { return parent_; }
  void deserializingInParentIs(Entity* parent) noexcept { parent_ = parent; }

 private:
  EntityId eid_;
  Entity* parent_ = nullptr;
};

/// The constrainer of the calling thread; there is none until the host gives one.
VEX_EXPORT Ptr<Constrainer> constrainer() noexcept;
VEX_EXPORT void constrainerIs(Ptr<Constrainer> constrainer) noexcept;

/// Publishes one creation on the thread's constrainer, if it has one. Anchors nest.
class VEX_EXPORT DeserializingEidAnchor {
 public:
  DeserializingEidAnchor(EntityId id, Entity* parent) noexcept;
  DeserializingEidAnchor(DeserializingEidAnchor const&) = delete;
  DeserializingEidAnchor& operator=(DeserializingEidAnchor const&) = delete;
  ~DeserializingEidAnchor();

 private:
  Ptr<Constrainer> constrainer_;
  EntityId previousId_;
  Entity* previousParent_ = nullptr;
};

}  // namespace MsgChannel
}  // namespace Vex
