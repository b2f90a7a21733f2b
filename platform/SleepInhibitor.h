#pragma once

#include <memory>
#include <string>

namespace qlm::platform {

// Sleep and shutdown are held off while the object lives.
class SleepHold {
 public:
  virtual ~SleepHold() = default;
};

// Holds off the computer's sleep and shutdown while a device is written:
// a device whose firmware transfer stops half-way may no longer start.
class SleepInhibitor {
 public:
  virtual ~SleepInhibitor() = default;
  // Null, with `why` for the log, when the system cannot hold them off
  // (no session manager, as in a container).
  virtual std::unique_ptr<SleepHold> Hold(const std::string& reason, std::string& why) = 0;
};

}  // namespace qlm::platform
