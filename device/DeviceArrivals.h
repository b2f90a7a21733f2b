#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/Log.h"
#include "device/ModelTable.h"
#include "platform/DeviceEvents.h"

namespace qlm::device {

// One of our devices as the system sees it: its link family, its model
// where the ids tell it (0 when they do not: serial bridges, raw disks),
// and its node.
struct KnownDevice {
  LinkKind family = LinkKind::kNone;
  int32_t model = 0;
  std::string node;
};

struct KnownDeviceEvent {
  bool arrived = true;
  KnownDevice device;
};

// Whether a system device is one of ours, by the ids the links know: the
// two-pipe USB ids, the storage identity of a mass-storage disk, the raw-disk
// mark the udev rules give a volume, and the drivers of the USB-serial
// bridges the serial models are plugged in through. A disk counts once, by
// its whole-disk device (a mass-storage device) or the marked volume (a
// raw-disk device).
bool ClassifyDevice(const platform::DeviceEvent& event, KnownDevice& device);

// Arrivals and removals of our devices. A removal carries what the system
// still knows of a device once it is gone, which may be little: the watch
// remembers every device of ours it saw arrive (or found present at its
// start) and names a removal by that.
class DeviceWatch {
 public:
  // `events` null: there are no device events (a test, or no udev).
  DeviceWatch(core::Log& log, platform::DeviceEvents* events) : log_(log), events_(events) {}

  // Starts watching; `present` gets our devices plugged in already. False
  // (said once in the log) when the system gives no events.
  bool Start(std::vector<KnownDevice>* present = nullptr);
  // Readable when an event waits; -1 when not watching.
  int WaitHandle() const;
  // The next arrival or removal of one of ours, waiting up to `timeoutMs`
  // (-1: until one comes); false when none came in that time.
  bool Next(KnownDeviceEvent& event, int timeoutMs);

 private:
  core::Log& log_;
  platform::DeviceEvents* events_;
  bool started_ = false;
  std::map<std::string, KnownDevice> known_;  // by system path
};

// The family's name in `qlm-device watch` lines: "usb-pipe", "mass-storage",
// "raw-disk" or "serial".
const char* FamilyName(LinkKind family);

// The `qlm-device watch` line of an event, without the line break:
// "arrived FAMILY MODEL NODE" or "removed FAMILY MODEL NODE", MODEL as
// "QLnnn" or "-" when unknown, NODE "-" when there is none.
std::string WatchLine(const KnownDeviceEvent& event);

// Whether the removed device may be the one the lists describe (`listed`,
// model 0 for none): same family, and the same model where both are known.
bool RemovedListedDevice(const KnownDevice& removed, int32_t listedModel);

}  // namespace qlm::device
