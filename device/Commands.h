#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/MessageBoxes.h"
#include "device/DeviceContext.h"
#include "device/OperationUi.h"

namespace qlm::device {

// What the main window's commands need from their front end.
class CommandHost : public core::MessageBoxes {
 public:
  // Runs operation `code` with `argument` the way the front end shows
  // operations (the operation window); returns the argument after the run.
  virtual int RunOperationWindow(int code, int argument) = 0;
  // The voice-language window: the chosen language index, or 255.
  virtual int ChooseVoiceLanguage() = 0;
  // Where the gate's list effects go (forgetting another device's clubs).
  virtual OperationUi& ListUi() = 0;
  // Counts, gauges and status lines after a device command.
  virtual void Refresh() {}
  // The gate has run: 0 accepted, else the message it refused with.
  virtual void AfterGate(int /*refusal*/) {}
};

// The club counts the commands decide by: A on the device, B picked in the
// catalogue, C picked in the device list, D test clubs, E older on the
// device; `testOnDevice` the test clubs among A.
struct ClubCounts {
  long A = 0, B = 0, C = 0, D = 0, E = 0;
  long testOnDevice = 0;
  long NC = 0;  // clubs of the catalogue
};
ClubCounts CountClubStates(const coursedb::CourseDatabase& db);

// The two memory gauges, in percent of the device's capacity: the clubs
// picked in the catalogue and the clubs on the device (capped at 100).
struct Gauges {
  double catalogue = 0.0;
  double device = 0.0;
  bool Overflow() const { return catalogue + device > 100.0; }
};
Gauges ComputeGauges(DeviceContext& dc);

// The check of the picks before an operation. 0 when it may go on, else the
// message it refused with (shown in a warning box).
int CheckSelection(DeviceContext& dc, core::MessageBoxes& boxes, int operation);

// The device information CONNECT with CTRL shows.
std::string DeviceInformationText(DeviceContext& dc);

// How a command ended.
enum class CommandOutcome {
  kRan,       // the operation ran (its own result is in state.operationResult)
  kRefused,   // the gate or a check refused; `message` says which
  kDeclined,  // the user answered a confirmation with Cancel or No
  kBusy,      // another command was running
};
struct CommandResult {
  CommandOutcome outcome = CommandOutcome::kRan;
  int message = 0;
};

// The main window's device commands, each with its gate, checks and
// confirmations. `ctrl` is the CTRL key held with the button. Each holds the
// device its gate locked until it ends (see DeviceSession), so no other
// program comes between its detection and its write.
CommandResult ConnectCommand(DeviceContext& dc, CommandHost& host, bool ctrl);
CommandResult UpdateCommand(DeviceContext& dc, CommandHost& host, bool ctrl);
// CHANGE; `language` >= 0 picks the language instead of asking the host.
CommandResult ChangeCommand(DeviceContext& dc, CommandHost& host, int language = -1);
CommandResult AddCommand(DeviceContext& dc, CommandHost& host);
CommandResult RemoveCommand(DeviceContext& dc, CommandHost& host);

// The lists' "show all": no picks; the clubs on the device in the device
// list, every other club in the catalogue list (test clubs in neither).
// Works on a copy of the club states as well as on the catalogue's own.
void ShowAllClubs(std::vector<uint8_t>& state);
inline void ShowAllClubs(coursedb::CourseDatabase& db) { ShowAllClubs(db.STATE()); }

// Only the gate: detection, the supported models and the firmware check.
CommandResult GateCommand(DeviceContext& dc, CommandHost& host);

}  // namespace qlm::device
