#include "ui/QtMessagePump.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

namespace qlm::ui {

namespace {

// Threads started outside Qt (the device log's worker, a usage report's
// sender) have no event dispatcher: nothing of theirs waits to be
// dispatched, and a Qt timer cannot run there (Qt warns for every one).
QAbstractEventDispatcher* ThisThreadsDispatcher() {
  return QAbstractEventDispatcher::instance(QThread::currentThread());
}

}  // namespace

void QtMessagePump::DispatchPending() {
  if (ThisThreadsDispatcher() == nullptr) return;
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void QtMessagePump::WaitForMessage(platform::Clock& clock, uint32_t ms) {
  QAbstractEventDispatcher* dispatcher = ThisThreadsDispatcher();
  if (dispatcher == nullptr) {
    clock.Sleep(ms);
    return;
  }
  if (virtualTime_) {
    dispatcher->processEvents(QEventLoop::AllEvents);
    clock.Sleep(ms);
    return;
  }
  // Wake at the deadline even when no event comes: a timer is an event.
  const uint32_t start = clock.Ticks();
  QTimer wake;
  wake.setSingleShot(true);
  wake.start(static_cast<int>(ms));
  dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  // A clock that is not the wall clock (tests) moves only when waited on.
  const uint32_t passed = clock.Ticks() - start;
  if (passed < ms && !wake.isActive()) clock.Sleep(ms - passed);
}

}  // namespace qlm::ui
