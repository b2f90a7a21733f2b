#pragma once

#include "core/Bytes.h"
#include "core/CourseTypes.h"
#include "core/Log.h"
#include "coursedb/ClubRecord.h"

namespace qlm::coursedb {

// Validates a whole course database image before anything is built on it.
// True when the image is invalid (the first violation is logged); otherwise
// `summary` holds its section addresses and counts.
bool CheckBDB(core::Log& log, core::ByteSpan image, core::DatabaseSummary& summary);

// What CheckBDB reads on its way through a valid image, for a loader to
// keep instead of reading it again: each club's hole count (NH) and the
// offset of each club's entry mark. Arrays not sized NC are left alone.
struct CatalogueScan {
  std::span<uint8_t> holeCounts;     // NC
  std::span<uint32_t> entryOffsets;  // NC; the caller adds the end
};
bool CheckBDB(core::Log& log, core::ByteSpan image, core::DatabaseSummary& summary,
              const CatalogueScan& scan);

// The club count an image's header claims, or 0 when it cannot be read;
// for sizing a CatalogueScan before the image is checked.
size_t ClaimedClubCount(core::ByteSpan image);

// Result codes of CheckCDAT: the first rule a club record breaks.
enum CheckCdatResult : int {
  kCdatOk = 0,
  kCdatCode = 1,
  kCdatMonth = 2,
  kCdatLatitude = 3,
  kCdatLongitude = 4,
  kCdatCosine = 5,
  kCdatLatitudeExtent = 6,
  kCdatLongitudeExtent = 7,
  kCdatPointer = 8,
};

// Validates one club record read back from a device.
int CheckCDAT(core::Log& log, const ClubRecord& record);

}  // namespace qlm::coursedb
