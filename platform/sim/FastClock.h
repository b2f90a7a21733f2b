#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/Clock.h"

namespace qlm::platform {

// Real time sped up, five times by default, for devices that run in real
// time on their own thread (the serial device on its pseudo-terminal): the
// link's waits keep their proportions against the device, and a 5 s
// settling wait costs a second. Tests that repeat whole upgrades go ten
// times faster; beyond that, the loader's 3 s answer window shrinks below
// what a loaded sanitizer build needs to answer on the pseudo-terminal.
class FastClock final : public Clock {
 public:
  static constexpr int64_t kDefaultMicrosPerTick = 200;
  explicit FastClock(int64_t microsPerTick = kDefaultMicrosPerTick)
      : microsPerTick_(microsPerTick) {}
  uint32_t Ticks() override {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(now).count() / microsPerTick_);
  }
  void Sleep(uint32_t ms) override {
    std::this_thread::sleep_for(std::chrono::microseconds(int64_t{ms} * microsPerTick_));
  }

 private:
  int64_t microsPerTick_;
};

}  // namespace qlm::platform
