// Builds a small chassis, changes it, and prints what an observer is told.

#include <EntityMib/EntityMib.h>

#include <iostream>

using namespace EntityMib;

class CardWatcher : public Card::Notifiee {
 public:
  explicit CardWatcher(Vex::Ptr<Card> const& card) {
    notifierIs(card);
    isRegisteredNotifieeIs(true);
  }

  void onPowerStatus() override {
    std::cout << notifier()->fullName() << " is " << notifier()->powerStatus() << '\n';
  }
  // Both the arrival and the removal of a port come here, so the card is asked what it holds under
  // the key now.
  void onPort(ParentIndex key) override {
    std::cout << "port " << key << (notifier()->port(key) ? " added\n" : " removed\n");
  }
};

int main() {
  auto status = statusFactory("inventory");
  auto slot = status->chassisIs(1, 0, "Chassis")->cardSlotIs(2, 3, "Slot");
  auto card = slot->cardIs(3, 0, "Linecard");
  auto watcher = Vex::make<CardWatcher>(card);

  card->powerStatusIs(Card::PowerStatus::poweredOn);
  card->portIs(4, 1, "Port")->roleIs("uplink");
  // The key is the port's position 1, not its physical index 4: "port 1 added" while the card has
  // it, "port 1 removed" once it has gone.
  card->portDel(1);
}
