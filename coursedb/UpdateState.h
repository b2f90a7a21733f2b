#pragma once

#include <cstdint>

#include "core/Bytes.h"
#include "core/CourseTypes.h"
#include "core/Log.h"
#include "coursedb/ClubRecord.h"
#include "coursedb/CourseDatabase.h"
#include "platform/Clock.h"
#include "platform/MessagePump.h"

namespace qlm::coursedb {

// Results of UpdateState.
enum UpdateStateResult : int {
  kUpdateStateOk = 0,
  kUpdateStateVersion = 1,     // no decoder for the image version
  kUpdateStateUnreadable = 2,  // a record failed the record check, or the block is short
};

// Results of MatchDeviceClub other than a display position.
enum MatchResult : int32_t {
  kMatchUnreadable = -1,  // the record fails CheckCDAT, or no catalogue is loaded
  kMatchRemoved = -2,     // CBLON 0: the device marked the club removed
  kMatchNotFound = -3,
};

// Matches the device's club section (a 16-bit little-endian count followed by
// the club records of image version 15, 16, 20 or 25) against the catalogue,
// setting OnDevice and DeviceOlder. The caller clears OnDevice,
// PickedInDevice and DeviceOlder first. Pumps messages every 2048 records.
// Without a loaded catalogue it does nothing and returns 0 with zero counters.
int UpdateState(core::Log& log, platform::Clock& clock, platform::MessagePump& pump,
                CourseDatabase& db, int version, core::ByteSpan block,
                core::DeviceCounters& counters);

// The catalogue club a device record stands for: the same code, or a
// position within 200 units in both coordinates; a code match wins over a
// match by position alone. Returns its display position or a MatchResult.
int32_t MatchDeviceClub(core::Log& log, CourseDatabase& db, const ClubRecord& record);

// Selects the clubs of the next device image for a write mode (4 add,
// 5 remove, 6 update, 7 update all, 10 initialise, 11 and 12 the regional
// sets); test clubs always belong to it. Returns the number selected.
int32_t MarkWriteSet(CourseDatabase& db, int mode);

void SetClubStateBits(CourseDatabase& db, int32_t position, uint8_t bits, bool on);
// Sets `bits` on every club having any of `testBits` and clears them on the
// others; returns how many have them.
int32_t MarkClubs(CourseDatabase& db, uint8_t testBits, uint8_t bits);
int32_t CountClubs(const CourseDatabase& db, uint8_t bits);

}  // namespace qlm::coursedb
