#pragma once

#include <QDir>
#include <QString>
#include <QWidget>
#include <QtGlobal>
#include <mutex>
#include <string>
#include <vector>

#include "tests/ui/VirtualTimePump.h"

namespace qlm::ui::testing {

// Saves a picture of `window` as screenshots/<name>.png in the build folder
// and returns its path (empty when it could not be written).
inline QString SaveScreenshot(QWidget& window, const QString& name) {
  QDir().mkpath(QLM_SCREENSHOT_DIR);
  const QString path = QString(QLM_SCREENSHOT_DIR) + "/" + name + ".png";
  return window.grab().save(path) ? path : QString();
}

// Qt's warnings and errors, from any thread, while it lives (one at a time);
// restores the previous handler. The offscreen platform's notes on what it
// cannot do ("This plugin does not support raise()") are left out.
class QtWarnings {
 public:
  QtWarnings() {
    std::lock_guard lock(mutex_);
    seen_ = &texts_;
    previous_ = qInstallMessageHandler(&Record);
  }
  ~QtWarnings() {
    qInstallMessageHandler(previous_);
    std::lock_guard lock(mutex_);
    seen_ = nullptr;
  }
  std::vector<std::string> Texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  static void Record(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtDebugMsg || type == QtInfoMsg) return;
    if (text.startsWith("This plugin does not support")) return;
    std::lock_guard lock(mutex_);
    // A warning in a loop says nothing more after its first few.
    if (seen_ != nullptr && seen_->size() < 20) seen_->push_back(text.toStdString());
  }
  static inline std::mutex mutex_;
  static inline std::vector<std::string>* seen_ = nullptr;
  std::vector<std::string> texts_;
  QtMessageHandler previous_ = nullptr;
};

}  // namespace qlm::ui::testing
