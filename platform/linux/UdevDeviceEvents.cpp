/*
 * Turns libudev devices into DeviceEvents for USB devices and for the block and tty devices on
 * USB. Start listens on udev's netlink monitor for the usb, block and tty subsystems, then lists
 * the devices already there as kPresent events. Next waits on the monitor and returns the next add
 * or remove that DescribeUdevDevice accepts. Start must come first: until then WaitHandle gives -1
 * and Next returns false.
 */
#include "platform/linux/UdevDeviceEvents.h"

#include <libudev.h>
#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qlm::platform {

namespace {

constexpr const char* kSubsystems[] = {"usb", "block", "tty"};

std::string Text(const char* value) {
  return value != nullptr ? value : "";
}

// Parses hex such as "0781". Empty text or a value above 0xFFFF gives 0, which the callers take as
// unknown.
uint16_t Hex16(const std::string& text) {
  if (text.empty()) return 0;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 16);
  return end != nullptr && v <= 0xFFFF ? static_cast<uint16_t>(v) : 0;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
  return text;
}

// udev's "_ENC" properties write unsafe bytes (blanks among them) as \xNN.
std::string Decoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // "USB\x20DISK" becomes "USB DISK": the two digits after "\x" are parsed as hex, and i skips
    // past them.
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      out += static_cast<char>(Hex16(text.substr(i + 2, 2)));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string Property(udev_device* device, const char* name) {
  return Text(udev_device_get_property_value(device, name));
}

// What sysfs says while the device is there, else what udev recorded (all
// a removal carries).
std::string Attribute(udev_device* device, const char* attribute) {
  return device != nullptr ? Trimmed(Text(udev_device_get_sysattr_value(device, attribute))) : "";
}

}  // namespace

bool DescribeUdevDevice(udev_device* device, DeviceEvent& event) {
  event.subsystem = Text(udev_device_get_subsystem(device));
  event.devType = Text(udev_device_get_devtype(device));
  event.sysPath = Text(udev_device_get_syspath(device));
  event.node = Text(udev_device_get_devnode(device));
  // Of the usb subsystem only whole devices count, and their interfaces are left out.
  if (event.subsystem == "usb" && event.devType != "usb_device") return false;

  // `usb` is the device itself or its USB parent, and it is null when the device is not below a
  // USB device.
  udev_device* usb = event.subsystem == "usb" ? device
                                              : udev_device_get_parent_with_subsystem_devtype(
                                                    device, "usb", "usb_device");
  event.usbVendor = Hex16(Attribute(usb, "idVendor"));
  event.usbProduct = Hex16(Attribute(usb, "idProduct"));
  // The vendor falls back in turn to sysfs, the kernel's PRODUCT property and udev's ID_VENDOR_ID,
  // each tried only while the vendor is still 0.
  if (event.usbVendor == 0) {
    // The kernel's own "PRODUCT=vvvv/pppp/bcd" comes with every USB event,
    // removals included.
    const std::string product = Property(device, "PRODUCT");
    const size_t slash = product.find('/');
    if (slash != std::string::npos) {
      event.usbVendor = Hex16(product.substr(0, slash));
      // PRODUCT's fields are hex: "781/5567/100" gives vendor 0x781 and product 0x5567. With no
      // second slash, the rest of the text is the product.
      event.usbProduct = Hex16(product.substr(slash + 1, product.find('/', slash + 1) - slash - 1));
    }
  }
  if (event.usbVendor == 0) {
    event.usbVendor = Hex16(Property(device, "ID_VENDOR_ID"));
    event.usbProduct = Hex16(Property(device, "ID_MODEL_ID"));
  }
  // A device counts as on USB when any of these sources says so, and every other device gives no
  // event.
  const bool onUsb = usb != nullptr || Property(device, "ID_BUS") == "usb" || event.usbVendor != 0;
  if (!onUsb) return false;

  if (event.subsystem == "block") {
    udev_device* scsi =
        udev_device_get_parent_with_subsystem_devtype(device, "scsi", "scsi_device");
    event.storageVendor = Attribute(scsi, "vendor");
    event.storageModel = Attribute(scsi, "model");
    // When sysfs gives no vendor, the names come from udev's recorded, escaped properties.
    if (event.storageVendor.empty()) {
      event.storageVendor = Trimmed(Decoded(Property(device, "ID_VENDOR_ENC")));
      event.storageModel = Trimmed(Decoded(Property(device, "ID_MODEL_ENC")));
    }
    event.rawDiskVolume =
        Property(device, "QLM_RAWDISK") == "1" || Property(device, "ID_FS_LABEL") == "QL_BDISK";
  }
  if (event.subsystem == "tty") {
    udev_device* interface =
        udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_interface");
    event.driver = interface != nullptr ? Text(udev_device_get_driver(interface)) : "";
    if (event.driver.empty()) event.driver = Property(device, "ID_USB_DRIVER");
  }
  return true;
}

UdevDeviceEvents::UdevDeviceEvents() = default;

UdevDeviceEvents::~UdevDeviceEvents() {
  udev_monitor_unref(monitor_);
  udev_unref(udev_);
}

bool UdevDeviceEvents::Start(std::vector<DeviceEvent>& present, std::string& why) {
  // A second Start does nothing and adds no present devices.
  if (monitor_ != nullptr) return true;
  udev_ = udev_new();
  if (udev_ == nullptr) {
    why = "udev: " + std::string(std::strerror(errno));
    return false;
  }
  // The "udev" source delivers events after udev has processed them, so their properties are
  // filled in.
  monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
  if (monitor_ == nullptr) {
    why = "udev monitor: " + std::string(std::strerror(errno));
    return false;
  }
  for (const char* subsystem : kSubsystems) {
    udev_monitor_filter_add_match_subsystem_devtype(monitor_, subsystem, nullptr);
  }
  if (const int r = udev_monitor_enable_receiving(monitor_); r < 0) {
    why = "udev monitor: " + std::string(std::strerror(-r));
    udev_monitor_unref(monitor_);
    monitor_ = nullptr;
    return false;
  }

  // Listening first, then listing: a device that comes in between is seen
  // twice rather than not at all.
  udev_enumerate* list = udev_enumerate_new(udev_);
  for (const char* subsystem : kSubsystems) udev_enumerate_add_match_subsystem(list, subsystem);
  udev_enumerate_scan_devices(list);
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(list)) {
    // A device that cannot be opened by its path, such as one gone since the scan, is skipped.
    udev_device* device = udev_device_new_from_syspath(udev_, udev_list_entry_get_name(entry));
    if (device == nullptr) continue;
    DeviceEvent event;
    event.action = DeviceEvent::Action::kPresent;
    if (DescribeUdevDevice(device, event)) present.push_back(std::move(event));
    udev_device_unref(device);
  }
  udev_enumerate_unref(list);
  return true;
}

int UdevDeviceEvents::WaitHandle() const {
  return monitor_ != nullptr ? udev_monitor_get_fd(monitor_) : -1;
}

bool UdevDeviceEvents::Next(DeviceEvent& event, int timeoutMs) {
  if (monitor_ == nullptr) return false;
  for (;;) {
    pollfd p{udev_monitor_get_fd(monitor_), POLLIN, 0};
    // A negative timeout waits without limit, and 0 takes only what is already pending.
    const int ready = poll(&p, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) return false;  // a signal: the caller decides
    if (ready <= 0) return false;
    udev_device* device = udev_monitor_receive_device(monitor_);
    if (device == nullptr) return false;
    const std::string action = Text(udev_device_get_action(device));
    // Reset so that fields from a previous event never leak into this one.
    event = DeviceEvent{};
    bool ours = false;
    if (action == "add" || action == "remove") {
      event.action = action == "add" ? DeviceEvent::Action::kAdded : DeviceEvent::Action::kRemoved;
      ours = DescribeUdevDevice(device, event);
    }
    udev_device_unref(device);
    if (ours) return true;
    // Anything else (a change, a device not on USB) is not news; the wait
    // goes on for what is left of it, or stops when only pending events
    // were asked for.
    if (timeoutMs > 0) timeoutMs = 0;
  }
}

}  // namespace qlm::platform
