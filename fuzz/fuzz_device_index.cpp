// Course indexes as the readers take them from a device: a count and the
// entries, somewhere inside the bytes that came. Whatever the bytes, the
// readers' bounds and the matcher must stay inside them.

#include <cstddef>
#include <cstdint>

#include "core/Bytes.h"
#include "core/Log.h"
#include "coursedb/CatalogueFile.h"
#include "coursedb/LoadBDB.h"
#include "coursedb/UpdateState.h"
#include "device/DeviceReaders.h"
#include "fuzz/FuzzCatalogue.h"
#include "platform/MessagePump.h"
#include "platform/sim/VirtualClock.h"

namespace {

using namespace qlm;

// A small catalogue with the cases the matcher must tell apart: clubs at the
// ends of the longitude order, two clubs at one spot, and test clubs.
coursedb::CourseDatabase& Catalogue() {
  static coursedb::CourseDatabase db = fuzz::LoadCatalogue({
      {1001010, 7668000, -56829000},
      {82000001, 13500000, 45000000},
      {82000002, 13500000, 45000000},
      {82000003, 13500100, 45000150},
      {999, 100, 100},
      {999001, 100, 100},
      {81000001, 12600000, 50000000},
      {886000001, 9000000, 43500000},
  });
  return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static const int kFormats[] = {15, 16, 20, 25};
  const int format = kFormats[data[0] % 4];
  const core::ByteSpan buffer(data + 3, size - 3);
  // Where the index begins inside what was read (CA - SA, or CA mod 512).
  const uint64_t offset = (uint64_t{data[1]} << 8 | data[2]) % (buffer.size() + 1);

  core::Log log;
  platform::VirtualClock clock;
  platform::NoMessagePump pump;
  core::DeviceCounters counters;
  coursedb::CourseDatabase& db = Catalogue();
  for (uint8_t& s : db.STATE())
    s = static_cast<uint8_t>(s & ~(core::kOnDevice | core::kDeviceOlder));

  // As the readers check it before they compare.
  uint32_t nc = 0;
  const bool counted = core::ReadU16LE(buffer, offset, nc);
  const uint64_t needed = offset + 2 + device::IndexEntrySize(format) * uint64_t{nc};
  if (counted && nc > 0 && needed <= buffer.size()) {
    const int r =
        coursedb::UpdateState(log, clock, pump, db, format, buffer.subspan(offset), counters);
    if (r == 0 && counters.NC != static_cast<int32_t>(nc)) __builtin_trap();
    if (r == 0 && counters.NV + counters.NR + counters.NX != counters.NC) __builtin_trap();
  }
  // The matcher must also refuse whatever the readers would not have passed.
  coursedb::UpdateState(log, clock, pump, db, format, buffer, counters);
  return 0;
}
