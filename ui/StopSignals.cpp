/*
 * Turns SIGINT, SIGTERM and SIGHUP into bytes on a non-blocking pipe that a QSocketNotifier reads
 * on the event loop, so all decisions happen outside the handler. The constructor opens the pipe
 * and installs the handlers, and the destructor restores the defaults before closing the pipe.
 * TransferStarts and TransferEnds keep a count of running transfers while passing each report to
 * the record; OnSignal uses that count and quitWhenDone_ to quit at once, warn and quit later, or
 * exit with 130.
 */
#include "ui/StopSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <csignal>
#include <cstdlib>

namespace qlm::ui {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kExitInterrupted = 130;

// The pipe the handler writes to; one manager per process.
int g_pipe[2] = {-1, -1};

void OnStopSignal(int signal) {
  const unsigned char number = static_cast<unsigned char>(signal);
  // The handler saves and restores errno so the code it interrupted sees its own value.
  const int saved = errno;
  (void)!::write(g_pipe[1], &number, 1);
  errno = saved;
}

}  // namespace

StopSignals::StopSignals(device::InterruptedWrites& record, int regionCode, QWidget* window)
    : RecordedWatch(record), regionCode_(regionCode), window_(window) {
  // If the pipe cannot be made, no handler is installed and the signals keep their default
  // actions.
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &StopSignals::OnSignal);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int s : kStopSignals) sigaction(s, &action, nullptr);
}

StopSignals::~StopSignals() {
  for (int s : kStopSignals) std::signal(s, SIG_DFL);
  notifier_.reset();
  for (int& fd : g_pipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void StopSignals::TransferStarts(device::TransferKind kind, int32_t model,
                                 const std::vector<uint32_t>& clubs) {
  record_.TransferStarts(kind, model, clubs);
  ++inTransfer_;
}

void StopSignals::TransferEnds(bool whole) {
  // A step of a firmware upgrade ending is not the upgrade ending.
  const bool last = --inTransfer_ == 0;
  record_.TransferEnds(whole);
  if (last && quitWhenDone_)
    QMetaObject::invokeMethod(this, &StopSignals::QuitRequested, Qt::QueuedConnection);
}

void StopSignals::OnSignal() {
  unsigned char number = 0;
  int received = 0;
  while (::read(g_pipe[0], &number, 1) == 1) ++received;
  if (received == 0) return;
  if (inTransfer_ <= 0) {
    emit QuitRequested();
    return;
  }
  if (quitWhenDone_ || received > 1) {
    // Asked again: the user has been told what stopping does.
    std::_Exit(kExitInterrupted);
  }
  quitWhenDone_ = true;
  // The box is not modal, so the loop and the transfer go on; it deletes itself when closed, and
  // box_ then reads null.
  box_ = new QMessageBox(QMessageBox::Warning, QStringLiteral("QL Manager"),
                         QString::fromUtf8(device::InterruptMessage(
                             device::InterruptText::kWindowBeingWritten, regionCode_)),
                         QMessageBox::Ok, window_);
  box_->setObjectName(QStringLiteral("StopDuringTransfer"));
  box_->setAttribute(Qt::WA_DeleteOnClose);
  box_->setModal(false);
  box_->show();
}

void EndOnStopRequest(StopSignals& stops) {
  // Queued, so the exit runs after the current event, not inside the emitter.
  QObject::connect(
      &stops, &StopSignals::QuitRequested, QCoreApplication::instance(),
      [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

}  // namespace qlm::ui
