#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/Log.h"
#include "platform/DeviceLock.h"
#include "platform/DriveSystem.h"
#include "platform/SerialPorts.h"
#include "platform/UsbPipes.h"

namespace qlm::device {

// What the connect gate refuses with when another program holds the device:
// the first number after the message table, so it is never a message id.
inline constexpr int kMsgDeviceInUse = 128;

// Our own message naming the program that holds the device, in the
// interface language (0 English, 1 Korean, 2 Japanese, 3 Chinese; English
// for any other).
std::string DeviceInUseText(int regionCode, const platform::DeviceHolder& holder);

// Our own warning that a serial port (its system name, "ttyUSB0") is held
// by a program that does not take our device locks, in the interface
// language as DeviceInUseText.
std::string SerialPortInUseText(int regionCode, const std::string& port);

// The locks of the devices this program probes and writes, one per device:
// the disk of a drive, a USB port path, a serial port, or the folder and
// model of a simulated device (which stands for whatever link it is on).
// Detection takes the lock of each device a probe may touch before the
// probe sends it anything.
class DeviceLockSet {
 public:
  // `locks` null: no locking (nothing else runs against these devices).
  // `simulatedKey`, when set, names the only device there is.
  DeviceLockSet(core::Log& log, platform::DeviceLocks* locks, platform::DriveSystem& drives,
                platform::UsbPipes& usb, platform::SerialPorts& serial, std::string simulatedKey);
  DeviceLockSet(const DeviceLockSet&) = delete;
  DeviceLockSet& operator=(const DeviceLockSet&) = delete;

  // Each is true when this program now holds every device the probe may
  // touch (a device that cannot be named, or a lock that cannot be made, is
  // logged and passed); false when another program holds one of them, with
  // `holder()` naming it.
  bool TakeDrive(char letter);
  bool TakeUsbDevices();
  bool TakeSerialPorts();

  // Starts a detection: forgets the last refusal and what the last probes
  // took.
  void BeginProbe();
  // After a detection: keeps the devices of the last probe that took any
  // (the link that answered) and lets the others go; with `keep` false lets
  // every device go.
  void EndProbe(bool keep);

  // Takes the simulated device for the rest of the run: it lives in this
  // program's memory from start to end, so no other program may use its
  // folder meanwhile. False when another program holds it; every detection
  // then refuses. True as well when there is nothing to hold.
  bool HoldSimulatedDevice();

  bool refused() const { return refused_; }
  const platform::DeviceHolder& holder() const { return holder_; }
  bool Holds(const std::string& key) const { return held_.count(key) != 0; }

  // Lets every device go, unless a session is open.
  void Release();

 private:
  friend class DeviceSession;
  bool Take(const std::string& key);

  core::Log& log_;
  platform::DeviceLocks* locks_;
  platform::DriveSystem& drives_;
  platform::UsbPipes& usb_;
  platform::SerialPorts& serial_;
  std::string simulatedKey_;
  std::map<std::string, std::unique_ptr<platform::DeviceLock>> held_;
  std::unique_ptr<platform::DeviceLock> simulated_;  // held for the whole run
  std::vector<std::string> probe_;                   // the keys of the last probe
  bool refused_ = false;
  platform::DeviceHolder holder_;
  int sessions_ = 0;
};

// A command's hold on its devices: what its detections lock stays locked
// until the outermost session ends, so nothing can come between a command's
// detection and its write (nor, in a program that runs several commands as
// one, between those).
class DeviceSession {
 public:
  explicit DeviceSession(DeviceLockSet& locks) : locks_(locks) { ++locks_.sessions_; }
  ~DeviceSession() {
    if (--locks_.sessions_ == 0) locks_.Release();
  }
  DeviceSession(const DeviceSession&) = delete;
  DeviceSession& operator=(const DeviceSession&) = delete;

 private:
  DeviceLockSet& locks_;
};

}  // namespace qlm::device
