#pragma once

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <cstdint>

#include "device/App.h"

namespace qlm::ui {

// QLM_MUPG: a service user picks a model and its firmware (or, for the
// mass-storage family, a complete reset) is forced onto whatever device is
// plugged in. While an upgrade runs the links, the exit and closing are
// refused.
class ManualUpgradeWindow final : public QDialog {
 public:
  ManualUpgradeWindow(device::App& app, QWidget* parent);

  // A click on a model's link ("QL174MUPG" ...): asks whether `name` is
  // connected, then upgrades with the firmware of `model`.
  void Pick(const char* name, int32_t model);
  // A click on "EXIT_MUPG".
  void Exit();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  device::App& app_;
  QLabel* message_;
  QProgressBar* bar_;
};

}  // namespace qlm::ui
