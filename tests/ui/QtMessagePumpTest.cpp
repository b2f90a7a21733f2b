#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include "core/Wait.h"
#include "platform/linux/SystemClock.h"
#include "platform/sim/VirtualClock.h"
#include "ui/QtMessagePump.h"

namespace qlm::ui {
namespace {

TEST(QtMessagePumpTest, WaitsDispatchQueuedCallsUntilTheDeadline) {
  QtMessagePump pump;
  platform::SystemClock clock;
  int calls = 0;
  QTimer::singleShot(0, [&] { ++calls; });
  QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { ++calls; },
                            Qt::QueuedConnection);
  const uint32_t waited = core::WaitPumping(clock, pump, 50);
  EXPECT_GE(waited, 50u);
  EXPECT_EQ(calls, 2);
}

TEST(QtMessagePumpTest, AVirtualClockStillReachesItsDeadline) {
  QtMessagePump pump;
  platform::VirtualClock clock;
  EXPECT_GE(core::WaitPumping(clock, pump, 30), 30u);
}

}  // namespace
}  // namespace qlm::ui
