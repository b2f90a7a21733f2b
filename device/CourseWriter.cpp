#include "device/CourseWriter.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "core/Bytes.h"
#include "core/FileHelpers.h"
#include "core/MessageBoxes.h"
#include "core/MissingPackages.h"
#include "core/OwnMessages.h"
#include "coursedb/ClubRecord.h"
#include "coursedb/DeviceImage.h"
#include "coursedb/DeviceRecords.h"
#include "coursedb/UpdateState.h"
#include "device/Detection.h"
#include "device/DeviceReaders.h"
#include "device/DeviceRecord.h"
#include "device/ModelTable.h"
#include "device/Operations.h"
#include "web/Downloads.h"
#include "web/ServerUrl.h"

namespace qlm::device {

namespace {

// Messages of the write operations.
enum : int {
  kMsgNothingSelected = 8,
  kMsgVerifyFailed = 12,
  kMsgDownloaded = 19,
  kMsgWriteFailed = 20,
  kMsgNoMemory = 24,
  kMsgRemoved = 43,
  kMsgUpdated = 45,
  kMsgNotConnected = 53,
  kMsgInitialised = 65,
};

// Removal results of the serial devices.
enum : int {
  kRemoveNoSelection = 2311,
  kRemoveQueryFailed = 2312,
  kRemoveNoData = 2313,
  kRemoveBadIndex = 2314,
  kRemoveNoMemory = 2315,
  kRemoveUploadFailed = 2316,
  kRemoveDownloadBase = 2320,
  kRemoveVerifyBase = 2350,
};

// Results of the mass-storage reset.
enum : int {
  kResetOk = 0,
  kResetNoDevice = 1,
  kResetFormatFailed = 2,
  kResetDatabaseFailed = 3,
  kResetAltMapFailed = 4,
  kResetGreenIndexFailed = 5,
  kResetNoFirmware = 6,
  kResetFirmwareFailed = 7,
  kResetFilesNotBack = 8,  // formatted, but the device's own files are not on it again
};

// What the format failure shows when the device's own files could not be
// kept: the format was never started.
constexpr int kFormatNotStartedShown = 4;

constexpr uint64_t kSerialMemoryEnd = 0x3D0000;
constexpr uint32_t kSerialBlock = 1024;
constexpr uint32_t kSerialSector = 4096;
constexpr uint32_t kSerialTimeoutMs = 3000;
constexpr uint32_t kRawSettleMs = 5000;
constexpr uint32_t kImageBlockMassStorage = 512;
// One large answer file of a raw-disk device: an index longer than this
// cannot be read back in one request.
constexpr int64_t kLargeAnswerBytes = 819200;

uint64_t RoundUp(uint64_t n, uint64_t block) {
  return (n + block - 1) / block * block;
}

int SuccessMessage(int mode) {
  switch (mode) {
    case kWriteRemove:
      return kMsgRemoved;
    case kWriteUpdate:
      return kMsgUpdated;
    case kWriteInitialise:
    case kWriteInitialiseSmall:
    case kWriteInitialiseMedium:
      return kMsgInitialised;
    default:
      return kMsgDownloaded;
  }
}

void ClearStateBits(coursedb::CourseDatabase& db, uint8_t bits) {
  for (uint8_t& s : db.STATE()) s = static_cast<uint8_t>(s & ~bits);
}

// Reads the device back after a write.
int VerifyWrite(DeviceContext& dc, LinkKind link, const core::DatabaseSummary& summary) {
  core::DeviceCounters counters;
  core::CurrentDevice& current = dc.device();
  switch (link) {
    case LinkKind::kSerial:
      return CheckATMEGA(dc, counters);
    case LinkKind::kUsbPipe:
      // The device itself chose where the new index lies. The record must
      // say so, or the next command would take it for another device.
      RereadUsbPipeDevice(dc);
      return CheckRUV51I(dc, counters, 16);
    default:
      break;
  }
  // The new image's index is where the next read must look.
  core::DeviceInfo info;
  info.model = current.model;
  info.fwVersion = current.fwVersion;
  info.voiceVersion = current.voiceVersion;
  info.memoryMB = current.memoryMB;
  info.dbAddress = summary.CA;
  info.courseCount = summary.NC;
  info.dbByte7 = summary.NT;
  info.dbVersion = current.dbVersion;
  info.dbByte6 = current.dbByte6;
  StoreDeviceInfo(current, info);
  const int v = CheckREV513(dc, counters, 20);
  return VerificationExcused(current.memoryMB, v, IndexReadLength(summary.CA, summary.NC, 20))
             ? int{kReaderOk}
             : v;
}

// A transfer that did not finish leaves the device's data unknown: the lists
// must not go on showing what was read before.
void ForgetAfterFailedTransfer(DeviceContext& dc, OperationUi& ui) {
  ClearStateBits(dc.db, core::kDeviceOlder);
  ForgetDevice(dc, ui);
}

// The catalogue clubs (not test clubs) chosen for the image.
std::vector<uint32_t> SelectedClubs(const coursedb::CourseDatabase& db) {
  std::vector<uint32_t> codes;
  for (int32_t g = 0; g < db.clubCount(); ++g) {
    const uint8_t s = db.STATE()[g];
    if ((s & core::kSelected) && !(s & core::kTest)) codes.push_back(db.EntryCode(g));
  }
  return codes;
}

// The catalogue clubs (not test clubs) a removal leaves on the device.
std::vector<uint32_t> RemainingClubs(const coursedb::CourseDatabase& db) {
  std::vector<uint32_t> codes;
  for (int32_t g = 0; g < db.clubCount(); ++g) {
    const uint8_t s = db.STATE()[g];
    if ((s & core::kOnDevice) && !(s & (core::kPickedInDevice | core::kTest))) {
      codes.push_back(db.EntryCode(g));
    }
  }
  return codes;
}

// Makes the clubs of an unfinished write the device's clubs, as they would
// be had the write ended.
void RestoreUnfinishedWrite(coursedb::CourseDatabase& db, const std::vector<uint32_t>& codes) {
  if (codes.empty()) return;
  std::vector<uint8_t>& state = db.STATE();
  for (int32_t g = 0; g < db.clubCount(); ++g) {
    if (state[g] & core::kTest) continue;
    state[g] = static_cast<uint8_t>(state[g] & ~(core::kOnDevice | core::kDeviceOlder));
  }
  for (uint32_t code : codes) {
    const int32_t g = coursedb::ClubOfCode(db, code);
    if (g >= 0) state[g] = static_cast<uint8_t>(state[g] | core::kOnDevice);
  }
}

}  // namespace

bool VerificationExcused(int32_t memoryMB, int readerCode, int64_t indexLength) {
  // Only an index longer than one answer holds cannot be read back whole; a
  // short one that fails the limits (a stale count where the new index
  // should be) means the write did not land.
  if (memoryMB < 16 || indexLength <= kLargeAnswerBytes) return false;
  return readerCode == kReaderLimits || readerCode == kReaderReadFailed;
}

int WriteCourseData(DeviceContext& dc, OperationUi& ui, int mode, OperationMessage& message,
                    bool skipVerify) {
  core::Log& log = dc.log();
  core::CurrentDevice& current = dc.device();
  const int32_t model = current.model;
  const LinkKind link = LinkOfModel(model);
  if (link != LinkKind::kSerial && link != LinkKind::kUsbPipe && link != LinkKind::kRawDisk) {
    // No device, or one that takes its database as a file (reset instead).
    message = dc.Message(DeviceGoneMessage(model));
    return kWriteDeviceGone;
  }
  const int format = ImageFormatOfModel(model);
  const uint64_t block = static_cast<uint64_t>(TransferBlockOfModel(model));
  const bool keepOffsets = link == LinkKind::kRawDisk && KeepsImageOffsets(model);
  const int base = link == LinkKind::kSerial    ? kWriteSerialBase
                   : link == LinkKind::kUsbPipe ? kWriteUsbPipeBase
                                                : kWriteRawDiskBase;
  if (mode == kWriteInitialise) {
    if (current.memoryMB <= 4) {
      mode = kWriteInitialiseSmall;
    } else if (current.memoryMB <= 8) {
      mode = kWriteInitialiseMedium;
    }
  }

  // A device whose last course write never ended may list fewer clubs than
  // it was given, or none: UPDATE writes the clubs of that write again.
  if (mode == kWriteUpdate && dc.transferWatch != nullptr) {
    RestoreUnfinishedWrite(dc.db, dc.transferWatch->UnfinishedClubs(model));
  }
  if (coursedb::MarkWriteSet(dc.db, mode) == 0) {
    message = dc.Message(kMsgNothingSelected);
    return kWriteNothingSelected;
  }
  if (mode == kWriteAdd) ClearStateBits(dc.db, core::kPickedInCatalogue);
  if (mode == kWriteRemove) ClearStateBits(dc.db, core::kPickedInDevice);

  // A DB25 image carries the language information; without it loaded the
  // size comes out short and the build fails.
  if (format == coursedb::kDB25) dc.linfSource.LoadLINF();
  core::DatabaseSummary summary;
  if (coursedb::SizeBDB(log, dc.db, format, summary, keepOffsets, true, &dc.linfSource)) {
    message = dc.Message(kMsgWriteFailed, {kWriteSizeFailed});
    return kWriteSizeFailed;
  }
  // The name section after RA is built for the older formats but never sent.
  uint64_t length = RoundUp(static_cast<uint64_t>(summary.RA), block);
  auto buffer = web::AllocateDownload(
      static_cast<int64_t>(RoundUp(static_cast<uint64_t>(summary.EA), block)));
  if (!buffer) {
    message = dc.Message(kMsgNoMemory);
    return kWriteNoMemory;
  }
  const coursedb::ImageSources sources{dc.tables.get(), &dc.linfSource};
  if (coursedb::MakeBDB(log, dc.db, format, summary, keepOffsets, true, *buffer,
                        static_cast<uint8_t>(current.dbByte6), sources)) {
    message = dc.Message(kMsgWriteFailed, {kWriteBuildFailed});
    return kWriteBuildFailed;
  }
  if (format == coursedb::kDB25) length = RoundUp(static_cast<uint64_t>(summary.EA), 512);
  if (length >= static_cast<uint64_t>(std::max<int32_t>(current.capacityBytes, 0))) {
    message = dc.Message(kMsgWriteFailed, {kWriteTooLarge});
    return kWriteTooLarge;
  }

  // Until the read-back ends: a device that sleeps mid-write is half written.
  const WriteHold hold(dc.desktop);
  TransferScope transfer(dc.transferWatch, TransferKind::kCourseData, model, SelectedClubs(dc.db));
  log.LogLine("--- Downloading %ld bytes @ 0x%X\r\n", static_cast<long>(length),
              dc.links.rawDisk.CourseAreaBase());
  int r = 0;
  switch (link) {
    case LinkKind::kSerial: {
      links::SerialLink& serial = dc.links.serial;
      serial.SetUpBar(0, 99, 1.0);
      r = serial.Download(buffer->data(), 0, length);
      serial.Close();
      break;
    }
    case LinkKind::kUsbPipe: {
      links::UsbPipeLink& usb = dc.links.usbPipe;
      usb.Progress().Reset(0, 119);
      r = usb.Download('S', buffer->data(), length);
      if (r == 0) {
        // The device stores the data only after the transfer; give it time.
        for (int i = 0; i < 20; ++i) {
          dc.WaitPumping(200);
          usb.StepProgress(1);
        }
      }
      break;
    }
    default: {
      links::Q2USB& raw = dc.links.rawDisk;
      raw.ResetProgress();
      r = raw.DownloadData(0, buffer->data(), raw.CourseAreaBase(), static_cast<uint32_t>(length),
                           kRawSettleMs);
      break;
    }
  }
  buffer.reset();
  if (r != 0) {
    ForgetAfterFailedTransfer(dc, ui);
    if (r == 1) {
      message = dc.Message(DeviceGoneMessage(model));
      return kWriteDeviceGone;
    }
    message = dc.Message(kMsgWriteFailed, {base + r});
    return base + r;
  }
  if (skipVerify) {
    transfer.Done();
    return kWriteOk;
  }

  dc.state.writtenThisRun = true;
  const int v = VerifyWrite(dc, link, summary);
  if (v != 0) {
    message = dc.Message(kMsgVerifyFailed, {kWriteVerifyBase + v});
    return kWriteVerifyBase + v;
  }
  transfer.Done();
  message = dc.Message(SuccessMessage(mode));
  return kWriteOk;
}

int RemoveQL104(DeviceContext& dc, OperationUi& ui, OperationMessage& message) {
  core::Log& log = dc.log();
  coursedb::CourseDatabase& db = dc.db;
  links::SerialLink& serial = dc.links.serial;
  // Stopped before anything was written: the window says why, with the
  // step's code, instead of going blank.
  auto stopped = [&](int result) {
    if (result == kWriteDeviceGone) {
      message = dc.Message(kMsgNotConnected);
    } else if (result == kRemoveNoSelection) {
      message = dc.Message(kMsgNothingSelected);
    } else if (result == kRemoveNoMemory) {
      message = dc.Message(kMsgNoMemory);
    } else {
      message = dc.Message(kMsgVerifyFailed, {result});
    }
    return result;
  };

  if (coursedb::CountClubs(db, core::kPickedInDevice) == 0) {
    log.LogLine("*** RemoveQL104(): ERR_NODATA (NO SELECTION)\r\n");
    return stopped(kRemoveNoSelection);
  }
  uint32_t ca = 0, size = 0;
  const int sent = serial.SendCommand(2, ca, size, kSerialTimeoutMs);
  if (sent != 0) {
    serial.Close();
    return stopped(sent == 1 ? int{kWriteDeviceGone} : int{kRemoveQueryFailed});
  }
  if (size == 0) {
    serial.Close();
    log.LogLine("*** RemoveQL104(): ERR_NODATA\r\n");
    return stopped(kRemoveNoData);
  }
  if (ca <= 16 || uint64_t{ca} + size >= kSerialMemoryEnd) {
    serial.Close();
    log.LogLine("*** RemoveQL104(): ERR_QLDATA [CADDR=0x%X,Size=0x%X]\r\n", ca, size);
    return stopped(kRemoveBadIndex);
  }
  const uint64_t rounded = RoundUp(size, kSerialBlock);
  auto buffer = web::AllocateDownload(static_cast<int64_t>(rounded));
  if (!buffer) {
    log.LogLine("*** RemoveQL104(): ERR_MEMORY (%ld bytes)\r\n", static_cast<long>(rounded));
    serial.Close();
    return stopped(kRemoveNoMemory);
  }
  serial.SetUpBar(0, 200, 1.0);
  const int uploaded = serial.Upload(buffer->data(), buffer->size(), kSerialTimeoutMs);
  serial.Close();
  if (uploaded == 1) return stopped(kWriteDeviceGone);
  if (uploaded != 0) return stopped(kRemoveUploadFailed);

  const uint32_t sa = ca / kSerialSector * kSerialSector;
  const uint64_t offset = ca - sa;
  uint32_t nc = 0;
  if (!core::ReadU16LE(*buffer, offset, nc)) nc = 0;
  const uint64_t end = uint64_t{ca} + 2 + coursedb::kClubRecord15Size * uint64_t{nc};
  const uint64_t needed = offset + 2 + coursedb::kClubRecord15Size * uint64_t{nc};
  // The entries are edited in place: every one must lie inside what came.
  if (nc == 0 || end >= kSerialMemoryEnd || needed > buffer->size()) {
    log.LogLine("*** RemoveQL104(): ERR_QLDATA (NC=%ld,CADDR=%ld,LEN=%ld)\r\n",
                static_cast<long>(nc), static_cast<long>(ca), static_cast<long>(end));
    return stopped(kRemoveBadIndex);
  }
  log.LogLine("--- RemoveQL104(): SADDR=%ld,CADDR=%ld,NC=%ld,Size=%ld\r\n", static_cast<long>(sa),
              static_cast<long>(ca), static_cast<long>(nc), static_cast<long>(size));
  dc.WaitPumping(1000);

  for (uint32_t j = 0; j < nc; ++j) {
    uint8_t* entry = buffer->data() + offset + 2 + coursedb::kClubRecord15Size * j;
    coursedb::ClubRecord record = coursedb::DecodeClubRecord15(entry);
    const int32_t p = coursedb::MatchDeviceClub(log, db, record);
    if (p < 0) continue;
    const int32_t g = db.RB2GC()[p];
    if ((db.STATE()[g] & core::kPickedInDevice) == 0) continue;
    // CBLON 0 is the device's removal mark.
    record.CBLON = 0;
    const auto bytes = coursedb::EncodeClubRecord15(record);
    std::copy(bytes.begin(), bytes.end(), entry);
  }

  const WriteHold hold(dc.desktop);
  // The index is written back in place: cut off, it is neither the old one
  // nor the new, and only a rewrite of the clubs meant to stay repairs it.
  TransferScope transfer(dc.transferWatch, TransferKind::kCourseData, dc.device().model,
                         RemainingClubs(db));
  const int f = serial.Download(buffer->data(), sa, buffer->size());
  serial.Close();
  buffer.reset();
  if (f != 0) ForgetAfterFailedTransfer(dc, ui);
  if (f == 1) {
    message = dc.Message(kMsgNotConnected);
    return kWriteDeviceGone;
  }
  if (f != 0) {
    message = dc.Message(kMsgWriteFailed, {kRemoveDownloadBase + f});
    log.LogLine("*** RemoveQL104(): ERR_DOWNLOAD\r\n");
    return kRemoveDownloadBase + f;
  }
  core::DeviceCounters counters;
  const int g = CheckATMEGA(dc, counters);
  if (g != 0) {
    message = dc.Message(kMsgVerifyFailed, {kRemoveVerifyBase + g});
    return kRemoveVerifyBase + g;
  }
  transfer.Done();
  message = dc.Message(kMsgRemoved);
  return kWriteOk;
}

namespace {

// Fetches a server file into a local temporary file and writes it to the
// device with the link's own safe write, so that a broken download never
// leaves a half file under the name the device reads. 0 on success.
int CopyServerFile(DeviceContext& dc, int kind, const std::string& name, bool withProgress) {
  links::K2USB& link = dc.links.massStorage;
  const std::string url = web::MakeServerUrl(dc.web.bases, dc.state.serverChoice, kind);
  // The temporary folder is everyone's: a name another user could guess
  // might already be a link to one of our files when it is opened, so the
  // file is made under a name of its own in one step, and only then written.
  // (A TMPDIR that is no folder is not a reason to end the program.)
  std::error_code ignored;
  std::filesystem::path folder = std::filesystem::temp_directory_path(ignored);
  if (folder.empty()) folder = "/tmp";
  const std::string tail = "-" + name;
  std::string local = (folder / ("qlm-XXXXXX" + tail)).string();
  const int made = ::mkstemps(local.data(), static_cast<int>(tail.size()));
  if (made < 0) {
    dc.log().LogLine("*** CopyServerFile(): ERR_TEMPORARY_FILE [%s]\r\n", local.c_str());
    return 1;
  }
  ::close(made);
  core::ProgressBar* bar = withProgress ? link.progress.bar : nullptr;
  const int64_t got = web::DownloadToFile(dc.web, url, local, bar);
  core::Bytes bytes;
  if (got >= 0) bytes = core::ReadFileNewByte(dc.ctx, 0, local);
  core::RemoveFile(dc.ctx, local);
  if (got < 0 || static_cast<int64_t>(bytes.size()) != got) return 1;
  if (withProgress) link.ResetProgress();
  return link.SaveFile(name, bytes.data(), bytes.size(), withProgress);
}

// A folder the format's copies can wait in when the drive does not take
// them back: the user's state folder, found from HOME or an absolute
// XDG_STATE_HOME.
bool UsableStateFolder(const std::string& folder) {
  return !folder.empty() && folder.front() == '/';
}

// One of our own messages about the device's files, in the interface
// language, with the folder.
void WarnInLanguage(DeviceContext& dc, OperationUi& ui, int id, const std::string& folder = {}) {
  core::WarnBox(
      ui, "%s",
      core::Format(core::OwnMessage(id, dc.state.regionCode).c_str(), folder.c_str()).c_str());
}

// The device's files exist only in the link: the user must not close the
// program before a reset has put them somewhere.
void WarnUnsavedFiles(DeviceContext& dc, OperationUi& ui, const links::K2USB& link) {
  WarnInLanguage(dc, ui, core::kMsgDeviceFilesUnsaved, link.stateFolder());
}

}  // namespace

int ResetMassStorageDevice(DeviceContext& dc, OperationUi& ui, int32_t model) {
  if (model < 604) return kResetOk;
  core::Log& log = dc.log();
  links::K2USB& link = dc.links.massStorage;
  const char drive = dc.links.driveCache.GetDeviceDrive();
  if (drive == 0) {
    core::WarnBox(ui, "ERROR - DEVICE IS NOT CONNECTED");
    return kResetNoDevice;
  }

  // A drive that does not come back from its format leaves its files
  // nowhere but here: without a folder to keep them in, no format starts.
  if (!UsableStateFolder(link.stateFolder())) {
    WarnInLanguage(dc, ui, core::kMsgNoFolderForDeviceFiles);
    return kResetFormatFailed;
  }
  // A format the system cannot carry through would leave the drive blank
  // or unmounted: the user is told which package to install instead.
  if (const std::string missing = dc.links.driveCache.drives().MissingFormatPackage();
      !missing.empty()) {
    log.LogLine("*** ResetMassStorageDevice(): ERR_PACKAGE [%s]\r\n", missing.c_str());
    core::WarnBox(
        ui, "%s",
        core::MissingPackageNotice(dc.state.regionCode, core::PackageNeed::kFormat, missing)
            .c_str());
    return kResetFormatFailed;
  }
  // From the format on, the drive is being written.
  const WriteHold hold(dc.desktop);
  // Files that cannot be kept whole would be lost by the format, and files
  // an earlier reset could put nowhere would be lost for new ones: it is
  // not started then. The link keeps the latter.
  if (link.PreserveDeviceFiles(drive)) {
    if (link.HoldsUnsavedFiles()) {
      WarnUnsavedFiles(dc, ui, link);
    } else {
      core::WarnBox(ui, "ERROR(FORMAT) - TIMEOUT(%d)", kFormatNotStartedShown);
    }
    return kResetFormatFailed;
  }
  // From the format on the drive's files are being replaced: a cut leaves
  // a device that needs the whole reset again. Nothing before it counts.
  TransferScope transfer(dc.transferWatch, TransferKind::kFirmware, model);
  link.ResetProgress();
  const int d = link.Format();
  std::string kept;
  const int restored = link.RestoreDeviceFiles(drive, &kept);
  if (d != 0) core::WarnBox(ui, "ERROR(FORMAT) - TIMEOUT(%d)", d);
  if (restored == links::K2USB::kRestoreKept) {
    WarnInLanguage(dc, ui, core::kMsgDeviceFilesKept, kept);
  } else if (restored == links::K2USB::kRestoreUnsaved) {
    WarnUnsavedFiles(dc, ui, link);
  }
  if (d != 0) return kResetFormatFailed;
  if (restored != links::K2USB::kRestoreOk) return kResetFilesNotBack;

  for (uint8_t& s : dc.db.STATE()) s |= core::kSelected;
  dc.linfSource.LoadLINF();
  core::DatabaseSummary summary;
  if (coursedb::SizeBDB(log, dc.db, coursedb::kDB25, summary, true, false, &dc.linfSource)) {
    core::WarnBox(ui, "ERROR(QLDB) - IN ESTIMATING SIZE");
    return kResetDatabaseFailed;
  }
  const int64_t size =
      static_cast<int64_t>(RoundUp(static_cast<uint64_t>(summary.EA), kImageBlockMassStorage));
  auto buffer = web::AllocateDownload(size);
  if (!buffer) {
    core::WarnBox(ui, "ERROR(QLDB) - INSUFFICIENT MEMORY [%ld BYTES]", static_cast<long>(size));
    return kResetDatabaseFailed;
  }
  const coursedb::ImageSources sources{dc.tables.get(), &dc.linfSource};
  if (coursedb::MakeBDB(log, dc.db, coursedb::kDB25, summary, true, false, *buffer, 0, sources)) {
    core::WarnBox(ui, "ERROR(QLDB) - IN GENERATING DATA");
    return kResetDatabaseFailed;
  }
  const uint64_t length = RoundUp(static_cast<uint64_t>(summary.EA), kImageBlockMassStorage);
  log.LogLine("--- Downloading %ld bytes\r\n", static_cast<long>(length));
  link.ResetProgress();
  const int c = link.SaveFile("qldb.bin", buffer->data(), length, true);
  buffer.reset();
  if (c != 0) {
    log.LogLine("ERROR(QLDB) - IN SAVING FILE(%d)", c);
    return kResetDatabaseFailed;
  }

  if (model >= 704 && model <= 799) {
    if (CopyServerFile(dc, web::kLanguageInformation, "altdb.bin", false) != 0) {
      return kResetAltMapFailed;
    }
    link.ResetProgress();
    if (CopyServerFile(dc, web::kGreenImageIndex, "gidb.bin", true) != 0) {
      return kResetGreenIndexFailed;
    }
  }

  auto firmware = web::FetchFirmware(dc.web, dc.registry(), dc.state.serverChoice, model);
  if (!firmware) return kResetNoFirmware;
  link.ResetProgress();
  if (link.SaveFW(firmware->data(), firmware->size()) != 0) return kResetFirmwareFailed;
  transfer.Done();
  return kResetOk;
}

}  // namespace qlm::device
