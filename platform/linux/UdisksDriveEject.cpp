#include "platform/linux/UdisksDriveEject.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/linux/MountTable.h"

namespace qlm::platform {

namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";

// Whatever the page cache still holds for the drive goes to it now, before
// udisks is asked, so that a refused unmount still leaves the data written.
void Flush(const EjectRequest& request, const std::string& volume) {
  if (!request.root.empty()) {
    const int fd = open(request.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      syncfs(fd);
      close(fd);
    }
  }
  for (const std::string& node : {volume, request.disk}) {
    if (node.empty()) continue;
    const int fd = open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
      fsync(fd);
      close(fd);
    }
  }
}

// `filesystem` false: the object has none (a whole disk), so nothing on it
// could be seen mounted.
bool IsMounted(sd_bus* bus, const std::string& object, bool& mounted, bool& filesystem,
               std::string& why) {
  BusError error;
  BusMessage reply;
  filesystem = true;
  int r = sd_bus_get_property(bus, kService, object.c_str(), "org.freedesktop.UDisks2.Filesystem",
                              "MountPoints", &error.e, &reply.m, "aay");
  if (r < 0) {
    // udisks answers through GDBus, which calls a missing interface
    // InvalidArgs; other services use the names meant for it.
    if (sd_bus_error_has_name(&error.e, SD_BUS_ERROR_UNKNOWN_INTERFACE) ||
        sd_bus_error_has_name(&error.e, SD_BUS_ERROR_UNKNOWN_PROPERTY) ||
        sd_bus_error_has_name(&error.e, SD_BUS_ERROR_INVALID_ARGS)) {
      mounted = false;
      filesystem = false;
      return true;
    }
    why = "udisks2: " + BusFailure(error.e, r);
    return false;
  }
  r = sd_bus_message_enter_container(reply.m, 'a', "ay");
  if (r < 0) {
    why = "udisks2: unreadable mount points";
    return false;
  }
  mounted = sd_bus_message_at_end(reply.m, false) == 0;
  return true;
}

bool Call(sd_bus* bus, const std::string& object, const char* interface, const char* method,
          std::string& why) {
  BusError error;
  BusMessage reply;
  const int r = sd_bus_call_method(bus, kService, object.c_str(), interface, method, &error.e,
                                   &reply.m, "a{sv}", 0);
  if (r < 0) {
    why = std::string("udisks2 ") + method + ": " + BusFailure(error.e, r);
    return false;
  }
  return true;
}

}  // namespace

std::string UdisksBlockObject(const std::string& node) {
  const size_t slash = node.rfind('/');
  const std::string name = slash == std::string::npos ? node : node.substr(slash + 1);
  std::string out = "/org/freedesktop/UDisks2/block_devices/";
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "_%02x", c);
      out += hex;
    }
  }
  return out;
}

std::string MountSource(const std::string& mounts, const std::string& root) {
  std::string found;
  // The last mount on a folder is the one seen there.
  for (const MountEntry& m : ParseMounts(mounts)) {
    if (m.mountPoint == root) found = m.device;
  }
  return found;
}

EjectResult UdisksDriveEject::Eject(const EjectRequest& request, std::string& why) {
  std::string volume = request.volume;
  if (volume.empty() && !request.root.empty()) {
    std::ifstream in("/proc/self/mounts");
    std::stringstream text;
    text << in.rdbuf();
    volume = MountSource(text.str(), request.root);
    if (volume.rfind("/dev/", 0) != 0) volume.clear();
  }
  if (volume.empty()) volume = request.disk;
  Flush(request, volume);
  if (volume.empty()) {
    why = "no device node for the drive";
    return EjectResult::kRefused;
  }
  sd_bus* bus = bus_.Get(why);
  if (bus == nullptr) return EjectResult::kRefused;

  const std::string block = UdisksBlockObject(volume);
  bool mounted = false;
  bool filesystem = true;
  if (!IsMounted(bus, block, mounted, filesystem, why)) return EjectResult::kRefused;
  if (mounted && !Call(bus, block, "org.freedesktop.UDisks2.Filesystem", "Unmount", why)) {
    return EjectResult::kRefused;
  }
  // A whole disk without a file system of its own tells nothing of what is
  // mounted from it: only a drive that powered off is known safe then.
  if (!request.powerOff) return filesystem ? EjectResult::kSafe : EjectResult::kRefused;

  // Unmounted and flushed, the drive is already safe to pull out; a drive
  // that may not be powered off (or cannot be) stays safe all the same.
  BusError error;
  BusMessage reply;
  const std::string disk = UdisksBlockObject(request.disk.empty() ? volume : request.disk);
  int r = sd_bus_get_property(bus, kService, disk.c_str(), "org.freedesktop.UDisks2.Block", "Drive",
                              &error.e, &reply.m, "o");
  const char* drive = nullptr;
  if (r >= 0) r = sd_bus_message_read(reply.m, "o", &drive);
  if (r < 0 || drive == nullptr || std::string(drive) == "/") {
    why = "udisks2: no drive to power off" +
          (r < 0 ? std::string(" (") + BusFailure(error.e, r) + ")" : std::string());
    return filesystem ? EjectResult::kSafe : EjectResult::kRefused;
  }
  if (!Call(bus, drive, "org.freedesktop.UDisks2.Drive", "PowerOff", why) && !filesystem) {
    return EjectResult::kRefused;
  }
  return EjectResult::kSafe;
}

}  // namespace qlm::platform
