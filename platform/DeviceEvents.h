#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qlm::platform {

// One device the system announced, with what is needed to tell whether it
// is one of ours. Which devices those are is not known here (the tables of
// ids live with the links); this only carries the facts.
struct DeviceEvent {
  enum class Action { kPresent, kAdded, kRemoved };
  Action action = Action::kAdded;
  std::string subsystem;  // "usb", "block" or "tty"
  std::string devType;    // "usb_device", "disk", "partition"; empty for tty
  std::string sysPath;    // names the device for as long as it is plugged in
  std::string node;       // "/dev/sdb", "/dev/ttyUSB0", "/dev/bus/usb/001/004"; may be empty
  // The USB ids of the device itself (usb) or of the USB device it sits on
  // (block, tty); 0 when unknown.
  uint16_t usbVendor = 0;
  uint16_t usbProduct = 0;
  // block: the storage inquiry ids, as the drive reports them (blanks trimmed).
  std::string storageVendor;
  std::string storageModel;
  // tty: the kernel driver of its USB interface ("ftdi_sio", "pl2303", ...).
  std::string driver;
  // block: the udev rules marked a raw-disk volume, or its loader's volume.
  bool rawDiskVolume = false;
};

// Arrivals and removals of USB devices, USB disks and USB serial ports, as
// the system reports them. Nothing is read until Start.
class DeviceEvents {
 public:
  virtual ~DeviceEvents() = default;
  // Starts listening and lists what is plugged in already (kPresent), so
  // that a later removal of those is known too. False, with `why`, when the
  // system gives no device events.
  virtual bool Start(std::vector<DeviceEvent>& present, std::string& why) = 0;
  // A descriptor that becomes readable when an event waits (for a window's
  // event loop); -1 before Start.
  virtual int WaitHandle() const = 0;
  // The next event, waiting up to `timeoutMs` (0: only what is there, -1:
  // until one comes). False when none came.
  virtual bool Next(DeviceEvent& event, int timeoutMs) = 0;
};

}  // namespace qlm::platform
