// Row refuse: what a peer that may write nothing costs with records that are all refused, against
// the same records addressed to an entity that this end does not know, which it ignores. The host
// listens to the refusals.

#include <string>

#include "bench/LargeChassis.h"
#include "bench/Row.h"

namespace Bench {
namespace {

using namespace EntityMib;
using Vex::NboAttrLog::Connection;
using Vex::NboAttrLog::Options;
using Vex::NboAttrLog::Side;

/// As much as a socket connection reads at a time.
constexpr std::size_t piece = 0x8000;

/// Framed records of four bytes, each an empty value of an attribute of entity `id`.
std::string emptyRecords(unsigned id) {
  constexpr unsigned emptyForm = 3;
  constexpr unsigned attribute = 0x30;  // Any that fits one byte: a refusal reads none of it.
  std::string records;
  while (records.size() + 4 <= piece) {
    records +=
        {'\x03', static_cast<char>(emptyForm), static_cast<char>(id), static_cast<char>(attribute)};
  }
  return records;
}

/// The records go to entity 3, the card that this end mirrors to the read-only peer, or to 5, which
/// the peer may give out and has not.
void receive(benchmark::State& state, unsigned id) {
  std::size_t errors = 0;
  auto const connection = Vex::make<Connection>(Options{
      .side = Side::client,
      .peerName = "reader",
      .directory = Vex::make<Vex::Dir>(),
      .flags = Vex::AdapterFlag::readOnlyProxy,
      .onError = [&](std::exception const& /*error*/) { ++errors; },
  });
  auto const card = Vex::make<Card>(1, 0, "Unit");
  connection->mirror(card);
  connection->sentIs(connection->output().size());
  std::string const records = emptyRecords(id);

  for (auto _ : state) connection->receive(records);
  require(state, !connection->closed() && card->version() == 0, "the connection has suffered");
  require(state, (errors == 0) == (id != 3), "the records were not refused as they should be");
  require(state, connection->output().empty(), "the peer was answered");
}

BENCHMARK_CAPTURE(receive, refused, 3)->Name("refuse/ours");
BENCHMARK_CAPTURE(receive, ignored, 5)->Name("refuse/reference");

}  // namespace
}  // namespace Bench
