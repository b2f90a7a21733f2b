#pragma once

#include <string>
#include <vector>

#include "platform/DeviceEvents.h"

struct udev;
struct udev_device;
struct udev_monitor;

namespace qlm::platform {

// udev's monitor through libudev: the events udev sends once its rules ran
// (so the properties our rules add are there), for USB devices, block
// devices and tty ports that sit on USB.
class UdevDeviceEvents final : public DeviceEvents {
 public:
  UdevDeviceEvents();
  ~UdevDeviceEvents() override;
  UdevDeviceEvents(const UdevDeviceEvents&) = delete;
  UdevDeviceEvents& operator=(const UdevDeviceEvents&) = delete;

  bool Start(std::vector<DeviceEvent>& present, std::string& why) override;
  int WaitHandle() const override;
  bool Next(DeviceEvent& event, int timeoutMs) override;

 private:
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
};

// The facts of one udev device; false when it is not on USB (nothing of
// ours can be).
bool DescribeUdevDevice(udev_device* device, DeviceEvent& event);

}  // namespace qlm::platform
