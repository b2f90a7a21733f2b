#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "core/Context.h"
#include "core/DeviceInfo.h"
#include "core/ProgressBar.h"
#include "links/RawDiskFormats.h"
#include "links/RawVolume.h"
#include "platform/DriveSystem.h"
#include "platform/FatVolume.h"

namespace qlm::links {

// The raw-disk link: the device's firmware answers particular sectors and
// particular file names of a small FAT drive with its own data. Requests go
// either to sectors through the raw volume (sector exchange) or to the file
// "file0.bin" with numbered answer files (file exchange); bulk writes always
// stream through "test.msc". Every file the device acts on is on the medium,
// folder entry included, before it is closed; answer files are read from
// the medium through the raw volume, because the device rewrites them
// behind the system's caches.
class Q2USB {
 public:
  enum ExchangeMethod : uint32_t { kNoDrive = 0, kSectorExchange = 1, kFileExchange = 2 };
  enum ReadResult : int {
    kReadOk = 0,
    kReadNoDrive = 1,
    kReadBadSize = 2,
    kReadRequestNotWritten = 3,
    kReadAnswerNotOpened = 4,
    kReadPageFailed = 5,
  };
  enum InfoResult : int { kInfoOk = 0, kInfoNoDrive = 1, kInfoNoBlock = 6 };
  enum InfoFileResult : int { kInfoFileOk = 0, kInfoFileNoDrive = 1, kInfoFileNone = 2 };
  enum CommandResult : int {
    kCommandOk = 0,
    kCommandNoDrive = 1,
    kCommandNotOpened = 2,
    kCommandNotWritten = 3,
  };
  enum DownloadResult : int {
    kDownloadOk = 0,
    kDownloadNoDrive = 1,
    kDownloadBadHeader = 2,
    kDownloadBadSize = 3,
    kDownloadNotOpened = 4,
    kDownloadHeaderFailed = 5,
    kDownloadDataFailed = 6,
  };
  enum UpgradeResult : int {
    kUpgradeOk = 0,
    kUpgradeBootFailed = 1,
    kUpgradeBadHeader = 2,
    kUpgradeBadSize = 3,
    kUpgradeNotOpened = 4,
    kUpgradeNoReboot = 5,
    kUpgradePageFailed = 6,
  };

  // `rawVolumeAvailable` false stands for a system without raw volume access.
  Q2USB(core::Context& ctx, platform::DriveSystem& drives, bool rawVolumeAvailable = true)
      : ctx_(ctx), drives_(drives), raw_(drives, rawVolumeAvailable) {}

  bool CheckDrive(char letter);
  // `letter` A..Z tries that drive alone; anything else scans D..Z.
  bool FindDrive(char letter);
  std::string GetRawDiskVolumeLabel();

  int Read(char letter, uint8_t* buffer, uint32_t address, uint32_t size, bool withProgress);
  int ReadInfoFile(uint8_t* buffer);
  int GetQLInfo(core::DeviceInfo& info);
  int SendCommand(char letter);
  // Up to 10 attempts, 100 ms apart.
  bool WritePage(platform::File& file, const uint8_t* page);
  // `header` is the 1024-byte download header; its byte 256 is marked as
  // sent. `data` holds `length` bytes.
  int Download(char letter, std::span<uint8_t> header, const uint8_t* data, uint32_t length,
               uint32_t settleMs, bool skipTypeCheck);
  int DownloadData(char letter, const uint8_t* data, uint32_t address, uint32_t length,
                   uint32_t settleMs);
  // `image` begins with a type 1 download header; its byte 256 is marked.
  int Upgrade(char letter, std::span<uint8_t> image, bool pollDrive);
  // True on failure.
  bool SetDevID(const std::string& identity);
  std::string GetDevID() const { return storedDeviceId_; }
  // True when the drive is gone.
  bool ResetExchange();
  void SendResetBlock();
  void CountLargeRead();
  uint32_t CourseAreaBase() const;
  static uint32_t LanguageAreaAddress(int32_t model);
  void ResetProgress();

  char rawDrive() const { return rawDrive_; }
  uint32_t exchangeMethod() const { return exchangeMethod_; }
  uint32_t memoryMap() const { return memoryMap_; }
  void setMemoryMap(uint32_t map) { memoryMap_ = map; }
  uint8_t requestCount() const { return requestCount_; }
  uint8_t largeRequestCount() const { return largeRequestCount_; }
  const std::array<uint8_t, rawdisk::kInfoKept>& infoBlock() const { return infoBlock_; }
  const std::string& lastErrorDetail() const { return lastErrorDetail_; }
  RawVolume& rawVolume() { return raw_; }

  core::ProgressAttachment progress;

 private:
  // A path on the drive; empty when the drive has no root, so that no file
  // is ever looked for relative to the working folder.
  std::string PathOn(char letter, const std::string& name);
  enum PutResult { kPutOk, kPutNotOpened, kPutNotWritten };
  // Writes a file that the device acts on once it is closed.
  PutResult PutDeviceFile(const std::string& path, const core::Bytes& bytes);
  // Pushes an open file's bytes, and the entry of its folder, to the medium.
  bool Settle(platform::File& file, const std::string& path);
  // The raw volume read as a FAT volume.
  platform::FatVolume Medium();
  // Finds a file of the drive's root folder as the medium holds it now.
  bool FindOnMedium(char letter, platform::FatVolume& medium, const std::string& name,
                    platform::FatEntry& entry);
  void ClearCounters() { requestCount_ = largeRequestCount_ = 0; }
  void CountRequest();
  int ReadBlockFromMemory(uint8_t* buffer, bool& valid);
  void Wait(uint32_t ms) { ctx_.WaitPumping(ms); }
  bool HasBar() const { return progress.bar != nullptr; }

  core::Context& ctx_;
  platform::DriveSystem& drives_;
  RawVolume raw_;
  char rawDrive_ = 0;
  uint32_t exchangeMethod_ = kNoDrive;
  uint32_t memoryMap_ = 0;
  uint8_t requestCount_ = 0;
  uint8_t largeRequestCount_ = 0;
  std::array<uint8_t, rawdisk::kInfoKept> infoBlock_{};
  std::string storedDeviceId_;
  std::string lastErrorDetail_;
};

}  // namespace qlm::links
