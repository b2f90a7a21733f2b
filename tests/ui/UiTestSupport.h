#pragma once

#include <QDir>
#include <QString>
#include <QWidget>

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

// Saves a picture of `window` as screenshots/<name>.png in the build folder
// and returns its path (empty when it could not be written).
inline QString SaveScreenshot(QWidget& window, const QString& name) {
  QDir().mkpath(QLM_SCREENSHOT_DIR);
  const QString path = QString(QLM_SCREENSHOT_DIR) + "/" + name + ".png";
  return window.grab().save(path) ? path : QString();
}

}  // namespace qlm::ui::testing
