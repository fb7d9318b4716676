#include <Vex/entity/Dir.h>
#include <Vex/log/Demuxer.h>
#include <Vex/log/FullSend.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace Vex::NboAttrLog {
namespace {

/// Whether the entity of `adapter`, or one above it, is an entity of another tree that an entry
/// names on the adapter's line.
bool belowNamed(StreamAdapter const& adapter) {
  Demuxer const* const demuxer = adapter.streamDemuxer();
  Entity const* const entity = adapter.vexNotifierEntity();
  if (!demuxer || !entity || !demuxer->anyNamedAcross()) return false;
  if (demuxer->namedAcross(adapter.entityId())) return true;
  for (Entity const* at = entity->parentEntity(); at; at = at->parentEntity()) {
    StreamAdapter const* const above = adapter.adapterOf(*at);
    if (above && demuxer->namedAcross(above->entityId())) return true;
  }
  return false;
}

/// Whether the adapter belongs to the tree of `root`. One that the peer does not know owes nothing,
/// and its announcement, if it comes, joins it to the sends of its announcer. An entity that the
/// peer knows outside every mirrored tree, as a referent or as a child that has left its tree
/// since, is known only because something refers to it; it is taken to belong to every tree, since
/// which trees refer to it is not kept. So is an entity of another tree on the line that an entry
/// names, with all below it, which is sent as no referent; one that nothing names holds up no other
/// tree.
bool partOf(StreamAdapter const& adapter, Entity const* root) {
  if (!adapter.vexNotifierEntity() || adapter.standing() == StreamAdapter::Standing::unannounced) {
    return false;
  }
  if (adapter.standing() == StreamAdapter::Standing::referent) return true;
  for (Ptr<Entity> at = adapter.vexNotifierEntity(); at; at = at->parent()) {
    if (at == root) return true;
  }
  return belowNamed(adapter) || !adapter.inMirroredTree();
}

/// The copy of a peer's root that holds `entity` or is it; null if there is none.
Entity const* copyHolding(Entity const* entity) {
  for (Entity const* at = entity; at; at = at->parent().ptr()) {
    if (Dir::peerEntryOf(at)) return at;
  }
  return nullptr;
}

/// The line that brought `entity`, or the entity above it that has no parent, as a peer's referent,
/// outside every copy; null if there is none. Which copies refer to the referent is not kept.
Demuxer const* referentLine(Entity const* entity) {
  if (!entity || copyHolding(entity)) return nullptr;
  Entity const* top = entity;
  while (top->parent()) top = top->parent().ptr();
  Demuxer const* line = nullptr;
  StreamAdapter::find(*top, [&](StreamAdapter const& adapter) {
    Demuxer const* const demuxer = adapter.streamDemuxer();
    if (!demuxer || !demuxer->options().directory || !adapter.hasUnifiedEntityId() ||
        adapter.standing() != StreamAdapter::Standing::referent) {
      return false;
    }
    line = demuxer;
    return true;
  });
  return line;
}

/// Calls `visit` with the entry of each copy of a peer's root that `line` brings.
template <class Visit>
void forEachCopyOf(Demuxer const& line, Visit visit) {
  for (Ptr<Dir::Entry> const& entry : line.options().directory->entryRange()) {
    Entity const* const copy = entry && entry->peerName() ? entry->entity().ptr() : nullptr;
    bool const brought = copy && StreamAdapter::find(*copy, [&](StreamAdapter const& adapter) {
                           return adapter.streamDemuxer() == &line && adapter.hasUnifiedEntityId();
                         });
    if (brought) visit(entry);
  }
}

}  // namespace

auto FullSend::allOwing(Demuxer& demuxer) {
  return [&demuxer](auto visit) { forEachOwing(demuxer, std::move(visit)); };
}

FullSend::Moves::const_iterator FullSend::moveOf(Moves const& moves, Ptr<Set> const& from) {
  return std::ranges::find(moves, from, &Moves::value_type::first);
}

FullSend::FullSend(StreamAdapter& root) noexcept
    : root_(&root),
      line_(root.streamDemuxer()),
      referent_(!copyHolding(root.vexNotifierEntity()) && referentLine(root.vexNotifierEntity())),
      fromPeer_(referent_ || copyHolding(root.vexNotifierEntity())) {}

FullSend::~FullSend() { ended(); }

namespace {

/// Enters the send of a root that has been started afresh, after a failure.
void enterSendAfterFailure(StreamAdapter& root) noexcept try {
  FullSend::start(root);
} catch (...) {
  // Memory is still short. The host hears of the failure that came first, and offers the tree
  // again.
}

/// Whether the peer of the line of `adapter` holds a mark of the copy that `source` brings, which
/// the adapter mirrors on as a root: the peer's entry of the copy's name holds it, and no send of
/// it under way has announced it again since.
bool holdsMarkOf(StreamAdapter const& adapter, Demuxer const& source) noexcept {
  Demuxer const* const demuxer = adapter.streamDemuxer();
  Entity const* const entity = adapter.vexNotifierEntity();
  if (!demuxer || demuxer == &source || !entity || adapter.hasUnifiedEntityId() ||
      demuxer->reactor(adapter.entityId()) != &adapter ||
      adapter.standing() != StreamAdapter::Standing::root) {
    return false;
  }
  // A send that answers the peer announces nothing.
  FullSend const* const pending = FullSend::pendingFor(adapter);
  if (pending && pending->rootAnnounced()) return false;
  StreamAdapter const* const later = demuxer->lastRootNamedAs(*entity);
  return !later || later->entityId() < adapter.entityId();
}

}  // namespace

void FullSend::offer(StreamAdapter& root) {
  // The send is entered before the announcement takes back the peer's mark, so that a lack of
  // memory leaves the peer as it was; from then on the root's share, and so the mark, is owed
  // whatever fails. A root that the peer knows as a referent or a removed child is started afresh
  // as it is announced, which lets go of all that it owes, and its send can only start after that.
  // Once announced, the root takes in what the host's slots have come to owe meanwhile.
  bool const afresh =
      (root.standing() != StreamAdapter::Standing::unannounced && !root.inMirroredTree()) ||
      root.unannouncedAfterLetGo() || root.peersAfterLetGo();
  if (!afresh) startOffer(root);
  try {
    root.doSerializeOrphan();
    if (afresh) start(root);
  } catch (...) {
    // The root is owed whole, as a change that could not be noted is, and its share with it; one
    // started afresh enters its send only now.
    root.changeLostIs();
    if (afresh) enterSendAfterFailure(root);
    throw;
  }
  if (!afresh) start(root);
}

void FullSend::copySentAgain(Entity const& copy, Demuxer const& source) noexcept {
  constexpr char const* deed = "its source sends it again";
  // The copy's mirrors that hold its mark, held, since announcing runs the host's slots.
  std::vector<Ptr<StreamAdapter>> onward;
  StreamAdapter::find(copy, [&](StreamAdapter& adapter) {
    if (!holdsMarkOf(adapter, source)) return false;
    try {
      onward.emplace_back(&adapter);
    } catch (...) {
      adapter.streamDemuxer()->markLostFor(adapter, deed);
    }
    return false;
  });
  for (Ptr<StreamAdapter> const& adapter : onward) {
    // The host's slots that an earlier announcement ran may have changed the line.
    if (!holdsMarkOf(*adapter, source)) continue;
    try {
      offer(*adapter);
    } catch (...) {
      // A lack of memory ends the line at its next run; any other cause at once, naming it.
      Demuxer* const demuxer = adapter->streamDemuxer();
      Entity const* const entity = adapter->vexNotifierEntity();
      if (!demuxer) continue;
      if (!entity || Demuxer::lackOfMemory(std::current_exception())) {
        demuxer->markLostFor(*adapter, deed);
      } else {
        demuxer->failCopy(*entity);
      }
    }
  }
}

void FullSend::start(StreamAdapter& root) {
  Demuxer* const demuxer = root.streamDemuxer();
  // A host's slot may have let go of the root, which then owes nothing.
  if (!demuxer || !root.vexNotifierEntity()) return;
  begin(root, pendingOf(*demuxer, root), allOwing(*demuxer), Announcing::no);
}

void FullSend::startOffer(StreamAdapter& root) {
  Demuxer* const demuxer = root.streamDemuxer();
  if (!demuxer || !root.vexNotifierEntity()) return;
  begin(root, pendingOf(*demuxer, root), allOwing(*demuxer), Announcing::yes);
}

void FullSend::startAfter(StreamAdapter& root, StreamAdapter& answerer, StreamAdapter* referent) {
  Demuxer* const demuxer = root.streamDemuxer();
  if (!demuxer || !root.vexNotifierEntity()) return;
  Ptr<FullSend> send = pendingOf(*demuxer, root);
  if (!send) return start(root);
  // The send has taken in all that the tree owed when it began, and what has been announced within
  // it since: a peer that asks for entry after entry, reading nothing, costs no walk of all that
  // the connection owes for each.
  StreamAdapter* const named[] = {&root, &answerer, referent};
  auto const forEachNamed = [demuxer, &named](auto visit) {
    for (StreamAdapter* const adapter : named) {
      if (!adapter || adapter->streamDemuxer() != demuxer) continue;
      if (adapter->flowOut() || adapter->changeLost_) visit(*adapter, adapter->flowOut().ptr());
    }
  };
  begin(root, std::move(send), forEachNamed, Announcing::no);
}

Ptr<FullSend> FullSend::pendingOf(Demuxer const& demuxer, StreamAdapter const& root) noexcept {
  for (Ptr<FullSend> const& send : demuxer.fullSends_) {
    if (send->root_ == &root) return send;
  }
  return nullptr;
}

template <class ForEachOwing>
void FullSend::begin(StreamAdapter& root, Ptr<FullSend> send, ForEachOwing forEachOwing,
                     Announcing announcing) {
  Demuxer& demuxer = *root.streamDemuxer();
  // Asked again before the peer has been told, the root sends its share again, and the peer is told
  // once, after that.
  bool const fresh = !send;
  if (fresh) send = make<FullSend>(root);
  // What the tree still owes from before is part of the send, as the root's own share is. All that
  // allocates comes first, so that a lack of memory changes nothing.
  Entity const& tree = *root.vexNotifierEntity();
  Moves const moves = send->movesOf(forEachOwing, tree);
  // A part of a copy waits for the copy, whose entry keeps the send for the connection that says,
  // whichever it is, that the copy is whole; a peer's referent waits for the copies that its line
  // brought by the first offer.
  send->waitIn(tree);
  // A root that is yet to be announced, or is about to be announced again, owes its share from
  // its announcement on, which schedules all of it. One whose pass has sent all that it owed
  // meanwhile, as a host's slot may have made it, owes none again, since no pass would send it.
  bool const rootOwes = announcing == Announcing::yes ||
                        root.standing() == StreamAdapter::Standing::unannounced || root.flowOut() ||
                        root.changeLost_;
  bool const joins = rootOwes && (!root.fullSends_ || !root.fullSends_->has(*send));
  // Sends that still wait for this entity, as a part of a larger tree, wait for the new one. Once
  // it waits for others, those that have come to wait since go on waiting for the root itself.
  bool const keepsOwn = joins && send->within_ && root.fullSends_;
  // Made before the send is entered, so that a lack of memory leaves no send that owes nothing.
  Ptr<Set> alone;
  if (joins) {
    std::vector<Ptr<FullSend>> sends{send};
    if (keepsOwn) std::ranges::copy(root.fullSends_->sends(), std::back_inserter(sends));
    alone = make<Set>(std::move(sends));
  }
  if (fresh) demuxer.fullSends_.push_back(send);
  if (joins) {
    if (!send->within_) send->within_ = std::move(root.fullSends_);
    owe(root, std::move(alone));
  }
  send->take(forEachOwing, tree, moves);
  // A send that nothing owes is marked at once.
  demuxer.marksDue_ = true;
}

void FullSend::join(StreamAdapter& adapter, StreamAdapter const& announcer) noexcept {
  join(adapter, announcer.fullSends_);
}

void FullSend::named(StreamAdapter& adapter) {
  Demuxer* const demuxer = adapter.streamDemuxer();
  Entity const* const entity = adapter.vexNotifierEntity();
  if (!demuxer || !entity) return;
  // While the marks wait, a host that names entities again and again would have them pile up: once
  // they outnumber the adapters on the line, what lies below them joins at once.
  if (demuxer->namedUnjoined_.size() >= demuxer->reactorCount()) joinBelowNamed(*demuxer);
  // What it owes now is a share of every send under way, as a referent's is when it is announced,
  // whichever tree's entry names it first; so is what lies below it, which joins before the next
  // marks, in one walk for all that are named meanwhile. All that allocates comes first, so that a
  // lack of memory changes nothing, and the entry, owed still, names the entity again.
  bool const owes = adapter.flowOut() || adapter.changeLost_;
  Ptr<Set> const sends = owes ? underWay(adapter) : nullptr;
  if (!demuxer->fullSends_.empty()) demuxer->namedUnjoined_.emplace_back(entity);
  demuxer->namedAcrossIs(adapter.entityId());
  if (sends) owe(adapter, sends);
  // The entity has come to belong to trees that it did not, which a walk for their shares takes in.
  demuxer->scheduler_.generationInc();
  if (sends && adapter.flowOut()) Scheduler::shareFromNextCycle(*adapter.flowOut());
}

void FullSend::joinBelowNamed(Demuxer& demuxer) {
  std::vector<Entity const*>& named = demuxer.namedUnjoined_;
  if (named.empty()) return;
  if (!demuxer.fullSends_.empty()) {
    Ptr<Set> const sends = make<Set>(demuxer.fullSends_);
    std::ranges::sort(named);
    forEachOwing(demuxer, [&](StreamAdapter& owing, FlowOut* state) {
      Entity const* at = owing.vexNotifierEntity();
      while (at && !std::ranges::binary_search(named, at)) at = at->parentEntity();
      if (!at) return;
      owe(owing, sends);
      if (state) Scheduler::shareFromNextCycle(*state);
    });
  }
  named.clear();
}

void FullSend::rejoin(StreamAdapter& adapter, StreamAdapter const& announcer) {
  Ptr<Set> const& sends = announcer.fullSends_;
  Ptr<Set> const& own = adapter.fullSends_;
  if (!sends) return;
  // Most children owe nothing but what their announcer owes.
  auto const notAmong = [&](Ptr<FullSend> const& send) { return !sends->has(*send); };
  if (!own || std::ranges::none_of(own->sends(), notAmong)) return owe(adapter, sends);
  std::vector<Ptr<FullSend>> all = sends->sends();
  std::ranges::copy_if(own->sends(), std::back_inserter(all), notAmong);
  owe(adapter, make<Set>(std::move(all)));
}

Ptr<FullSend::Set> FullSend::underWay(StreamAdapter const& adapter) {
  Demuxer const* const demuxer = adapter.streamDemuxer();
  if (!demuxer || demuxer->fullSends_.empty()) return nullptr;
  // Most referents are announced within a send of their referrer's tree, alone on its line.
  Ptr<Set> const& own = adapter.fullSends_;
  bool const ownHasAll = own && std::ranges::all_of(demuxer->fullSends_, [&](auto const& send) {
                           return own->has(*send);
                         });
  return ownHasAll ? own : make<Set>(demuxer->fullSends_);
}

void FullSend::join(StreamAdapter& adapter, Ptr<Set> const& sends) noexcept {
  if (sends) owe(adapter, sends);
}

void FullSend::owe(StreamAdapter& adapter, Ptr<Set> sends) noexcept {
  if (adapter.fullSends_ == sends) return;
  // Counted before the old set is let go of, so that a send in both does not seem complete.
  for (Ptr<FullSend> const& send : sends->sends()) ++send->owed_;
  // Most adapters that come to owe a share, as children that are announced, owed none before.
  if (Ptr<Set> const before = std::exchange(adapter.fullSends_, std::move(sends))) release(before);
}

void FullSend::shareSent(StreamAdapter& adapter) noexcept {
  if (!adapter.changeLost_) leave(adapter);
}

void FullSend::leave(StreamAdapter& adapter) noexcept {
  release(std::exchange(adapter.fullSends_, nullptr));
}

void FullSend::release(Ptr<Set> const& sends) noexcept {
  if (!sends) return;
  for (Ptr<FullSend> const& send : sends->sends()) {
    if (--send->owed_ != 0) continue;
    if (Demuxer* const demuxer = send->line_) demuxer->marksDue_ = true;
    release(std::exchange(send->within_, nullptr));
  }
}

void FullSend::sourceWhole(StreamAdapter const& source) {
  Entity const& entity = *source.vexNotifierEntity();
  StreamAdapter::find(entity, [&](StreamAdapter const& adapter) {
    Demuxer* const demuxer = adapter.streamDemuxer();
    if (!demuxer) return false;
    for (Ptr<FullSend> const& send : demuxer->fullSends_) {
      if (send->root_ == &adapter) send->takeAllOwing(*demuxer, entity);
    }
    return false;
  });
  // The same of the parts of the copy, and the referents of its line, that are mirrored on, which
  // are all under way. They are held, so that none goes while the loop walks them.
  Ptr<Dir::Entry> const entry = Dir::peerEntryOf(&entity);
  if (!entry) return;
  std::vector<Ptr<FullSend>> parts;
  for (PtrInterface* const waiting : entry->waiting()) {
    parts.emplace_back(static_cast<FullSend*>(waiting));
  }
  // A part may have left the copy since; a referent's send waits in each entry that lists it. The
  // root's entity may have gone, while its adapter stays on the line.
  for (Ptr<FullSend> const& send : parts) {
    Entity const* const part = send->root_->vexNotifierEntity();
    Demuxer* const demuxer = send->line_;
    if (!demuxer || !part || !send->waitsFor(entity)) continue;
    send->takeAllOwing(*demuxer, *part);
  }
}

void FullSend::takeAllOwing(Demuxer& demuxer, Entity const& tree) {
  demuxer.marksDue_ = true;
  std::uint64_t const generation = demuxer.scheduler_.generation();
  if (takenAt_ == generation) return;
  take(allOwing(demuxer), tree, movesOf(allOwing(demuxer), tree));
  takenAt_ = generation;
}

void FullSend::ended() noexcept {
  line_ = nullptr;
  for (Ptr<PtrInterface> const& entry : std::exchange(waitsIn_, {})) {
    std::erase(static_cast<Dir::Entry&>(*entry).waiting(), this);
  }
}

void FullSend::lineEnded() noexcept {
  if (root_->nboAttrLogOut() == line_->out()) leave(*root_);
  release(std::exchange(within_, nullptr));
  ended();
}

void FullSend::waitIn(Entity const& tree) {
  // A part waits for the copy that it lies in, once. A peer's referent that arrives within sends
  // arrives within those of the roots that were on their way when the peer announced it, whose
  // copies its line had brought by the first offer; those that the line brings later say nothing
  // of it.
  if (referent_ && copiesTaken_) return;
  std::vector<Ptr<Dir::Entry>> entries;
  if (referent_) {
    if (Demuxer const* const line = referentLine(&tree)) {
      forEachCopyOf(*line, [&](Ptr<Dir::Entry> const& entry) { entries.push_back(entry); });
    }
  } else if (Entity const* const copy = copyHolding(&tree); copy && copy != &tree) {
    if (waitsIn_.empty()) entries.push_back(Dir::peerEntryOf(copy));
  }
  // All that allocates comes first, so that a lack of memory changes nothing.
  waitsIn_.reserve(entries.size());
  for (Ptr<Dir::Entry> const& entry : entries)
    entry->waiting().reserve(entry->waiting().size() + 1);
  copiesTaken_ = true;
  for (Ptr<Dir::Entry>& entry : entries) {
    entry->waiting().push_back(this);
    waitsIn_.emplace_back(std::move(entry));
  }
}

bool FullSend::waitsInEntry(PtrInterface const* entry) const noexcept {
  return entry && std::ranges::find(waitsIn_, entry, &Ptr<PtrInterface>::ptr) != waitsIn_.end();
}

bool FullSend::waitsFor(Entity const& copy) const noexcept {
  if (referent_) return waitsInEntry(Dir::peerEntryOf(&copy).ptr());
  return copyHolding(root_->vexNotifierEntity()) == &copy;
}

template <class Visit>
void FullSend::forEachOwing(Demuxer& demuxer, Visit visit) {
  demuxer.scheduler_.forEach(
      [&](StreamAdapter& adapter, FlowOut& state) { visit(adapter, &state); });
  if (!demuxer.changeLost_) return;
  for (Ptr<StreamAdapter> const& adapter : demuxer.adapters_) {
    if (adapter->changeLost_ && !adapter->flowOut()) visit(*adapter, nullptr);
  }
}

template <class ForEachOwing>
FullSend::Moves FullSend::movesOf(ForEachOwing forEachOwing, Entity const& tree) {
  Moves moves;
  forEachOwing([&](StreamAdapter const& owing, FlowOut const*) {
    Ptr<Set> const& from = owing.fullSends_;
    if (!partOf(owing, &tree) || (from && from->has(*this)) || moveOf(moves, from) != moves.end()) {
      return;
    }
    std::vector<Ptr<FullSend>> sends = from ? from->sends() : std::vector<Ptr<FullSend>>();
    sends.emplace_back(this);
    moves.emplace_back(from, make<Set>(std::move(sends)));
  });
  return moves;
}

template <class ForEachOwing>
void FullSend::take(ForEachOwing forEachOwing, Entity const& tree, Moves const& moves) noexcept {
  // A state that is made later starts from the beginning.
  forEachOwing([&](StreamAdapter& owing, FlowOut* state) {
    if (!partOf(owing, &tree)) return;
    if (auto const move = moveOf(moves, owing.fullSends_); move != moves.end()) {
      owe(owing, move->second);
    }
    if (state) Scheduler::shareFromNextCycle(*state);
  });
}

bool FullSend::due() const noexcept {
  if (!complete() || !fromPeer_) return complete();
  if (referent_) return referentWhole();
  // A copy that has left its directory, or a part that has left its copy, will never be whole; nor
  // will a part whose copy the host has entered anew, since it has not taken what is still owed.
  Entity const* const root = root_->vexNotifierEntity();
  Entity const* const copy = copyHolding(root);
  Ptr<Dir::Entry> const entry = Dir::peerEntryOf(copy);
  if (!entry || entry->status() != Dir::Entry::Status::synchronized) return false;
  return copy == root || waitsInEntry(entry.ptr());
}

bool FullSend::referentWhole() const noexcept {
  // An entry that has left its directory says what its copy had received by then. A line that
  // takes a copy over sets its entry back to entered until the copy is whole again.
  return std::ranges::all_of(waitsIn_, [](Ptr<PtrInterface> const& waited) {
    return static_cast<Dir::Entry const&>(*waited).status() == Dir::Entry::Status::synchronized;
  });
}

FullSend const* FullSend::pendingFor(StreamAdapter const& root) noexcept {
  Demuxer const* const demuxer = root.streamDemuxer();
  return demuxer ? pendingOf(*demuxer, root).ptr() : nullptr;
}

void FullSend::announced(StreamAdapter const& root) noexcept {
  Demuxer const* const demuxer = root.streamDemuxer();
  if (!demuxer) return;
  Entity const* const entity = root.vexNotifierEntity();
  for (Ptr<FullSend> const& send : demuxer->fullSends_) {
    if (send->root_.ptr() == &root) {
      send->rootAnnounced_ = true;
      continue;
    }
    // The peer's entry of the name takes this root, and may let go of the other's copy, which an
    // offer of the other must then announce again.
    Entity const* const other = send->root_->vexNotifierEntity();
    if (entity && other && other->name() == entity->name()) send->rootAnnounced_ = false;
  }
}

bool FullSend::markSent() const {
  if (!complete()) return false;
  // A root that has gone to another line is marked there, once its send there is complete.
  Demuxer const* const demuxer = root_->streamDemuxer();
  bool const stillRoot = demuxer && demuxer == line_ &&
                         demuxer->reactor(root_->entityId()) == root_.ptr() &&
                         root_->standing() == StreamAdapter::Standing::root;
  if (!stillRoot) return true;
  if (!due()) return false;
  Out& out = *root_->nboAttrLogOut();
  if (root_->outputStopped() || (root_->flowOut() && root_->flowOut()->inTransaction())) {
    return false;
  }
  Record record(out, {root_->entityId(), syncModeAttributeId});
  out << static_cast<unsigned>(StreamAdapter::SyncMode::synchronized);
  record.commit();
  return true;
}

}  // namespace Vex::NboAttrLog
