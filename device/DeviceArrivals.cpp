/*
 * Decides which system device events belong to our devices and turns them into arrivals and
 * removals. ClassifyDevice maps one event to a link family, and to a model where the ids tell it.
 * DeviceWatch remembers each classified device by its system path, so a removal can be named by
 * what was seen when it arrived. Start must succeed before WaitHandle or Next yield anything. The
 * last functions format watch lines and match a removal against the listed model.
 */
#include "device/DeviceArrivals.h"

#include "links/DeviceDrives.h"
#include "platform/linux/UsbPipeIds.h"

namespace qlm::device {

namespace {

// The drivers of the USB-serial bridges the serial models' cable is made
// with (the same list as the serial udev rule).
constexpr const char* kSerialBridgeDrivers[] = {"ftdi_sio", "pl2303", "cp210x", "ch341"};

// Drops trailing spaces only; leading blanks stay, so "ABC  " becomes "ABC" but " ABC" is
// unchanged.
std::string TrimBlanks(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Both sides are trimmed, so padded vendor and product fields still match. The first matching
// entry wins, and 0 means no match, which ClassifyDevice reads as not ours.
int32_t ModelOfStorage(const std::string& vendor, const std::string& model) {
  for (const links::StorageIdentityEntry& e : links::kStorageIdentities) {
    if (TrimBlanks(e.vendor) == TrimBlanks(vendor) && TrimBlanks(e.product) == TrimBlanks(model)) {
      return e.model;
    }
  }
  return 0;
}

}  // namespace

bool ClassifyDevice(const platform::DeviceEvent& e, KnownDevice& device) {
  // Resets the output, so a false return leaves no family or model from an earlier call; the node
  // is still filled in.
  device = KnownDevice{};
  device.node = e.node;
  if (e.subsystem == "usb") {
    for (const platform::UsbId& id : platform::kUsbPipeDeviceIds) {
      if (id.vendor != e.usbVendor || id.product != e.usbProduct) continue;
      device.family = LinkKind::kUsbPipe;
      device.model = id.model;
      return true;
    }
    return false;
  }
  if (e.subsystem == "block") {
    // A marked volume is accepted with model 0 before the disk-type check, even though it is not a
    // whole disk.
    if (e.rawDiskVolume) {
      device.family = LinkKind::kRawDisk;
      return true;
    }
    // Only the whole-disk device is matched, so the partitions of a mass-storage disk are not
    // counted again.
    if (e.devType != "disk") return false;
    device.model = ModelOfStorage(e.storageVendor, e.storageModel);
    if (device.model == 0) return false;
    device.family = LinkKind::kMassStorage;
    return true;
  }
  if (e.subsystem == "tty") {
    for (const char* driver : kSerialBridgeDrivers) {
      if (e.driver == driver) {
        device.family = LinkKind::kSerial;
        return true;
      }
    }
  }
  return false;
}

bool DeviceWatch::Start(std::vector<KnownDevice>* present) {
  // A second Start does nothing more and leaves `present` untouched.
  if (started_) return true;
  if (events_ == nullptr) return false;
  std::vector<platform::DeviceEvent> listed;
  std::string why;
  if (!events_->Start(listed, why)) {
    log_.LogLine("--- No device events (%s): devices are found by CONNECT only\r\n", why.c_str());
    // With events dropped, every later Next fails and WaitHandle gives -1; a later Start returns
    // false without logging again.
    events_ = nullptr;
    return false;
  }
  started_ = true;
  for (const platform::DeviceEvent& e : listed) {
    KnownDevice device;
    if (!ClassifyDevice(e, device)) continue;
    known_[e.sysPath] = device;
    if (present != nullptr) present->push_back(device);
  }
  return true;
}

int DeviceWatch::WaitHandle() const {
  return started_ && events_ != nullptr ? events_->WaitHandle() : -1;
}

bool DeviceWatch::Next(KnownDeviceEvent& out, int timeoutMs) {
  if (!started_ || events_ == nullptr) return false;
  platform::DeviceEvent e;
  while (events_->Next(e, timeoutMs)) {
    if (e.action == platform::DeviceEvent::Action::kRemoved) {
      const auto it = known_.find(e.sysPath);
      if (it == known_.end()) {
        // Not seen arriving: what the removal itself says may still tell.
        KnownDevice device;
        if (!ClassifyDevice(e, device)) continue;
        out = {false, device};
        return true;
      }
      out = {false, it->second};
      // The node remembered at arrival may be empty; the removal's own node fills it.
      if (out.device.node.empty()) out.device.node = e.node;
      known_.erase(it);
      return true;
    }
    KnownDevice device;
    if (!ClassifyDevice(e, device)) continue;
    // A device already known (seen at the start and announced again) is
    // not a new arrival.
    const bool fresh = known_.count(e.sysPath) == 0;
    // Stores the latest classification even for a device already known.
    known_[e.sysPath] = device;
    if (!fresh) continue;
    out = {true, device};
    return true;
  }
  return false;
}

const char* FamilyName(LinkKind family) {
  switch (family) {
    case LinkKind::kUsbPipe:
      return "usb-pipe";
    case LinkKind::kMassStorage:
      return "mass-storage";
    case LinkKind::kRawDisk:
      return "raw-disk";
    case LinkKind::kSerial:
      return "serial";
    default:
      return "none";
  }
}

std::string WatchLine(const KnownDeviceEvent& event) {
  std::string line = event.arrived ? "arrived " : "removed ";
  line += FamilyName(event.device.family);
  line += ' ';
  line += event.device.model != 0 ? ModelName(event.device.model) : "-";
  line += ' ';
  line += event.device.node.empty() ? "-" : event.device.node;
  return line;
}

bool RemovedListedDevice(const KnownDevice& removed, int32_t listedModel) {
  if (listedModel == 0) return false;
  if (LinkOfModel(listedModel) != removed.family) return false;
  // A removed device whose model is unknown (0), such as a serial bridge or raw disk, may be the
  // listed one if its family matches.
  return removed.model == 0 || removed.model == listedModel;
}

}  // namespace qlm::device
