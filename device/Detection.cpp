#include "device/Detection.h"

#include <cctype>

#include "core/ModelRegistry.h"
#include "device/DeviceLocking.h"
#include "device/DeviceLog.h"
#include "device/DeviceRecord.h"
#include "device/ModelTable.h"
#include "device/Operations.h"

namespace qlm::device {

namespace {

bool IsIdentity(const std::string& text) { return text.compare(0, 4, "nrvV") == 0; }

// Mass-storage and raw-disk devices are served only when the server knows
// their model.
bool Registered(DeviceContext& dc, int32_t model) {
  if (core::FindRegistryEntry(dc.registry(), model) >= 0) return true;
  dc.log().LogLine("*** ERR_NOT_REGISTERED_MODEL: [QL%03ld]\r\n", static_cast<long>(model));
  return false;
}

// "V", digit, ".", digit, digit.
bool IsVersionText(const uint8_t* text) {
  return text[0] == 'V' && std::isdigit(text[1]) && text[2] == '.' && std::isdigit(text[3]) &&
         std::isdigit(text[4]);
}

char DetectMassStorage(DeviceContext& dc, bool& answered) {
  answered = false;
  const char letter = dc.links.driveCache.GetDeviceDrive();
  if (letter == 0 || !dc.locks.TakeDrive(letter)) return 0;
  core::DeviceInfo info;
  if (dc.links.massStorage.K2UsbGetDevInfo(letter, info) != links::K2USB::kInfoOk) return 0;
  answered = true;
  dc.log().LogLine("--- K2FSYS is detected!\r\n");
  if (!Registered(dc, info.model)) return 0;
  StoreDeviceInfo(dc.device(), info);
  if (!IsIdentity(dc.links.massStorage.GetDevID())) {
    const std::string identity = NewDevID(dc, dc.device().model);
    if (IsIdentity(identity)) dc.links.massStorage.SetDevID(identity);
  }
  return 'D';
}

char DetectRawDisk(DeviceContext& dc, bool& answered) {
  answered = false;
  // The search for the drive only reads; the information request is the
  // first thing written to it.
  links::Q2USB& raw = dc.links.rawDisk;
  if (raw.FindDrive(0) && !dc.locks.TakeDrive(raw.rawDrive())) return 0;
  core::DeviceInfo info;
  if (raw.GetQLInfo(info) != links::Q2USB::kInfoOk) return 0;
  answered = true;
  dc.log().LogLine("--- REV513 is detected!\r\n");
  if (!Registered(dc, info.model)) return 0;
  StoreDeviceInfo(dc.device(), info);
  if (!IsIdentity(dc.links.rawDisk.GetDevID())) {
    const std::string identity = NewDevID(dc, dc.device().model);
    if (IsIdentity(identity)) dc.links.rawDisk.SetDevID("ID" + identity);
  }
  return 'C';
}

// False when the two-pipe device does not answer.
bool ReadUsbPipeInfo(DeviceContext& dc, core::DeviceInfo& info) {
  links::QLInfoBlock block;
  if (dc.links.usbPipe.GetQLInfo(block, info) != links::UsbPipeLink::kOk) return false;
  // A version text the firmware garbled is read as 2.00; the model chosen
  // from the digits as they came stays.
  if (!IsVersionText(block.FirmwareText())) info.fwVersion = 200;
  return true;
}

char DetectUsbPipe(DeviceContext& dc) {
  core::DeviceInfo info;
  if (!dc.locks.TakeUsbDevices() || !ReadUsbPipeInfo(dc, info)) return 0;
  dc.log().LogLine("--- RUV51I is detected!\r\n");
  StoreDeviceInfo(dc.device(), info);
  return 'B';
}

char DetectSerial(DeviceContext& dc) {
  int port = 0;
  if (!dc.locks.TakeSerialPorts() || dc.links.serial.FindPort(port, true)) return 0;
  dc.log().LogLine("--- ATMEGA is detected!\r\n");
  int32_t version = 0;
  char language = 0;
  const int failed = dc.links.serial.GetFWVersion(version, language, true);
  dc.links.serial.Close();
  core::DeviceInfo info;
  info.memoryMB = 4;
  if (failed != 0) {
    info.model = 124;
    info.fwVersion = 200;
  } else {
    info.fwVersion = version;
    info.model = version < 200 ? 119 : 124;
  }
  StoreDeviceInfo(dc.device(), info);
  return 'A';
}

// What the lists were filled from: the same model, identity and stored index.
bool SameDevice(const core::CurrentDevice& a, const std::string& identityA,
                const core::CurrentDevice& b, const std::string& identityB) {
  return a.model == b.model && identityA == identityB && a.dbAddress == b.dbAddress &&
         a.courseCount == b.courseCount;
}

char ProbeLinks(DeviceContext& dc) {
  bool answered = false;
  if (char link = DetectMassStorage(dc, answered); link != 0 || answered) return link;
  if (dc.locks.refused()) return 0;
  if (char link = DetectRawDisk(dc, answered); link != 0 || answered) return link;
  if (dc.locks.refused()) return 0;
  if (char link = DetectUsbPipe(dc); link != 0) return link;
  if (dc.locks.refused()) return 0;
  if (dc.state.regionCode == 1) {
    if (char link = DetectSerial(dc); link != 0) return link;
    if (dc.locks.refused()) return 0;
  }
  dc.log().LogLine("*** Quorvel is not connected!\r\n");
  ClearDeviceInfo(dc.device());
  return 0;
}

}  // namespace

char DetectDevice(DeviceContext& dc) {
  dc.locks.BeginProbe();
  const char link = ProbeLinks(dc);
  // A device held by another program stops detection where it was found:
  // nothing is sent to it, and the record keeps what it had.
  dc.locks.EndProbe(link != 0);
  return link;
}

bool RereadUsbPipeDevice(DeviceContext& dc) {
  core::DeviceInfo info;
  if (!ReadUsbPipeInfo(dc, info)) return false;
  StoreDeviceInfo(dc.device(), info);
  return true;
}

std::string CurrentIdentity(DeviceContext& dc) {
  return LinkOfModel(dc.device().model) == LinkKind::kRawDisk ? dc.links.rawDisk.GetDevID()
                                                               : std::string();
}

void RememberListedDevice(DeviceContext& dc) {
  dc.state.listedDevice = dc.device();
  dc.state.listedIdentity = CurrentIdentity(dc);
}

int ConnectGate(DeviceContext& dc, OperationUi& ui) {
  return ConnectGate(dc, ui, [&](int argument) { RunOperation(dc, ui, kOpRefusal, argument); });
}

int ConnectGate(DeviceContext& dc, OperationUi& ui, const std::function<void(int)>& showRefusal) {
  if (dc.state.reconnectRequired) {
    showRefusal(0);
    return 38;
  }
  if (DetectDevice(dc) == 0) {
    if (dc.locks.refused()) {
      showRefusal(kRefusalDeviceInUse);
      return kMsgDeviceInUse;
    }
    // A port another program holds may have the device behind it; the
    // user can free it, so say which.
    for (const std::string& port : dc.links.serial.BusyPorts()) {
      ui.ShowWarning(SerialPortInUseText(dc.state.regionCode, port));
    }
    showRefusal(1);
    return 53;
  }
  // The lists must never describe another device than the one a command
  // writes to.
  if (dc.state.listedDevice.model != 0 &&
      !SameDevice(dc.state.listedDevice, dc.state.listedIdentity, dc.device(),
                  CurrentIdentity(dc))) {
    ForgetDevice(dc, ui);
  }
  const int32_t model = dc.device().model;
  if (!IsSupportedModel(model) ||
      dc.device().fwVersion > core::LookupLatestFirmware(dc.registry(), model)) {
    showRefusal(2);
    return 35;
  }
  return 0;
}

}  // namespace qlm::device
