#pragma once

#include <string>
#include <vector>

namespace qlm::platform {

struct MountEntry {
  std::string device;
  std::string mountPoint;
  std::string fsType;
};

// One line of /proc/self/mounts per entry, with the octal escapes the
// kernel writes for blanks, tabs and backslashes in paths ("\040") undone.
std::vector<MountEntry> ParseMounts(const std::string& text);

}  // namespace qlm::platform
