/// \file
/// The large chassis: cards with 48 ports and 48 transceiver slots, each slot holding a transceiver
/// with 8 lanes of 4 sensors and serving one or two ports, some of them on another card. It is
/// built the same way from entities and from protobuf messages, which refer to a port by its index.

#pragma once

#include <EntityMib/EntityMib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inventory.pb.h"

namespace Bench {

inline constexpr std::uint32_t portsPerCard = 48;

/// A 24-byte text that differs from every other in its last bytes.
std::string descriptionOf(std::uint32_t number);

/// Holds every entity's texts, so that making them is no part of what is measured. Both builders
/// copy each text, the tags included.
class LargeChassis {
 public:
  static constexpr std::uint32_t plainCards = 16;

  explicit LargeChassis(std::uint32_t cards = plainCards);

  /// 33,057 at the plain size.
  std::size_t entityCount() const { return texts_.size(); }
  /// The entries of the slots' port maps: 864 at the plain size.
  std::size_t servedPortCount() const;

  Vex::Ptr<EntityMib::Status> buildEntities() const;
  std::unique_ptr<Messages::Chassis> buildMessages() const;

  /// Only cards and transceivers use the last two.
  struct Texts {
    std::string description;
    std::string label;
    std::string serialNum;
    std::string modelName;
  };

 private:
  std::uint32_t cards_;
  std::vector<Texts> texts_;  // By physical index.
};

}  // namespace Bench
