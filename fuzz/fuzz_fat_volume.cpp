#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/FatVolume.h"

// A volume as a device shows it, read through the root folder and the
// files' cluster chains. The input is the volume's first sectors; the
// sectors past its end fail to read, as a drive that went away.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto reader = [&](uint64_t sector, uint8_t* out) {
    if (sector >= size / 512) return false;
    std::memcpy(out, data + sector * 512, 512);
    return true;
  };
  qlm::platform::FatVolume volume(reader);
  std::string label;
  if (volume.Label(label) && label.size() > 11) __builtin_trap();
  if (!volume.Open()) return 0;
  for (const char* name : {"file1_7.bin", "file0.bin", "file1_1.bin", "file2_1.bin", "TEST.MSC"}) {
    qlm::platform::FatEntry file;
    if (!volume.Find(name, file)) continue;
    uint8_t page[512];
    // The first pages in order, then the last one, as far as the file says.
    const uint32_t pages = file.size / 512;
    for (uint32_t p = 0; p < pages && p < 64; ++p) volume.ReadPage(file, p, page);
    if (pages > 0) volume.ReadPage(file, pages - 1, page);
    volume.ReadPage(file, pages, page);
  }
  return 0;
}
