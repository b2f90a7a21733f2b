#pragma once

#include <string>

namespace qlm::platform {

// Whether the computer runs on its battery, and how full that is.
struct PowerState {
  bool onBattery = false;
  double percentage = 100.0;  // of the battery; meaningful only on battery
};

class PowerSupply {
 public:
  virtual ~PowerSupply() = default;
  // False, with `why` for the log, when the system does not say.
  virtual bool Read(PowerState& state, std::string& why) = 0;
};

}  // namespace qlm::platform
