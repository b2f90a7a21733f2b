#pragma once

#include <QDir>
#include <QString>
#include <QWidget>

#include "tests/ui/VirtualTimePump.h"

namespace qlm::ui::testing {

// Saves a picture of `window` as screenshots/<name>.png in the build folder
// and returns its path (empty when it could not be written).
inline QString SaveScreenshot(QWidget& window, const QString& name) {
  QDir().mkpath(QLM_SCREENSHOT_DIR);
  const QString path = QString(QLM_SCREENSHOT_DIR) + "/" + name + ".png";
  return window.grab().save(path) ? path : QString();
}

}  // namespace qlm::ui::testing
