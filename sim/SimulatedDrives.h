#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/DriveSystem.h"
#include "platform/FileSystem.h"

namespace qlm::sim {

// One simulated device behind a drive letter. Its files are addressed
// relative to its root ("config.sys", "fitness/a.fit"; "" is the root).
class SimulatedDrive {
 public:
  virtual ~SimulatedDrive() = default;
  // Lets whatever was due by now happen (a reboot ends, a format finishes).
  virtual void Update() {}
  virtual bool Present() = 0;
  // False while the drive is present but its files cannot be reached (a
  // format ended without the drive being mounted again).
  virtual bool Mounted() { return true; }
  virtual std::string Vendor() { return "Generic "; }
  virtual std::string Product() { return "Flash Disk      "; }
  virtual bool Label(std::string& label) = 0;
  virtual bool SetLabel(const std::string& label) = 0;
  virtual bool ReadSector(uint64_t sector, uint8_t* buffer) = 0;
  virtual bool WriteSector(uint64_t sector, const uint8_t* buffer) = 0;
  virtual bool StartFormat(const platform::FormatRequest& request) = 0;
  virtual platform::FileSystem& Files() = 0;
};

// Drive letters for simulated devices, and the files on them: a path
// "D:/name" reaches the device on D, any other path the host file system
// (when one is given). One object serves as both seams, so the links see the
// same drives through either.
class SimulatedDrives final : public platform::DriveSystem, public platform::FileSystem {
 public:
  explicit SimulatedDrives(platform::FileSystem* host = nullptr) : host_(host) {}

  void Attach(char letter, SimulatedDrive& drive,
              platform::DriveType type = platform::DriveType::kRemovable);
  void Detach(char letter);
  // The root path of a letter: "D:".
  static std::string Root(char letter) { return std::string(1, letter) + ":"; }
  // How often the storage identity of a letter was asked for.
  int IdentityQueries(char letter);

  uint32_t PresentDrives() override;
  platform::DriveType TypeOf(char letter) override;
  bool StorageIdentity(char letter, std::string& vendor, std::string& product) override;
  std::string RootPath(char letter) override;
  bool VolumeLabel(char letter, std::string& label) override;
  bool SetVolumeLabel(char letter, const std::string& label) override;
  bool OpenRaw(char letter, std::unique_ptr<platform::RawSectors>& out) override;
  bool StartFormat(char letter, const platform::FormatRequest& request) override;
  std::string MissingFormatPackage() override { return missingFormatPackage; }
  // A system without the programs a format runs: the package named here.
  std::string missingFormatPackage;
  // Tests: runs before a file of the host is opened, as another user's
  // process could act at that moment.
  std::function<void(const std::string& path, platform::OpenMode mode)> beforeHostOpen;

  int Open(const std::string& path, platform::OpenMode mode,
           std::unique_ptr<platform::File>& out) override;
  bool Exists(const std::string& path) override;
  bool IsFolder(const std::string& path) override;
  int Remove(const std::string& path) override;
  int Rename(const std::string& from, const std::string& to) override;
  int MakeFolder(const std::string& path) override;
  int RemoveFolder(const std::string& path) override;
  int List(const std::string& folder, std::vector<platform::DirEntry>& out) override;
  int SyncFolder(const std::string& folder) override;

 private:
  class DriveSectors;
  struct Slot {
    SimulatedDrive* drive = nullptr;
    platform::DriveType type = platform::DriveType::kRemovable;
    int identityQueries = 0;
  };
  // The present drive of a letter, or null.
  SimulatedDrive* DriveOf(char letter);
  // Splits "D:/x" into the drive and "x"; null drive for a host path.
  // `onDrive` tells a drive path whose device is away (or not mounted) from
  // a host path.
  SimulatedDrive* Route(const std::string& path, std::string& rest, bool& onDrive);

  platform::FileSystem* host_;
  std::recursive_mutex mutex_;
  std::map<char, Slot> slots_;
};

}  // namespace qlm::sim
