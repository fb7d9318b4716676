#pragma once

#include <Vex/log/Demuxer.h>
#include <Vex/log/Options.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace Vex::NboAttrLog {

/// One end of a two-way mirror, as bytes in and bytes out. `SocketConnection` carries them over a
/// socket; a host can carry them over anything else that keeps their order.
///
/// A change of a mirrored entity never blocks. It is written into a buffer, or noted by attribute
/// and key while the buffer is full, and leaves in its turn as the host takes the output. A
/// connection belongs to the thread of the trees that it mirrors.
class VEX_EXPORT Connection : public PtrInterface {
 public:
  explicit Connection(Options options);
  ~Connection() override { demuxer_->close(); }

  /// Sends `root` with all that lies under it, and from then on every change, for as long as the
  /// host keeps it alive. Once all of it has left, the peer's directory entry of the root turns
  /// `synchronized`, even while changes go on; for a copy of another peer's root or a part of one,
  /// no sooner than this copy is `synchronized` itself. Calling it again sends everything again.
  /// An entity has one live copy at the peer: one that lies under another root is a child there,
  /// and not (or no longer) a root. The peer takes a new root for the last one of its name that the
  /// connection has offered, if that looks alike, of one class, name and constructor values, so
  /// that one is mirrored no more, and `onError` says so. Each connection costs about 240 bytes for
  /// every entity that it mirrors.
  void mirror(ValidPtr<Entity> const& root);

  /// The bytes to send next; valid until the next call or change.
  std::string_view output();
  /// The first `count` bytes of the output have been sent.
  void sentIs(std::size_t count) noexcept { out()->sentIs(count); }
  /// True when nothing is waiting to be sent.
  bool idle() const noexcept { return out()->pending().empty() && demuxer_->owesNothing(); }

  /// Applies what the peer has sent, which may arrive in any pieces. Bytes that are given from
  /// inside a callback wait until the record in hand is done.
  void receive(std::string_view bytes);
  /// The peer has sent its last byte. From inside a callback, this too waits its turn.
  void receiveEnd();

  bool closed() const noexcept { return demuxer_->closed(); }
  /// Ends the connection, dropping what has not been sent. The trees keep their last state.
  void close() noexcept;

  Ptr<Out> const& out() const noexcept { return demuxer_->out(); }
  Ptr<Demuxer> const& demuxer() const noexcept { return demuxer_; }

 protected:
  /// Closes the connection and tells the host why.
  void fail(String8 const& reason) noexcept;
  /// The same, without the reason if memory is too short to tell it.
  void fail(char const* reason) noexcept;
  virtual void releaseTransport() noexcept {}
  /// True inside the callbacks of a record.
  bool delivering() const noexcept { return delivering_; }

 private:
  /// Sends what the adapters owe, and returns the output. Out of line, so that an output with
  /// nothing owed needs no frame.
  [[gnu::noinline]] std::string_view flowOut();
  /// Hands over nothing, since what was written may lead the peer astray.
  std::string_view endForLostMark();
  VEX_INLINE inline void take(std::string_view bytes);
  /// Takes `bytes` into the record that is not all there, or skips them, as far as that record
  /// goes, and returns the rest.
  [[gnu::noinline]] std::string_view finishRecord(std::string_view bytes);
  /// Takes what was received during a delivery, until no more comes.
  [[gnu::noinline]] void takeMeanwhile();
  /// The longest record that is delivered.
  VEX_INLINE inline std::size_t recordLimit() const noexcept;
  /// Returns the start of the first record that is not all there.
  VEX_INLINE inline std::string_view deliverWholeRecords(std::string_view bytes);
  /// The same, once the records that lay whole at the start of the `given` bytes have left `rest`.
  [[gnu::noinline]] std::string_view restAfterWholeRecords(std::size_t given,
                                                           std::string_view rest);
  /// Whether to go on gathering the record that starts so.
  bool worthWaitingFor(std::string_view start);

  Ptr<Demuxer> const demuxer_;
  std::string partial_;     // The start of a record.
  std::string meanwhile_;   // What was received during a delivery.
  std::size_t toSkip_ = 0;  // What is still to come of a record that is not wanted.
  bool admitted_ = false;   // The header of the record in `partial_` has been found in order.
  bool delivering_ = false;
  bool inputEnded_ = false;
};

}  // namespace Vex::NboAttrLog
