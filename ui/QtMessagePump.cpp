#include "ui/QtMessagePump.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

namespace qlm::ui {

void QtMessagePump::DispatchPending() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void QtMessagePump::WaitForMessage(platform::Clock& clock, uint32_t ms) {
  // Wake at the deadline even when no event comes: a timer is an event.
  const uint32_t start = clock.Ticks();
  QTimer wake;
  wake.setSingleShot(true);
  wake.start(static_cast<int>(ms));
  QAbstractEventDispatcher* dispatcher = QThread::currentThread()->eventDispatcher();
  if (dispatcher != nullptr) {
    dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  // A clock that is not the wall clock (tests) moves only when waited on.
  const uint32_t passed = clock.Ticks() - start;
  if (passed < ms && !wake.isActive()) clock.Sleep(ms - passed);
}

}  // namespace qlm::ui
