#pragma once

#include <Vex/entity/Dir.h>
#include <Vex/log/MsgChannel.h>

#include <cstddef>
#include <exception>
#include <functional>

namespace Vex::NboAttrLog {

/// The two ends of a connection must be of different sides; that keeps their identifiers apart.
enum class Side { server, client };

/// How a host sets up its end of a connection. The callbacks may be left out. They run inside the
/// call that caused them, and may change any tree or close the connection. Nothing that they throw
/// gets out.
struct Options {
  Side side;

  /// The host's name for the other end. It appears in errors, and says which roots are the peer's;
  /// so each peer that shares a directory needs a name of its own.
  String8 peerName = {};

  /// Where the peer's roots are entered, by name. A root that an earlier connection to the same
  /// `peerName` brought is brought up to date and keeps its objects; of two open connections that
  /// bring one root, the one made earlier is closed. No other entry is ever touched. An entity that
  /// is not made from a name has the empty one, so only the last such root stays entered; `onRoot`
  /// can hold on to the others. A root that cannot be entered, as when there is no directory or its
  /// name is in use, ends the connection with a reason that names the root and the cause.
  Ptr<Dir> directory = nullptr;

  /// The flags of the adapters: `readOnlyProxy` if the peer may change nothing, `readOnly` if this
  /// end may not. A peer that may write is trusted with this process's time and memory. One that
  /// may not costs little more than the bytes that it sends: it is cut off once its records that
  /// are refused with an error (malformed or misaddressed) outnumber, beyond the first 16, one for
  /// each 4 KB that it has sent.
  NotifieeFlags flags = {};

  /// Set this to limit what is accepted: a longer record closes the connection. It limits nothing
  /// that is sent. An honest peer's records are shorter than `Out::maxMessageSize()` and the
  /// longest key, tag or name in its trees together, with 1 KB to spare; a lower limit refuses some
  /// of them.
  std::size_t inputRecordLimit = longestRecord;

  Ptr<MsgChannel::Constrainer::VexEntry> channel = nullptr;

  /// A root of the peer has been entered, or found, in the directory. Its contents follow.
  std::function<void(Ptr<Entity> const& root)> onRoot = {};

  /// A record was refused, or a change could not be written. The connection stays open; a root
  /// that is refused ends it instead. Of the writes that a read-only peer is refused in one call of
  /// `receive`, the host is told of the first, and at the end of the call of how many followed.
  std::function<void(std::exception const& error)> onError = {};

  /// The connection has ended, other than by the host's own `close`. Its socket is closed after
  /// this has returned. Once a connection has ended, none of its callbacks is called again.
  std::function<void(String8 const& reason)> onClosed = {};

  /// Whether a read-only peer may make this change after all. By default it may make none.
  std::function<bool(Entity& entity, AttributeId id)> readOnlyRemoteOk = {};

  /// Whether to lift both read-only flags from the entity, which a write has run into.
  std::function<bool(Entity& entity)> convertToWritable = {};
};

}  // namespace Vex::NboAttrLog
