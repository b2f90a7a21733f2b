/*
 * Runs the operation window's commands. RunOperation lends the window's controls and resets the
 * per-run state. It then dispatches by code to a refusal, a database load, or a device operation:
 * connect, forced upgrade, course write, remove or voice language. Each path leaves its outcome in
 * dc.state.operationResult. Course writes and removes end by refilling both lists inside the wait
 * window and remembering the listed device. Only a successful write or remove may hand the drive
 * back.
 */
#include "device/Operations.h"

#include "core/MessageBoxes.h"
#include "core/OwnMessages.h"
#include "coursedb/LoadBDB.h"
#include "coursedb/UpdateState.h"
#include "device/CourseWriter.h"
#include "device/Detection.h"
#include "device/DeviceLog.h"
#include "device/DeviceReaders.h"
#include "device/Firmware.h"
#include "device/LentControls.h"
#include "device/ModelTable.h"
#include "web/ServerUrl.h"

namespace qlm::device {

namespace {

// Message of each course write, shown while it runs.
int WriteMessage(int code) {
  // kOpInitialise also falls to 64. Example: kOpUpdate shows 31.
  switch (code) {
    case kOpAdd: return 23;
    case kOpUpdate: return 31;
    case kOpUpdateAll: return 18;
    default: return 64;
  }
}

// Both lists show every club again, now from the device just read or
// written.
void RefillLists(DeviceContext& dc, OperationUi& ui) {
  ui.OpenWaitWindow();
  ui.RequestListFill(4);
  RememberListedDevice(dc);
  ui.CloseWaitWindow();
}

}  // namespace

OperationMessage WithDriveGivenBack(DeviceContext& dc, OperationMessage message, LinkKind link) {
  DesktopServices* desktop = dc.desktop;
  // RunOperation clears both flags at its start, so they reflect only the operation running now.
  if (desktop == nullptr || !desktop->CanGiveBack() || !desktop->wroteData ||
      desktop->wroteFirmware) {
    return message;
  }
  // A device that takes new firmware starts again by itself; only a drive
  // that keeps what was written is handed back.
  char letter = 0;
  if (link == LinkKind::kMassStorage) letter = dc.links.driveCache.deviceDrive();
  if (link == LinkKind::kRawDisk) letter = dc.links.rawDisk.rawDrive();
  // The drive letter is looked up before this check, but only these two links go on.
  if (link != LinkKind::kMassStorage && link != LinkKind::kRawDisk) return message;
  platform::EjectRequest request;
  // Without a valid drive letter, the request stays default-built and GiveBack is still called.
  if (platform::IsDriveLetter(letter)) {
    platform::DriveSystem& drives = dc.links.driveCache.drives();
    request.disk = drives.DiskNode(letter);
    request.root = drives.RootPath(letter);
  }
  const bool safe = desktop->GiveBack(request);
  // Cleared so that a second call in the same run adds no second line.
  desktop->wroteData = false;
  message.text +=
      "\r\n" + core::OwnMessage(safe ? core::kMsgSafeToUnplug : core::kMsgUseDesktopEject,
                                dc.state.regionCode);
  return message;
}

namespace {

// Arguments 0 and 1 show 38 or 53, then forget the device only if some club is still marked on it.
// An argument outside 0..4 shows nothing.
void Refusal(DeviceContext& dc, OperationUi& ui, int argument) {
  switch (argument) {
    case 0:
    case 1:
      dc.Show(ui, argument == 0 ? 38 : 53);
      dc.WaitPumping(100);
      if (coursedb::CountClubs(dc.db, core::kOnDevice) > 0) ForgetDevice(dc, ui);
      break;
    case 2: dc.Show(ui, 35); break;
    case 3: dc.Show(ui, 16); break;
    case kRefusalDeviceInUse:
      ui.ShowOperationMessage({-1, DeviceInUseText(dc.state.regionCode, dc.locks.holder())});
      break;
    default: break;
  }
}

int LoadDatabase(DeviceContext& dc, OperationUi& ui, int serverChoice) {
  dc.Show(ui, 60);
  dc.WaitPumping(100);
  const std::string url =
      web::MakeServerUrl(dc.web.bases, static_cast<uint8_t>(serverChoice), web::kCourseDatabase);
  coursedb::LoadFailure why = coursedb::LoadFailure::kNone;
  coursedb::LoadBDB(dc.db, dc.web, url, ui.Progress(), dc.state.regionCode, &why);
  // A damaged database gives 2; every other failure gives 1.
  switch (why) {
    case coursedb::LoadFailure::kNone: return 0;
    case coursedb::LoadFailure::kDamaged: return kDatabaseDamaged;
    default: return kDatabaseNotFetched;
  }
}

// The number of clubs the connect message reports as stored.
long ShownCount(DeviceContext& dc, const core::DeviceCounters& counters) {
  const core::CurrentDevice& device = dc.device();
  // Starts from the difference of the two counters. On a device of 16 MB or more whose NV lies
  // outside the range from the device's course count to the catalogue's club count, the count is
  // replaced. Example: memory 32, NV 10 and courseCount 50, not written this run, shows 50 minus
  // dbByte7.
  long shown = counters.NV - counters.NT;
  if (device.memoryMB >= 16 &&
      (counters.NV < device.courseCount || counters.NV > dc.db.clubCount())) {
    // A device this large may hold more than its index tells the reader.
    shown = dc.state.writtenThisRun
                ? dc.db.clubCount() - coursedb::CountClubs(dc.db, core::kTest)
                : device.courseCount - device.dbByte7;
  }
  return shown;
}

void Connect(DeviceContext& dc, OperationUi& ui) {
  // Any upgrade outcome other than kUpgradeNothing ends the connect here, with no read and no list
  // fill.
  if (AutoFirmwareUpgrade(dc, ui, false) != kUpgradeNothing) return;
  core::DeviceCounters counters;
  const int r = ReadDeviceCourses(dc, counters);
  dc.state.operationResult = r;
  dc.reporter.PostUsageEvent("EVT:C|RV:%u|HBU:%s|NC:%ld", static_cast<unsigned>(r),
                             dc.state.writtenThisRun ? "Y" : "N",
                             static_cast<long>(counters.NV - counters.NT));
  // Results below kReaderNoData return early, skipping the log step and the fill. Every other
  // path, including a declined question, goes on to them.
  if (r == kReaderOk) {
    dc.Show(ui, 14, {ShownCount(dc, counters)});
  } else if (r < kReaderNoData) {
    dc.Show(ui, 12, {r});
    ForgetDevice(dc, ui);
    return;
  } else if (dc.state.writtenThisRun) {
    dc.Show(ui, 68);
    ForgetDevice(dc, ui);
  } else if (ui.ShowMessage(dc.texts.Msg(17), core::kStyleYesNo) == core::kResultYes) {
    dc.Show(ui, dc.device().memoryMB >= 16 ? 31 : 64);
    OperationMessage message;
    dc.state.operationResult = WriteCourseData(dc, ui, kWriteInitialise, message, false);
    ui.ShowOperationMessage(message);
  }
  ui.OpenWaitWindow();
  const long uploaded = RunDeviceLogStep(dc);
  if (uploaded > 0) dc.reporter.PostUsageEvent("EVT:B|NU:%ld", uploaded);
  ui.RequestListFill(4);
  RememberListedDevice(dc);
  ui.CloseWaitWindow();
}

// The language block of the models that keep it apart from their courses.
void DownloadLanguageInformation(DeviceContext& dc) {
  const int32_t model = dc.device().model;
  // Only these two models get a separate language block before their course write.
  if (model != 320 && model != 424) return;
  dc.log().LogLine("--- Downloading LINF...\r\n");
  WriteLanguageBlock(dc, model);
}

void WriteCourses(DeviceContext& dc, OperationUi& ui, int code) {
  // Initialise skips the automatic upgrade check; every other write runs it first.
  if (code != kOpInitialise && AutoFirmwareUpgrade(dc, ui, false) != kUpgradeNothing) return;
  dc.Show(ui, WriteMessage(code));
  dc.WaitPumping(100);
  DownloadLanguageInformation(dc);
  OperationMessage message;
  const int r = WriteCourseData(dc, ui, code, message, false);
  dc.state.operationResult = r;
  ui.ShowOperationMessage(r == 0 ? WithDriveGivenBack(dc, message, LinkOfModel(dc.device().model))
                                 : message);
  dc.reporter.PostUsageEvent("EVT:D|RV:%ld|CMD:%u|MSG:%s", static_cast<long>(r),
                             static_cast<unsigned>(code), message.text.c_str());
  RefillLists(dc, ui);
}

void RemoveCourses(DeviceContext& dc, OperationUi& ui) {
  dc.Show(ui, 32);
  dc.WaitPumping(100);
  OperationMessage message;
  // Models below 154 (the serial rows) use RemoveQL104; every other model removes through
  // WriteCourseData.
  dc.state.operationResult = dc.device().model < 154
                                 ? RemoveQL104(dc, ui, message)
                                 : WriteCourseData(dc, ui, kWriteRemove, message, false);
  ui.ShowOperationMessage(dc.state.operationResult == 0
                              ? WithDriveGivenBack(dc, message, LinkOfModel(dc.device().model))
                              : message);
  RefillLists(dc, ui);
}

}  // namespace

void ForgetDevice(DeviceContext& dc, OperationUi& ui) {
  // Only these three bits are cleared; the other bits of each entry stay. The listed device and
  // its identity are emptied too.
  std::vector<uint8_t>& state = dc.db.STATE();
  for (uint8_t& s : state) {
    s = static_cast<uint8_t>(s & ~(core::kOnDevice | core::kPickedInDevice | core::kShownInDevice));
  }
  dc.state.listedDevice = core::CurrentDevice{};
  dc.state.listedIdentity.clear();
  ui.ForgetDevice();
}

int RunOperation(DeviceContext& dc, OperationUi& ui, int code, int argument) {
  // The guard lives until each return, so the links get their earlier controls back on the early
  // returns as well.
  const LentControls lent(dc.links, ui);
  // Reset so that a previous run's result and flags cannot leak into this one.
  dc.state.operationResult = 0;
  dc.state.deviceRead = false;
  if (dc.desktop != nullptr) dc.desktop->wroteData = dc.desktop->wroteFirmware = false;
  if (code == kOpRefusal) {
    Refusal(dc, ui, argument);
    // A refusal returns its argument and leaves operationResult at 0.
    return argument;
  }
  if (code == kOpLoadDatabase) {
    dc.state.operationResult = LoadDatabase(dc, ui, argument);
    return dc.state.operationResult;
  }

  // Message 10 is shown before every device operation, including an unknown code.
  dc.Show(ui, 10);
  dc.WaitPumping(100);
  switch (code) {
    case kOpConnect: Connect(dc, ui); break;
    case kOpForcedUpgrade: AutoFirmwareUpgrade(dc, ui, true); break;
    case kOpAdd:
    case kOpUpdate:
    case kOpUpdateAll:
    case kOpInitialise: WriteCourses(dc, ui, code); break;
    case kOpRemove: RemoveCourses(dc, ui); break;
    case kOpVoiceLanguage: ChangeVoiceLanguage(dc, ui, argument); break;
    default:
      core::WarnBox(ui, "QLM COMMAND ERROR! [%d]", code);
      dc.state.operationResult = -1;
      break;
  }
  // Device operations return the argument unchanged; only the database load returns its result.
  return argument;
}

}  // namespace qlm::device
