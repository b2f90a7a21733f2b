#pragma once

#include <functional>
#include <string>

#include "device/DeviceContext.h"
#include "device/OperationUi.h"

namespace qlm::device {

// Probes the links in order (mass storage, raw disk, USB pipe, serial for
// the Korean region only) and stores what answered as the current device.
// 'A' serial, 'B' USB pipe, 'C' raw disk, 'D' mass storage; 0 when nothing
// answered (the record is cleared), the model is not registered, or another
// program holds the device (`dc.locks.refused()`; nothing was sent to it).
// In the last two cases the record is left as it was.
char DetectDevice(DeviceContext& dc);

// The check every device command makes first: detection, the supported
// models and the firmware comparison. A refusal is shown through operation 0
// in `ui`. Returns 0 when the command may go on, else the number of the
// message it refused with (38 replug, 53 not connected, 35 unsupported,
// kMsgDeviceInUse another program holds the device).
int ConnectGate(DeviceContext& dc, OperationUi& ui);
// The same, with the refusal shown by `showRefusal(argument)`, which runs
// operation 0 the way the front end runs operations.
int ConnectGate(DeviceContext& dc, OperationUi& ui, const std::function<void(int)>& showRefusal);

// Reads the two-pipe device's information again, as detection does, and
// stores it as the current device: after a write the device reports where
// it put the new index. False, with the record left as it was, when the
// device does not answer.
bool RereadUsbPipeDevice(DeviceContext& dc);

// The identity the current device carries, as far as its link keeps one.
std::string CurrentIdentity(DeviceContext& dc);
// Notes the current device as the one the lists now describe.
void RememberListedDevice(DeviceContext& dc);

}  // namespace qlm::device
