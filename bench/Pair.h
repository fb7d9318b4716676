#pragma once

#include <EntityMib/EntityMib.h>

#include <string_view>

namespace Bench {

/// A tree and its mirror in one process, joined by the two ends of a connection. Neither the
/// constructor nor the receiver's work is inlined, so that a profiler can count syncs and tell the
/// receiver's instructions from the sender's.
class Pair {
 public:
  [[gnu::noinline]] explicit Pair(Vex::Ptr<EntityMib::Status> const& original)
      : name_(original->name()) {
    sender_->mirror(original);
  }

  /// Hands the receiver all that the sender has.
  void carry() const {
    do {
      std::string_view const bytes = sender_->output();
      receive(bytes);
      sender_->sentIs(bytes.size());
    } while (!sender_->idle());
  }

  Vex::Ptr<EntityMib::Status> mirror() const {
    return directory_->entity<EntityMib::Status>(name_);
  }
  std::size_t mirroredEntities() const { return receiver_->demuxer()->reactorCount(); }

 private:
  [[gnu::noinline]] void receive(std::string_view bytes) const { receiver_->receive(bytes); }

  using Connection = Vex::NboAttrLog::Connection;
  using Options = Vex::NboAttrLog::Options;
  using Side = Vex::NboAttrLog::Side;

  Vex::Name name_;
  Vex::Ptr<Vex::Dir> directory_ = Vex::make<Vex::Dir>();
  Vex::Ptr<Connection> sender_ = Vex::make<Connection>(Options{.side = Side::server});
  Vex::Ptr<Connection> receiver_ =
      Vex::make<Connection>(Options{.side = Side::client, .directory = directory_});
};

}  // namespace Bench
