#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qlm::platform {

inline constexpr uint32_t kSectorSize = 512;

enum class DriveType {
  kUnknown,
  kNoRoot,     // the letter names nothing
  kRemovable,  // a removable medium: the only kind the device links look at
  kFixed,
};

// The 512-byte sectors of one volume, open for reading and writing.
class RawSectors {
 public:
  virtual ~RawSectors() = default;
  // True when the whole sector was transferred.
  virtual bool ReadSector(uint64_t sector, uint8_t* buffer) = 0;
  // `count` consecutive sectors from `first` into `buffer`, in as few
  // requests as the medium allows: on a USB drive each request costs about
  // a millisecond whatever its length. True when every sector arrived.
  virtual bool ReadSectors(uint64_t first, uint32_t count, uint8_t* buffer) {
    for (uint32_t i = 0; i < count; ++i) {
      if (!ReadSector(first + i, buffer + size_t{i} * kSectorSize)) return false;
    }
    return true;
  }
  virtual bool WriteSector(uint64_t sector, const uint8_t* buffer) = 0;
};

// What a formatter must produce: the file system ("FAT" lets the formatter
// pick FAT12/16 by size, "FAT32" forces FAT32), the cluster size in bytes and
// the new volume label.
struct FormatRequest {
  std::string fileSystem;
  uint32_t clusterBytes = 0;
  std::string label;
};

// Removable storage seen as drive letters, the way the devices' links expect
// it: letters A..Z as bits 0..25 of a set, each with a type, the storage
// inquiry ids of its device, a root folder for file access, a volume label
// and raw sectors.
class DriveSystem {
 public:
  virtual ~DriveSystem() = default;
  // Bit n set: letter 'A' + n is present.
  virtual uint32_t PresentDrives() = 0;
  virtual DriveType TypeOf(char letter) = 0;
  // The vendor (8 characters) and product (16 characters) ids exactly as the
  // device reports them, trailing blanks kept. False when the drive cannot
  // be asked.
  virtual bool StorageIdentity(char letter, std::string& vendor, std::string& product) = 0;
  // The folder where the drive's files are; empty when it has none.
  virtual std::string RootPath(char letter) = 0;
  // The node of the disk the drive belongs to ("/dev/sdb"), which names the
  // device whatever volume of it a link uses; empty when unknown.
  virtual std::string DiskNode(char /*letter*/) { return {}; }
  // False when the label cannot be read or written.
  virtual bool VolumeLabel(char letter, std::string& label) = 0;
  virtual bool SetVolumeLabel(char letter, const std::string& label) = 0;
  // False when the volume cannot be opened for sector access.
  virtual bool OpenRaw(char letter, std::unique_ptr<RawSectors>& out) = 0;
  // Starts formatting the drive and returns at once; the caller watches the
  // label to learn when it is done. False when it could not be started.
  virtual bool StartFormat(char letter, const FormatRequest& request) = 0;
  // The system package whose programs a format needs and cannot find (the
  // formatter, or what unmounts and mounts the drive around it); empty when
  // nothing is missing. Asked before a format, which would otherwise leave
  // the drive half done.
  virtual std::string MissingFormatPackage() { return {}; }
};

inline bool IsDriveLetter(char letter) {
  return letter >= 'A' && letter <= 'Z';
}

}  // namespace qlm::platform
