#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "core/Context.h"
#include "core/DeviceInfo.h"
#include "core/ProgressBar.h"
#include "links/DeviceDrives.h"

namespace qlm::links {

// The mass-storage link: the device is a FAT drive and every exchange is a
// file at its root. Files never get their final name before they are whole,
// because the device picks them up by name.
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
  enum FormatResult : int {
    kFormatOk = 0,
    kFormatNoDevice = 1,
    kFormatTimeout = 2,  // the label did not read as expected in time
    kFormatBadModel = 3,
  };

  K2USB(core::Context& ctx, DeviceDrives& drives) : ctx_(ctx), drives_(drives) {}

  int K2UsbGetDevInfo(char letter, core::DeviceInfo& info);
  int SaveFile(const std::string& name, const uint8_t* data, size_t size, bool withProgress);
  int SaveFW(const uint8_t* image, size_t size);
  int Format();
  // True when a file that must survive a format could not be kept whole; the
  // format must then not be started.
  bool PreserveDeviceFiles(char letter);
  void RestoreDeviceFiles(char letter);
  void ReleasePreservedFiles();
  std::string GetDevID();
  int SetDevID(const std::string& identity);
  void ResetProgress();

  core::ProgressAttachment progress;

 private:
  std::string PathOn(char letter, const std::string& name);
  // 0..5, as the database check of the device information read.
  int CheckDatabase(const std::string& path, core::DeviceInfo& info);
  // Reads config.sys whole (at most 1024 bytes). 0, or -1 when it cannot be
  // opened, or the read error code.
  int ReadConfig(const std::string& path, core::Bytes& buffer, size_t& length);
  void Wait(uint32_t ms) { ctx_.WaitPumping(ms); }
  bool HasBar() const { return progress.bar != nullptr; }

  core::Context& ctx_;
  DeviceDrives& drives_;

  struct Preserved {
    // Absent when the drive had no such file; an empty file is kept too.
    std::optional<core::Bytes> configSys, fontBin, blogBin, qlDsn;
    std::vector<core::Bytes> hisPacks;  // one per spelling of the extension
    core::Bytes fitnessPack;
    bool fitnessFolder = false;
  } preserved_;
};

// Offsets of the device configuration file.
inline constexpr size_t kConfigMinSize = 50;
inline constexpr size_t kConfigMaxSize = 500;
inline constexpr size_t kConfigIdOffset7xx = 24;
inline constexpr size_t kConfigIdOffset6xx = 274;

}  // namespace qlm::links
