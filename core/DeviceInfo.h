#pragma once

#include <cstdint>

namespace qlm::core {

// What a link's information query tells of the device. Model 0 means no
// device.
struct DeviceInfo {
  int32_t model = 0;
  int32_t fwVersion = 0;     // version x 100: 1.05 is 105
  int32_t voiceVersion = 0;  // language code x 100 + voice revision
  int32_t memoryMB = 0;
  int32_t dbAddress = 0;     // device address of the stored course index
  int32_t courseCount = 0;   // entries in that index
  int32_t dbByte7 = 0;       // how many of them are test clubs
  int32_t dbVersion = 0;     // image version of the stored database
  int32_t dbByte6 = 0;       // header byte 6, passed back into new images
  int32_t spare = 0;

  bool operator==(const DeviceInfo&) const = default;
};

// The connected device as the manager keeps it: the link's record with the
// memory re-derived from the model, and the room a database image may take.
struct CurrentDevice : DeviceInfo {
  int32_t capacityBytes = 0;

  bool operator==(const CurrentDevice&) const = default;
};

}  // namespace qlm::core
