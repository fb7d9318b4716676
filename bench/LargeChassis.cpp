/*
 * Builds the same tree in two forms, as entities and as protobuf messages, from one table of texts
 * that the constructor prepares. Both builders visit the components depth first in the same order,
 * and a running index both numbers a component and picks its row in the table, so equal indices
 * mean equal components on either side. The links from cages to ports come in a second pass,
 * driven by an enumeration that the served port count shares.
 */
#include "bench/LargeChassis.h"

namespace Bench {
namespace {

using namespace EntityMib;

constexpr U32 lanesPerXcvr = 8;
constexpr U32 sensorsPerLane = 4;
constexpr U32 entitiesPerXcvrSlot = 2 + lanesPerXcvr * (1 + sensorsPerLane);
// Each position takes a port and the 2 + 8 * 5 = 42 entities of a transceiver slot, so a card slot
// takes 2 + 48 * 43 = 2066. This must match what the builders create, or `texts_[next_]` runs past
// the table.
constexpr U32 entitiesPerCardSlot = 2 + portsPerCard * (1 + entitiesPerXcvrSlot);

/// Every cage serves the port at its own position on its card. Every eighth also serves, through a
/// breakout, the port at that position on the next card; the first card comes after the last.
constexpr U32 ownPortKey = 1;
constexpr U32 breakoutPortKey = 2;
constexpr U32 breakoutEvery = 8;

/// Calls `serve(card, cage, key, portCard, port)` for each port that a cage serves, by positions.
template <class Serve>
void forEachServedPort(U32 cards, Serve serve) {
  for (U32 card = 1; card <= cards; ++card) {
    for (U32 at = 1; at <= portsPerCard; ++at) {
      serve(card, at, ownPortKey, card, at);
      // Of 16 cards, cage 8 on card 16 serves port 8 on card 16 % 16 + 1 = 1. A single card is its
      // own next, so its cage 8 holds one port under both keys.
      if (at % breakoutEvery == 0) serve(card, at, breakoutPortKey, card % cards + 1, at);
    }
  }
}

std::string const chassisTag = "Chassis";
std::string const slotTag = "Slot";
std::string const cardTag = "Card";
std::string const portTag = "Port";
std::string const xcvrTag = "Xcvr";
std::string const laneTag = "Lane";
std::string const sensorTag = "Sensor";

std::string numbered(char const* prefix, U32 number) {
  return Vex::format("%s%06u", prefix, number).charPtr();
}

class EntityBuilder {
 public:
  explicit EntityBuilder(std::vector<LargeChassis::Texts> const& texts) : texts_(texts) {}

  void addChassis(Status& status, U32 cards) {
    // The creating call reads `next_` before `described` advances it, so an entity and its texts
    // share an index.
    auto const chassis = described(status.chassisIs(next_, 0, chassisTag));
    for (U32 at = 1; at <= cards; ++at)
      addCard(*described(chassis->cardSlotIs(next_, at, slotTag)));
    // Waits until every card is built, since a breakout can lead to a card that comes later.
    forEachServedPort(cards, [&](U32 card, U32 cage, U32 key, U32 portCard, U32 port) {
      cards_[card - 1]->xcvrSlot(cage)->portIs(key, cards_[portCard - 1]->port(port));
    });
  }

 private:
  void addCard(CardSlot& slot) {
    // `identified` has to run inside `described`, which moves `next_` on to the next entity's
    // texts.
    auto const card = described(identified(slot.cardIs(next_, 0, cardTag)));
    cards_.push_back(card.ptr());
    for (U32 at = 1; at <= portsPerCard; ++at) {
      described(card->portIs(next_, at, portTag));
      addXcvr(*described(card->xcvrSlotIs(next_, at, slotTag)));
    }
  }

  void addXcvr(XcvrSlot& slot) {
    auto const xcvr = described(identified(slot.xcvrIs(next_, 0, xcvrTag)));
    for (U32 at = 1; at <= lanesPerXcvr; ++at)
      addSensors(*described(xcvr->laneIs(next_, at, laneTag)));
  }

  void addSensors(Lane& lane) {
    for (U32 at = 1; at <= sensorsPerLane; ++at) described(lane.sensorIs(next_, at, sensorTag));
  }

  template <class Pointer>
  Pointer identified(Pointer entity) {
    entity->serialNumIs(texts_[next_].serialNum);
    entity->modelNameIs(texts_[next_].modelName);
    return entity;
  }

  template <class Pointer>
  Pointer described(Pointer entity) {
    entity->descriptionIs(texts_[next_].description);
    entity->labelIs(texts_[next_++].label);
    return entity;
  }

  std::vector<LargeChassis::Texts> const& texts_;
  // Holds no references: the tree keeps the cards alive. The card at position n is element n - 1.
  std::vector<Card*> cards_;
  U32 next_ = 0;
};

class MessageBuilder {
 public:
  explicit MessageBuilder(std::vector<LargeChassis::Texts> const& texts) : texts_(texts) {}

  void addChassis(Messages::Chassis& chassis, U32 cards) {
    described(&chassis, 0, chassisTag);
    for (U32 at = 1; at <= cards; ++at) addCard(*described(chassis.add_card_slot(), at, slotTag));
    forEachServedPort(cards, [&](U32 card, U32 cage, U32 key, U32 portCard, U32 port) {
      // Repeated fields count from 0, positions from 1.
      auto* const reference = cards_[card - 1]->mutable_xcvr_slot(int(cage - 1))->add_port();
      reference->set_key(key);
      reference->set_physical_index(cards_[portCard - 1]->port(int(port - 1)).physical_index());
    });
  }

 private:
  void addCard(Messages::CardSlot& slot) {
    auto* const card = described(identified(slot.mutable_card()), 0, cardTag);
    cards_.push_back(card);
    for (U32 at = 1; at <= portsPerCard; ++at) {
      // Port before slot at each position, as in `EntityBuilder`; another order would give the two
      // trees different indices.
      described(card->add_port(), at, portTag);
      addXcvr(*described(card->add_xcvr_slot(), at, slotTag));
    }
  }

  void addXcvr(Messages::XcvrSlot& slot) {
    auto* const xcvr = described(identified(slot.mutable_xcvr()), 0, xcvrTag);
    for (U32 at = 1; at <= lanesPerXcvr; ++at)
      addSensors(*described(xcvr->add_lane(), at, laneTag));
  }

  void addSensors(Messages::Lane& lane) {
    for (U32 at = 1; at <= sensorsPerLane; ++at) described(lane.add_sensor(), at, sensorTag);
  }

  template <class Message>
  Message* identified(Message* message) {
    message->set_serial_num(texts_[next_].serialNum);
    message->set_model_name(texts_[next_].modelName);
    return message;
  }

  // Also sets the index, position and tag, which an entity is given when it is created.
  template <class Message>
  Message* described(Message* message, U32 relPos, std::string const& tag) {
    message->set_physical_index(next_);
    message->set_rel_pos(relPos);
    message->set_tag(tag);
    message->set_description(texts_[next_].description);
    message->set_label(texts_[next_++].label);
    return message;
  }

  std::vector<LargeChassis::Texts> const& texts_;
  // These stay valid while the chassis grows, because protobuf's repeated message fields hold
  // pointers to their elements.
  std::vector<Messages::Card*> cards_;
  U32 next_ = 0;
};

}  // namespace

// The prefix has 18 characters and the number six digits up to 999,999, which makes 24.
std::string descriptionOf(U32 number) { return numbered("Chassis component ", number); }

LargeChassis::LargeChassis(U32 cards) : cards_(cards) {
  // One row for the chassis and 2066 for each card slot: 1 + 16 * 2066 = 33,057.
  for (U32 index = 0; index < 1 + cards * entitiesPerCardSlot; ++index) {
    texts_.push_back({descriptionOf(index), numbered("", index), numbered("SN-", index),
                      numbered("MODEL-", index)});
  }
}

std::size_t LargeChassis::servedPortCount() const {
  std::size_t count = 0;
  forEachServedPort(cards_, [&](U32, U32, U32, U32, U32) { ++count; });
  return count;
}

Vex::Ptr<Status> LargeChassis::buildEntities() const {
  auto status = statusFactory("inventory");
  EntityBuilder(texts_).addChassis(*status, cards_);
  return status;
}

std::unique_ptr<Messages::Chassis> LargeChassis::buildMessages() const {
  auto chassis = std::make_unique<Messages::Chassis>();
  MessageBuilder(texts_).addChassis(*chassis, cards_);
  return chassis;
}

}  // namespace Bench
