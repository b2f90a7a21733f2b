#include "links/Q2USB.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/FileHelpers.h"
#include "links/DeviceDrives.h"

namespace qlm::links {
namespace {

using rawdisk::kPage;

constexpr int kPageWriteAttempts = 10;
constexpr uint32_t kPageRetryMs = 100;
constexpr int kDownloadOpenAttempts = 60;
constexpr int kUpgradeOpenAttempts = 10;
constexpr int kRebootRounds = 20;
constexpr uint8_t kCounterLimit = 6;
// Pages read from an answer file in one request: 64 KiB, so that the bar
// still moves and the window's messages are still seen during a large one.
constexpr uint32_t kRunPages = 128;

bool Write(platform::File& file, const uint8_t* data, size_t length) {
  size_t put = 0;
  return file.Write(data, length, put) == 0 && put == length;
}

}  // namespace

std::string Q2USB::PathOn(char letter, const std::string& name) {
  const std::string root = drives_.RootPath(letter);
  return root.empty() ? std::string() : core::JoinPath(root, name);
}

// The device acts on the file as soon as it is closed: its bytes and its
// folder entry reach the medium before that, so that the device never finds
// the name with bytes that are not there yet, and a write error the system
// kept back is seen here.
bool Q2USB::Settle(platform::File& file, const std::string& path) {
  return file.Flush() == 0 && core::SyncFolderOf(ctx_, path) == 0;
}

Q2USB::PutResult Q2USB::PutDeviceFile(const std::string& path, const core::Bytes& bytes) {
  std::unique_ptr<platform::File> file;
  if (core::OpenFile(ctx_, file, path, platform::OpenMode::kWrite, false) != 0) {
    return kPutNotOpened;
  }
  return Write(*file, bytes.data(), bytes.size()) && Settle(*file, path) ? kPutOk : kPutNotWritten;
}

platform::FatVolume Q2USB::Medium() {
  return platform::FatVolume(
      [this](uint64_t sector, uint8_t* buffer) {
        return sector <= UINT32_MAX && raw_.ReadSector(static_cast<uint32_t>(sector), buffer);
      },
      [this](uint64_t first, uint32_t count, uint8_t* buffer) {
        return first + count <= UINT32_MAX &&
               raw_.ReadSectors(static_cast<uint32_t>(first), count, buffer);
      });
}

bool Q2USB::FindOnMedium(char letter, platform::FatVolume& medium, const std::string& name,
                         platform::FatEntry& entry) {
  return raw_.Open(letter) && medium.Open() && medium.Find(name, entry);
}

bool Q2USB::CheckDrive(char letter) {
  rawDrive_ = 0;
  if (drives_.TypeOf(letter) != platform::DriveType::kRemovable) return false;
  const bool wasOpen = raw_.IsOpen() && raw_.letter() == letter;
  if (!raw_.Open(letter)) return false;
  uint8_t sector[kPage] = {};
  bool read = raw_.ReadSector(rawdisk::kSignatureSector, sector);
  if (!read && wasOpen) {
    // A handle kept from before may belong to a device that was unplugged
    // and plugged back in under the same letter: open it afresh once.
    raw_.Close();
    if (!raw_.Open(letter)) return false;
    read = raw_.ReadSector(rawdisk::kSignatureSector, sector);
  }
  if (!read) sector[0] = 0;
  if (!rawdisk::HasSignature(core::ByteSpan(sector, kPage))) {
    raw_.Close();
    return false;
  }
  rawDrive_ = letter;
  return true;
}

bool Q2USB::FindDrive(char letter) {
  exchangeMethod_ = kNoDrive;
  std::vector<char> candidates;
  if (platform::IsDriveLetter(letter)) {
    candidates.push_back(letter);
  } else {
    const uint32_t present = drives_.PresentDrives();
    for (char l = kFirstScannedDrive; l <= 'Z'; ++l) {
      if (present & (1u << (l - 'A'))) candidates.push_back(l);
    }
  }
  for (char candidate : candidates) {
    if (!CheckDrive(candidate)) continue;
    exchangeMethod_ = core::FileExists(ctx_, PathOn(candidate, "file1_7.bin"), false)
                          ? kFileExchange
                          : kSectorExchange;
    if (exchangeMethod_ == kSectorExchange) ClearCounters();
    return true;
  }
  rawDrive_ = 0;
  exchangeMethod_ = kNoDrive;
  ClearCounters();
  return false;
}

std::string Q2USB::GetRawDiskVolumeLabel() {
  return links::GetRawDiskVolumeLabel(drives_, rawDrive_);
}

void Q2USB::SendResetBlock() {
  if (raw_.IsOpen()) {
    const rawdisk::Page block = rawdisk::MakeResetBlock();
    raw_.WriteSector(rawdisk::kResetSector, block.data());
  }
  ClearCounters();
  Wait(500);
}

bool Q2USB::ResetExchange() {
  if (!FindDrive(rawDrive_)) {
    ClearCounters();
    return true;
  }
  if (exchangeMethod_ == kFileExchange) SendResetBlock();
  raw_.Close();
  return false;
}

void Q2USB::CountRequest() {
  if (exchangeMethod_ != kFileExchange) return;
  if (++requestCount_ == kCounterLimit) ResetExchange();
}

void Q2USB::CountLargeRead() {
  if (exchangeMethod_ != kFileExchange) return;
  if (++largeRequestCount_ == kCounterLimit) ResetExchange();
}

int Q2USB::Read(char letter, uint8_t* buffer, uint32_t address, uint32_t size, bool withProgress) {
  lastErrorDetail_.clear();
  if (!FindDrive(letter)) {
    ctx_.log.LogLine("*** Q2USB::Read(): NOT_CONNECTED!\r\n");
    return kReadNoDrive;
  }
  // One request brings at most what one answer holds: 65,535 pages from
  // sector 11, or one large answer file. Reading past that would leave the
  // rest of the buffer unfilled and still report success.
  const uint32_t limit =
      exchangeMethod_ == kSectorExchange ? 0xFFFFu * kPage : rawdisk::kLargeAnswer;
  if (size % kPage != 0 || size > limit) {
    lastErrorDetail_ = core::Format("size:%lu", static_cast<unsigned long>(size));
    ctx_.log.LogLine("*** Q2USB::Read(): ERR_DATA_SIZE [%lu]\r\n",
                     static_cast<unsigned long>(size));
    return kReadBadSize;
  }
  const uint32_t pages = size / kPage;
  const bool showing = withProgress && HasBar();

  if (exchangeMethod_ == kSectorExchange) {
    const rawdisk::Page request =
        rawdisk::MakeSectorReadRequest(address, static_cast<uint16_t>(pages));
    if (!raw_.WriteSector(rawdisk::kReadRequestSector, request.data())) {
      // Without the request the device would answer stale pages.
      lastErrorDetail_ = core::Format("write:[%c:]", rawDrive_);
      ctx_.log.LogLine("*** Q2USB::Read(): ERR_REQUEST(WRITE) [%c:]\r\n", rawDrive_);
      raw_.Close();
      return kReadRequestNotWritten;
    }
    for (uint32_t page = 0; page < pages; ++page) {
      if (!raw_.ReadSector(rawdisk::kReadAnswerSector, buffer + size_t{page} * kPage)) {
        lastErrorDetail_ = core::Format("old:%lu", static_cast<unsigned long>(page));
        ctx_.log.LogLine("*** Read(): ERR_READ_DATA (OLD METHOD) [page=%lu]\r\n",
                         static_cast<unsigned long>(page));
        raw_.Close();
        return kReadPageFailed;
      }
      if (showing) progress.Advance(1, pages);
      ctx_.pump.DispatchPending();
    }
    raw_.Close();
    return kReadOk;
  }

  raw_.Close();
  const bool small = size <= rawdisk::kSmallAnswer;
  const uint32_t answerLength = small ? rawdisk::kSmallAnswer : rawdisk::kLargeAnswer;
  ResetExchange();
  const char drive = rawDrive_ != 0 ? rawDrive_ : letter;
  const std::string requestPath = PathOn(drive, "file0.bin");
  switch (PutDeviceFile(requestPath,
                        rawdisk::MakeRequestRecord(rawdisk::kRequestRead, address, answerLength))) {
    case kPutOk:
      break;
    case kPutNotOpened:
      lastErrorDetail_ = core::Format("open:[%s]", requestPath.c_str());
      ctx_.log.LogLine("*** Q2USB::Read(): ERR_REQUEST(OPEN) [%s]\r\n", requestPath.c_str());
      return kReadRequestNotWritten;
    case kPutNotWritten:
      lastErrorDetail_ = core::Format("write:[%s]", requestPath.c_str());
      ctx_.log.LogLine("*** Q2USB::Read(): ERR_REQUEST(WRITE) [%s]\r\n", requestPath.c_str());
      return kReadRequestNotWritten;
  }

  // The device rewrites its answer files behind the file system, which may
  // still hold an earlier answer under the same name (in its folder or in
  // the file's pages): the answer is read from the medium itself.
  const std::string answerName = small ? core::Format("file1_%u.bin", requestCount_ + 1u)
                                       : core::Format("file2_%u.bin", largeRequestCount_ + 1u);
  const std::string answerPath = PathOn(drive, answerName);
  const uint32_t answerPages = answerLength / kPage;
  platform::FatVolume medium = Medium();
  platform::FatEntry answer;
  if (!FindOnMedium(drive, medium, answerName, answer)) {
    lastErrorDetail_ = core::Format("file1:[%s]", answerPath.c_str());
    Wait(500);
    if (!FindOnMedium(drive, medium, answerName, answer)) {
      lastErrorDetail_ = core::Format("file2:[%s]", answerPath.c_str());
      ctx_.log.LogLine("*** Read(): ERR_OPEN_FILE [%s]\r\n", answerPath.c_str());
      raw_.Close();
      return kReadAnswerNotOpened;
    }
  }
  // The whole answer file is read, as the device expects; pages past what
  // was asked for go to a scratch buffer. Each run of pages is one request
  // to the drive.
  std::vector<uint8_t> scratch(size_t{kRunPages} * kPage);
  for (uint32_t page = 0; page < answerPages;) {
    const bool wanted = page < pages;
    const uint32_t run = std::min(kRunPages, wanted ? pages - page : answerPages - page);
    uint8_t* target = wanted ? buffer + size_t{page} * kPage : scratch.data();
    if (!medium.ReadPages(answer, page, run, target)) {
      // Page by page, to name the one that cannot be read.
      for (uint32_t p = page; p < page + run; ++p) {
        if (!medium.ReadPage(answer, p, target + size_t{p - page} * kPage) && wanted) {
          lastErrorDetail_ =
              core::Format("page:%lu,file:[%s]", static_cast<unsigned long>(p), answerPath.c_str());
          ctx_.log.LogLine("*** Read(): ERR_READ_DATA [%s]\r\n", answerPath.c_str());
          raw_.Close();
          return kReadPageFailed;
        }
      }
    }
    if (showing) progress.Advance(run, answerPages);
    ctx_.pump.DispatchPending();
    page += run;
  }
  raw_.Close();
  return kReadOk;
}

int Q2USB::ReadInfoFile(uint8_t* buffer) {
  if (!FindDrive(rawDrive_)) {
    ClearCounters();
    return kInfoFileNoDrive;
  }
  if (exchangeMethod_ == kFileExchange) SendResetBlock();
  raw_.Close();
  std::memset(buffer, 0, kPage);
  // The information file changes with the device's data, behind the file
  // system: it is read from the medium, as the answers are.
  platform::FatVolume medium = Medium();
  for (const char* name : {"file1_7.bin", "file0.bin"}) {
    platform::FatEntry entry;
    if (!FindOnMedium(rawDrive_, medium, name, entry)) continue;
    if (medium.ReadPage(entry, 0, buffer) &&
        rawdisk::InfoBlockValid(core::ByteSpan(buffer, kPage))) {
      ctx_.log.LogLine("--- Read File [%s]\r\n", PathOn(rawDrive_, name).c_str());
      raw_.Close();
      return kInfoFileOk;
    }
  }
  raw_.Close();
  return kInfoFileNone;
}

int Q2USB::ReadBlockFromMemory(uint8_t* buffer, bool& valid) {
  valid = false;
  const uint32_t map = memoryMap_ == 0 ? 1 : memoryMap_;
  const int code = Read(rawDrive_, buffer, rawdisk::MemoryMapOf(map).infoBlock, kPage, false);
  CountRequest();
  if (code != kReadOk) return code;
  valid = rawdisk::InfoBlockValid(core::ByteSpan(buffer, kPage));
  return kReadOk;
}

int Q2USB::GetQLInfo(core::DeviceInfo& info) {
  info = core::DeviceInfo{};
  infoBlock_.fill(0);
  rawDrive_ = 0;
  uint8_t block[kPage] = {};
  const int fileResult = ReadInfoFile(block);
  if (fileResult == kInfoFileNoDrive) return kInfoNoDrive;
  bool valid = fileResult == kInfoFileOk;
  bool resetDone = false;
  while (!valid) {
    if (memoryMap_ == 0) memoryMap_ = 1;
    if (int code = ReadBlockFromMemory(block, valid); code != kReadOk) return code;
    if (valid) break;
    memoryMap_ = memoryMap_ == 1 ? 2 : 1;
    if (int code = ReadBlockFromMemory(block, valid); code != kReadOk) return code;
    if (valid) break;
    if (exchangeMethod_ == kFileExchange && !resetDone) {
      resetDone = true;
      ResetExchange();
      continue;
    }
    ctx_.log.LogLine("*** GetQLInfo(): ERR_READ_INFO [%c:] (FS:%u, MM:%u, FC:%u)\r\n",
                     rawDrive_ != 0 ? rawDrive_ : '?', exchangeMethod_, memoryMap_,
                     static_cast<unsigned>(requestCount_));
    return kInfoNoBlock;
  }
  std::memcpy(infoBlock_.data(), block, rawdisk::kInfoKept);
  for (size_t end : {5, 10, 17, 23, 28}) infoBlock_[end] = 0;
  std::string identity;
  rawdisk::ParseInfoBlock(core::ByteSpan(block, kPage), info, identity);
  memoryMap_ = rawdisk::MemoryMapOfModel(info.model);
  ctx_.log.LogLine("> FSys=%u, MMap=%u\r\n", exchangeMethod_, memoryMap_);
  storedDeviceId_ = identity;
  return kInfoOk;
}

int Q2USB::SendCommand(char letter) {
  if (!FindDrive(letter)) return kCommandNoDrive;
  if (exchangeMethod_ == kSectorExchange) {
    if (raw_.IsOpen()) {
      const rawdisk::Page boot = rawdisk::MakeBootText();
      raw_.WriteSector(rawdisk::kBootSector, boot.data());
    }
    return kCommandOk;
  }
  const std::string path = PathOn(rawDrive_, "file0.bin");
  switch (PutDeviceFile(path, rawdisk::MakeBootRequestRecord())) {
    case kPutOk:
      return kCommandOk;
    case kPutNotOpened:
      ctx_.log.LogLine("*** SendCommand(): ERR_OPEN_FILE [%s]\r\n", path.c_str());
      raw_.Close();
      return kCommandNotOpened;
    case kPutNotWritten:
      break;
  }
  ctx_.log.LogLine("*** SendCommand(): ERR_WRITE_CMD\r\n");
  raw_.Close();
  return kCommandNotWritten;
}

bool Q2USB::WritePage(platform::File& file, const uint8_t* page) {
  // A write cut short is taken up where it stopped: writing the whole page
  // again would put its first bytes into the stream twice.
  size_t done = 0;
  for (int attempt = 1;; ++attempt) {
    size_t put = 0;
    const int error = file.Write(page + done, kPage - done, put);
    done += std::min(put, kPage - done);
    if (error == 0 && done == kPage) return true;
    // No wait after the last attempt: nothing follows it.
    if (attempt == kPageWriteAttempts) return false;
    Wait(kPageRetryMs);
  }
}

int Q2USB::Download(char letter, std::span<uint8_t> header, const uint8_t* data, uint32_t length,
                    uint32_t settleMs, bool skipTypeCheck) {
  if (header.size() < rawdisk::kHeaderSize ||
      (!skipTypeCheck && header[rawdisk::kHeaderType] != rawdisk::kHeaderData)) {
    ctx_.log.LogLine("*** Q2USB::Download(): ERR_HEADER\r\n");
    return kDownloadBadHeader;
  }
  if (length % kPage != 0) {
    ctx_.log.LogLine("*** Upgrade(): ERR_DATA_SIZE\r\n");
    return kDownloadBadSize;
  }
  if (!FindDrive(letter)) {
    ctx_.log.LogLine("*** Q2USB::Download(): NOT_CONNECTED\r\n");
    return kDownloadNoDrive;
  }
  raw_.Close();
  const char drive = rawDrive_;
  // The device needs no answer to this request; what goes wrong with it
  // shows when "test.msc" is opened.
  PutDeviceFile(PathOn(drive, "file0.bin"),
                rawdisk::MakeRequestRecord(rawdisk::kRequestPrepareDownload, 0, 0));
  Wait(500);
  const int remembered = HasBar() ? progress.bar->Position() : 0;

  const std::string path = PathOn(drive, "test.msc");
  std::unique_ptr<platform::File> file;
  for (int failures = 0;
       core::OpenFile(ctx_, file, path, platform::OpenMode::kWrite, false) != 0;) {
    ++failures;
    Wait(1000);
    if (HasBar()) progress.bar->SetPosition(failures);
    if (failures >= kDownloadOpenAttempts) {
      ctx_.log.LogLine("*** Download(): ERR_OPEN_FILE [%s]\r\n", path.c_str());
      return kDownloadNotOpened;
    }
  }
  Wait(500);
  // A write that fails because the device left the bus means the device is
  // gone, which its callers tell the user apart from a refused write.
  auto broken = [&](const char* line, int code) {
    ctx_.log.LogLine("%s", line);
    file.reset();
    if (FindDrive(drive)) {
      raw_.Close();
      return code;
    }
    ctx_.log.LogLine("*** Q2USB::Download(): NOT_CONNECTED\r\n");
    return int{kDownloadNoDrive};
  };
  header[rawdisk::kHeaderMark] = '#';
  if (!WritePage(*file, header.data()) || !WritePage(*file, header.data() + kPage)) {
    return broken("*** Download(): ERR_WRITE_HEAD\r\n", kDownloadHeaderFailed);
  }
  if (HasBar()) {
    progress.bar->SetPosition(remembered);
    progress.position = remembered;
  }
  const uint32_t pages = length / kPage;
  for (uint32_t page = 0; page < pages; ++page) {
    if (!WritePage(*file, data + size_t{page} * kPage)) {
      return broken("*** Download(): ERR_WRITE_DATA\r\n", kDownloadDataFailed);
    }
    if (length > 65535 && HasBar()) progress.Advance(0.9, pages);
    ctx_.pump.DispatchPending();
  }
  if (!Settle(*file, path)) {
    return broken("*** Download(): ERR_WRITE_DATA\r\n", kDownloadDataFailed);
  }
  file.reset();

  if (length < 65536) {
    Wait(std::max<uint32_t>(settleMs, 500));
  } else if (settleMs != 0) {
    for (int i = 0; i < 10; ++i) {
      if (HasBar()) progress.Step(1);
      Wait(settleMs / 10);
    }
  } else if (HasBar()) {
    progress.Step(10);
  }

  if (exchangeMethod_ == kFileExchange) CountRequest();
  uint32_t target = 0;
  core::ReadU32LE(header, rawdisk::kHeaderAddress, target);
  if (target != 0 && exchangeMethod_ == kFileExchange) {
    const uint8_t previous = largeRequestCount_++;
    if (previous >= 5 && previous <= 254) ResetExchange();
  }
  return kDownloadOk;
}

int Q2USB::DownloadData(char letter, const uint8_t* data, uint32_t address, uint32_t length,
                        uint32_t settleMs) {
  core::Bytes header = rawdisk::MakeDownloadHeader(rawdisk::kHeaderData, address, length);
  return Download(letter, header, data, length, settleMs, false);
}

int Q2USB::Upgrade(char letter, std::span<uint8_t> image, bool pollDrive) {
  if (image.size() < rawdisk::kHeaderSize ||
      image[rawdisk::kHeaderType] != rawdisk::kHeaderFirmware) {
    ctx_.log.LogLine("*** Upgrade(): ERR_HEADER\r\n");
    return kUpgradeBadHeader;
  }
  if (image.size() % kPage != 0) {
    ctx_.log.LogLine("*** Upgrade(): ERR_DATA_SIZE\r\n");
    return kUpgradeBadSize;
  }
  if (SendCommand(letter) != kCommandOk) return kUpgradeBootFailed;
  Wait(2000);

  int rounds = 0;
  bool found = false;
  while (rounds < kRebootRounds && !found) {
    ++rounds;
    if (HasBar()) progress.Step(1);
    found = FindDrive(letter);
    if (!found) Wait(1000);
  }
  if (!found) {
    ctx_.log.LogLine("*** Upgrade: ERR_REBOOT\r\n");
    return kUpgradeNoReboot;
  }
  raw_.Close();
  if (HasBar()) progress.Step(kRebootRounds - rounds);
  for (int i = 0; i < 10; ++i) {
    if (HasBar()) progress.Step(1);
    Wait(1000);
  }

  // A scan for any drive settles on the letter the loader came back on, and
  // the rescans between attempts may find it under another one; a desktop
  // may mount it on another folder too. The path is made for every attempt.
  char drive = platform::IsDriveLetter(letter) ? letter : rawDrive_;
  std::string path = PathOn(drive, "test.msc");
  std::unique_ptr<platform::File> file;
  for (int failures = 0;
       core::OpenFile(ctx_, file, path, platform::OpenMode::kWrite, false) != 0;) {
    if (++failures >= kUpgradeOpenAttempts) {
      ctx_.log.LogLine("*** Upgrade(): ERR_OPEN_FILE [%c:]\r\n", drive);
      return kUpgradeNotOpened;
    }
    Wait(500);
    if (FindDrive(letter)) raw_.Close();
    Wait(500);
    if (!platform::IsDriveLetter(letter) && rawDrive_ != 0) drive = rawDrive_;
    path = PathOn(drive, "test.msc");
  }

  Wait(500);
  image[rawdisk::kHeaderMark] = '#';
  const size_t pages = image.size() / kPage;
  auto fail = [&](const char* line) {
    ctx_.log.LogLine("%s", line);
    file.reset();
    core::RemoveFile(ctx_, path);
    return kUpgradePageFailed;
  };
  for (size_t page = 0; page < pages; ++page) {
    if (!WritePage(*file, image.data() + page * kPage)) {
      return fail("*** Upgrade(): ERR_WRITE_FW\r\n");
    }
    if (HasBar()) progress.Advance(0.5, static_cast<double>(pages));
  }
  // The loader takes a page only when the next one arrives, so the last
  // page goes twice.
  if (pages > 0 && !WritePage(*file, image.data() + (pages - 1) * kPage)) {
    return fail("*** Upgrade(): ERR_WRITE_FW (THE LAST)\r\n");
  }
  if (!Settle(*file, path)) return fail("*** Upgrade(): ERR_WRITE_FW\r\n");
  file.reset();
  core::RemoveFile(ctx_, path);
  Wait(500);
  for (int i = 0; i < 20; ++i) {
    for (int half = 0; half < 2; ++half) {
      if (pollDrive && CheckDrive(drive)) raw_.Close();
      Wait(500);
    }
    if (HasBar()) progress.Step(1);
  }
  ClearCounters();
  return kUpgradeOk;
}

bool Q2USB::SetDevID(const std::string& identity) {
  uint8_t page[kPage] = {};
  const size_t n = std::min<size_t>(identity.size(), 18);
  std::memcpy(page, identity.data(), n);
  const uint32_t address = memoryMap_ == 0 ? 0 : rawdisk::MemoryMapOf(memoryMap_).identityArea;
  if (DownloadData(rawDrive_, page, address, kPage, 500) != kDownloadOk) {
    ctx_.log.LogLine("*** SetDevID(): ERR_DOWNLOAD\r\n");
    return true;
  }
  // What is written is a command: "ID" and the new identity, or "RD" to
  // acknowledge the log. Only an identity is kept.
  if (identity.rfind("ID", 0) == 0) {
    storedDeviceId_ = identity.substr(2, rawdisk::kInfoIdLength);
  } else if (identity.rfind("RD", 0) != 0) {
    storedDeviceId_ = identity.substr(0, rawdisk::kInfoIdLength);
  }
  return false;
}

uint32_t Q2USB::CourseAreaBase() const {
  return rawdisk::MemoryMapOf(memoryMap_).courseArea;
}

uint32_t Q2USB::LanguageAreaAddress(int32_t model) {
  return model == 320 || model == 424 ? 0x210000 : 0;
}

void Q2USB::ResetProgress() {
  if (HasBar()) progress.Reset(0, 99);
}

}  // namespace qlm::links
