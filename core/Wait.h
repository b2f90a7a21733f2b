#pragma once

#include <cstdint>

#include "platform/Clock.h"
#include "platform/MessagePump.h"

namespace qlm::core {

// Waits at least `ms` on `clock` while dispatching the calling thread's
// messages, so windows stay alive. Blocks between messages instead of
// spinning. Elapsed time is an unsigned 32-bit difference, so a tick counter
// that wraps neither ends the wait early nor lengthens it. Returns the time
// that elapsed.
uint32_t WaitPumping(platform::Clock& clock, platform::MessagePump& pump, uint32_t ms);

}  // namespace qlm::core
