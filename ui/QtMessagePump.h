#pragma once

#include "platform/MessagePump.h"

namespace qlm::ui {

// The GUI thread's messages are Qt's events: waits dispatch them, so windows
// repaint and progress bars move while a device works. A wait blocks in the
// event loop until an event comes or the deadline passes; it never spins. On
// a thread without an event loop there is nothing to dispatch, and a wait is
// a plain sleep.
//
// With a simulated device on virtual time (QLM_SIM_CLOCK=virtual) the wait
// dispatches what is there and lets the whole wait pass on the clock at
// once: a real deadline would make every device wait cost real time, and
// the windows' own timers (the please-wait animation) would keep waking the
// loop before it, so virtual time would never move.
class QtMessagePump final : public platform::MessagePump {
 public:
  void DispatchPending() override;
  void WaitForMessage(platform::Clock& clock, uint32_t ms) override;
  void SetVirtualTime(bool on) { virtualTime_ = on; }

 private:
  bool virtualTime_ = false;
};

}  // namespace qlm::ui
