#pragma once

#include <string>

#include "platform/DeviceLock.h"

namespace qlm::platform {

// The folder for our lock files: "$XDG_RUNTIME_DIR/qlmanager" when the
// session has a runtime folder (an absolute path), else
// "/tmp/qlmanager-<uid>". Either is made mode 0700 when missing.
std::string DefaultDeviceLockFolder();

// A lock file per device in one folder, held with flock(2): the system
// drops the lock when the holding program ends, however it ends, so a crash
// never leaves a device locked. The holder writes "<program> <pid>" into
// the file, which is how a refused program names it. The files stay in the
// folder; removing them on release would let a third program lock a file
// that is no longer the one the others see.
class FlockDeviceLocks final : public DeviceLocks {
 public:
  // `program` is the name written into the locks; empty: the name this
  // program was started by.
  explicit FlockDeviceLocks(std::string folder = DefaultDeviceLockFolder(),
                            std::string program = {});

  DeviceLockResult TryLock(const std::string& key, std::unique_ptr<DeviceLock>& lock,
                           DeviceHolder& holder) override;

  // The file that stands for `key`: readable, unique for the key and short
  // enough for any file system.
  std::string PathOf(const std::string& key) const;
  // The path and the system's reason.
  std::string LastFailure() const override { return failure_; }

 private:
  // False (with failure_ set) when the folder cannot be made, or is not a
  // private folder of this user: a folder someone else made in /tmp could
  // be used to lock us out or to read what we write.
  bool PrepareFolder();

  std::string folder_;
  std::string program_;
  std::string failure_;
};

// "<program> <pid>" as a lock file holds it; false when it does not.
bool ParseDeviceHolder(const std::string& text, DeviceHolder& holder);

}  // namespace qlm::platform
