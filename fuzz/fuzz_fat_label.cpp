#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/linux/LinuxDriveSystem.h"

// The first sectors of a volume as a device shows them: the boot sector and
// whatever its fields point the root folder at.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto reader = [&](uint64_t sector, uint8_t* out) {
    if (sector > size / 512 || (sector + 1) * 512 > size) return false;
    std::memcpy(out, data + sector * 512, 512);
    return true;
  };
  std::string label;
  if (qlm::platform::FatLabelOfVolume(reader, label) && label.size() > 11) __builtin_trap();
  return 0;
}
