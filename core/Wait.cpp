/*
 * Repeatedly dispatches pending messages and then blocks for at most the remaining time, until
 * `ms` has elapsed on the clock.
 */
#include "core/Wait.h"

namespace qlm::core {

uint32_t WaitPumping(platform::Clock& clock, platform::MessagePump& pump, uint32_t ms) {
  const uint32_t start = clock.Ticks();
  for (;;) {
    const uint32_t elapsed = clock.Ticks() - start;
    if (elapsed >= ms) return elapsed;
    pump.DispatchPending();
    pump.WaitForMessage(clock, ms - elapsed);
  }
}

}  // namespace qlm::core
