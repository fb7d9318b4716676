// What a host's owner and reactor are asked while the owner starts to observe.

#include <Vex/entity/Dir.h>
#include <Vex/entity/Reactor.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

using Vex::Ptr;

struct Counts {
  int streamAdapter = 0;
  int registered = 0;
  int reactor = 0;
};

class Owner : public Vex::ReactorOwner {
 public:
  struct Relay : Vex::Reactor<Vex::Entity::NotifieeConst> {
    void isRegisteredNotifieeIs(bool registered) const noexcept override {
      if (counts) ++counts->registered;
      Reactor::isRegisteredNotifieeIs(registered);
    }
    Counts* counts = nullptr;
  };

  Owner(Ptr<Vex::Entity> const& entity, Counts& counts, bool streams)
      : counts_(counts), streams_(streams) {
    ReactorRef reactor = Vex::newReactor<Relay>();
    static_cast<Relay&>(*reactor.notifiee).counts = &counts;
    observe(entity.ptr(), std::move(reactor));
  }
  bool isStreamAdapter() const override {
    ++counts_.streamAdapter;
    return streams_;
  }
  Ptr<NotifieeConst> vexReactor() const override {
    ++counts_.reactor;
    return ReactorOwner::vexReactor();
  }

 private:
  Counts& counts_;
  bool streams_;
};

TEST(Observe, AsksAHostsOwnerAndReactorAsEachObservingDoes) {
  Ptr<Vex::Entity> const entity = Vex::make<Vex::Dir>("entity");
  // The counts outlive the owners, whose reactors are told again as they go.
  std::vector<Counts> counted(4);
  std::vector<Ptr<Owner>> kept;
  for (bool const streams : {false, true}) {
    for (int already = 0; already < 2; ++already) {
      Counts& counts = counted[kept.size()];
      kept.push_back(Vex::make<Owner>(entity, counts, streams));
      // The owner is asked where it goes in the list, unless the list is empty, and where its
      // reactor goes; the reactor is registered once.
      bool const first = kept.size() == 1;
      EXPECT_EQ(counts.streamAdapter, first ? 1 : 2) << kept.size();
      EXPECT_EQ(counts.reactor, first ? 0 : 1) << kept.size();
      EXPECT_EQ(counts.registered, 1) << kept.size();
    }
  }
}

}  // namespace
