#pragma once

#include <Vex/core/Ptr.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace Vex {

class Entity;
class StreamAdapter;

namespace NboAttrLog {

class Demuxer;

/// What one `Connection::mirror` owes: the root, each entity that is announced under it while its
/// announcer's share is still on the way, and each referent that is announced before the mark,
/// since it lies outside every mirrored tree and so belongs to each, with all that the entity
/// holds. An adapter's share has left once a flow-out pass has gone from its start to its end
/// without waiting and with output on, and without finishing a half-sent text that had already
/// been replaced as the cycle began, or once it owes nothing. When the last share has left, the
/// peer is told with a sync-mode record that its copy is whole; changes made meanwhile need not
/// have left, even if a host's slot made them in the cycle. A relay tells its peer no sooner than
/// its own copy of the root, or of the tree that holds it, has been declared whole, and after all
/// that it still owed for that tree at that moment. A relay's mirror of a peer's referent, which
/// lies in no copy, waits instead for each copy that the referent's line had brought at the first
/// offer.
class FullSend : public PtrInterface {
 public:
  /// The sends in which an adapter owes its share; one adapter may owe shares of several, as a
  /// referent does that is announced while several are under way on its line. A set never
  /// changes, so the children that join an announcer share its set, and joining allocates nothing.
  class Set : public PtrInterface {
   public:
    explicit Set(std::vector<Ptr<FullSend>> sends) noexcept : sends_(std::move(sends)) {}
    std::vector<Ptr<FullSend>> const& sends() const noexcept { return sends_; }
    bool has(FullSend const& send) const noexcept {
      return std::ranges::find(sends_, &send, &Ptr<FullSend>::ptr) != sends_.end();
    }

   private:
    std::vector<Ptr<FullSend>> const sends_;
  };

  /// Makes `root` owe its share of a new full send, or of the one that it still owes, and each
  /// adapter that still owes anything of its tree, and each referent, owe a share of it too, which
  /// leaves at the end of a cycle that starts later. Raises if memory runs out, and then changes
  /// nothing.
  static void start(StreamAdapter& root);
  /// The same, just before `root` is announced as a root, which makes it owe all that it holds, so
  /// that it owes its share whatever it owes now.
  static void startOffer(StreamAdapter& root);
  /// The same, for a root whose tree is to be marked again after what `answerer`, an adapter of the
  /// tree that has just answered the peer, and `referent`, if any, the target of its answer, owe by
  /// now. A send of the root that is under way, which has taken in all that the tree owed when it
  /// began, takes in only what the three owe, so that this costs the same however much else the
  /// connection owes.
  static void startAfter(StreamAdapter& root, StreamAdapter& answerer, StreamAdapter* referent);
  /// A child that is announced while its parent owes a share owes one too. It owes none before.
  static void join(StreamAdapter& adapter, StreamAdapter const& announcer) noexcept;
  /// A child that a resend starts again owes a share of each send that `announcer` owes one of,
  /// besides those that it owes already: a root that lies under the announcer, or above it, may be
  /// offered on its own. Raises if memory runs out, and then changes nothing.
  static void rejoin(StreamAdapter& adapter, StreamAdapter const& announcer);
  /// An entry names the entity of `adapter`, an entity of another tree on the line, for the first
  /// time. From then on, while it is on the line, the entity and all below it belong to every tree,
  /// as a referent does, and what they owe now is a share of each send under way: the entity's at
  /// once, and what lies below it before the next marks (`joinBelowNamed`). Raises if memory runs
  /// out, and then changes nothing.
  static void named(StreamAdapter& adapter);
  /// Makes what lies below the entities named since the last call owe a share of each send under
  /// way, in one walk of all that the connection owes, whether or not their adapters are on the
  /// line still. Raises if memory runs out, and then changes nothing.
  static void joinBelowNamed(Demuxer& demuxer);
  /// The sends of the adapter's line whose marks have yet to leave, which a referent that it
  /// announces owes a share of, and so does the adapter when an entity that its entries name is
  /// announced afresh: its own set if that holds them all. Null if there is none. Raises if memory
  /// runs out.
  static Ptr<Set> underWay(StreamAdapter const& adapter);
  /// `adapter` owes a share of each of `sends`, if any.
  static void join(StreamAdapter& adapter, Ptr<Set> const& sends) noexcept;
  /// The adapter has sent its share, unless a change that it owes has been lost.
  static void shareSent(StreamAdapter& adapter) noexcept;
  /// The adapter has left the log, and owes nothing.
  static void leave(StreamAdapter& adapter) noexcept;
  /// This process's copy of a peer's root, which `source` brings, has arrived whole. Each adapter
  /// that still owes anything of the tree on a connection that mirrors the copy or a part of it on,
  /// and each referent there, owes a share of that send which leaves at the end of a cycle that
  /// starts later, even if it already owed one: its pass may have gone past what the copy received
  /// since. So does one that has lost a change.
  /// Raises if memory runs out, which may leave more owed than need be but never too little.
  static void sourceWhole(StreamAdapter const& source);

  /// Announces `root` as a root, and makes it owe its share of a full send, as an offer does. A
  /// root that the peer knows as a referent or a removed child starts afresh as it is announced,
  /// and enters its send after that. Whatever fails, the root is owed whole with its share after
  /// it, and the failure is raised.
  static void offer(StreamAdapter& root);
  /// The source of this process's copy of a peer's root, `copy`, sends it again, or a new line
  /// takes it over, while it was whole. Each other line whose peer holds a mark of the copy, which
  /// it mirrors on as a root, announces it again, as an offer does: that takes the far end's mark
  /// back until the copy is whole once more. A line that cannot ends, naming the root: at its next
  /// run if it lacks the memory, at once and naming the cause otherwise.
  static void copySentAgain(Entity const& copy, Demuxer const& source) noexcept;
  /// The send of `root` whose mark has yet to leave; null if there is none.
  static FullSend const* pendingFor(StreamAdapter const& root) noexcept;
  /// `root` has been announced as a root within the send of it that is under way, if any, which
  /// has taken the peer's mark back until its own.
  static void announced(StreamAdapter const& root) noexcept;
  /// Whether the root has been announced since the send began.
  bool rootAnnounced() const noexcept { return rootAnnounced_; }

  /// True once every share has left.
  bool complete() const noexcept { return owed_ == 0; }
  /// True once every share has left, and the root, if it was a copy of a peer's or a part of one,
  /// is still that and the copy whole here; if it was a peer's referent, once the copies that it
  /// waits for have been declared whole.
  bool due() const noexcept;
  /// The connection has let go of the send, which the copies that it waits for, if any, then do.
  void ended() noexcept;
  /// The same as the connection ends. A root that the host has taken off the line no longer owes
  /// its share either: the share would hold the send, which holds the root, for as long as its
  /// entity lives. One that has gone to another line owes its share there.
  void lineEnded() noexcept;
  /// Sends the sync-mode record of the root if the time has come: never while a resend of one of
  /// its collections is open, since the record ends that at the peer. False if it has to wait.
  bool markSent() const;

  explicit FullSend(StreamAdapter& root) noexcept;
  ~FullSend() override;

 private:
  /// The send of `root` on `demuxer` whose mark has yet to leave; null if there is none.
  static Ptr<FullSend> pendingOf(Demuxer const& demuxer, StreamAdapter const& root) noexcept;
  /// Whether the root of a send that begins is about to be announced.
  enum class Announcing : bool { no, yes };
  /// Makes `root` owe its share of `send`, or of a new send if that is null, and each adapter that
  /// `forEachOwing` visits a share of it too. The root owes none if it owes nothing and is not
  /// `announcing`.
  template <class ForEachOwing>
  static void begin(StreamAdapter& root, Ptr<FullSend> send, ForEachOwing forEachOwing,
                    Announcing announcing);
  static void owe(StreamAdapter& adapter, Ptr<Set> sends) noexcept;
  static void release(Ptr<Set> const& sends) noexcept;
  /// For each set of sends that adapters owe shares of, the set with this send as well.
  using Moves = std::vector<std::pair<Ptr<Set>, Ptr<Set>>>;
  static Moves::const_iterator moveOf(Moves const& moves, Ptr<Set> const& from);
  /// The moves that make what the adapters that `forEachOwing` visits owe of `tree` part of this
  /// send. Adapters that joined together share a set, so there are few.
  template <class ForEachOwing>
  Moves movesOf(ForEachOwing forEachOwing, Entity const& tree);
  /// Makes what they owe of `tree` part of this send, by `moves`.
  template <class ForEachOwing>
  void take(ForEachOwing forEachOwing, Entity const& tree, Moves const& moves) noexcept;
  /// Calls `visit` with each adapter that owes something, and its flow-out state, which is null for
  /// one that has lost a change for lack of memory.
  template <class Visit>
  static void forEachOwing(Demuxer& demuxer, Visit visit);
  /// That walk of `demuxer`, for `movesOf` and `take`.
  static auto allOwing(Demuxer& demuxer);
  /// Makes what every adapter of `demuxer` owes of `tree` part of this send, as the copy that holds
  /// it has arrived whole. A peer may mark its copy again and again, a few bytes each time, while
  /// the line onward owes much of other trees: a walk that would find only what the last one took
  /// is left out.
  void takeAllOwing(Demuxer& demuxer, Entity const& tree);
  /// Waits in the entry of the copy that holds `tree`, the root's entity, if that is a part of it
  /// and waits nowhere yet; or, for a peer's referent, the first time, in the entry of each copy
  /// that the referent's line brings. Raises if memory runs out, and then changes nothing.
  void waitIn(Entity const& tree);
  /// Whether the send waits in `entry`, a directory entry.
  bool waitsInEntry(PtrInterface const* entry) const noexcept;
  /// Whether the send waits for `copy`: the root's entity lies in it, or the root is a peer's
  /// referent whose line brought it at the first offer.
  bool waitsFor(Entity const& copy) const noexcept;
  /// Whether each copy that the root, a peer's referent, waits for has been declared whole.
  bool referentWhole() const noexcept;

  Ptr<StreamAdapter> const root_;
  /// The line that the send is under way on, which its root may have left for another since; null
  /// once the line has let go of the send.
  Demuxer* line_;
  std::size_t owed_ = 0;  // How many adapters, and sends within, still owe their share.
  bool const referent_;   // The root was a peer's referent, or below one, when it started.
  bool const fromPeer_;   // The root was a copy of a peer's, a part of one or a peer's referent.
  bool copiesTaken_ = false;  // A referent's send has taken the copies of its line to wait for.
  Ptr<Set> within_;           // Those in which the root owed a share when this one started.
  /// The directory entries that the send waits in, each of which keeps it until it ends: that of
  /// the copy that the root lies in, or those of the copies that the line brought when a peer's
  /// referent was offered.
  std::vector<Ptr<PtrInterface>> waitsIn_;
  bool rootAnnounced_ = false;
  /// The generation of its line's queue when `takeAllOwing` last walked it, if it has.
  std::optional<std::uint64_t> takenAt_;
};

}  // namespace NboAttrLog
}  // namespace Vex
