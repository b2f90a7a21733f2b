#pragma once

#include <cstdint>

#include "platform/Clock.h"

namespace qlm::platform {

// The calling thread's window messages. Long waits dispatch them so that
// windows repaint and progress bars move while a device is busy.
class MessagePump {
 public:
  virtual ~MessagePump() = default;
  // Removes and dispatches every message pending for the calling thread.
  virtual void DispatchPending() = 0;
  // Blocks until a message is pending or `ms` have passed on `clock`,
  // whichever comes first. Never spins.
  virtual void WaitForMessage(Clock& clock, uint32_t ms) = 0;
};

// A thread without windows: nothing to dispatch, waiting is sleeping.
class NoMessagePump final : public MessagePump {
 public:
  void DispatchPending() override {}
  void WaitForMessage(Clock& clock, uint32_t ms) override { clock.Sleep(ms); }
};

}  // namespace qlm::platform
