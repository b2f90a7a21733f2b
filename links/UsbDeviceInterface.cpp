#include "links/UsbDeviceInterface.h"

namespace qlm::links {

std::unique_ptr<platform::UsbDevice> UsbDeviceInterface::OpenDeviceInterface() {
  for (const std::string& path : usb_.DevicePaths()) {
    path_ = path;
    // A member that cannot be opened (in use, no permission) is skipped.
    if (auto device = usb_.OpenDevice(path)) return device;
  }
  return nullptr;
}

std::unique_ptr<platform::UsbPipe> UsbDeviceInterface::OpenDevicePipe(const std::string& pipeName) {
  if (!OpenDeviceInterface()) return nullptr;
  return usb_.OpenPipe(path_, pipeName);
}

}  // namespace qlm::links
