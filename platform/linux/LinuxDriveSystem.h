#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/DriveSystem.h"
#include "platform/linux/OpenFailure.h"

namespace qlm::platform {

// A whole disk as sysfs shows it.
struct BlockDevice {
  std::string name;  // "sdb"
  bool removable = false;
  bool hasMedium = true;
  std::string vendor;  // inquiry ids, trailing blanks kept
  std::string model;
  std::vector<std::string> partitions;  // "sdb1", in name order
};

// A removable disk given a letter, and the volume that letter stands for.
struct DriveEntry {
  char letter = 0;
  std::string disk;    // "sdb"
  std::string volume;  // "sdb1", or the disk itself when it has no partitions
  std::string vendor;
  std::string product;
};

// The pure halves of discovery, tested on captured text.
// A sysfs attribute as the device gave it: only the line end is removed.
std::string SysfsText(const std::string& raw);
// Keeps the letters of disks still present, gives new removable disks the
// lowest free letter from D in name order, and forgets disks that left.
std::vector<DriveEntry> AssignLetters(const std::vector<BlockDevice>& devices,
                                      std::map<std::string, char>& letters);
// The label in a FAT boot sector (FAT12/16 or FAT32), blanks trimmed; false
// when the sector is not a FAT boot sector with an extended signature.
bool FatLabelFromBootSector(std::span<const uint8_t> sector, std::string& label);
// The label a FAT volume shows: the label entry of its root folder, or the
// boot sector's copy when the root folder has none and the extended boot
// signature says the copy exists. `readSector` reads one 512-byte sector of
// the volume.
bool FatLabelOfVolume(const std::function<bool(uint64_t, uint8_t*)>& readSector,
                      std::string& label);

// Where LinuxDriveSystem looks: the sysfs root, the mount table and the
// folder of the device nodes.
struct DriveRoots {
  std::string sysRoot = "/sys";
  std::string mountsPath = "/proc/self/mounts";
  std::string devRoot = "/dev";
};
// "SYSFS:MOUNTS:DEV", the form of QLM_DRIVE_ROOTS; an empty or missing item
// keeps its default.
DriveRoots ParseDriveRoots(const std::string& text);

// Removable disks from sysfs, their mount points from the mount table, raw
// sectors through the block device, the FAT label, "fatlabel" to set it and
// "mkfs.fat" to format. The roots can be moved so that tests use a fake tree.
class LinuxDriveSystem final : public DriveSystem {
 public:
  explicit LinuxDriveSystem(std::string sysRoot = "/sys",
                            std::string mountsPath = "/proc/self/mounts",
                            std::string devRoot = "/dev");
  explicit LinuxDriveSystem(const DriveRoots& roots)
      : LinuxDriveSystem(roots.sysRoot, roots.mountsPath, roots.devRoot) {}

  uint32_t PresentDrives() override;
  DriveType TypeOf(char letter) override;
  bool StorageIdentity(char letter, std::string& vendor, std::string& product) override;
  std::string RootPath(char letter) override;
  std::string DiskNode(char letter) override;
  bool VolumeLabel(char letter, std::string& label) override;
  bool SetVolumeLabel(char letter, const std::string& label) override;
  bool OpenRaw(char letter, std::unique_ptr<RawSectors>& out) override;
  bool StartFormat(char letter, const FormatRequest& request) override;
  std::string MissingFormatPackage() override;

  // The folders (colon-separated) the formatting programs are looked for
  // in, in place of PATH and the administrators' folders.
  void SearchToolsIn(std::string folders) { toolFolders_ = std::move(folders); }

  // Reads sysfs under the root; nothing else.
  std::vector<BlockDevice> ProbeBlockDevices() const;

  // Told of every block device that could not be opened, or that the
  // formatter or labeller could not be given; set before the first use.
  void ReportOpenFailures(OpenFailureReport report) { report_ = std::move(report); }

 private:
  // The present drives, rescanned on every call so that a device plugged in
  // or out is seen at once.
  std::vector<DriveEntry> Scan();
  bool Find(char letter, DriveEntry& out);
  // Where the volume is mounted; empty when it is not.
  std::string MountPointOf(const DriveEntry& entry);
  std::string DevicePath(const std::string& name) const { return devRoot_ + "/" + name; }

  // Reports why `node` cannot be had for `access`, from the errno of a
  // failed open.
  void ReportOpenFailure(const std::string& node, const char* access, int error) const;
  // The external tools open the node themselves and fail without a word we
  // could pass on: ask the system first whether we may, and report if not.
  void CheckToolAccess(const std::string& node) const;
  std::string ToolFolders() const;

  std::string sysRoot_, mountsPath_, devRoot_;
  std::string toolFolders_;
  OpenFailureReport report_;
  std::mutex mutex_;
  std::map<std::string, char> letters_;
  // Volumes formatted by us: true while the format runs, false once it has
  // ended, until the volume is seen mounted again. Shared with the thread
  // that runs the format, which may outlive this object.
  struct Formatting {
    std::mutex mutex;
    std::map<std::string, bool> volumes;
  };
  std::shared_ptr<Formatting> formatting_ = std::make_shared<Formatting>();
};

}  // namespace qlm::platform
