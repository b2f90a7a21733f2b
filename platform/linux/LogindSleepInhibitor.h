#pragma once

#include <memory>
#include <string>

#include "platform/SleepInhibitor.h"
#include "platform/linux/SdBus.h"

namespace qlm::platform {

// logind's "block" inhibitor lock for sleep and shutdown: logind hands out a
// descriptor and holds the lock until every copy of it is closed, so the
// lock also goes when the program ends, however it ends.
class LogindSleepInhibitor final : public SleepInhibitor {
 public:
  // `busAddress` empty: the system bus.
  explicit LogindSleepInhibitor(std::string busAddress = {}) : bus_(std::move(busAddress)) {}
  std::unique_ptr<SleepHold> Hold(const std::string& reason, std::string& why) override;

 private:
  SystemBus bus_;
};

}  // namespace qlm::platform
