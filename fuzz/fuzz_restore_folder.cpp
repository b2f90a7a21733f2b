/*
 * Feeds any bytes to RestoreFolder as a pack to unpack into /out of an in-memory file system, with
 * a virtual clock and no message pump.
 */
#include <cstddef>
#include <cstdint>

#include "core/Context.h"
#include "core/FileHelpers.h"
#include "platform/sim/MemoryFileSystem.h"
#include "platform/sim/VirtualClock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qlm::core::Log log;
  qlm::platform::VirtualClock clock;
  qlm::platform::NoMessagePump pump;
  qlm::platform::MemoryFileSystem fs;
  qlm::core::Context ctx{log, clock, pump, fs};
  qlm::core::RestoreFolder(ctx, qlm::core::ByteSpan(data, size), "/out");
  return 0;
}
