#pragma once

#include <cstdint>

namespace qlm::core {

// One byte per club of the catalogue.
enum ClubState : uint8_t {
  kShownInCatalogue = 0x01,   // listed in the catalogue list
  kShownInDevice = 0x02,      // listed in the device list
  kOnDevice = 0x04,           // stored on the connected device
  kSelected = 0x08,           // belongs to the next device image
  kPickedInCatalogue = 0x10,  // ticked in the catalogue list
  kPickedInDevice = 0x20,     // ticked in the device list
  kTest = 0x40,               // test club: never shown or counted, always written
  kDeviceOlder = 0x80,        // the device holds an older month than the catalogue
};

// Section addresses and counts of a course database or a device image.
struct DatabaseSummary {
  int32_t CA = 0, RA = 0, EA = 0, LR = 0, NC = 0, NL = 0, NS = 0, NT = 0;
  int32_t reserved[2] = {0, 0};

  bool operator==(const DatabaseSummary&) const = default;

  // From counts that the caller has already checked to fit 32 bits.
  static DatabaseSummary Of(int64_t ca, int64_t ra, int64_t ea, int64_t lr, int64_t nc,
                            int64_t nl, int64_t ns, int64_t nt) {
    DatabaseSummary s;
    s.CA = static_cast<int32_t>(ca), s.RA = static_cast<int32_t>(ra);
    s.EA = static_cast<int32_t>(ea), s.LR = static_cast<int32_t>(lr);
    s.NC = static_cast<int32_t>(nc), s.NL = static_cast<int32_t>(nl);
    s.NS = static_cast<int32_t>(ns), s.NT = static_cast<int32_t>(nt);
    return s;
  }
};

// A device's course index compared with the catalogue.
struct DeviceCounters {
  int32_t NC = 0;  // entries in the device index
  int32_t NV = 0;  // entries matched to a catalogue club
  int32_t NT = 0;  // test clubs among them
  int32_t NU = 0;  // matched clubs the catalogue has newer
  int32_t NR = 0;  // entries the device marked removed (CBLON 0)
  int32_t NX = 0;  // entries matched to no club

  bool operator==(const DeviceCounters&) const = default;
};

}  // namespace qlm::core
