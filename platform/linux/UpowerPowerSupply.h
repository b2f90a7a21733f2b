#pragma once

#include <string>

#include "platform/PowerSupply.h"
#include "platform/linux/SdBus.h"

namespace qlm::platform {

// UPower's view of the power supply: whether the computer runs on battery,
// and the charge of its display device (all batteries together).
class UpowerPowerSupply final : public PowerSupply {
 public:
  explicit UpowerPowerSupply(std::string busAddress = {}) : bus_(std::move(busAddress)) {}
  bool Read(PowerState& state, std::string& why) override;

 private:
  SystemBus bus_;
};

}  // namespace qlm::platform
