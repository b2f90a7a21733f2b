#pragma once

#include "platform/Clock.h"

namespace qlm::platform {

// Milliseconds of the monotonic clock, truncated to 32 bits.
class SystemClock final : public Clock {
 public:
  uint32_t Ticks() override;
  void Sleep(uint32_t ms) override;
};

}  // namespace qlm::platform
