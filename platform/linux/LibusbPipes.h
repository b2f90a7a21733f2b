#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/UsbPipes.h"
#include "platform/linux/OpenFailure.h"

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;

namespace qlm::platform {

// The two-pipe devices through libusb-1.0. A device path is "usb:" followed
// by the bus number and the port chain ("usb:1-2.4"), which stays the same
// while the device stays in its socket. Both pipes of a device share one
// handle with the interface claimed.
class LibusbPipes final : public UsbPipes {
 public:
  LibusbPipes();
  ~LibusbPipes() override;
  LibusbPipes(const LibusbPipes&) = delete;
  LibusbPipes& operator=(const LibusbPipes&) = delete;

  std::vector<std::string> DevicePaths() override;
  std::unique_ptr<UsbDevice> OpenDevice(const std::string& path) override;
  std::unique_ptr<UsbPipe> OpenPipe(const std::string& path, const std::string& pipeName) override;

  // Told of every device node that could not be opened; set before the
  // first use.
  void ReportOpenFailures(OpenFailureReport report) { report_ = std::move(report); }

  struct Claimed;

 private:
  std::shared_ptr<Claimed> Claim(const std::string& path);
  // libusb_open with the node named in the report when it fails.
  bool OpenHandle(libusb_device* dev, libusb_device_handle** handle);

  OpenFailureReport report_;
  libusb_context* context_ = nullptr;
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<Claimed>> claimed_;
};

}  // namespace qlm::platform
