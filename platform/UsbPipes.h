#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qlm::platform {

// Pipe names of the vendor interface: bulk OUT (host to device) and bulk IN.
inline constexpr const char* kPipeOut = "PIPE00";
inline constexpr const char* kPipeIn = "PIPE01";

// An open handle on a device of the vendor interface; closing is releasing.
class UsbDevice {
 public:
  virtual ~UsbDevice() = default;
};

// One bulk pipe of an open device. Transfers are synchronous and bounded by
// the implementation's own time-out.
class UsbPipe {
 public:
  virtual ~UsbPipe() = default;
  // Bytes written, or -1 on failure.
  virtual long Write(const uint8_t* data, size_t len) = 0;
  // Bytes read (possibly fewer than asked), or -1 on failure or time-out.
  virtual long Read(uint8_t* data, size_t len) = 0;
  // As Read, but gives up after `ms`: for taking what the device still had
  // queued, where silence is the expected answer and must cost little.
  virtual long ReadWithin(uint8_t* data, size_t len, unsigned ms) = 0;
};

// The devices that expose the vendor interface with one bulk OUT and one bulk
// IN endpoint.
class UsbPipes {
 public:
  virtual ~UsbPipes() = default;
  // Paths of the present devices, in a stable enumeration order.
  virtual std::vector<std::string> DevicePaths() = 0;
  // Opens the device at `path`; nullptr when it cannot be opened.
  virtual std::unique_ptr<UsbDevice> OpenDevice(const std::string& path) = 0;
  // Opens pipe `pipeName` (kPipeOut or kPipeIn) of the device at `path`.
  virtual std::unique_ptr<UsbPipe> OpenPipe(const std::string& path,
                                            const std::string& pipeName) = 0;
};

}  // namespace qlm::platform
