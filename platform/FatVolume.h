#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

namespace qlm::platform {

// Reads one 512-byte sector of a volume, numbered from the volume's start;
// false when it cannot be read.
using SectorReader = std::function<bool(uint64_t sector, uint8_t* buffer)>;

// Reads `count` consecutive 512-byte sectors from `first`; false unless all
// of them were read.
using SectorRunReader = std::function<bool(uint64_t first, uint32_t count, uint8_t* buffer)>;

// A file of a FAT volume's root folder.
struct FatEntry {
  uint32_t firstCluster = 0;
  uint32_t size = 0;
};

// A FAT12, FAT16 or FAT32 volume of 512-byte sectors, read sector by sector
// from its medium: what a device wrote there is seen even while the system
// keeps an older picture of the drive in its caches. Only the root folder
// is read, which is all the devices use.
//
// Every field of the boot sector, every folder entry and every cluster
// number comes from the device and is checked before use: a damaged volume
// gives failures, never a read outside the volume, and no chain is followed
// in circles.
class FatVolume {
 public:
  explicit FatVolume(SectorReader read, SectorRunReader runs = {})
      : read_(std::move(read)), runs_(std::move(runs)) {}

  // Reads the boot sector afresh; false when it describes no FAT volume of
  // 512-byte sectors.
  bool Open();
  // The label as the system's volume query gives it: the label entry of the
  // root folder, else the boot sector's copy where the extended boot
  // signature (0x29) says that there is one ("NO NAME" is none). Works on a
  // boot sector whose other fields are unusable too, from its copy alone.
  // False when neither can be read.
  bool Label(std::string& label);
  // Finds a file of the root folder by its short name ("file1_7.bin"),
  // letter case aside. Needs Open.
  bool Find(const std::string& name, FatEntry& out);
  // Reads the 512-byte page `page` of a file; false when the page does not
  // lie wholly inside the file, its cluster chain is broken or a sector
  // cannot be read. Needs Open.
  bool ReadPage(const FatEntry& file, uint32_t page, uint8_t* buffer);
  // Reads pages `first` .. `first + count - 1` of a file, each run of them
  // that lies in consecutive sectors in one request. False as ReadPage for
  // any of them; what the buffer holds then is undefined.
  bool ReadPages(const FatEntry& file, uint32_t first, uint32_t count, uint8_t* buffer);

  // 12, 16 or 32 once open, else 0.
  int bits() const { return bits_; }

 private:
  bool Parse(const uint8_t* boot);
  // Follows the file's chain as far as its `index`-th cluster.
  bool ChainTo(const FatEntry& file, uint32_t index);
  // The volume sector of a page whose cluster the chain holds.
  uint64_t PageSector(uint32_t page) const {
    return dataStart_ + uint64_t{chain_[page / sectorsPerCluster_] - 2} * sectorsPerCluster_ +
           page % sectorsPerCluster_;
  }
  bool ClusterValid(uint32_t cluster) const { return cluster >= 2 && cluster - 2 < clusters_; }
  // The FAT entry of a valid cluster.
  bool NextCluster(uint32_t cluster, uint32_t& next);
  bool EndOfChain(uint32_t value) const;
  bool FatByte(uint64_t offset, uint8_t& out);
  // Calls `visit` for every entry of the root folder until it returns true
  // or the folder ends; false when the folder could not be read.
  bool ForEachRootEntry(const std::function<bool(const uint8_t* entry)>& visit);

  SectorReader read_;
  SectorRunReader runs_;
  int bits_ = 0;
  uint32_t sectorsPerCluster_ = 0;
  uint64_t fatStart_ = 0, fatSectors_ = 0;
  uint64_t rootStart_ = 0, rootSectors_ = 0;  // FAT12/16
  uint32_t rootCluster_ = 0;                  // FAT32
  uint64_t dataStart_ = 0;
  uint32_t clusters_ = 0;  // clusters 2 .. clusters_ + 1 exist
  // One FAT sector kept, as chains are followed entry by entry.
  uint64_t fatCached_ = UINT64_MAX;
  uint8_t fatSector_[512] = {};
  // The chain of the file read last, as far as it was followed.
  uint32_t chainOf_ = 0;
  std::vector<uint32_t> chain_;
  std::unordered_set<uint32_t> chainSeen_;
};

// The 11 bytes a name takes in a folder entry ("file1_7.bin" gives
// "FILE1_7 BIN"); false for a name that has no such short form.
bool FatShortName(const std::string& name, uint8_t out[11]);

// The boot sector's own copy of the label (FAT32 layout when `fat32`);
// false when the extended boot signature says there is none.
bool FatBootSectorLabel(const uint8_t* boot, bool fat32, std::string& label);

}  // namespace qlm::platform
