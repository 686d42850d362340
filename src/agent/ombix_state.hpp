#pragma once
// The digest (SHA-256) of the last inventory that the agent server accepted.
#include <array>
#include <cstdint>
#include <optional>

#include "common/guarded.hpp"

namespace hz {

using InventoryDigest = std::array<std::uint8_t, 32>;

class OmbixState {
 public:
  Guarded<std::optional<InventoryDigest>>& last_accepted() { return last_accepted_; }

 private:
  Guarded<std::optional<InventoryDigest>> last_accepted_;
};

}  // namespace hz
