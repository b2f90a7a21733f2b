#pragma once

#include <QDialog>

#include "core/AppState.h"

namespace qlm::ui {

// QLM_WAIT's window: a small captionless box with the waiting animation. It
// closes itself once the please-wait flags are cleared, whoever cleared
// them, and never by Enter or Escape.
class WaitDialog final : public QDialog {
 public:
  WaitDialog(core::AppState& state, QWidget* parent);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  core::AppState& state_;
  int poll_ = 0;
};

}  // namespace qlm::ui
