#pragma once

#include "platform/MessagePump.h"
#include "ui/QtMessagePump.h"

namespace qlm::ui::testing {

// Waits of the GUI thread dispatch Qt's events as the manager's do, but the
// time they wait is virtual, so device waits cost nothing here either.
class VirtualTimePump final : public platform::MessagePump {
 public:
  void DispatchPending() override { qt_.DispatchPending(); }
  void WaitForMessage(platform::Clock& clock, uint32_t ms) override {
    qt_.DispatchPending();
    clock.Sleep(ms);
  }

 private:
  QtMessagePump qt_;
};

}  // namespace qlm::ui::testing
