#pragma once

#include <Vex/core/Ptr.h>

#include <cstddef>

namespace Vex {

class Entity;
class StreamAdapter;

namespace NboAttrLog {

/// What one `Connection::mirror` owes: the root, and each entity that is announced under it or as a
/// referent while its announcer's share is still on the way, with all that the entity holds. An
/// adapter's share has left once a flow-out pass has gone from its start to its end without waiting
/// and with output on, or once it owes nothing. When the last share has left, the peer is told with
/// a sync-mode record that its copy is whole; changes made meanwhile need not have left. A relay
/// tells its peer no sooner than its own copy of the root has been declared whole.
class FullSend : public PtrInterface {
 public:
  /// Makes `root` owe its share of a new full send, or of the one that it still owes.
  static void start(StreamAdapter& root);
  /// A child or referent that is announced while its parent or referrer owes a share owes one too.
  static void join(StreamAdapter& adapter, StreamAdapter const& announcer) noexcept;
  /// The adapter has sent its share, unless a change that it owes has been lost.
  static void shareSent(StreamAdapter& adapter) noexcept;
  /// The adapter has left the log, and owes nothing.
  static void leave(StreamAdapter& adapter) noexcept;
  /// This process's copy of `entity`, which it mirrors from a peer, has arrived whole. What the
  /// connections that mirror the copy on still owe for it is now part of their full sends, and
  /// leaves at the end of a cycle that starts later, even where a share was owed already.
  static void sourceWhole(Entity const& entity) noexcept;

  /// True once every share has left.
  bool complete() const noexcept { return owed_ == 0; }
  /// True once every share has left, and the root, if it was a copy of a peer's, is still that and
  /// whole here.
  bool due() const noexcept;
  /// Sends the sync-mode record of the root if the time has come: never while a resend of one of
  /// its collections is open, since the record ends that at the peer. False if it has to wait.
  bool markSent() const;

  explicit FullSend(StreamAdapter& root) noexcept;
  ~FullSend() override;

 private:
  static void owe(StreamAdapter& adapter, FullSend& send) noexcept;

  Ptr<StreamAdapter> const root_;
  std::size_t owed_ = 0;  // How many adapters still owe their share.
  bool const fromPeer_;   // The root was a copy of a peer's when the send started.
  Ptr<FullSend> within_;  // The send in which the root owed a share when this one started.
};

}  // namespace NboAttrLog
}  // namespace Vex
