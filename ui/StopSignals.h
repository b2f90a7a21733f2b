#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <atomic>
#include <memory>

#include "device/InterruptedWrites.h"
#include "device/Transfer.h"

namespace qlm::ui {

// SIGTERM and SIGHUP (the session ending, the terminal closing) and SIGINT
// reach the manager's event loop through a pipe: the handler only writes the
// signal's number, the loop decides. Outside a transfer the manager ends as
// asked. While a device is written, the first one is answered by a box that
// says so, and the manager ends once the transfer is done; a second one
// ends it at once with status 130. Transfers run on worker threads, so what
// they report is kept in atomics.
class StopSignals final : public QObject, public device::RecordedWatch {
  Q_OBJECT

 public:
  StopSignals(device::InterruptedWrites& record, int regionCode, QWidget* window = nullptr);
  ~StopSignals() override;

  void TransferStarts(device::TransferKind kind, int32_t model,
                      const std::vector<uint32_t>& clubs) override;
  void TransferEnds(bool whole) override;

  // The box shown for a signal during a transfer (null when none).
  QMessageBox* Box() const { return box_; }

 signals:
  // The manager should end now (EndOnStopRequest ends the event loop).
  void QuitRequested();

 private:
  void OnSignal();

  int regionCode_;
  QWidget* window_;
  std::unique_ptr<QSocketNotifier> notifier_;
  // Transfers running now: the steps of a firmware upgrade run inside it.
  std::atomic<int> inTransfer_{0};
  std::atomic<bool> quitWhenDone_{false};
  QPointer<QMessageBox> box_;
};

// Ends the application's event loop when `stops` asks. Through exit, not
// quit: Qt's quit first asks the windows to close, and the main window
// refuses while a command or the start-up runs, which would leave the
// session's end, or the end promised after a write, unanswered.
void EndOnStopRequest(StopSignals& stops);

}  // namespace qlm::ui
