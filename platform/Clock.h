#pragma once

#include <cstdint>

namespace qlm::platform {

// Millisecond tick counter. It is 32 bits wide and wraps, like the tick count
// of the systems the devices were first made for; every user computes
// elapsed time as an unsigned 32-bit difference.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint32_t Ticks() = 0;
  // Plain sleep of the calling thread; pumps nothing.
  virtual void Sleep(uint32_t ms) = 0;
};

}  // namespace qlm::platform
