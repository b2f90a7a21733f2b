#include "device/Firmware.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>

#include "core/Log.h"
#include "core/MessageBoxes.h"
#include "core/ModelRegistry.h"
#include "core/OwnMessages.h"
#include "device/CourseWriter.h"
#include "device/DeviceReaders.h"
#include "device/DeviceRecord.h"
#include "device/LentControls.h"
#include "device/ModelTable.h"
#include "device/Operations.h"
#include "links/RawDiskFormats.h"
#include "web/Downloads.h"
#include "web/ServerUrl.h"

namespace qlm::device {
namespace {

// Message ids of the interface texts used here.
enum : int {
  kMsgVoiceDone = 19,
  kMsgUpgrading = 26,
  kMsgFirmwareDone = 27,
  kMsgFirmwareError = 28,
  kMsgContactService = 33,
  kMsgFirmwareDoneReplug = 37,
  kMsgNotConnected = 53,
  kMsgVoiceDownloading = 55,
  kMsgVoiceError = 58,
  kMsgDeviceDataError = 59,
  kMsgCheckInternet = 66,
};

constexpr int kBoxInformation = 0x40;
constexpr uint32_t kSerialUpgradeMs = 3000;
constexpr uint32_t kRawDiskSettleMs = 5000;
// Where the loader leaves the raw-disk drive labelled while it waits for the
// firmware; seen after a transfer, the firmware did not take.
constexpr const char* kLoaderLabel = "QL BDISK";

// --- the boot loader

// Older QL204 loaders cannot take current firmware; theirs is replaced first.
bool NeedsBootLoader(int32_t model, int32_t fw) {
  return model == 204 && fw < 110;
}

// The loader for the boot-loader step: 0, or the file's code. The user is
// told which file is missing or bad, since no number can say that.
int LoadBootLoader(DeviceContext& dc, OperationUi& ui, BootLoader& loader) {
  const int code = BootLoaderImage(dc.ctx, dc.bootLoaderFile, loader);
  if (code != kBootLoaderFileOk) {
    const int id =
        code == kBootLoaderFileMissing ? core::kMsgBootLoaderMissing : core::kMsgBootLoaderBad;
    core::WarnBox(
        ui, "%s",
        core::Format(core::OwnMessage(id, dc.state.regionCode).c_str(), dc.bootLoaderFile.c_str())
            .c_str());
  }
  return code;
}

// Writes the boot loader over the raw-disk link; the Download code. The
// header is of the firmware type: the running firmware puts the loader in
// its boot area without rebooting, which is why the link is told to skip its
// data-type check.
int WriteBootLoader(DeviceContext& dc, const BootLoader& loader) {
  // The link marks the header as sent, so it gets a copy.
  core::Bytes header = loader.commandBlock;
  return dc.links.rawDisk.Download(0, header, loader.loader.data(),
                                   static_cast<uint32_t>(loader.loader.size()), kRawDiskSettleMs,
                                   true);
}

bool StillInLoader(DeviceContext& dc) {
  return dc.links.rawDisk.GetRawDiskVolumeLabel() == kLoaderLabel;
}

bool PollsDrive(int32_t model) {
  return model >= 504;
}

// --- power

// True when the computer has power enough for firmware or voice data: on
// its charger, or on a battery charged to the minimum at least. Otherwise
// `message` asks for the charger. Asked before any byte goes to the device.
bool PowerForFirmware(DeviceContext& dc, OperationMessage& message) {
  long percent = 0;
  if (dc.desktop == nullptr || dc.desktop->PowerEnough(percent)) return true;
  message = {core::kMsgPlugInCharger,
             core::Format(core::OwnMessage(core::kMsgPlugInCharger, dc.state.regionCode).c_str(),
                          percent)};
  return false;
}

// --- results to messages

// A link's code under `base`: 0 done, 1 the device is gone, else base + code.
int LinkOutcome(DeviceContext& dc, int code, int base, int doneMessage, OperationMessage& message) {
  if (code == 0) {
    message = dc.Message(doneMessage);
    return kFirmwareOk;
  }
  if (code == 1) {
    message = dc.Message(DeviceGoneMessage(dc.device().model));
    return kFirmwareDeviceGone;
  }
  message = dc.Message(kMsgFirmwareError, {base + code});
  return base + code;
}

// --- the steps older firmware needs before the new one

// The device's stored course data is rewritten in the form the new firmware
// reads; a device whose data does not read back is initialised instead.
int RewriteCourses(DeviceContext& dc, OperationUi& ui, bool readable) {
  int mode = kWriteUpdate;
  if (!readable) {
    ui.ShowMessage(dc.Message(kMsgDeviceDataError).text, kBoxInformation);
    mode = kWriteInitialise;
  }
  OperationMessage message;
  return WriteCourseData(dc, ui, mode, message, true);
}

// 0, or the error code the upgrade ends with.
int CourseStep(DeviceContext& dc, OperationUi& ui, int32_t model, int32_t fw) {
  core::DeviceCounters counters;
  if ((model == 154 && fw < 110) || (model == 164 && fw < 210)) {
    const bool readable = CheckRUV51I(dc, counters, 15) == 0;
    const int r = RewriteCourses(dc, ui, readable);
    return r == 0 ? 0 : r + kUsbCourseStepOffset;
  }
  if ((model == 184 && fw < 110) || (model == 204 && fw < 130)) {
    const bool readable = CheckREV513(dc, counters, 16) == 0;
    const int r = RewriteCourses(dc, ui, readable);
    return r == 0 ? 0 : r + kRawDiskCourseStepOffset;
  }
  if (model == 320 && fw <= 111) {
    // The new firmware reads its language texts from the device; what the
    // write answers does not stop the upgrade.
    if (dc.linf.buffer.empty()) {
      dc.log().LogLine("*** AutoFirmwareUpgrade(): ERR_NO_LINF\r\n");
      return 0;
    }
    WriteLanguageBlock(dc, model);
  }
  return 0;
}

// Rewrites the voice data the device has now, since the new firmware expects
// it in its own layout. 0, or the error code the upgrade ends with.
int VoiceStep(DeviceContext& dc, OperationUi& ui, int32_t model, int32_t vd) {
  if (model < 204 || model > 403) return 0;
  if (model == 204 && dc.device().dbByte6 == 3) return 0;
  const int entry = core::FindRegistryEntry(dc.registry(), model);
  if (entry < 0) return 0;
  const int32_t code = vd / 100;
  for (uint8_t language : dc.registry().voiceLists[entry]) {
    if (language == 0xFF) break;
    if (language >= kVoiceLanguages) continue;  // never offered, so never matched
    if (kVoiceLanguageTable[language].numericCode != code) continue;
    OperationMessage message;
    const int r = DownloadVoiceData(dc, ui, language, message);
    return r == 0 ? 0 : r + kVoiceStepOffset;
  }
  return 0;
}

// Transfers the firmware over the current model's link, after `loader`
// when the model needs one (the caller has it ready, so that a missing
// loader stops the upgrade before the device is touched).
int SendFirmware(DeviceContext& dc, core::Bytes& firmware, const BootLoader* loader,
                 OperationMessage& message) {
  const int32_t model = dc.device().model;
  switch (LinkOfModel(model)) {
    case LinkKind::kSerial: {
      const int code = dc.links.serial.Upgrade(firmware.data(), firmware.size(), kSerialUpgradeMs);
      dc.links.serial.Close();
      return LinkOutcome(dc, code, kFirmwareSerialBase, kMsgFirmwareDone, message);
    }
    case LinkKind::kUsbPipe: {
      links::UsbPipeLink& usb = dc.links.usbPipe;
      usb.Progress().Reset(0, 119);
      const int code = usb.Download('$', firmware.data(), firmware.size());
      if (code == 0) {
        // The device flashes what it took; the bar keeps moving meanwhile.
        for (int i = 0; i < 20; ++i) {
          dc.WaitPumping(200);
          usb.StepProgress(1.0);
        }
      }
      return LinkOutcome(dc, code, kFirmwareUsbPipeBase, kMsgFirmwareDoneReplug, message);
    }
    default:
      break;
  }

  links::Q2USB& raw = dc.links.rawDisk;
  if (loader != nullptr) {
    raw.progress.Reset(0, 199);
    const int code = WriteBootLoader(dc, *loader);
    if (code != 0) return LinkOutcome(dc, code, kFirmwareBootLoaderBase, kMsgFirmwareDone, message);
  } else {
    raw.ResetProgress();
  }
  int code = raw.Upgrade(0, firmware, PollsDrive(model));
  if (code == 0 && StillInLoader(dc)) {
    raw.ResetProgress();
    code = raw.Upgrade(raw.rawDrive(), firmware, PollsDrive(model));
  }
  return LinkOutcome(dc, code, kFirmwareRawDiskBase, kMsgFirmwareDone, message);
}

int TransferFirmware(DeviceContext& dc, core::Bytes& firmware, const BootLoader* loader,
                     OperationMessage& message) {
  const WriteHold hold(dc.desktop, true);
  TransferScope transfer(dc.transferWatch, TransferKind::kFirmware, dc.device().model);
  const int result = SendFirmware(dc, firmware, loader, message);
  if (result == 0) transfer.Done();
  return result;
}

// The automatic upgrade's steps rewrite what the old firmware keeps in the
// layout the new one reads: from the first byte any step sends until the
// firmware went whole the device is fit for neither, so the whole sequence
// is one firmware transfer, which a stop signal between two steps must not
// cut either. The steps' own transfers run inside it and keep their own
// records. Nothing is recorded while no step has sent anything.
// `reported`: the model the device itself reports, where a voice-language
// change gave the record a new one; a device cut off before its new
// firmware took still reports the old model, so the upgrade is recorded
// under both.
class UpgradeSequence final : public TransferWatch {
 public:
  UpgradeSequence(DeviceContext& dc, int32_t model, int32_t reported)
      : dc_(dc), outer_(dc.transferWatch), model_(model), reported_(reported) {
    if (outer_ != nullptr) dc_.transferWatch = this;
  }
  ~UpgradeSequence() override {
    if (outer_ == nullptr) return;
    dc_.transferWatch = outer_;
    if (!started_) return;
    outer_->TransferEnds(whole_);
    if (reported_ != model_) outer_->TransferEnds(whole_);
  }
  UpgradeSequence(const UpgradeSequence&) = delete;
  UpgradeSequence& operator=(const UpgradeSequence&) = delete;
  void Done() { whole_ = true; }

  void TransferStarts(TransferKind kind, int32_t model,
                      const std::vector<uint32_t>& clubs) override {
    if (!started_) {
      started_ = true;
      if (reported_ != model_) outer_->TransferStarts(TransferKind::kFirmware, reported_, {});
      outer_->TransferStarts(TransferKind::kFirmware, model_, {});
    }
    outer_->TransferStarts(kind, model, clubs);
  }
  void TransferEnds(bool whole) override { outer_->TransferEnds(whole); }
  std::vector<uint32_t> UnfinishedClubs(int32_t model) const override {
    return outer_->UnfinishedClubs(model);
  }
  std::optional<TransferKind> UnfinishedNotice(int32_t model) override {
    return outer_->UnfinishedNotice(model);
  }

 private:
  DeviceContext& dc_;
  TransferWatch* outer_;
  int32_t model_;
  int32_t reported_;
  bool started_ = false;
  bool whole_ = false;
};

// What the automatic upgrade came to: its result for the caller, and the
// code of the step that ended it (0 done or nothing to do, 1 the device is
// gone, else the error code shown).
struct AutoUpgradeOutcome {
  int result = kUpgradeNothing;
  int code = 0;
};

// The automatic upgrade; `shown` gets the last message it put in the window.
// `reported`: the model the device reports, when a variant change set
// another in the record (0: the record's own).
AutoUpgradeOutcome RunAutoFirmwareUpgrade(DeviceContext& dc, OperationUi& ui, bool force,
                                          OperationMessage& shown, int32_t reported = 0) {
  const int32_t model = dc.device().model;
  const int32_t fw = dc.device().fwVersion;
  const int32_t vd = dc.device().voiceVersion;
  auto show = [&](OperationMessage message) {
    shown = std::move(message);
    ui.ShowOperationMessage(shown);
  };
  auto fail = [&](int code) {
    dc.state.operationResult = code;
    return AutoUpgradeOutcome{kUpgradeFailed, code};
  };
  auto post = [&](int rv, const OperationMessage& message) {
    dc.reporter.PostUsageEvent("EVT:F|RV:%ld|QL:%ld|FV1:%ld|FV2:%ld|MSG:%s", static_cast<long>(rv),
                               static_cast<long>(model), static_cast<long>(fw),
                               static_cast<long>(core::LookupLatestFirmware(dc.registry(), model)),
                               message.text.c_str());
  };

  if (core::LookupLatestFirmware(dc.registry(), model) == fw && !force) return {};
  // Before the download, and before the voice and course steps write.
  if (OperationMessage low; !PowerForFirmware(dc, low)) {
    show(low);
    post(kFirmwareLowBattery, shown);
    return fail(kFirmwareLowBattery);
  }

  std::optional<core::Bytes> firmware =
      web::FetchFirmware(dc.web, dc.registry(), dc.state.serverChoice, model);
  if (!firmware) {
    show(dc.Message(kMsgCheckInternet));
    return fail(kUpgradeFailed);
  }
  ForgetDevice(dc, ui);
  show(dc.Message(kMsgUpgrading));

  // The loader is checked before the voice and course steps: without it the
  // firmware cannot go, and those steps would leave data the old firmware
  // does not read.
  BootLoader loader;
  const bool withLoader = NeedsBootLoader(model, fw);
  if (withLoader) {
    if (const int code = LoadBootLoader(dc, ui, loader); code != kBootLoaderFileOk) {
      const int rv = kFirmwareBootLoaderBase + code;
      show(dc.Message(kMsgFirmwareError, {rv}));
      post(rv, shown);
      return fail(rv);
    }
  }

  OperationMessage message;
  int rv = 0;
  {
    UpgradeSequence sequence(dc, model, reported != 0 ? reported : model);
    int error = VoiceStep(dc, ui, model, vd);
    if (error == 0) error = CourseStep(dc, ui, model, fw);
    if (error != 0) {
      show(dc.Message(kMsgFirmwareError, {error}));
      return fail(error);
    }
    rv = TransferFirmware(dc, *firmware, withLoader ? &loader : nullptr, message);
    if (rv == kFirmwareOk) sequence.Done();
  }
  dc.state.operationResult = rv;
  firmware.reset();
  show(message);
  post(rv, message);
  if (rv > kFirmwareDeviceGone) return {kUpgradeFailed, rv};

  if (model == 124 && fw == 200) {
    ui.ShowMessage(dc.Message(kMsgContactService).text, kBoxInformation);
  }
  if (model == 154 || model == 164) dc.state.reconnectRequired = true;
  ForgetDevice(dc, ui);
  return {kUpgradeRan, rv};
}

}  // namespace

int BootLoaderImage(core::Context& ctx, const std::string& path, BootLoader& out) {
  constexpr size_t kFileSize = BootLoader::kCommandBlockSize + BootLoader::kLoaderSize;
  std::unique_ptr<platform::File> file;
  if (path.empty() || ctx.fs.Open(path, platform::OpenMode::kRead, file) != platform::kFileOk ||
      !file) {
    ctx.log.LogLine("*** BootLoaderImage(): ERR_OPEN_FILE [%s]\r\n", path.c_str());
    return kBootLoaderFileMissing;
  }
  const int64_t size = file->Size();
  if (size != static_cast<int64_t>(kFileSize)) {
    ctx.log.LogLine("*** BootLoaderImage(): ERR_FILE_SIZE [%s] (%lld)\r\n", path.c_str(),
                    static_cast<long long>(size));
    return kBootLoaderFileInvalid;
  }
  core::Bytes bytes(kFileSize);
  size_t have = 0;
  while (have < bytes.size()) {
    size_t got = 0;
    if (file->Read(bytes.data() + have, bytes.size() - have, got) != platform::kFileOk ||
        got == 0) {
      ctx.log.LogLine("*** BootLoaderImage(): ERR_READ_FILE [%s]\r\n", path.c_str());
      return kBootLoaderFileMissing;
    }
    have += got;
  }
  // A firmware-type command block whose length is exactly the loader that
  // follows: anything else is not what the device expects in its boot area.
  uint32_t length = 0;
  core::ReadU32LE(bytes, links::rawdisk::kHeaderLength, length);
  if (!links::rawdisk::CheckDownloadHeader(bytes) ||
      bytes[links::rawdisk::kHeaderType] != links::rawdisk::kHeaderFirmware ||
      length != BootLoader::kLoaderSize) {
    ctx.log.LogLine("*** BootLoaderImage(): ERR_HEADER [%s]\r\n", path.c_str());
    return kBootLoaderFileInvalid;
  }
  const auto split = bytes.begin() + static_cast<std::ptrdiff_t>(BootLoader::kCommandBlockSize);
  out.commandBlock.assign(bytes.begin(), split);
  out.loader.assign(split, bytes.end());
  return kBootLoaderFileOk;
}

int AutoFirmwareUpgrade(DeviceContext& dc, OperationUi& ui, bool force) {
  OperationMessage shown;
  return RunAutoFirmwareUpgrade(dc, ui, force, shown).result;
}

int UpgradeFirmware(DeviceContext& dc, OperationUi& ui, core::Bytes& firmware,
                    OperationMessage& message) {
  if (!PowerForFirmware(dc, message)) return kFirmwareLowBattery;
  BootLoader loader;
  const bool withLoader = NeedsBootLoader(dc.device().model, dc.device().fwVersion);
  if (withLoader) {
    if (const int code = LoadBootLoader(dc, ui, loader); code != kBootLoaderFileOk) {
      message = dc.Message(kMsgFirmwareError, {kFirmwareBootLoaderBase + code});
      return kFirmwareBootLoaderBase + code;
    }
  }
  return TransferFirmware(dc, firmware, withLoader ? &loader : nullptr, message);
}

int DownloadVoiceData(DeviceContext& dc, OperationUi& ui, int languageIndex,
                      OperationMessage& message) {
  const std::string url = web::MakeServerUrl(dc.web.bases, dc.state.serverChoice, web::kVoiceData,
                                             VoiceModelGroup(dc.device().model), languageIndex);
  web::ServerFile file;
  const web::FetchResult fetched = web::FetchServerFile(dc.web, url, {-1, 1}, nullptr, file);
  if (fetched == web::kFetchNoAnswer || fetched == web::kFetchWrongFile) {
    message = dc.Message(kMsgCheckInternet);
    return kVoiceNotOnServer;
  }
  if (fetched == web::kFetchIncomplete) {
    message = dc.Message(kMsgCheckInternet);
    return kVoiceNotDownloaded;
  }
  const int64_t length = file.length;
  // Whole pages, zero-filled: the link writes pages only. A length beyond
  // any download is refused as it stands rather than rounded past the limit.
  const int64_t rounded = length > web::kMaxDownloadBytes ? length : (length + 511) / 512 * 512;
  std::optional<core::Bytes> buffer;
  if (fetched == web::kFetchOk) buffer = web::AllocateDownload(rounded);
  if (!buffer) {
    core::WarnBox(ui, "MEMORY ERROR!");
    message = dc.Message(kMsgVoiceError, {static_cast<int>(kVoiceNoMemory)});
    return kVoiceNoMemory;
  }
  std::copy(file.bytes.begin(), file.bytes.end(), buffer->begin());
  // The file is a raw-disk download: its command block, then the data.
  if (length < static_cast<int64_t>(links::rawdisk::kHeaderSize) ||
      !links::rawdisk::CheckDownloadHeader(*buffer)) {
    web::RefuseServerFile(dc.web, file);
    core::WarnBox(ui, "VOICE DATA FILE ERROR!");
    message = dc.Message(kMsgVoiceError, {static_cast<int>(kVoiceBadFile)});
    return kVoiceBadFile;
  }
  web::KeepServerFile(dc.web, file, file.bytes);
  file.bytes = {};

  links::Q2USB& raw = dc.links.rawDisk;
  raw.ResetProgress();
  const WriteHold hold(dc.desktop);
  // A voice area cut off half-way holds neither language: only writing the
  // voice data again repairs it.
  TransferScope transfer(dc.transferWatch, TransferKind::kVoiceData, dc.device().model);
  const size_t header = links::rawdisk::kHeaderSize;
  const int code =
      raw.Download(0, std::span<uint8_t>(buffer->data(), header), buffer->data() + header,
                   static_cast<uint32_t>(buffer->size() - header), kRawDiskSettleMs, false);
  if (code == 0) transfer.Done();
  if (code == 0) {
    message = dc.Message(kMsgVoiceDone);
    return kVoiceOk;
  }
  if (code == 1) {
    message = dc.Message(kMsgNotConnected);
    return kVoiceDeviceGone;
  }
  message = dc.Message(kMsgVoiceError, {kVoiceLinkBase + code});
  return kVoiceLinkBase + code;
}

int32_t VariantModel(int32_t model, int languageIndex) {
  if (languageIndex < 0 || languageIndex >= kVoiceLanguages) return model;
  auto regional = [&](int32_t base) {
    switch (languageIndex) {
      case 6:  // "FR"
        return base + 1;
      case 4:  // "SP"
        return base + 2;
      case 2:  // "JP"
        return base + 3;
      default:
        return base;
    }
  };
  if (model >= 404 && model <= 413) return regional(404);
  if (model >= 414 && model <= 423) return regional(414);
  if (model >= 424) {
    // Only the regional languages name a model; any other would turn the
    // device into a model that does not exist.
    const int32_t code = kVoiceLanguageTable[languageIndex].numericCode;
    return code >= 424 ? code : model;
  }
  return model;
}

void ChangeVoiceLanguage(DeviceContext& dc, OperationUi& ui, int languageIndex) {
  if (languageIndex < 0 || languageIndex >= kVoiceLanguages) {
    dc.log().LogLine("*** ChangeVoiceLanguage(): ERR_LANGUAGE [%d]\r\n", languageIndex);
    return;
  }
  if (OperationMessage low; !PowerForFirmware(dc, low)) {
    ui.ShowOperationMessage(low);
    dc.state.operationResult = kVoiceLowBattery;
    return;
  }
  dc.Show(ui, kMsgVoiceDownloading);
  dc.WaitPumping(100);

  const int32_t model = dc.device().model;
  OperationMessage message;
  int rv = 0;
  if (model < 404) {
    rv = DownloadVoiceData(dc, ui, languageIndex, message);
    ui.ShowOperationMessage(rv == kVoiceOk ? WithDriveGivenBack(dc, message, LinkKind::kRawDisk)
                                           : message);
    dc.state.operationResult = rv;
  } else if (model <= 423) {
    rv = DownloadVoiceData(dc, ui, languageIndex, message);
    const int32_t variant = VariantModel(model, languageIndex);
    bool upgradeFailed = false;
    // A voice area that did not take (or took half) is no ground for new
    // firmware: the device keeps its model and its firmware.
    if (rv == kVoiceOk && variant != model) {
      SetModelNumber(dc.device(), variant);
      OperationMessage upgradeShown;
      const AutoUpgradeOutcome upgrade = RunAutoFirmwareUpgrade(dc, ui, true, upgradeShown, model);
      // A failed or lost firmware step keeps its message in the window and
      // goes with the event; the voice data's success must not cover it.
      upgradeFailed = upgrade.code != 0;
      if (upgradeFailed) {
        rv = upgrade.code;
        message = upgradeShown;
      }
    }
    if (!upgradeFailed) ui.ShowOperationMessage(message);
    dc.state.operationResult = rv;
  } else {
    SetModelNumber(dc.device(), VariantModel(model, languageIndex));
    OperationMessage shown;
    rv = RunAutoFirmwareUpgrade(dc, ui, true, shown, model).result;
  }
  dc.reporter.PostUsageEvent("EVT:V|RV:%ld|VL:%s|MSG:%s", static_cast<long>(rv),
                             kVoiceLanguageTable[languageIndex].code, message.text.c_str());
}

void WriteLanguageBlock(DeviceContext& dc, int32_t model) {
  links::Q2USB& raw = dc.links.rawDisk;
  raw.ResetProgress();
  if (dc.linf.buffer.empty()) return;
  const WriteHold hold(dc.desktop);
  TransferScope transfer(dc.transferWatch, TransferKind::kLanguageBlock, model);
  if (raw.DownloadData(0, dc.linf.buffer.data(), links::Q2USB::LanguageAreaAddress(model),
                       static_cast<uint32_t>(dc.linf.buffer.size()), kRawDiskSettleMs) == 0) {
    transfer.Done();
  }
}

namespace {

// The manual upgrade detects nothing, yet writes the drive all the same: it
// takes the lock of the drive its link will write (the mass-storage drive,
// or the raw-disk drive the search finds), where there is one yet. False
// when another program holds it.
bool LockManualUpgradeDrive(DeviceContext& dc, int32_t model) {
  dc.locks.BeginProbe();
  if (model >= 604) {
    const char letter = dc.links.driveCache.GetDeviceDrive();
    return letter == 0 || dc.locks.TakeDrive(letter);
  }
  links::Q2USB& raw = dc.links.rawDisk;
  return !raw.FindDrive(0) || dc.locks.TakeDrive(raw.rawDrive());
}

}  // namespace

int ManualUpgrade(DeviceContext& dc, OperationUi& ui, int32_t model) {
  auto show = [&](const std::string& text) { ui.ShowOperationMessage({-1, text}); };
  const DeviceSession session(dc.locks);
  const LentControls lent(dc.links, ui, LentControls::Borrowers::kDriveLinks);
  show("Downloading... Please wait...");
  dc.WaitPumping(100);

  if (core::FindRegistryEntry(dc.registry(), model) < 0) {
    show("ERROR - INVALID MODEL!");
    return kManualInvalidModel;
  }
  if (OperationMessage low; !PowerForFirmware(dc, low)) {
    show(low.text);
    return kManualLowBattery;
  }
  if (!LockManualUpgradeDrive(dc, model)) {
    show(DeviceInUseText(dc.state.regionCode, dc.locks.holder()));
    return kManualDeviceInUse;
  }
  // By number, not by the model table's link: QL624 is only the firmware the
  // QL604 reset installs, so the table gives it no link of its own.
  if (model >= 604) {
    if (dc.desktop != nullptr) dc.desktop->wroteData = dc.desktop->wroteFirmware = false;
    const int f = ResetMassStorageDevice(dc, ui, model);
    if (f != 0) {
      show(core::Format("ERROR - RESET DEVICE (%ld)", static_cast<long>(kManualResetBase + f)));
      return kManualResetBase + f;
    }
    // The drive holds files, new firmware among them, that the device takes
    // up only once it is unplugged: it is given back whole first.
    ui.ShowOperationMessage(
        WithDriveGivenBack(dc, {-1, "Upgrading is complete!"}, LinkKind::kMassStorage));
    return kManualOk;
  }

  std::optional<core::Bytes> firmware =
      web::FetchFirmware(dc.web, dc.registry(), dc.state.serverChoice, model);
  if (!firmware) {
    show("ERROR - CANNOT ACCESS F/W. PLEASE CHECK INTERNET CONNECTION!");
    return kManualNoFirmware;
  }
  // A QL204 picked by hand may have any loader, so it always gets the new
  // one; without the maker's loader nothing is sent at all.
  auto loaderFailed = [&](int f) {
    show(core::Format("ERROR - BOOT LOADER (EC%ld)", static_cast<long>(kManualBootLoaderBase + f)));
    return kManualBootLoaderBase + f;
  };
  BootLoader loader;
  if (model == 204) {
    if (const int f = LoadBootLoader(dc, ui, loader); f != kBootLoaderFileOk) {
      return loaderFailed(f);
    }
  }
  const WriteHold hold(dc.desktop, true);
  TransferScope transfer(dc.transferWatch, TransferKind::kFirmware, model);
  links::Q2USB& raw = dc.links.rawDisk;
  if (model == 204) {
    raw.progress.Reset(0, 199);
    if (const int f = WriteBootLoader(dc, loader); f != 0) return loaderFailed(f);
  } else {
    raw.ResetProgress();
  }
  if (const int f = raw.Upgrade(0, *firmware, PollsDrive(model)); f != 0) {
    show(core::Format("ERROR - IN DOWNLOADING FIRMWARE(1) (EC%ld)",
                      static_cast<long>(kManualFirstUpgradeBase + f)));
    return kManualFirstUpgradeBase + f;
  }
  if (StillInLoader(dc)) {
    raw.ResetProgress();
    if (const int f = raw.Upgrade(raw.rawDrive(), *firmware, PollsDrive(model)); f != 0) {
      show(core::Format("ERROR - IN DOWNLOADING FIRMWARE(2) (EC%ld)",
                        static_cast<long>(kManualSecondUpgradeBase + f)));
      return kManualSecondUpgradeBase + f;
    }
  }
  transfer.Done();
  show("Upgrading is complete!");
  return kManualOk;
}

}  // namespace qlm::device
