#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <functional>

#include "device/App.h"
#include "ui/QtOperationUi.h"

namespace qlm::ui {

// QLM_COMM: the picture of the connected model, the operation's message, the
// progress bar and, once the operation is over, Done. The window only shows;
// RunOperationWindow decides on which thread the operation runs.
class OperationWindow final : public QDialog {
 public:
  OperationWindow(device::App& app, QWidget* parent, int code);

  OperationView View();
  // Runs `work` once, at the first showing, and finishes afterwards.
  void RunAtFirstShow(std::function<void()> work) { work_ = std::move(work); }
  // The operation is over: the start-up's load closes the window, every
  // other operation waits for Done.
  void Finish();
  QPushButton* DoneButton() const { return done_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  int code_;
  // Whether the port list shows: only where detection probes serial ports.
  bool serialProbed_;
  bool started_ = false;
  bool finished_ = false;
  std::function<void()> work_;
  QLabel* picture_;
  QLabel* message_;
  QProgressBar* bar_;
  QPushButton* done_;
  QComboBox* ports_;
};

}  // namespace qlm::ui
