/*
 * Maintains an entity's uncounted link to its parent and builds paths by following it upwards. A
 * parent set through `parentIs` is watched by a `ParentWatch`, which hangs on both entities and
 * clears the link when the parent goes. The destructor of `Entity` drives this by detaching its
 * notifiees one by one.
 */
#include <Vex/core/Exception.h>
#include <Vex/entity/Entity.h>
#include <Vex/text/Text.h>

#include <string>

namespace Vex {
namespace {

/// Clears a child's link to a parent that does not hold it, and so would not, when that parent
/// goes. It owns itself, and ends with either of the two.
class ParentWatch final : public PtrInterface::NotifieeConst {
 public:
  ParentWatch(Entity& child, Entity& parent) : onParent_(*this, parent) {
    isWeakReferenceIs(true);
    bind(&child);
  }

  static void start(Entity& child, Entity& parent) {
    // This extra reference outlives the temporary pointer and is the one that `end` drops.
    make<ParentWatch>(child, parent)->referencesInc();
  }

  static ParentWatch* of(Entity const& child) noexcept {
    for (auto* at = child.notifiees().first(); at; at = NotifieeList::next(*at)) {
      if (auto* const watch = dynamic_cast<ParentWatch*>(at)) return watch;
    }
    return nullptr;
  }

  void end() noexcept { referencesDec(); }

 private:
  class ParentSide final : public PtrInterface::NotifieeConst {
   public:
    ParentSide(ParentWatch& watch, Entity& parent) : watch_(watch), parent_(&parent) {
      isWeakReferenceIs(true);
      bind(&parent);
    }

   private:
    void handleNotifierDestroyed() noexcept override {
      Entity& child = *watch_.vexNotifierEntity();
      // The link may have been changed through `ownerIs` meanwhile, which does not end the watch.
      if (child.parent() == parent_) child.ownerIs(nullptr);
      // This can destroy the watch and this object within it, so nothing may follow.
      watch_.end();
    }

    ParentWatch& watch_;
    Entity const* parent_;
  };

  void handleNotifierDestroyed() noexcept override { end(); }

  ParentSide onParent_;
};

String8 pathStep(String8 const& text) {
  constexpr std::string_view digits = "0123456789abcdef";
  std::string step = "/";
  for (char const byte : text.view()) {
    if (byte > ' ' && byte <= '~' && byte != '/' && byte != '%') {
      step += byte;
    } else {
      // A plain `char` may be negative and would give a bad index. '/' is 47, so 47 / 16 = 2 and
      // 47 % 16 = 15 give "%2f".
      auto const code = static_cast<unsigned char>(byte);
      step += {'%', digits[code / digits.size()], digits[code % digits.size()]};
    }
  }
  return step;
}

}  // namespace

Entity::~Entity() {
  // The list is read afresh each time, because a handler may destroy other notifiees.
  while (auto* const notifiee = notifiees_.first()) {
    notifiees_.remove(*notifiee);
    notifiee->notifier_ = nullptr;
    notifiee->handleNotifierDestroyed();
  }
}

void Entity::parentIs(Ptr<Entity> const& parent) {
  for (Entity const* above = parent.ptr(); above; above = above->parent_) {
    if (above == this) throwRangeException("an entity cannot be its own ancestor");
  }
  // Looked up before the new watch joins the same list. The old one ends only after the new one
  // exists, so a failure to make it leaves the former link intact.
  ParentWatch* const former = ParentWatch::of(*this);
  if (parent) ParentWatch::start(*this, *parent);
  if (former) former->end();
  parent_ = parent.ptr();
}

String8 Entity::path(bool brief, Entity const* top) const {
  auto const step = [brief](String8 const& text) { return pathStep(brief ? clipped(text) : text); };
  if (!parent_) return name_.empty() ? String8() : step(name_.text());
  String8 above = parent_ == top ? String8() : parent_->path(brief, top);
  if (parentAttrId_ == 0) return above + step(name_.text());
  // Below "/inventory/chassis", attribute "cardSlot" and key "3" give
  // "/inventory/chassis/cardSlot/3"; without a key the path ends at the attribute.
  above = above + step(parent_->attributeString(parentAttrId_));
  std::optional<String8> const key = keyInParent();
  return key ? above + step(*key) : above;
}

String8 unknownAttributeString(AttributeId id) { return format("attribute(%d)", id); }

String8 Entity::attributeString(AttributeId id) const { return unknownAttributeString(id); }

void Entity::zeroReferencesIs(bool /*zero*/) {
  notify(zeroReferencesAttributeId, 0, [](auto& notifiee) { notifiee.onZeroReferences(); });
}

}  // namespace Vex
