/*
 * Finds the drive of a mass-storage device by matching each removable drive's vendor and product
 * texts exactly against the identity table. DeviceDrives caches the letter, so later calls check
 * that one drive again before falling back to a scan of D to Z.
 */
#include "links/DeviceDrives.h"

namespace qlm::links {

bool QueryStorageIdentity(platform::DriveSystem& drives, char letter, std::string& vendor,
                          std::string& product) {
  vendor.clear();
  product.clear();
  std::string v, p;
  // The drive system's result is inverted here: true means failure, and both outputs then stay
  // empty.
  if (!drives.StorageIdentity(letter, v, p)) return true;
  vendor = std::move(v);
  product = std::move(p);
  return false;
}

int32_t ModelFromStorageIdentity(platform::DriveSystem& drives, char letter) {
  std::string vendor, product;
  if (QueryStorageIdentity(drives, letter, vendor, product)) return 0;
  for (const auto& entry : kStorageIdentities) {
    if (vendor == entry.vendor && product == entry.product) return entry.model;
  }
  return 0;
}

char FindDeviceDrive(platform::DriveSystem& drives) {
  const uint32_t present = drives.PresentDrives();
  for (char letter = kFirstScannedDrive; letter <= 'Z'; ++letter) {
    // Bit 0 of the mask stands for A, so D is bit 3 and Z is bit 25.
    if ((present & (1u << (letter - 'A'))) == 0) continue;
    if (drives.TypeOf(letter) != platform::DriveType::kRemovable) continue;
    if (ModelFromStorageIdentity(drives, letter) != 0) return letter;
  }
  return 0;
}

std::string GetRawDiskVolumeLabel(platform::DriveSystem& drives, char rawDrive) {
  if (rawDrive < kFirstScannedDrive || rawDrive > 'Z') return {};
  std::string label;
  if (!drives.VolumeLabel(rawDrive, label)) return {};
  return label;
}

char DeviceDrives::GetDeviceDrive() {
  // A cached letter is kept only while its drive still reports a known identity; otherwise the
  // scan runs again and stores its result, 0 when no drive matches.
  if (platform::IsDriveLetter(deviceDrive_) &&
      ModelFromStorageIdentity(drives_, deviceDrive_) != 0) {
    return deviceDrive_;
  }
  deviceDrive_ = FindDeviceDrive(drives_);
  return deviceDrive_;
}

}  // namespace qlm::links
