#pragma once

#include <gmock/gmock.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tests/stream/Link.h"
#include "tests/stream/Records.h"
#include "tests/support/Errors.h"
#include "tests/support/Recorder.h"

namespace Support {

/// The client's end of a connection whose server is the test, which gives out 5, 9, 13 and so on.
/// Unless the test has taken them, no error may have been reported and nothing sent back.
class Receiver : public End {
 public:
  explicit Receiver(Vex::NboAttrLog::Options options = {.side = Vex::NboAttrLog::Side::client})
      : End(completed(std::move(options))), directory(connection->demuxer()->options().directory) {}
  ~Receiver() {
    EXPECT_THAT(errors, testing::IsEmpty());
    if (connection) {
      EXPECT_EQ(take(), "");
    }
  }

  void send(Wire::Bytes const& bytes) const { connection->receive(bytes); }

  /// Sends the bytes and returns what the host is told, one error a line.
  std::string refusal(Wire::Bytes const& bytes) {
    send(bytes);
    std::string all;
    for (std::string const& error : std::exchange(errors, {}))
      all += (all.empty() ? "" : "\n") + error;
    return all;
  }

  /// Announces a root of that class as entity 5.
  template <class T = Vex::Entity>
  Vex::Ptr<T> root(std::string const& type) const {
    bool const named = type == "Status" || type == "DefaultTags";
    send(Wire::root(type, named ? Wire::text("top") : Wire::identity(1, 0, "Unit"), 5));
    return directory->entity<T>(named ? "top" : "");
  }

  Vex::Ptr<Vex::StreamAdapter> adapter(Vex::Ptr<Vex::Entity> const& entity) const {
    return entity->vexNboAttrLogSa(connection->out());
  }
  /// 0 if the entity has no adapter.
  std::uint64_t idOf(Vex::Ptr<Vex::Entity> const& entity) const {
    return entity && adapter(entity) ? adapter(entity)->entityId().value() : 0;
  }

  Vex::Ptr<Vex::Dir> const directory;

 private:
  static Vex::NboAttrLog::Options completed(Vex::NboAttrLog::Options options) {
    if (!options.directory) options.directory = Vex::make<Vex::Dir>();
    if (options.peerName.empty()) options.peerName = "server";
    return options;
  }
};

/// The writes of a read-only peer that `errors` refuse, each delivery telling the first in full and
/// how many more; every other error is added to `told`, each followed by `separator`.
inline unsigned refusalsAmong(std::vector<std::string> const& errors, std::string& told,
                              std::string_view separator) {
  unsigned refused = 0;
  for (std::string const& error : errors) {
    unsigned more = 0;
    if (std::sscanf(error.c_str(), "write-update from readonly proxy: (%u more", &more) == 1) {
      refused += more;
    } else if (error.starts_with("write-update from readonly proxy: ")) {
      ++refused;
    } else {
      told += error;
      told += separator;
    }
  }
  return refused;
}

/// The constructor values of a member under that key.
inline Wire::Bytes unit(std::uint32_t relPos) { return Wire::identity(1, relPos, "Unit"); }

}  // namespace Support
