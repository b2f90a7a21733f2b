#include "platform/linux/SdBus.h"

#include <cstring>

namespace qlm::platform {

namespace {
// A service that does not answer within this long is taken as absent: the
// calls run between device steps, and a user waits on them.
constexpr uint64_t kCallTimeoutUsec = 5'000'000;
}  // namespace

SystemBus::~SystemBus() {
  sd_bus_flush_close_unref(bus_);
}

sd_bus* SystemBus::Get(std::string& why) {
  if (bus_ != nullptr) return bus_;
  sd_bus* bus = nullptr;
  int r = 0;
  if (address_.empty()) {
    r = sd_bus_open_system(&bus);
  } else {
    r = sd_bus_new(&bus);
    if (r >= 0) r = sd_bus_set_address(bus, address_.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
  }
  if (r < 0) {
    why = std::string("no system bus: ") + std::strerror(-r);
    sd_bus_unref(bus);
    return nullptr;
  }
  sd_bus_set_method_call_timeout(bus, kCallTimeoutUsec);
  bus_ = bus;
  return bus_;
}

std::string BusFailure(const sd_bus_error& error, int r) {
  if (error.name != nullptr) {
    return std::string(error.name) + (error.message != nullptr ? ": " : "") +
           (error.message != nullptr ? error.message : "");
  }
  return std::strerror(r < 0 ? -r : r);
}

}  // namespace qlm::platform
