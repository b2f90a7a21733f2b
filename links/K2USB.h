#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "core/Context.h"
#include "core/DeviceInfo.h"
#include "core/FileHelpers.h"
#include "core/ProgressBar.h"
#include "links/DeviceDrives.h"

namespace qlm::links {

// The mass-storage link: the device is a FAT drive and every exchange is a
// file at its root. Files never get their final name before they are whole
// and on the medium, because the device picks them up by name.
class K2USB {
 public:
  enum GetDevInfoResult : int {
    kInfoOk = 0,
    kInfoNoConfig = 1,      // "config.sys" cannot be opened
    kInfoBadConfig = 2,     // bad size or read error
    kInfoNoDatabase = 3,    // database check 1: "qldb.bin" cannot be opened
    kInfoDatabaseSize = 4,  // database check 2
    kInfoDatabaseRead = 5,  // database check 3
    kInfoDatabaseHead = 6,  // database check 4
    kInfoDatabaseTail = 7,  // database check 5
  };
  enum SaveFileResult : int {
    kSaveOk = 0,
    kSaveNoDevice = 1,
    kSaveNotCreated = 4,
    kSaveNotMoved = 5,
    kSaveWriteError = 6,
  };
  enum SaveFWResult : int {
    kFwOk = 0,
    kFwNoDevice = 1,
    kFwShort = 3,
    kFwFontFailed = 5,
    kFwBootLoaderFailed = 6,
    kFwFirmwareFailed = 7,
  };
  enum RestoreResult : int {
    kRestoreOk = 0,       // every kept file is on the drive again
    kRestoreKept = 1,     // some could not go back: all wait in a folder of the state folder
    kRestoreUnsaved = 2,  // neither: the link alone holds them
  };
  enum FormatResult : int {
    kFormatOk = 0,
    kFormatNoDevice = 1,
    kFormatTimeout = 2,  // the label did not read as expected in time
    kFormatBadModel = 3,
  };

  // Device files that cannot be written back after a format are kept in
  // `stateFolder` (the user's state folder by default) until they can.
  K2USB(core::Context& ctx, DeviceDrives& drives, std::string stateFolder = core::UserStateFolder())
      : ctx_(ctx), drives_(drives), stateFolder_(std::move(stateFolder)) {}

  int K2UsbGetDevInfo(char letter, core::DeviceInfo& info);
  int SaveFile(const std::string& name, const uint8_t* data, size_t size, bool withProgress);
  int SaveFW(const uint8_t* image, size_t size);
  int Format();
  // True when a file that must survive a format could not be kept whole, or
  // when files an earlier restore could put nowhere still cannot go back;
  // the format must then not be started.
  bool PreserveDeviceFiles(char letter);
  // Writes the kept files back where the drive lacks them. What cannot be
  // written (the drive has no root, a write fails) is saved in a folder of
  // the state folder, named after the model and the device identity, whose
  // path goes to `keptIn` and the log; a later call writes such folders back
  // once the drive is there, and deletes them then. The store is dropped
  // only when its files are on the drive or in such a folder.
  int RestoreDeviceFiles(char letter, std::string* keptIn = nullptr);
  // True while the link holds device files that are neither on the drive
  // nor kept in the state folder: the only copy.
  bool HoldsUnsavedFiles() const { return unsaved_; }
  // Frees the store, unless it holds the only copy of the device's files.
  void ReleasePreservedFiles();
  const std::string& stateFolder() const { return stateFolder_; }
  std::string GetDevID();
  int SetDevID(const std::string& identity);
  void ResetProgress();

  core::ProgressAttachment progress;

 private:
  // A path on the drive; empty when the drive has no root, so that no file
  // is ever looked for relative to the working folder.
  std::string PathOn(char letter, const std::string& name);
  // 0..5, as the database check of the device information read.
  int CheckDatabase(const std::string& path, core::DeviceInfo& info);
  // Reads config.sys whole (at most 1024 bytes). 0, or -1 when it cannot be
  // opened, or the read error code. `whole`, when given, tells whether the
  // file ended within those bytes.
  int ReadConfig(const std::string& path, core::Bytes& buffer, size_t& length,
                 bool* whole = nullptr);
  void Wait(uint32_t ms) { ctx_.WaitPumping(ms); }
  bool HasBar() const { return progress.bar != nullptr; }

  struct Preserved {
    // Absent when the drive had no such file; an empty file is kept too.
    std::optional<core::Bytes> configSys, fontBin, blogBin, qlDsn;
    std::vector<core::Bytes> hisPacks;  // one per spelling of the extension
    core::Bytes fitnessPack;
    bool fitnessFolder = false;
    bool Empty() const;
  };
  // Reads the files a format must keep from a folder: a drive's root, or a
  // kept copy. True when any of them could not be kept whole.
  bool Gather(const std::string& root, Preserved& out);
  // Writes them into a folder, single files only where it lacks them; true
  // when every one was written.
  bool Scatter(const Preserved& files, const std::string& root);
  // Saves files in a new folder of the state folder; its path, or empty.
  std::string Keep(const Preserved& files, int32_t model, const std::string& identity);
  // Writes the kept copies of this device back to the drive's root.
  void WriteBackKept(const std::string& root, int32_t model, const std::string& identity);

  core::Context& ctx_;
  DeviceDrives& drives_;
  std::string stateFolder_;
  Preserved preserved_;
  int32_t preservedModel_ = 0;
  // The store holds files that are neither on the drive nor kept.
  bool unsaved_ = false;
};

// Offsets of the device configuration file.
inline constexpr size_t kConfigMinSize = 50;
inline constexpr size_t kConfigMaxSize = 500;
inline constexpr size_t kConfigIdOffset7xx = 24;
inline constexpr size_t kConfigIdOffset6xx = 274;

}  // namespace qlm::links
