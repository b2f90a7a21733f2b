/*
 * Keeps the current device record: copies a link's report into it with memory and database room
 * derived from the model, clears it, or sets a new model.
 */
#include "device/DeviceRecord.h"

namespace qlm::device {

// Ranges are tried in order, and the reported memory counts only for models 174 to 433. For
// example, model 300 reporting 8 gets 8 MB and 0x5C0000, while reporting 12 gets 4 MB.
void DeriveMemory(int32_t model, int32_t reportedMB, int32_t& memoryMB, int32_t& capacityBytes) {
  if (model < 154) {
    memoryMB = 4, capacityBytes = 0x1D0000;
  } else if (model <= 173) {
    memoryMB = 4, capacityBytes = 0x240000;
  } else if (model >= 504) {
    memoryMB = 16, capacityBytes = 0xF80000;
  } else if (model >= 434) {
    memoryMB = 16, capacityBytes = 0xEF0000;
  } else if (reportedMB == 8) {
    memoryMB = 8, capacityBytes = 0x5C0000;
  } else if (reportedMB == 16) {
    memoryMB = 16, capacityBytes = 0xDC0000;
  } else {
    memoryMB = 4, capacityBytes = 0x1C0000;
  }
}

void StoreDeviceInfo(core::CurrentDevice& current, const core::DeviceInfo& info) {
  // Only the DeviceInfo part is assigned. The derived memory then replaces the reported one.
  static_cast<core::DeviceInfo&>(current) = info;
  DeriveMemory(info.model, info.memoryMB, current.memoryMB, current.capacityBytes);
}

void ClearDeviceInfo(core::CurrentDevice& current) { current = core::CurrentDevice{}; }

void SetModelNumber(core::CurrentDevice& current, int32_t model) {
  // An unchanged model keeps its firmware version, so repeated calls do not reset it.
  if (current.model == model) return;
  current.model = model;
  current.fwVersion = 100;
}

}  // namespace qlm::device
