#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qlm::testing {

// A bus of the test's own (dbus-daemon with the session configuration) and
// python-dbusmock's fake services on it, standing in for the system bus:
// what a test does to them never reaches the machine's services.
class PrivateBus {
 public:
  ~PrivateBus() {
    sd_bus_flush_close_unref(bus_);
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
      kill(*it, SIGTERM);
      waitpid(*it, nullptr, 0);
    }
  }

  // Debian's own Python, where python3-dbusmock installs (a python3 of
  // another installation may come first on the PATH).
  // Empty when it could not start, with `why` saying what is missing.
  std::string Start(std::string& why) {
    if (access("/usr/bin/dbus-daemon", X_OK) != 0) {
      why = "needs dbus-daemon (Debian package dbus-daemon)";
      return {};
    }
    if (std::system("/usr/bin/python3 -c 'import dbusmock' 2>/dev/null") != 0) {
      why = "needs python-dbusmock (Debian package python3-dbusmock)";
      return {};
    }
    int out[2];
    if (pipe(out) != 0) return {};
    std::vector<std::string> args = {"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                     "--print-address=1"};
    if (!Spawn(args, out[1])) {
      why = "dbus-daemon did not start";
      return {};
    }
    close(out[1]);
    // The daemon prints its address once it listens.
    std::string line;
    char c = 0;
    pollfd p{out[0], POLLIN, 0};
    while (poll(&p, 1, 10000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    if (line.empty()) why = "dbus-daemon gave no address";
    address_ = line;
    return line;
  }

  // Starts python-dbusmock with `templateName` (a name of its own or the
  // path of a template file) and `parameters` (JSON) as a system-bus
  // service on this bus; true once `busName` is on the bus.
  bool AddService(const std::string& templateName, const std::string& busName,
                  const std::string& parameters = "{}") {
    std::vector<std::string> args = {"/usr/bin/python3", "-m",         "dbusmock", "--system",
                                     "--template",       templateName, "-p",       parameters};
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    const bool spawned = Spawn(args, -1);
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (!spawned) return false;
    // Python takes a while to start; a few seconds at most on a slow machine.
    for (int i = 0; i < 500; ++i) {
      if (HasOwner(busName)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // A connection of the test's own, to look at the fakes.
  sd_bus* Connection() {
    if (bus_ != nullptr) return bus_;
    if (sd_bus_new(&bus_) < 0) return nullptr;
    sd_bus_set_address(bus_, address_.c_str());
    sd_bus_set_bus_client(bus_, 1);
    if (sd_bus_start(bus_) < 0) {
      sd_bus_unref(bus_);
      bus_ = nullptr;
    }
    return bus_;
  }

  // The names of the methods called on a fake's object, in order
  // (python-dbusmock records them).
  std::vector<std::string> Calls(const std::string& service, const std::string& object) {
    std::vector<std::string> names;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(Connection(), service.c_str(), object.c_str(),
                           "org.freedesktop.DBus.Mock", "GetCalls", &error, &reply, "") >= 0 &&
        sd_bus_message_enter_container(reply, 'a', "(tsav)") > 0) {
      while (sd_bus_message_enter_container(reply, 'r', "tsav") > 0) {
        uint64_t time = 0;
        const char* name = nullptr;
        sd_bus_message_read(reply, "ts", &time, &name);
        names.push_back(name != nullptr ? name : "");
        sd_bus_message_skip(reply, "av");
        sd_bus_message_exit_container(reply);
      }
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return names;
  }

  const std::string& address() const { return address_; }

  PrivateBus() = default;
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

 private:
  bool HasOwner(const std::string& name) {
    sd_bus* bus = Connection();
    if (bus == nullptr) return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int has = 0;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s",
                           name.c_str()) >= 0) {
      sd_bus_message_read(reply, "b", &has);
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return has != 0;
  }

  bool Spawn(const std::vector<std::string>& args, int stdoutFd) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The fakes log every call; the failures of a test say enough.
    if (stdoutFd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int r = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0) return false;
    children_.push_back(pid);
    return true;
  }

  std::string address_;
  sd_bus* bus_ = nullptr;
  std::vector<pid_t> children_;
};

}  // namespace qlm::testing
