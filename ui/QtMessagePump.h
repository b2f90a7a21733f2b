#pragma once

#include "platform/MessagePump.h"

namespace qlm::ui {

// The GUI thread's messages are Qt's events: waits dispatch them, so windows
// repaint and progress bars move while a device works. A wait blocks in the
// event loop until an event comes or the deadline passes; it never spins. On
// a thread without an event loop there is nothing to dispatch, and a wait is
// a plain sleep.
class QtMessagePump final : public platform::MessagePump {
 public:
  void DispatchPending() override;
  void WaitForMessage(platform::Clock& clock, uint32_t ms) override;
};

}  // namespace qlm::ui
