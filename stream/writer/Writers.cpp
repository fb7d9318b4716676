/// \file
/// The writers of what fits one record: values, children and map entries.

#include "stream/writer/Writers.h"

#include <Vex/core/Exception.h>
#include <Vex/log/Demuxer.h>

#include "stream/adapter/Children.h"
#include "stream/adapter/MissingEntries.h"
#include "stream/adapter/Payload.h"
#include "stream/adapter/PeerChange.h"
#include "stream/writer/Send.h"

namespace EntityMib::Stream {
namespace {

using Model::Attribute;
using Model::Kind;
using Vex::NboAttrLog::Form;
using Vex::NboAttrLog::Record;

/// How often a record that names another entity is tried before its failure is passed on.
constexpr int attemptsPerRecord = 3;

template <class Send>
void withRetries(Send send) {
  for (int attempt = 1;; ++attempt) {
    try {
      return send();
    } catch (Vex::AttrLogRecordException const&) {
      if (attempt == attemptsPerRecord) throw;
    }
  }
}

void sendRemoval(WriterGate const& gate, Key const& key) {
  Form const form = gate.attribute().keyed() ? Form::variable : Form::empty;
  Record record(gate.out(), gate.header(form, true));
  writeKey(gate.out(), gate.attribute(), key);
  record.commit();
}

void sendChild(WriterGate const& gate, EntityBase& child, Resending resending) {
  Adapter& parent = gate.adapter();
  ChildOptions options = ChildOptions::inheritedFrom(parent);
  options.always = resending == Resending::yes;
  Vex::StreamAdapter const* const before = parent.adapterOf(child);
  bool const known = before && before->standing() != Adapter::Standing::unannounced;
  Vex::Ptr<Adapter> const adapter = announceChild(parent, gate.attribute(), child, options);
  // A first announcement has just scheduled all of the child.
  if (!adapter || (!known && adapter->standing() == Adapter::Standing::child)) return;
  if (parent.syncMode() == Adapter::SyncMode::resynchronizing ||
      parent.hasFlag(Vex::AdapterFlag::inFlowOutPass)) {
    // A full send whose share the parent owes takes in all of the child, as it does a new one's.
    adapter->doThisWithin(parent);
  }
}

/// An entry that answers the peer's report starts its target afresh, unless that has changed since,
/// and so announces it just before itself. Out of a pass, a target in the tree could not be
/// announced until one, and so is not started afresh until then: meanwhile another entry's report
/// would find it gone, and that entry's write announce it, which leaves this report unanswered for
/// ever. A referent that this announces just before the entry is noted in `announced`.
void writeReference(WriterGate const& gate, Key const& key, EntityBase& target,
                    Vex::Ptr<Vex::StreamAdapter>& announced) {
  Adapter& adapter = gate.adapter();
  SentReferences& sent = adapter.sentReferences();
  SentReferences::Entry const entry{gate.attribute().id, key};
  Vex::StreamAdapter* const known = adapter.adapterOf(target);
  std::optional<SentReferences::Target> const renewal = sent.renewal(entry);
  if (known && renewal == SentReferences::Target{known->entityId(), known->announcements()}) {
    if (known->inMirroredTree() && !adapter.streamDemuxer()->scheduler().running()) {
      throw Vex::EntityIdUnavailableException(target.briefName() + " is started afresh in a pass");
    }
    known->doRemountSelf(adapter.nboAttrLogOut());
  }
  // This may write a record of its own, so it comes first. Starting the target afresh runs slots
  // that a host's class may override, and close the connection there.
  Vex::EntityId const id = adapter.entityIdOf(target, announced);
  Vex::StreamAdapter const* const referent =
      adapter.nboAttrLogOut() ? adapter.adapterOf(target) : nullptr;
  if (!referent) throw Vex::EntityIdUnavailableException(target.briefName() + " has left the log");
  sent.targetIs(entry, {id, referent->announcements()});
  Record record(gate.out(), gate.header(Form::variable));
  writeKey(gate.out(), gate.attribute(), key);
  gate.out() << static_cast<unsigned long long>(id.value());
  record.commit();
  if (renewal) sent.renewalDone(entry, announced != nullptr);
}

/// The peer keeps a referent only if the record that follows its announcement names it. If the
/// entry cannot be written, what comes next is not known, so the referent is remounted, and
/// announced afresh with the entry's next write. That write may never come, if the entry is taken
/// out first, and the peer would keep the referent for as long as the line stayed idle: the
/// connection owes it a record meanwhile. Only once the entry has been written may the referent's
/// slots run, as its state is made: a host's class may override them, and write a record there.
void sendReference(WriterGate const& gate, Key const& key, EntityBase& target) {
  Vex::Ptr<Vex::StreamAdapter> announced;
  try {
    withRetries([&] { writeReference(gate, key, target, announced); });
  } catch (...) {
    if (announced) {
      if (Vex::NboAttrLog::Demuxer* const demuxer = gate.adapter().streamDemuxer()) {
        demuxer->referentLeftAlone(announced->entityId());
      }
      announced->doRemountSelf(gate.adapter().nboAttrLogOut());
    }
    throw;
  }
  if (announced) announced->doThis();
}

void sendEntry(WriterGate const& gate, Key const& key) {
  Attribute const& attribute = gate.attribute();
  Vex::PtrInterface const* const entry = attribute.members->find(gate.entity(), key);
  if (!entry) return sendRemoval(gate, key);
  Record record(gate.out(), gate.header(Form::variable));
  writeKey(gate.out(), attribute, key);
  if (attribute.kind == Kind::map) {
    writeScalar(gate.out(), attribute.type, attribute.members->valueOf(*entry));
  }
  record.commit();
}

/// False if a host's slot has changed the member since, which leaves it owed.
bool sendMember(WriterGate const& gate, Key const& key, Resending resending) {
  Attribute const& attribute = gate.attribute();
  if (!attribute.target) {
    sendEntry(gate, key);
    return true;
  }
  Vex::Ptr<EntityBase> const member = attribute.child(gate.entity(), key);
  if (!member) {
    sendRemoval(gate, key);
    return true;
  }
  if (attribute.instantiating()) {
    withRetries([&] { sendChild(gate, *member, resending); });
  } else {
    sendReference(gate, key, *member);
  }
  // Announcing runs the host's slots. A change that they made is owed only if it was deferred.
  FlowOutState const* const state = gate.adapter().state();
  return !state || !state->hasDirtyKey(attribute.id, key) || !gate.adapter().notifierEntity() ||
         attribute.child(gate.entity(), key) == member.ptr();
}

/// Takes the peer's change of a member, binding a child that has arrived. False if a callback has
/// got in before the writer, so that this is not what the peer sent.
bool acceptFromPeer(WriterGate const& gate, Key const& key) {
  PeerChange const* const change = gate.adapter().peerChange();
  if (change && change->key() != key) return false;
  if (!gate.attribute().instantiating() || !gate.adapter().entity()) return true;
  EntityBase* const child = gate.attribute().child(gate.entity(), key);
  Arrival const* const arrival = change ? change->arrival() : nullptr;
  if (!child || !arrival) return !child && !arrival;
  if (Model::identityOf(*child) != arrival->identity) return false;
  try {
    gate.adapter().bindChild(*child, arrival->id);
  } catch (...) {
    // Unbound, the child would drop all that the peer sends of it.
    if (Vex::NboAttrLog::Demuxer* const demuxer = gate.adapter().streamDemuxer()) {
      demuxer->recordLost(gate.adapter().entityId());
    }
  }
  return true;
}

/// The peer takes an entry that this end writes as made, and sends its own again only if it has had
/// the report: the entry is missing here no more.
void entryWritten(Adapter const& adapter, Attribute const& attribute, Key const& key) noexcept {
  if (Vex::NboAttrLog::Demuxer* const demuxer = missingEntriesOf(adapter)) [[unlikely]] {
    Vex::NboAttrLog::Demuxer::Entry const entry = entryOf(attribute, key);
    demuxer->entriesChangedHere(adapter, attribute.id, &entry);
  }
}

}  // namespace

void awaitTarget(WriterGate const& gate, Key const& key) {
  FlowOutState* const state = gate.defer(key, WriterGate::Tried::yes);
  if (!state) return;
  state->stalledIs(true);
  // The walk goes on past the member, which the cycle has then not sent.
  Vex::NboAttrLog::Scheduler::shareAfterThisCycle(*state);
  Vex::NboAttrLog::Demuxer* const demuxer = gate.adapter().streamDemuxer();
  EntityBase const* const target = gate.attribute().kind == Kind::referenceMap
                                       ? gate.attribute().child(gate.entity(), key)
                                       : nullptr;
  if (target && demuxer && demuxer->scheduler().running()) {
    state->awaitAnnouncement(gate.attribute().id, key, *target);
  }
}

void writeValue(Adapter& adapter, Attribute const& attribute) {
  WriterGate const gate(adapter, attribute);
  if (gate.open()) writeValue(gate);
}

bool writeMember(Adapter& adapter, Attribute const& attribute, Key const& key,
                 Resending resending) {
  if (attribute.kind == Kind::referenceMap) adapter.sentReferences().targetDel({attribute.id, key});
  WriterGate gate(adapter, attribute);
  if (gate.verdict() == WriterGate::Verdict::echo) {
    if (acceptFromPeer(gate, key)) return false;
    gate.admitLocalChange();
  }
  // The peer is to hold the entry as it is now, so the end marker of its resend keeps it.
  adapter.staleEntries().markDel(attribute.id, key);
  if (!gate.open()) {
    gate.holdBackIfStale(key);
    return false;
  }
  if (attribute.kind == Kind::referenceMap) entryWritten(adapter, attribute, key);
  if (resending == Resending::no && gate.walkUnderWay()) {
    gate.defer(key);
    return false;
  }
  return sendOrDefer(gate, key, [&] { return sendMember(gate, key, resending); });
}

}  // namespace EntityMib::Stream
