// Device images and club sections as a device answers them: the reader and
// the matcher must take any bytes without reading outside them.

#include <cstddef>
#include <cstdint>

#include "core/Log.h"
#include "coursedb/CatalogueFile.h"
#include "coursedb/DeviceImageReader.h"
#include "coursedb/DeviceRecords.h"
#include "coursedb/LoadBDB.h"
#include "coursedb/UpdateState.h"
#include "fuzz/FuzzCatalogue.h"
#include "platform/MessagePump.h"
#include "platform/sim/VirtualClock.h"

namespace {

using namespace qlm;

// Built once and kept across inputs, so every input's UpdateState works on this one database. The
// five clubs are a small step apart in both coordinates.
coursedb::CourseDatabase& Catalogue() {
  static coursedb::CourseDatabase db = fuzz::LoadCatalogue({
      {82000000, 13500000, -2000},
      {82000001, 13500100, -1000},
      {82000002, 13500200, 0},
      {82000003, 13500300, 1000},
      {82000004, 13500400, 2000},
  });
  return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const core::ByteSpan bytes(data, size);
  coursedb::DeviceImageInfo info;
  std::string error;
  // Hole blocks are decoded only when the reader returns false, and the version the reader found
  // picks the decoder.
  if (!coursedb::ReadDeviceImage(bytes, info, error)) {
    for (const auto& club : info.clubs) {
      const core::ByteSpan block = coursedb::DeviceHoleBlock(bytes, info, club);
      coursedb::HoleRecord hole;
      // Byte 0 of the block is skipped, so a block of one byte or none has nothing to decode.
      if (block.size() > 1) {
        if (info.version == 15) coursedb::DecodeHoleRecord15(block.subspan(1), hole);
        if (info.version == 16) coursedb::DecodeHoleRecord16(block.subspan(1), hole);
        // Versions 17 to 19 decode nothing; from 20 on, the club's flags choose the layout.
        if (info.version >= 20)
          coursedb::DecodeHoleRecord(block.subspan(1), club.record.flags, hole);
      }
    }
  }
  // The same bytes as the club section a device answered.
  core::Log log;
  platform::VirtualClock clock;
  platform::NoMessagePump pump;
  core::DeviceCounters counters;
  coursedb::CourseDatabase& db = Catalogue();
  // The first byte picks the version: a remainder mod 4 of 0 gives 15, 1 gives 16, and 2 or 3 give
  // 20; e.g. 6 gives 20. An empty input uses 20.
  const int version = size > 0 ? (data[0] % 4 == 0 ? 15 : data[0] % 4 == 1 ? 16 : 20) : 20;
  coursedb::UpdateState(log, clock, pump, db, version, bytes, counters);
  return 0;
}
