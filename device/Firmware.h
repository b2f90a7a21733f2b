#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/Bytes.h"
#include "core/Context.h"
#include "device/DeviceContext.h"
#include "device/OperationUi.h"

namespace qlm::device {

enum AutoUpgradeResult : int { kUpgradeNothing = 0, kUpgradeRan = 1, kUpgradeFailed = 2 };

// Results of the transfers below: 0 done, 1 the device is gone, or a base
// plus the failing link call's own code, so one number names the step.
enum FirmwareResult : int {
  kFirmwareOk = 0,
  kFirmwareDeviceGone = 1,
  kFirmwareSerialBase = 1020,      // + serial Upgrade code
  kFirmwareUsbPipeBase = 1030,     // + USB-pipe Download code
  kFirmwareRawDiskBase = 1040,     // + raw-disk Upgrade code
  kFirmwareBootLoaderBase = 1050,  // + Download code of the boot loader, or its file's code
  kFirmwareLowBattery = 1090,      // on a battery below the minimum; nothing sent
};
enum VoiceDataResult : int {
  kVoiceOk = 0,
  kVoiceDeviceGone = 1,
  kVoiceNoMemory = 3012,
  kVoiceNotOnServer = 3013,
  kVoiceNotDownloaded = 3014,
  kVoiceBadFile = 3015,
  kVoiceLinkBase = 3040,    // + raw-disk Download code
  kVoiceLowBattery = 3090,  // on a battery below the minimum; nothing sent
};
// The automatic upgrade reports a failed voice step as its code + 100, a
// failed course step as the write's code + 100 (USB pipe) or + 200 (raw disk).
enum UpgradeStepOffset : int {
  kVoiceStepOffset = 100,
  kUsbCourseStepOffset = 100,
  kRawDiskCourseStepOffset = 200
};
enum ManualUpgradeResult : int {
  kManualOk = 0,
  kManualInvalidModel = 4011,
  kManualNoFirmware = 4012,
  kManualBootLoaderBase = 4020,     // + Download code, or the loader file's code
  kManualFirstUpgradeBase = 4030,   // + Upgrade code
  kManualSecondUpgradeBase = 4040,  // + Upgrade code, the device stayed in its loader
  kManualResetBase = 4050,          // + ResetMassStorageDevice result
  kManualDeviceInUse = 4060,        // another program holds the device; nothing sent
  kManualLowBattery = 4070,         // on a battery below the minimum; nothing sent
};

// Brings the current device's firmware to the registry's latest (always when
// `force`), with the voice and course steps older firmware needs first.
// Shows its messages in `ui` and posts the "F" usage event.
int AutoFirmwareUpgrade(DeviceContext& dc, OperationUi& ui, bool force);

// Transfers `firmware` over the current model's link. 0 done, 1 the device
// is gone, else 1020/1030/1040/1050 + the link's code.
int UpgradeFirmware(DeviceContext& dc, OperationUi& ui, core::Bytes& firmware,
                    OperationMessage& message);

// Downloads the voice data of `languageIndex` for the current model and
// writes it to the device. 0, 1, 3012..3015 or 3040 + link code.
int DownloadVoiceData(DeviceContext& dc, OperationUi& ui, int languageIndex,
                      OperationMessage& message);

// Operation 9: the voice-language change, with the models whose language is
// a regional firmware variant. Posts the "V" usage event.
void ChangeVoiceLanguage(DeviceContext& dc, OperationUi& ui, int languageIndex);

// Writes the loaded language information to the language area of a
// raw-disk `model` that keeps it apart from its courses (QL320, QL424).
// What the device answers is not examined.
void WriteLanguageBlock(DeviceContext& dc, int32_t model);

// The manual upgrade window's procedure for a model the user picked; its
// texts go to `ui` as fixed operation messages. 0 or 4011...
int ManualUpgrade(DeviceContext& dc, OperationUi& ui, int32_t model);

// The boot loader written to older QL204 units before their firmware: a
// raw-disk command block of the firmware type followed by the maker's 8192
// bytes of loader code. It is device code the program is given, never made
// here: it is read from a file (see `DefaultBootLoaderFile` in App.h).
struct BootLoader {
  static constexpr size_t kCommandBlockSize = 1024;
  static constexpr size_t kLoaderSize = 8192;
  core::Bytes commandBlock;
  core::Bytes loader;
};
// Why there is no loader to write. The codes continue after the raw-disk
// link's Download codes, so that the boot-loader step's base plus the code
// still names one cause.
enum BootLoaderFileResult : int {
  kBootLoaderFileOk = 0,
  kBootLoaderFileMissing = 7,  // no file, or it cannot be read
  kBootLoaderFileInvalid = 8,  // not a firmware command block and 8192 bytes
};
// Reads and checks the loader file `path`. A missing or bad file is logged
// with its path; `out` is filled only when the result is kBootLoaderFileOk.
int BootLoaderImage(core::Context& ctx, const std::string& path, BootLoader& out);

// The new model a voice-language change makes of the current one, or the
// current model when it stays.
int32_t VariantModel(int32_t model, int languageIndex);

}  // namespace qlm::device
