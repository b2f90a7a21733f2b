#pragma once

#include <cstdint>
#include <string>

#include "platform/DriveSystem.h"

namespace qlm::links {

// Storage ids of the mass-storage models; compared exactly, blanks included.
struct StorageIdentityEntry {
  const char* vendor;
  const char* product;
  int32_t model;
};
inline constexpr StorageIdentityEntry kStorageIdentities[] = {
    {"K4-QL724", "Nand Flash      ", 724}, {"R1-QL714", "Nand Flash      ", 714},
    {"K3-QL704", "Nand Flash      ", 704}, {"K2-QL654", "Serial Flash    ", 654},
    {"K2-QL604", "Serial Flash    ", 604}, {"DerIZAVI", "AT25DFX Flash   ", 604},
};

// The first letter scanned: A, B and C are never examined by a scan.
inline constexpr char kFirstScannedDrive = 'D';

// True on failure; the texts are then empty.
bool QueryStorageIdentity(platform::DriveSystem& drives, char letter, std::string& vendor,
                          std::string& product);
// The model whose storage identity the drive reports, 0 for none.
int32_t ModelFromStorageIdentity(platform::DriveSystem& drives, char letter);
// The first removable drive D..Z naming a known model, 0 for none.
char FindDeviceDrive(platform::DriveSystem& drives);
// The volume label of a raw-disk drive D..Z; empty when there is none.
std::string GetRawDiskVolumeLabel(platform::DriveSystem& drives, char rawDrive);

// The drive of the mass-storage device, remembered between operations so a
// present device is not searched for again.
class DeviceDrives {
 public:
  explicit DeviceDrives(platform::DriveSystem& drives) : drives_(drives) {}

  // The cached letter while it still names a device, else a fresh scan.
  char GetDeviceDrive();
  char deviceDrive() const { return deviceDrive_; }
  platform::DriveSystem& drives() { return drives_; }

 private:
  platform::DriveSystem& drives_;
  char deviceDrive_ = 0;
};

}  // namespace qlm::links
