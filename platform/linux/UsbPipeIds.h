#pragma once

#include <cstdint>

namespace qlm::platform {

// The USB ids of the two-pipe devices. resources/udev/70-qlmanager-usbpipe.rules
// grants the logged-in user access to the same ids; change both together.
struct UsbId {
  uint16_t vendor;
  uint16_t product;
  int32_t model;  // the model these ids stand for
};
inline constexpr UsbId kUsbPipeDeviceIds[] = {
    {0x0F1E, 0x0154, 154},
    {0x0F1E, 0x0164, 164},
};

// The interface that carries the pipes: vendor specific, one bulk OUT and one
// bulk IN endpoint.
inline constexpr uint8_t kUsbPipeInterfaceClass = 0xFF;
// Bulk transfers give up after this long; the link has no time-out of its own.
inline constexpr unsigned kUsbTransferTimeoutMs = 5000;

}  // namespace qlm::platform
