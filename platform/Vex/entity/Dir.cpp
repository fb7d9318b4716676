/*
 * Keeps a table of entities by name in step with their parent links. Entering an entity sets its
 * link to this directory; removal, or the directory's own end, clears it through `orphan`.
 */
#include <Vex/entity/Dir.h>
#include <Vex/text/Text.h>

namespace Vex {

Dir::~Dir() {
  entries_.emptyAllBuckets([this](Entry const& entry) { orphan(entry); });
}

Dir* Dir::root() {
  static auto const* const root = new Ptr<Dir>(make<Dir>());
  return root->ptr();
}

Ptr<Entity> Dir::descend(std::span<String8 const>& steps) const {
  Name const name(steps.front());
  steps = steps.subspan(1);
  return entity(name);
}

Ptr<Dir::Entry> Dir::peerEntryOf(Entity const* entity) {
  Ptr<Dir> const directory = entity ? dynamicCast<Dir>(entity->parent()) : nullptr;
  Ptr<Entry> entry = directory ? directory->entry(entity->name()) : nullptr;
  // Another entity may hold the name, since `parentIs` can name a directory that has no entry for
  // the child.
  return entry && entry->entity() == entity && entry->peerName() ? entry : nullptr;
}

Ptr<Dir::Entry> Dir::entryIs(ValidPtr<Entity> const& entity, std::optional<String8> peerName) {
  if (Ptr<Entry> found = entry(entity->name())) {
    if (found->entity() == entity) return found;
    throwNameInUseException("the name " + valueToStrep(clipped(entity->name().text())) +
                            " is in use");
  }
  if (entity->parent()) throwRangeException("an entity with a parent cannot enter a directory");
  // The walk starts at this directory, so it cannot enter itself either; a cycle of counted owners
  // would never be freed.
  for (Ptr<Entity> above = this; above; above = above->parent()) {
    if (above == entity) throwRangeException("a directory cannot hold its own ancestor");
  }
  Ptr<Entry> created = make<Entry>(entity, std::move(peerName));
  entries_.newMemberG(*created);
  // With 0 here, `Entity::path` writes the name straight after the directory's path.
  entity->parentAttrIdIs(0);
  entity->ownerIs(this);
  versionInc();
  return created;
}

Ptr<Dir::Entry> Dir::entryDel(Name const& name) {
  Entry* const found = entries_[name];
  if (!found) return nullptr;
  orphan(*found);
  versionInc();
  return entries_.deleteMember(*found);
}

void Dir::orphan(Entry const& entry) noexcept {
  // A link that has since moved to another parent is left alone.
  if (entry.entity()->parent() == this) entry.entity()->ownerIs(nullptr);
}

}  // namespace Vex
