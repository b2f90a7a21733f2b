#pragma once

#include <cstdint>

#include "core/DeviceInfo.h"

namespace qlm::device {

// The memory a model is taken to have and the room its database image may
// take, from the model and the memory its link reported.
void DeriveMemory(int32_t model, int32_t reportedMB, int32_t& memoryMB, int32_t& capacityBytes);

// Copies a link's record into the current device, with the memory re-derived.
void StoreDeviceInfo(core::CurrentDevice& current, const core::DeviceInfo& info);
// Model 0: no device.
void ClearDeviceInfo(core::CurrentDevice& current);
// A new model (a regional firmware variant): the firmware version drops to
// 1.00 so that the next upgrade always finds a newer one.
void SetModelNumber(core::CurrentDevice& current, int32_t model);

}  // namespace qlm::device
