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
#include "platform/MessagePump.h"
#include "platform/sim/VirtualClock.h"

namespace {

using namespace qlm;

coursedb::CourseDatabase& Catalogue() {
  static coursedb::CourseDatabase db = [] {
    coursedb::Catalogue c;
    for (int i = 0; i < 5; ++i) {
      coursedb::CatalogueClub club;
      club.record = {static_cast<uint32_t>(82000000 + i),
                     0x10,
                     2611,
                     13500000 + 100 * i,
                     -2000 + 1000 * i,
                     280000,
                     900,
                     1100,
                     0};
      club.nameText = "Club";
      club.courses.push_back({0, 1, 10, "Main"});
      club.holes.resize(9);
      c.clubs.push_back(club);
    }
    core::Bytes file;
    std::string error;
    coursedb::WriteCatalogue(c, file, error);
    core::Log log;
    coursedb::CourseDatabase loaded;
    coursedb::LoadBDBImage(loaded, log, file, 0);
    return loaded;
  }();
  return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const core::ByteSpan bytes(data, size);
  coursedb::DeviceImageInfo info;
  std::string error;
  if (!coursedb::ReadDeviceImage(bytes, info, error)) {
    for (const auto& club : info.clubs) {
      const core::ByteSpan block = coursedb::DeviceHoleBlock(bytes, info, club);
      coursedb::HoleRecord hole;
      if (block.size() > 1) {
        if (info.version == 15) coursedb::DecodeHoleRecord15(block.subspan(1), hole);
        if (info.version == 16) coursedb::DecodeHoleRecord16(block.subspan(1), hole);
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
  const int version = size > 0 ? (data[0] % 4 == 0 ? 15 : data[0] % 4 == 1 ? 16 : 20) : 20;
  coursedb::UpdateState(log, clock, pump, db, version, bytes, counters);
  return 0;
}
