#pragma once

#include <string>

#include "core/Log.h"
#include "platform/DriveEject.h"
#include "platform/PowerSupply.h"
#include "platform/SleepInhibitor.h"

namespace qlm::device {

// What the desktop's services do for a device write, as the settings say.
struct DesktopSettings {
  int minBatteryPercent = 25;
  bool powerOffAfterWrite = true;
};

// The desktop's part in writing a device: sleep and shutdown held off while
// bytes go, the charge of the battery before firmware goes, and the drive
// given back to the system afterwards. Each service may be missing (a
// container has none of them); the writes then go on without it, and the log
// says so once.
class DesktopServices {
 public:
  DesktopServices(core::Log& log, platform::SleepInhibitor* sleep, platform::PowerSupply* power,
                  platform::DriveEject* eject, DesktopSettings settings);
  DesktopServices(const DesktopServices&) = delete;
  DesktopServices& operator=(const DesktopServices&) = delete;

  // Counted: the first hold takes the inhibitor lock, the last release lets
  // it go, so nested write steps keep one lock. Called on the thread that
  // runs the operations (device writes run on no other).
  void HoldSleep();
  void ReleaseSleep();
  bool SleepHeld() const { return hold_ != nullptr; }

  // False when the computer runs on a battery below the minimum; `percent`
  // is then its charge.
  bool PowerEnough(long& percent);

  // Whether drives can be given back at all: a simulated device, which no
  // system service knows, gets no word about unplugging.
  bool CanGiveBack() const { return eject_ != nullptr; }
  // Flushes, unmounts and (as the settings allow) powers off the drive;
  // false when the system would not.
  bool GiveBack(platform::EjectRequest request);

  // What the operation running now wrote: data (courses, voice, files) and
  // firmware. The operation clears them when it starts.
  bool wroteData = false;
  bool wroteFirmware = false;

  const DesktopSettings& settings() const { return settings_; }

 private:
  core::Log& log_;
  platform::SleepInhibitor* sleep_;
  platform::PowerSupply* power_;
  platform::DriveEject* eject_;
  DesktopSettings settings_;
  int holds_ = 0;
  std::unique_ptr<platform::SleepHold> hold_;
  bool sleepReported_ = false;
  bool powerReported_ = false;
};

// Holds off sleep for as long as it lives, and records what the operation
// writes. `desktop` may be null.
class WriteHold {
 public:
  explicit WriteHold(DesktopServices* desktop, bool firmware = false) : desktop_(desktop) {
    if (desktop_ == nullptr) return;
    desktop_->HoldSleep();
    (firmware ? desktop_->wroteFirmware : desktop_->wroteData) = true;
  }
  ~WriteHold() {
    if (desktop_ != nullptr) desktop_->ReleaseSleep();
  }
  WriteHold(const WriteHold&) = delete;
  WriteHold& operator=(const WriteHold&) = delete;

 private:
  DesktopServices* desktop_;
};

// The reason logind shows for the lock.
inline constexpr const char* kInhibitReason = "Writing to the QL device";

}  // namespace qlm::device
