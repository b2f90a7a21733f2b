#pragma once

#include <memory>
#include <string>

namespace qlm::platform {

// The program that holds a device, as it wrote itself into the lock.
struct DeviceHolder {
  std::string program;  // empty when the lock names no one
  long pid = 0;
};

// A device this program holds; releasing it is letting go of the object.
class DeviceLock {
 public:
  virtual ~DeviceLock() = default;
};

enum class DeviceLockResult {
  kTaken,   // this program now holds the device
  kHeld,    // another program (or another holder in this one) has it
  kFailed,  // no lock could be made: the lock folder or file is unusable
};

// One program per device. A device is named by a key that says what it is
// (its block device, USB port path, serial port or simulated folder); every
// program of ours takes the key's lock before it sends the device a byte.
// Locks never wait: a program that finds a device held refuses at once.
class DeviceLocks {
 public:
  virtual ~DeviceLocks() = default;
  // `lock` is set on kTaken; `holder` is filled on kHeld.
  virtual DeviceLockResult TryLock(const std::string& key, std::unique_ptr<DeviceLock>& lock,
                                   DeviceHolder& holder) = 0;
  // Why the last kFailed happened, for the log.
  virtual std::string LastFailure() const { return {}; }
};

}  // namespace qlm::platform
