#pragma once

#include <cstdint>

#include "core/Log.h"
#include "core/Wait.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/MessagePump.h"

namespace qlm::core {

// The low-level services almost every operation needs: the log, the clock and
// the calling thread's message pump for waits, and the file system. Owned by
// the composition root (or a test); passed by reference.
struct Context {
  Log& log;
  platform::Clock& clock;
  platform::MessagePump& pump;
  platform::FileSystem& fs;

  uint32_t WaitPumping(uint32_t ms) { return core::WaitPumping(clock, pump, ms); }
};

}  // namespace qlm::core
