/*
 * Wraps the optional desktop services around device writes: a counted sleep hold, a battery check
 * before firmware, and giving the drive back. A missing service makes each call return as if
 * nothing blocked the write, and the failures to get a sleep hold or read the power are each
 * logged only once.
 */
#include "device/DesktopServices.h"

namespace qlm::device {

DesktopServices::DesktopServices(core::Log& log, platform::SleepInhibitor* sleep,
                                 platform::PowerSupply* power, platform::DriveEject* eject,
                                 DesktopSettings settings)
    : log_(log), sleep_(sleep), power_(power), eject_(eject), settings_(settings) {}

void DesktopServices::HoldSleep() {
  // holds_ counts even without an inhibitor, so every release stays paired; only the first of
  // nested holds asks for the lock.
  if (holds_++ > 0 || sleep_ == nullptr) return;
  std::string why;
  hold_ = sleep_->Hold(kInhibitReason, why);
  if (!hold_ && !sleepReported_) {
    sleepReported_ = true;
    log_.LogLine("--- No sleep inhibitor (%s): devices are written without one\r\n", why.c_str());
  }
}

void DesktopServices::ReleaseSleep() {
  // A release with no hold outstanding is ignored, so the count never goes below zero.
  if (holds_ > 0 && --holds_ == 0) hold_.reset();
}

bool DesktopServices::PowerEnough(long& percent) {
  // Reports 100 unless a battery reading replaces it below.
  percent = 100;
  if (power_ == nullptr) return true;
  platform::PowerState state;
  std::string why;
  if (!power_->Read(state, why)) {
    if (!powerReported_) {
      powerReported_ = true;
      log_.LogLine("--- No power information (%s): firmware is sent without a battery check\r\n",
                   why.c_str());
    }
    return true;
  }
  if (!state.onBattery) return true;
  percent = static_cast<long>(state.percentage);
  if (state.percentage >= settings_.minBatteryPercent) return true;
  log_.LogLine("*** PowerEnough(): ON_BATTERY [%ld%% < %ld%%]\r\n", percent,
               static_cast<long>(settings_.minBatteryPercent));
  return false;
}

bool DesktopServices::GiveBack(platform::EjectRequest request) {
  if (eject_ == nullptr) return false;
  // The settings decide power-off, whatever the caller put in the request.
  request.powerOff = settings_.powerOffAfterWrite;
  std::string why;
  const platform::EjectResult result = eject_->Eject(request, why);
  // Any result but kSafe counts as a refusal.
  if (result != platform::EjectResult::kSafe) {
    log_.LogLine("*** GiveBackDrive(): REFUSED [%s] (%s)\r\n", request.disk.c_str(), why.c_str());
    return false;
  }
  log_.LogLine("--- Drive given back [%s]%s%s\r\n", request.disk.c_str(), why.empty() ? "" : " ",
               why.c_str());
  return true;
}

}  // namespace qlm::device
