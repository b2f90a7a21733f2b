#pragma once

#include <memory>
#include <string>

#include "platform/UsbPipes.h"

namespace qlm::links {

// Finds the first present device of the vendor interface and opens it or one
// of its pipes. Remembers the path of the device it last opened.
class UsbDeviceInterface {
 public:
  explicit UsbDeviceInterface(platform::UsbPipes& usb) : usb_(usb) {}

  // The first device in enumeration order that opens; nullptr when none does.
  // The main window also uses it as a presence probe.
  std::unique_ptr<platform::UsbDevice> OpenDeviceInterface();
  // Opens the device afresh, lets go of the device handle and opens the pipe
  // on the same device.
  std::unique_ptr<platform::UsbPipe> OpenDevicePipe(const std::string& pipeName);

  const std::string& DeviceInterfacePath() const { return path_; }

 private:
  platform::UsbPipes& usb_;
  std::string path_;
};

}  // namespace qlm::links
