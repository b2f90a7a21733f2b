#pragma once

#include <systemd/sd-bus.h>

#include <string>

namespace qlm::platform {

// One connection to the system bus through sd-bus, made on first use. The
// services that hold off sleep, eject drives and report the battery are
// reached over it; tests point it at a private bus with fake services.
class SystemBus {
 public:
  // `address` empty: the system bus (DBUS_SYSTEM_BUS_ADDRESS, when set, names it).
  explicit SystemBus(std::string address = {}) : address_(std::move(address)) {}
  ~SystemBus();
  SystemBus(const SystemBus&) = delete;
  SystemBus& operator=(const SystemBus&) = delete;

  // Null, with `why`, when there is no bus to reach.
  sd_bus* Get(std::string& why);

 private:
  std::string address_;
  sd_bus* bus_ = nullptr;
};

// What a failed call said: the error's name and message, or the system error.
std::string BusFailure(const sd_bus_error& error, int r);

// An sd-bus error that is freed when it goes.
struct BusError {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  ~BusError() { sd_bus_error_free(&e); }
};

// A message reference that is dropped when it goes.
struct BusMessage {
  sd_bus_message* m = nullptr;
  ~BusMessage() { sd_bus_message_unref(m); }
};

}  // namespace qlm::platform
