// Row update: one string change, from the setter to the mirror, against a framed protobuf update.
// Both compare the new value with the old at each end, store it, and tell one observer there.

#include <google/protobuf/io/coded_stream.h>

#include <array>
#include <functional>
#include <unordered_map>

#include "bench/LargeChassis.h"
#include "bench/Pair.h"
#include "bench/Row.h"

namespace Bench {
namespace {

namespace io = google::protobuf::io;

constexpr std::uint32_t descriptionId = 0x104;

// Each side's iteration is a function `updateOnce` that starts with the sender's `change`, and
// whose receiver's work is a function of its own, so that a profiler can count updates and tell one
// end from the other. Neither is inlined.

[[gnu::noinline]] void change(EntityMib::Card& card, Vex::String8 const& text) {
  card.descriptionIs(text);
}

[[gnu::noinline]] void updateOnce(Pair const& pair, EntityMib::Card& card,
                                  Vex::String8 const& text) {
  change(card, text);
  pair.carry();
}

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
    updateOnce(pair, *card, texts[++turn % 2]);
  }
  require(state, cardOf(pair.mirror())->description() == texts[turn % 2], "the mirror is behind");
}

/// A protobuf card with our setter's contract: a new value is compared with the old, stored, and
/// told to one observer.
class ObservedCard {
 public:
  using Observer = std::function<void(std::uint32_t attribute)>;

  void observerIs(Observer observer) { observer_ = std::move(observer); }

  void descriptionIs(std::string const& value) {
    if (message_.description() == value) return;
    message_.set_description(value);
    if (observer_) observer_(descriptionId);
  }

  Messages::Card const& message() const { return message_; }

 private:
  Messages::Card message_;
  Observer observer_;
};

/// The messages and the buffer are used again and again, as protobuf's documentation advises.
class UpdateChannel {
 public:
  explicit UpdateChannel(std::vector<ObservedCard>& cards) {
    for (std::uint64_t id = 0; id < cards.size(); ++id) byId_[id] = &cards[id];
  }

  void send(std::uint64_t entity, std::uint32_t attribute, std::string const& value) {
    sent_.set_entity(entity);
    sent_.set_attribute(attribute);
    sent_.set_value(value);
    auto const size = static_cast<std::uint32_t>(sent_.ByteSizeLong());
    std::uint8_t* const body = io::CodedOutputStream::WriteVarint32ToArray(size, frame_.data());
    frameSize_ = static_cast<int>(sent_.SerializeWithCachedSizesToArray(body) - frame_.data());
  }

  [[gnu::noinline]] bool apply() {
    io::CodedInputStream input(frame_.data(), frameSize_);
    int size = 0;
    if (!input.ReadVarintSizeAsInt(&size) || size > frameSize_ - input.CurrentPosition() ||
        !received_.ParseFromArray(frame_.data() + input.CurrentPosition(), size)) {
      return false;
    }
    auto const found = byId_.find(received_.entity());
    if (found == byId_.end() || received_.attribute() != descriptionId) return false;
    found->second->descriptionIs(received_.value());
    return true;
  }

 private:
  Messages::Update sent_;
  Messages::Update received_;
  std::array<std::uint8_t, 256> frame_{};
  int frameSize_ = 0;
  std::unordered_map<std::uint64_t, ObservedCard*> byId_;
};

[[gnu::noinline]] void change(ObservedCard& card, std::string const& text) {
  card.descriptionIs(text);
}

[[gnu::noinline]] bool updateOnce(UpdateChannel& channel, ObservedCard& card,
                                  std::string const& text) {
  change(card, text);
  return channel.apply();
}

/// The sender's observer frames the change, and the receiver's counts it.
void updateReference(benchmark::State& state) {
  constexpr std::uint64_t entity = 17;
  std::vector<ObservedCard> copies(LargeChassis(1).entityCount());
  UpdateChannel channel(copies);
  ObservedCard original;
  original.observerIs([&](std::uint32_t attribute) {
    channel.send(entity, attribute, original.message().description());
  });
  std::size_t told = 0;
  copies[entity].observerIs([&](std::uint32_t) { ++told; });
  std::array<std::string, 2> const texts = {descriptionOf(1), descriptionOf(2)};

  std::size_t turn = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(updateOnce(channel, original, texts[++turn % 2]));
  }
  require(state, copies[entity].message().description() == texts[turn % 2] && told == turn,
          "the copy is behind");
}

BENCHMARK(updateOurs)->Name("update/ours");
BENCHMARK(updateReference)->Name("update/reference");

}  // namespace
}  // namespace Bench
