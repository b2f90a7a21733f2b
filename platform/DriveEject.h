#pragma once

#include <string>

namespace qlm::platform {

// A drive to give back to the system once written.
struct EjectRequest {
  std::string disk;    // the whole disk ("/dev/sdb")
  std::string volume;  // the volume we wrote ("/dev/sdb1"); empty: found from `root`
  std::string root;    // the folder it is mounted on; empty when none
  bool powerOff = true;
};

enum class EjectResult {
  kSafe,     // flushed and unmounted (and powered off where allowed)
  kRefused,  // the system would not (no permission, no service): use the desktop's eject
};

// Flushes a drive, unmounts it and powers it off, so that it can be pulled
// out without losing what was written.
class DriveEject {
 public:
  virtual ~DriveEject() = default;
  // `why` says for the log what was refused.
  virtual EjectResult Eject(const EjectRequest& request, std::string& why) = 0;
};

}  // namespace qlm::platform
