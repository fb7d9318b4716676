// Row lookup: a child by its key, against std::unordered_map. One iteration finds each of the 48
// ports of a card, in shuffled order. Both sides index ports made alike on a settled heap, so that
// what ran before moves neither, and each side's pass is a function of its own that starts a cache
// line, so that where the rest of the code lies moves neither.

#include <algorithm>
#include <numeric>
#include <random>
#include <unordered_map>

#include "bench/LargeChassis.h"
#include "bench/Row.h"

namespace Bench {
namespace {

using namespace EntityMib;

constexpr std::size_t cacheLine = 64;

std::vector<U32> shuffledKeys() {
  std::vector<U32> keys(portsPerCard);
  std::iota(keys.begin(), keys.end(), 1);
  std::shuffle(keys.begin(), keys.end(), std::mt19937());
  return keys;
}

/// A card with its ports, made after the heap has been settled.
Vex::Ptr<Card> cardWithPorts() {
  settleHeap();
  auto card = Vex::make<Card>(0, 0, "Card");
  for (U32 key = 1; key <= portsPerCard; ++key) card->portIs(key, key, "Port");
  return card;
}

[[gnu::noinline, gnu::aligned(cacheLine)]] void lookupOnce(Card const& card,
                                                           std::vector<U32> const& keys) {
  for (U32 const key : keys) benchmark::DoNotOptimize(card.port(key).ptr());
}

using PortMap = std::unordered_map<U32, Vex::Ptr<Port>>;

[[gnu::noinline, gnu::aligned(cacheLine)]] void lookupOnce(PortMap const& ports,
                                                           std::vector<U32> const& keys) {
  for (U32 const key : keys) {
    auto const found = ports.find(key);
    benchmark::DoNotOptimize(found == ports.end() ? nullptr : found->second.ptr());
  }
}

template <class Index>
void findEach(benchmark::State& state, Index const& index, std::size_t found) {
  auto const keys = shuffledKeys();
  require(state, found == keys.size(), "a port is missing");
  for (auto _ : state) lookupOnce(index, keys);
}

void ours(benchmark::State& state) {
  auto const card = cardWithPorts();
  findEach(state, *card, card->portCount());
}

/// The map holds the ports of a card made as ours is, and its nodes follow them on the heap.
void reference(benchmark::State& state) {
  auto const card = cardWithPorts();
  PortMap ports;
  for (U32 key = 1; key <= portsPerCard; ++key) ports[key] = card->port(key);
  findEach(state, ports, ports.size());
}

BENCHMARK(ours)->Name("lookup/ours");
BENCHMARK(reference)->Name("lookup/reference");

}  // namespace
}  // namespace Bench
