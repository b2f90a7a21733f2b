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
