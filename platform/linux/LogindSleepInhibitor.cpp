/*
 * Takes logind's sleep and shutdown inhibitor lock over the system bus and hands it out as a
 * SleepHold, whose only job is to close the lock's descriptor when it is destroyed.
 */
#include "platform/linux/LogindSleepInhibitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qlm::platform {

namespace {

class FdHold final : public SleepHold {
 public:
  explicit FdHold(int fd) : fd_(fd) {}
  // Closing this copy ends the lock, because the reply's own copy is gone once Hold returns.
  ~FdHold() override { close(fd_); }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<SleepHold> LogindSleepInhibitor::Hold(const std::string& reason, std::string& why) {
  sd_bus* bus = bus_.Get(why);
  if (bus == nullptr) return nullptr;
  BusError error;
  BusMessage reply;
  // The four strings are what to inhibit, who asks, why (the caller's reason) and the mode.
  int r = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                             "org.freedesktop.login1.Manager", "Inhibit", &error.e, &reply.m,
                             "ssss", "sleep:shutdown", "QL Manager", reason.c_str(), "block");
  if (r < 0) {
    why = "logind: " + BusFailure(error.e, r);
    return nullptr;
  }
  int fd = -1;
  r = sd_bus_message_read(reply.m, "h", &fd);
  if (r < 0) {
    why = std::string("logind: unreadable answer: ") + std::strerror(-r);
    return nullptr;
  }
  // The descriptor belongs to the message; the lock lives in our own copy.
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (own < 0) {
    why = std::string("logind: ") + std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<FdHold>(own);
}

}  // namespace qlm::platform
