#pragma once

#include <string>

#include "platform/DriveEject.h"
#include "platform/linux/SdBus.h"

namespace qlm::platform {

// Gives a drive back the way the desktop's eject does, through udisks2:
// the file system is flushed, the volume unmounted and the drive powered
// off. udisks asks polkit whether the user at the seat may; a refusal is
// reported, never forced.
class UdisksDriveEject final : public DriveEject {
 public:
  explicit UdisksDriveEject(std::string busAddress = {}) : bus_(std::move(busAddress)) {}
  EjectResult Eject(const EjectRequest& request, std::string& why) override;

 private:
  SystemBus bus_;
};

// udisks2's object for a block device node ("/dev/sdb1" ->
// "/org/freedesktop/UDisks2/block_devices/sdb1"): the kernel name, with
// every character but letters and digits written as "_" and two hex digits.
std::string UdisksBlockObject(const std::string& node);

// The device mounted on `root`, from a mount table in the form of
// /proc/self/mounts (octal escapes undone); empty when none.
std::string MountSource(const std::string& mounts, const std::string& root);

}  // namespace qlm::platform
