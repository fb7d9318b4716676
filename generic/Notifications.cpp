/// \file
/// The changes of a wrapped entity on their way to the listener.

#include <new>

#include "generic/EntityIf.h"

namespace EntityMib::Generic {

void EntityIf::doNotification(Vex::AttributeId id, void* key) {
  Model::Attribute const* const attribute = table_.attribute(id);
  // A change of a whole collection or map is told at once.
  if (!key && attribute && attribute->keyed()) {
    if (hasListener()) onAttribute(id);
    return;
  }
  // A change that cannot wait for lack of memory, nor be noted with its key, is told at once, as
  // one of any member: telling that allocates nothing.
  bool deferred = false;
  try {
    deferred = vexOnAttribute(id);
    if (key && deferred) {
      auto const [pending, first] = pending_.try_emplace(id, attribute->keyAt(key));
      if (!first) pending->second.reset();
      return;
    }
  } catch (std::bad_alloc const&) {
    if (hasListener()) onAttribute(id);
    return;
  }
  if (key) return tellMember(*attribute, attribute->keyAt(key));
  if (!deferred && hasListener()) onAttribute(id);
}

void EntityIf::handleNotification(Vex::AttributeId id) {
  Vex::Ptr<EntityIf> const heldWrapper(this);
  Vex::Ptr<Vex::Entity> const heldEntity(obj());
  if (id != replay && id != forcedReplay) {
    if (Model::Attribute const* const attribute = table_.attribute(id)) {
      tellDeferred(*attribute, false);
    }
    return;
  }
  for (Model::Class const* const level : table_.lineage) {
    for (Model::Attribute const& attribute : level->attributes) {
      tellDeferred(attribute, id == forcedReplay);
    }
  }
}

void EntityIf::notifierIs(Vex::Ptr<Vex::PtrInterface const> const& notifier) {
  Vex::Entity const* const before = obj();
  GenericIfEntity::notifierIs(notifier);
  if (obj() == before) return;
  forgetPendingKeys();
}

void EntityIf::handleNotifierDestroyed() noexcept { forgetPendingKeys(); }

void EntityIf::forgetPendingKeys() noexcept {
  for (auto& [id, key] : pending_) key.reset();
}

void EntityIf::onNotificationException(Vex::AttributeId id) {
  if (Vex::SnapshotIterator::tellingLeftOut() && hasListener() && table_.attribute(id)) {
    onAttribute(id);
  }
}

void EntityIf::tellDeferred(Model::Attribute const& attribute, bool forced) {
  if (!attribute.changeable()) return;
  if (!attribute.keyed()) return onAttribute(attribute.id);
  auto const pending = pending_.extract(attribute.id);
  if (forced || (pending && !pending.mapped())) return onAttribute(attribute.id);
  if (pending) tellMember(attribute, *pending.mapped());
}

void EntityIf::tellMember(Model::Attribute const& attribute, Key const& key) const {
  if (!hasListener()) return;
  Vex::Ptr<GenericIf const> wrapped;
  try {
    wrapped = wrapKey(key, attribute.keyType, isConst());
  } catch (std::bad_alloc const&) {
    // Without the memory for the key, the change is told as one of any member.
  }
  onAttribute(attribute.id, wrapped);
}

}  // namespace EntityMib::Generic
