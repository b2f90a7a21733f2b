#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "platform/Clock.h"
#include "platform/sim/MemoryFileSystem.h"
#include "sim/DeviceImages.h"
#include "sim/FatMedium.h"
#include "sim/SimulatedDrives.h"

namespace qlm::sim {

struct RawDiskOptions {
  int32_t model = 354;
  bool fileExchange = true;  // shows "file1_7.bin"
  std::string firmware = "1.05";
  std::string voice = "00000";
  uint8_t memoryCode = 24;
  std::string identity;           // up to 15 bytes; empty for none
  std::string label = "QL DISK";  // volume label while running
  uint32_t rebootMs = 5000;       // time away from the bus on a reboot
};

// A raw-disk device: a small removable drive whose firmware answers sectors
// and file names. Its memory holds the information block, the course area,
// the language area and the identity/log area at the addresses its model
// uses. Requests are answered the moment the host closes the request file,
// answer files are numbered by the device's own exchange counters (cleared
// by the reset block), and every stream written to "test.msc" is taken by
// its download header. Its sectors show its files as a FAT volume; the
// sectors it answers itself (1, 9, 10, 11) lie in the volume's reserved
// sectors.
class RawDiskDevice final : public SimulatedDrive {
 public:
  RawDiskDevice(platform::Clock& clock, RawDiskOptions options);

  // --- SimulatedDrive
  void Update() override;
  bool Present() override;
  bool Label(std::string& label) override;
  bool SetLabel(const std::string& label) override;
  bool ReadSector(uint64_t sector, uint8_t* buffer) override;
  bool WriteSector(uint64_t sector, const uint8_t* buffer) override;
  bool StartFormat(const platform::FormatRequest&) override { return false; }
  platform::FileSystem& Files() override { return files_; }
  // The files as the host's file system shows them, with their switches.
  platform::MemoryFileSystem& Memory() { return files_; }

  // --- memory, for tests and state files
  void WriteMemory(uint32_t address, core::ByteSpan bytes);
  core::Bytes ReadMemory(uint32_t address, size_t length) const;
  uint32_t InfoAddress() const;
  uint32_t CourseArea() const;
  uint32_t IdentityArea() const;
  const RawDiskOptions& options() const { return options_; }
  std::string Identity() const { return identity_; }
  void SetIdentity(const std::string& identity);
  // Every page written so far, by page number (address / 512).
  const std::map<uint32_t, std::array<uint8_t, 512>>& Pages() const { return memory_; }
  bool InLoader() const { return inLoader_; }
  // Unplugged and plugged in again: a device that went away is back, with
  // the memory it kept, restarting into its firmware.
  void Replug();
  // Changes what the device reports (firmware, voice, memory) from now on.
  void Reconfigure(const RawDiskOptions& options);
  // Sees every download stream the device takes: type, target address and
  // payload, before the device acts on it.
  std::function<void(uint8_t, uint32_t, core::ByteSpan)> onDownload;
  // Sees every range of memory a data stream wrote, once it is in memory; a
  // false return means the write could not be kept and the drive fails from
  // then on, as a flash chip that stops taking pages.
  std::function<bool(uint32_t address, size_t length)> onMemoryWritten;

  // Called as each piece the host writes arrives, before the device takes
  // it: a test can hold the transfer there.
  std::function<void()> onWritePiece;

  // --- misbehaviour
  // The next `count` opens of `name` fail; while they do, the volume's root
  // folder does not show the file either.
  void RefuseOpens(const std::string& name, int count) {
    refusals_[name] = count;
    ++mediumStamp_;
  }
  // The host's file system keeps what it first saw of the files the device
  // rewrites (answer files, "file1_7.bin"), as a cache that the device
  // changes behind: only the sectors show the new bytes.
  bool staleFileView = false;
  // Answer files show up this long after the request.
  uint32_t answerDelayMs = 0;
  // Page `page` of every answer (file or sector 11) cannot be read.
  std::optional<uint32_t> badAnswerPage;
  // The drive goes away for good once this many pages of "test.msc" came.
  std::optional<uint32_t> vanishAfterStreamPages;
  // The drive goes away for good once it took this many streams.
  std::optional<size_t> vanishAfterStreams;
  // Writes to "test.msc" fail.
  bool refuseStreamWrites = false;
  // A boot request is ignored.
  bool ignoreBoot = false;
  // The loader takes this many firmware images without leaving: after each it
  // restarts into the loader ("QL BDISK") and waits for the image again.
  int loaderRestarts = 0;
  // Data streams are taken and acknowledged, but the memory keeps its old
  // bytes: a write that did not land.
  bool dropDataStreams = false;

  // --- what happened
  std::vector<std::string> answerFiles;  // names of the answers made, in order
  std::vector<core::Bytes> streams;      // every "test.msc" as it was closed
  std::vector<uint32_t> dataWrites;      // target addresses of type 2 streams
  core::Bytes installedFirmware;
  core::Bytes installedBootLoader;  // what the running firmware put in its boot area
  int bootRequests = 0;
  int resetBlocks = 0;
  bool logAcknowledged = false;
  uint8_t smallCounter() const { return small_; }
  uint8_t largeCounter() const { return large_; }

 private:
  void Reboot(bool intoLoader);
  void OnRequestFile();
  void OnStream();
  void TakeCutStream();
  void RefreshInfo();
  void Answer(const std::string& name, uint32_t address, uint32_t length);
  // Puts a file the device made on its medium, and in the host's view
  // unless that view is stale.
  void Publish(const std::string& name, core::Bytes bytes);
  void Unpublish(const std::string& name);
  bool Away() const;
  // Lays the volume out again when the files changed.
  void LayMedium();

  platform::Clock& clock_;
  RawDiskOptions options_;
  platform::MemoryFileSystem files_;
  std::map<uint32_t, std::array<uint8_t, 512>> memory_;
  std::map<std::string, int> refusals_;
  // Files whose bytes on the medium are newer than the host's view.
  std::map<std::string, core::Bytes> fresher_;
  struct PendingAnswer {
    uint32_t due;
    std::string name;
    uint32_t address, length;
  };
  std::vector<PendingAnswer> pendingAnswers_;
  FatMedium medium_;
  uint64_t mediumStamp_ = 0;
  uint64_t laidGeneration_ = UINT64_MAX, laidStamp_ = UINT64_MAX;
  uint32_t streamPages_ = 0;
  bool vanished_ = false;
  bool away_ = false;
  uint32_t backAt_ = 0;
  bool pendingLoader_ = false;
  bool inLoader_ = false;
  std::string identity_;
  std::string label_;
  uint8_t small_ = 0, large_ = 0;
  uint32_t sectorCursor_ = 0;
  uint32_t sectorPage_ = 0;
  uint32_t sectorPagesLeft_ = 0;
};

}  // namespace qlm::sim
