// Row update: one string change, from the setter to the mirror, against a framed protobuf update.

#include <google/protobuf/io/coded_stream.h>

#include <array>
#include <unordered_map>

#include "bench/LargeChassis.h"
#include "bench/Pair.h"
#include "bench/Row.h"

namespace Bench {
namespace {

namespace io = google::protobuf::io;

constexpr std::uint32_t descriptionId = 0x104;

void updateOurs(benchmark::State& state) {
  auto const original = LargeChassis(1).buildEntities();
  Pair const pair(original);
  pair.carry();
  auto const cardOf = [](auto const& status) {
    return status->chassis()->cardSlotIterator()->card();
  };
  auto const card = cardOf(original);
  std::array<Vex::String8, 2> const texts = {descriptionOf(1), descriptionOf(2)};

  std::size_t turn = 0;
  for (auto _ : state) {
    card->descriptionIs(texts[++turn % 2]);
    pair.carry();
  }
  require(state, cardOf(pair.mirror())->description() == texts[turn % 2], "the mirror is behind");
}

/// The messages and the buffer are used again and again, as protobuf's documentation advises.
class UpdateChannel {
 public:
  explicit UpdateChannel(std::size_t entities) : cards_(entities) {
    for (std::uint64_t id = 0; id < entities; ++id) byId_[id] = &cards_[id];
  }

  void send(std::uint64_t entity, std::uint32_t attribute, std::string const& value) {
    sent_.set_entity(entity);
    sent_.set_attribute(attribute);
    sent_.set_value(value);
    auto const size = static_cast<std::uint32_t>(sent_.ByteSizeLong());
    std::uint8_t* const body = io::CodedOutputStream::WriteVarint32ToArray(size, frame_.data());
    frameSize_ = static_cast<int>(sent_.SerializeWithCachedSizesToArray(body) - frame_.data());
  }

  bool apply() {
    io::CodedInputStream input(frame_.data(), frameSize_);
    int size = 0;
    if (!input.ReadVarintSizeAsInt(&size) || size > frameSize_ - input.CurrentPosition() ||
        !received_.ParseFromArray(frame_.data() + input.CurrentPosition(), size)) {
      return false;
    }
    auto const found = byId_.find(received_.entity());
    if (found == byId_.end() || received_.attribute() != descriptionId) return false;
    found->second->set_description(received_.value());
    return true;
  }

  Messages::Card const& card(std::uint64_t id) const { return cards_[id]; }

 private:
  Messages::Update sent_;
  Messages::Update received_;
  std::array<std::uint8_t, 256> frame_{};
  int frameSize_ = 0;
  std::vector<Messages::Card> cards_;
  std::unordered_map<std::uint64_t, Messages::Card*> byId_;
};

void updateReference(benchmark::State& state) {
  constexpr std::uint64_t entity = 17;
  UpdateChannel channel(LargeChassis(1).entityCount());
  std::array<std::string, 2> const texts = {descriptionOf(1), descriptionOf(2)};

  std::size_t turn = 0;
  for (auto _ : state) {
    channel.send(entity, descriptionId, texts[++turn % 2]);
    benchmark::DoNotOptimize(channel.apply());
  }
  require(state, channel.card(entity).description() == texts[turn % 2], "the copy is behind");
}

BENCHMARK(updateOurs)->Name("update/ours");
BENCHMARK(updateReference)->Name("update/reference");

}  // namespace
}  // namespace Bench
