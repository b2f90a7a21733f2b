/*
 * The main window's device commands and the club counts and memory gauges they decide by. Each
 * command first returns kBusy if the front end's busy flag is set. It then holds a DeviceSession
 * on the device locks until it returns, runs the connect gate, applies its club-count checks and
 * confirmation boxes, and hands an operation code to the host's operation window. Club counts come
 * from the per-club state bits in the course database. Every outcome comes back as a CommandResult
 * carrying the message number of any refusal.
 */
#include "device/Commands.h"

#include <cmath>

#include "core/Log.h"
#include "coursedb/DeviceImage.h"
#include "coursedb/UpdateState.h"
#include "device/Detection.h"
#include "device/InterruptedWrites.h"
#include "device/ModelTable.h"
#include "device/Operations.h"

namespace qlm::device {

namespace {

// A command finds `busy` set while another one (or a list fill) runs, and
// then does nothing. The front end owns the flag.
bool Busy(const core::AppState& state) { return state.busy; }

// The gate's refusal of a device it found but does not serve.
constexpr int kMsgUnsupportedDevice = 35;

// The message number travels with the refusal so the front end can tell which check stopped the
// command.
CommandResult Refused(int message) { return {CommandOutcome::kRefused, message}; }
CommandResult Declined() { return {CommandOutcome::kDeclined, 0}; }
CommandResult BusyResult() { return {CommandOutcome::kBusy, 0}; }

// ConnectGate shows any refusal through the host's operation window with kOpRefusal, and the host
// hears the gate's result before the interrupted-write notice.
int Gate(DeviceContext& dc, CommandHost& host) {
  const int refusal = ConnectGate(
      dc, host.ListUi(), [&](int argument) { host.RunOperationWindow(kOpRefusal, argument); });
  host.AfterGate(refusal);
  // A write to this device that never ended is said once a run, whatever
  // the command: the device may not work until it is written again. Only
  // of a device this gate found (accepted, or refused for its model or
  // firmware): where none the server knows answered, or another program
  // holds it, the record may still name the device before it.
  const int32_t model = dc.device().model;
  // Only an accepted device or one refused as unsupported counts as found. After any other
  // refusal, device().model may still name an earlier device.
  const bool found = refusal == 0 || refusal == kMsgUnsupportedDevice;
  if (found && model != 0 && dc.transferWatch != nullptr) {
    // Firmware and voice data get their own wording; any other unfinished kind is reported as
    // course data.
    if (const auto kind = dc.transferWatch->UnfinishedNotice(model)) {
      host.ShowWarning(
          InterruptMessage(kind == TransferKind::kFirmware    ? InterruptText::kWasFirmware
                           : kind == TransferKind::kVoiceData ? InterruptText::kWasVoiceData
                                                              : InterruptText::kWasCourseData,
                           dc.state.regionCode));
    }
  }
  return refusal;
}

// Any answer other than Cancel counts as consent.
bool Confirmed(DeviceContext& dc, CommandHost& host, int message) {
  return host.ShowMessage(dc.texts.Msg(message), core::kStyleOkCancel) != core::kResultCancel;
}

void Warn(DeviceContext& dc, CommandHost& host, int message, int style) {
  host.ShowMessage(dc.texts.Msg(message), style);
}

void LogSelection(DeviceContext& dc, const ClubCounts& n) {
  dc.log().LogLine("--- CheckSelection(): A=%ld,B=%ld,C=%ld,D=%ld\r\n", n.A, n.B, n.C, n.D);
}

// Returns the default result, kRan with message 0; the operation's own result is left in the
// state, and the host refreshes its counts after the window closes.
CommandResult Run(DeviceContext& dc, CommandHost& host, int code, int argument = 0) {
  host.RunOperationWindow(code, argument);
  host.Refresh();
  (void)dc;
  return {};
}

}  // namespace

// Each bit is counted on its own, so one club can add to several counts. For example, a club with
// kOnDevice and kTest adds 1 to A, D and testOnDevice. An unloaded database gives all zeros.
ClubCounts CountClubStates(const coursedb::CourseDatabase& db) {
  ClubCounts n;
  if (!db.loaded()) return n;
  n.NC = db.clubCount();
  for (uint8_t s : db.STATE()) {
    n.A += (s & core::kOnDevice) != 0;
    n.B += (s & core::kPickedInCatalogue) != 0;
    n.C += (s & core::kPickedInDevice) != 0;
    n.D += (s & core::kTest) != 0;
    n.E += (s & core::kDeviceOlder) != 0;
    n.testOnDevice += (s & core::kOnDevice) && (s & core::kTest);
  }
  return n;
}

// Clears every pick and shown bit first, so test clubs end up shown in neither list.
void ShowAllClubs(std::vector<uint8_t>& state) {
  constexpr uint8_t kCleared = core::kPickedInCatalogue | core::kPickedInDevice |
                               core::kShownInCatalogue | core::kShownInDevice;
  for (uint8_t& s : state) {
    s = static_cast<uint8_t>(s & ~kCleared);
    if (s & core::kTest) continue;
    s |= (s & core::kOnDevice) ? core::kShownInDevice : core::kShownInCatalogue;
  }
}

Gauges ComputeGauges(DeviceContext& dc) {
  Gauges g;
  const core::CurrentDevice& device = dc.device();
  if (device.model <= 0 || device.capacityBytes <= 0) return g;
  // The format version comes from model thresholds: 153 gives 15, 154 gives 16, 174 gives 20, and
  // 504 gives 25. Models from 304 up count as large.
  const int version = device.model < 154 ? 15 : device.model < 174 ? 16 : device.model < 504 ? 20 : 25;
  const bool large = device.model >= 304;
  const double capacity = device.capacityBytes;
  // Only the device gauge is capped, so Overflow can still see the sum pass 100. For example, with
  // a capacity of 1,000,000 bytes, estimates of 300,000 and 800,000 give 30 + 80 = 110, which
  // overflows.
  g.catalogue = static_cast<double>(coursedb::EstimateMemory(dc.log(), dc.db, version,
                                                             core::kPickedInCatalogue, large)) *
                100.0 / capacity;
  g.device = std::min(100.0, static_cast<double>(coursedb::EstimateMemory(
                                 dc.log(), dc.db, version, core::kOnDevice, large)) *
                                 100.0 / capacity);
  return g;
}

int CheckSelection(DeviceContext& dc, core::MessageBoxes& boxes, int operation) {
  // Any other operation, including kOpUpdateAll, passes with 0 without counting or logging.
  if (operation != kOpAdd && operation != kOpRemove && operation != kOpUpdate) return 0;
  const ClubCounts n = CountClubStates(dc.db);
  LogSelection(dc, n);
  int message = 0;
  // The empty-device check comes first, so message 36 wins over the pick checks.
  if (n.A == 0) {
    message = 36;
  } else if (n.B == 0 && operation == kOpAdd) {
    message = 8;
  } else if (n.C == 0 && operation == kOpRemove) {
    message = 8;
  } else if (n.A == n.testOnDevice && operation != kOpAdd) {
    // Only test clubs on the device: nothing of the user's to remove or
    // update.
    message = 3;
  }
  if (message != 0) boxes.ShowMessage(dc.texts.Msg(message), core::kStyleWarning);
  return message;
}

std::string DeviceInformationText(DeviceContext& dc) {
  const core::CurrentDevice& d = dc.device();
  std::string text = "Quorvel Device Information:\r\n\r\n";
  text += core::Format("   - Model: QL%03ld\r\n", static_cast<long>(d.model));
  text += core::Format("   - FWVer: %ld (Latest: %ld)\r\n", static_cast<long>(d.fwVersion),
                       static_cast<long>(core::LookupLatestFirmware(dc.registry(), d.model)));
  if (SupportsVoiceLanguage(d.model)) {
    text += core::Format("   - Voice Ver: %05ld\r\n", static_cast<long>(d.voiceVersion));
  }
  text += core::Format("   - Memory: %ldMB\r\n", static_cast<long>(d.memoryMB));
  // Models below 174 show N/A instead of reading the identity over the raw-disk link.
  const std::string identity = d.model < 174 ? "N/A" : dc.links.rawDisk.GetDevID();
  text += core::Format("   - ID: %s\r\n", identity.c_str());
  text += "\r\nWill you upgrade F/W?";
  return text;
}

CommandResult GateCommand(DeviceContext& dc, CommandHost& host) {
  if (Busy(dc.state)) return BusyResult();
  // The session lives until return, covering the gate, every confirmation and the operation
  // window.
  const DeviceSession session(dc.locks);
  if (int refusal = Gate(dc, host); refusal != 0) return Refused(refusal);
  return {};
}

CommandResult ConnectCommand(DeviceContext& dc, CommandHost& host, bool ctrl) {
  if (Busy(dc.state)) return BusyResult();
  const DeviceSession session(dc.locks);
  if (int refusal = Gate(dc, host); refusal != 0) return Refused(refusal);
  // With CTRL, the device information box appears, and the forced upgrade runs only on Yes.
  if (!ctrl) return Run(dc, host, kOpConnect);
  if (host.ShowMessage(DeviceInformationText(dc), core::kStyleInfoYesNo) != core::kResultYes) {
    return Declined();
  }
  return Run(dc, host, kOpForcedUpgrade);
}

CommandResult UpdateCommand(DeviceContext& dc, CommandHost& host, bool ctrl) {
  if (Busy(dc.state)) return BusyResult();
  const DeviceSession session(dc.locks);
  if (int refusal = Gate(dc, host); refusal != 0) return Refused(refusal);
  if (ctrl) {
    if (!Confirmed(dc, host, 15)) return Declined();
    return Run(dc, host, kOpInitialise);
  }
  // Devices with 16 MB or more get the update-all operation.
  const int operation = dc.device().memoryMB >= 16 ? kOpUpdateAll : kOpUpdate;
  if (int refusal = CheckSelection(dc, host, operation); refusal != 0) return Refused(refusal);
  const ClubCounts n = CountClubStates(dc.db);
  // Confirmation 46 is asked only when no club on the device is older and either every catalogue
  // club is on the device or memory is under 16 MB. For example, NC = 50, A = 50 and E = 0 asks.
  if (n.E == 0 && (n.A == n.NC || dc.device().memoryMB < 16) && !Confirmed(dc, host, 46)) {
    return Declined();
  }
  return Run(dc, host, operation);
}

CommandResult ChangeCommand(DeviceContext& dc, CommandHost& host, int language) {
  if (Busy(dc.state)) return BusyResult();
  const DeviceSession session(dc.locks);
  if (int refusal = Gate(dc, host); refusal != 0) return Refused(refusal);
  if (!SupportsVoiceLanguage(dc.device().model)) {
    Warn(dc, host, 57, core::kStyleInformation);
    return Refused(57);
  }
  if (language < 0) language = host.ChooseVoiceLanguage();
  // A negative value or one of kVoiceLanguages or more declines; this covers the window's 255.
  if (language < 0 || language >= kVoiceLanguages) return Declined();
  dc.WaitPumping(200);
  // This returns kRan directly, without the host refresh that Run does.
  host.RunOperationWindow(kOpVoiceLanguage, language);
  return {};
}

CommandResult AddCommand(DeviceContext& dc, CommandHost& host) {
  if (Busy(dc.state)) return BusyResult();
  const DeviceSession session(dc.locks);
  if (int refusal = Gate(dc, host); refusal != 0) return Refused(refusal);
  const ClubCounts n = CountClubStates(dc.db);
  LogSelection(dc, n);
  if (n.A == 0) {
    Warn(dc, host, 36, core::kStyleWarning);
    return Refused(36);
  }
  if (n.B == 0) {
    Warn(dc, host, 8, core::kStyleWarning);
    return Refused(8);
  }
  // Refused when the catalogue picks plus the clubs on the device exceed the capacity.
  if (ComputeGauges(dc).Overflow()) {
    Warn(dc, host, 42, core::kStyleInformation);
    return Refused(42);
  }
  if (!Confirmed(dc, host, 40)) return Declined();
  return Run(dc, host, kOpAdd);
}

CommandResult RemoveCommand(DeviceContext& dc, CommandHost& host) {
  if (Busy(dc.state)) return BusyResult();
  const DeviceSession session(dc.locks);
  if (int refusal = Gate(dc, host); refusal != 0) return Refused(refusal);
  const ClubCounts n = CountClubStates(dc.db);
  LogSelection(dc, n);
  // Uses the same order of checks as CheckSelection's remove branch: empty device, no device
  // picks, then only test clubs on the device.
  const int refusal = n.A == 0 ? 36 : n.C == 0 ? 8 : n.A == n.testOnDevice ? 3 : 0;
  if (refusal != 0) {
    Warn(dc, host, refusal, core::kStyleWarning);
    return Refused(refusal);
  }
  if (!Confirmed(dc, host, 39)) return Declined();
  return Run(dc, host, kOpRemove);
}

}  // namespace qlm::device
