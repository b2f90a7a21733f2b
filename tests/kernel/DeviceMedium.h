#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "tests/kernel/LoopFatVolume.h"

namespace qlm::kernel {

// A device's own reading of the FAT16 volume on its medium: the root folder
// with the long names a host's driver adds, files along their cluster
// chains, and the device's writes into the image underneath.
class DeviceMedium {
 public:
  struct Entry {
    uint64_t offset = 0;  // of the folder entry in the volume
    std::array<uint8_t, 11> name{};
    std::string longName;  // from the long-name pieces before it, if any
    uint8_t attributes = 0;
    uint16_t firstCluster = 0;
    uint32_t size = 0;
  };

  explicit DeviceMedium(LoopFatVolume& volume) : volume_(volume) {}

  // Reads the boot sector; false unless it is a FAT16 volume.
  bool Open();
  std::vector<Entry> RootEntries();
  // By short name or long name, letter case aside.
  bool Find(const std::string& name, Entry& out);
  bool ReadFile(const Entry& entry, uint32_t length, core::Bytes& out);
  bool WriteFile(const Entry& entry, const core::Bytes& bytes);
  // Gives the entry the short form of `name`.
  bool Rename(const Entry& entry, const std::string& name);
  // Folder entries in use at the last RootEntries, long-name pieces included.
  uint64_t slots() const { return slots_; }

 private:
  // The volume sectors of a file's first `length` bytes, along its chain.
  bool FileSectors(const Entry& entry, uint32_t length, std::vector<uint64_t>& out);

  LoopFatVolume& volume_;
  uint32_t perCluster_ = 0;
  uint64_t fatStart_ = 0, rootStart_ = 0, rootEntries_ = 0, dataStart_ = 0;
  uint64_t slots_ = 0;
};

}  // namespace qlm::kernel
