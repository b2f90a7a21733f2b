/*
 * Reads the power state from UPower over the system bus: first whether the computer runs on
 * battery, then, only when it does, the charge of the display device. Any bus failure fills `why`
 * and returns false.
 */
#include "platform/linux/UpowerPowerSupply.h"

namespace qlm::platform {

namespace {
constexpr const char* kService = "org.freedesktop.UPower";
}  // namespace

bool UpowerPowerSupply::Read(PowerState& state, std::string& why) {
  sd_bus* bus = bus_.Get(why);
  if (bus == nullptr) return false;
  BusError error;
  int onBattery = 0;
  int r = sd_bus_get_property_trivial(bus, kService, "/org/freedesktop/UPower", kService,
                                      "OnBattery", &error.e, 'b', &onBattery);
  if (r < 0) {
    why = "UPower: " + BusFailure(error.e, r);
    return false;
  }
  state.onBattery = onBattery != 0;
  state.percentage = 100.0;
  // On mains power the percentage stays at 100 and the second bus call is skipped.
  if (!state.onBattery) return true;
  double percentage = 0;
  r = sd_bus_get_property_trivial(bus, kService, "/org/freedesktop/UPower/devices/DisplayDevice",
                                  "org.freedesktop.UPower.Device", "Percentage", &error.e, 'd',
                                  &percentage);
  // When this read fails, `state` already holds onBattery true and a percentage of 100.
  if (r < 0) {
    why = "UPower: " + BusFailure(error.e, r);
    return false;
  }
  state.percentage = percentage;
  return true;
}

}  // namespace qlm::platform
