// Row lookup: a child by its key, against std::unordered_map. One iteration finds each of the 48
// ports of a card, in shuffled order.

#include <algorithm>
#include <numeric>
#include <random>
#include <unordered_map>

#include "bench/LargeChassis.h"
#include "bench/Row.h"

namespace Bench {
namespace {

using namespace EntityMib;

template <class Find>
void findEach(benchmark::State& state, Find find) {
  std::vector<U32> keys(portsPerCard);
  std::iota(keys.begin(), keys.end(), 1);
  std::shuffle(keys.begin(), keys.end(), std::mt19937());
  require(state, std::all_of(keys.begin(), keys.end(), find), "a port is missing");
  for (auto _ : state) {
    for (U32 const key : keys) benchmark::DoNotOptimize(find(key));
  }
}

void ours(benchmark::State& state) {
  auto const card = Vex::make<Card>(0, 0, "Card");
  for (U32 key = 1; key <= portsPerCard; ++key) card->portIs(key, key, "Port");
  findEach(state, [&](U32 key) { return card->port(key); });
}

void reference(benchmark::State& state) {
  std::unordered_map<U32, Vex::Ptr<Port>> ports;
  for (U32 key = 1; key <= portsPerCard; ++key) ports[key] = Vex::make<Port>(key, key, "Port");
  findEach(state, [&](U32 key) {
    auto const found = ports.find(key);
    return found == ports.end() ? nullptr : found->second.ptr();
  });
}

BENCHMARK(ours)->Name("lookup/ours");
BENCHMARK(reference)->Name("lookup/reference");

}  // namespace
}  // namespace Bench
