#pragma once

#include "device/DeviceContext.h"
#include "device/ModelTable.h"
#include "device/OperationUi.h"

namespace qlm::device {

// The operations the operation window runs, by code.
enum OperationCode : int {
  kOpRefusal = 0,  // argument: 0 replug, 1 not connected, 2 unsupported, 3 bad link, 4 in use
  kOpLoadDatabase = 1,  // argument: server choice in, result out
  kOpConnect = 2,
  kOpForcedUpgrade = 3,
  kOpAdd = 4,
  kOpRemove = 5,
  kOpUpdate = 6,
  kOpUpdateAll = 7,
  kOpVoiceLanguage = 9,  // argument: voice language index
  kOpInitialise = 10,
};

// Operation 1's results besides 0: the course database did not arrive (no
// server, a file cut short), or it arrived and failed its checks.
enum DatabaseLoadResult : int { kDatabaseNotFetched = 1, kDatabaseDamaged = 2 };

// Runs one operation in `ui` as the operation window does: lends the
// window's progress bar (and port list) to the links, dispatches, and takes
// them back before returning.
// Returns the argument after the run (operation 1's result); the outcome of
// the operation (0 success, else the failing step's code) is left in
// `dc.state.operationResult`.
int RunOperation(DeviceContext& dc, OperationUi& ui, int code, int argument);

// Clears the device bits of every club (OnDevice, PickedInDevice,
// ShownInDevice) and empties the device list.
void ForgetDevice(DeviceContext& dc, OperationUi& ui);

// After a drive device (`link` mass storage or raw disk) took data whole in
// the operation running now (and no firmware, which restarts the device
// anyway): gives the drive back to the system (flushed, unmounted, powered
// off as the settings allow) and adds to `message` a line that says the
// device can be unplugged now, or that the desktop's eject must do it.
// Anything else returns `message` as it is.
OperationMessage WithDriveGivenBack(DeviceContext& dc, OperationMessage message, LinkKind link);

// Operation 0's argument when another program holds the device.
inline constexpr int kRefusalDeviceInUse = 4;

}  // namespace qlm::device
