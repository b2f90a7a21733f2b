#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Bytes.h"

namespace qlm::sim {

// Sectors 1 .. kFatMediumReserved - 1 are reserved: a device answers them
// itself.
inline constexpr uint32_t kFatMediumReserved = 16;

// A FAT16 volume of 512-byte sectors made on the fly from the files of a
// root folder, the way a device's firmware shows its drive: a boot sector,
// reserved sectors, two FATs, a root folder of 512 entries with the volume
// label first, then the files one after another, each in whole clusters.
// Names without a short form are left out.
class FatMedium {
 public:
  struct File {
    std::string name;
    std::shared_ptr<const core::Bytes> bytes;
  };

  // Lays the volume out anew. Without `bootSignature` the boot sector has no
  // extended fields (no 0x29 signature, no label copy).
  void Lay(const std::string& label, bool bootSignature, std::vector<File> files);
  // Sector `sector` of the volume; false past its end.
  bool ReadSector(uint64_t sector, uint8_t* out) const;
  // The file and its 512-byte page that a data sector holds.
  bool PageAt(uint64_t sector, std::string& name, uint32_t& page) const;
  uint64_t Sectors() const { return total_; }

 private:
  struct Placed {
    File file;
    uint8_t shortName[11];
    uint32_t first;     // first cluster, 0 for an empty file
    uint32_t clusters;  // clusters it takes
  };
  const Placed* PlacedAt(uint32_t cluster) const;
  void BootSector(uint8_t* out) const;
  uint16_t FatValue(uint32_t entry) const;
  void RootSector(uint32_t index, uint8_t* out) const;

  std::string label_;
  bool bootSignature_ = true;
  std::vector<Placed> placed_;
  uint32_t perCluster_ = 4;
  uint32_t clusters_ = 0;
  uint32_t fatSectors_ = 0;
  uint64_t rootStart_ = 0, dataStart_ = 0, total_ = 0;
};

}  // namespace qlm::sim
