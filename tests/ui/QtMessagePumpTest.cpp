#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <thread>

#include "core/Wait.h"
#include "platform/linux/SystemClock.h"
#include "platform/sim/VirtualClock.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/QtMessagePump.h"

namespace qlm::ui {
namespace {

TEST(QtMessagePumpTest, WaitsDispatchQueuedCallsUntilTheDeadline) {
  QtMessagePump pump;
  platform::SystemClock clock;
  int calls = 0;
  QTimer::singleShot(0, [&] { ++calls; });
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [&] { ++calls; }, Qt::QueuedConnection);
  const uint32_t waited = core::WaitPumping(clock, pump, 50);
  EXPECT_GE(waited, 50u);
  EXPECT_EQ(calls, 2);
}

TEST(QtMessagePumpTest, AVirtualClockStillReachesItsDeadline) {
  QtMessagePump pump;
  platform::VirtualClock clock;
  EXPECT_GE(core::WaitPumping(clock, pump, 30), 30u);
}

// A worker thread (the device log's, a usage report's) has no event loop:
// its waits sleep, and Qt has nothing to say about timers it cannot run.
TEST(QtMessagePumpTest, AThreadWithoutAnEventLoopSleepsPlainly) {
  QtMessagePump pump;
  testing::QtWarnings warnings;
  uint32_t waited = 0;
  std::thread worker([&] {
    platform::SystemClock clock;
    pump.DispatchPending();
    waited = core::WaitPumping(clock, pump, 30);
  });
  worker.join();
  EXPECT_GE(waited, 30u);
  EXPECT_TRUE(warnings.Texts().empty()) << warnings.Texts().front();
}

}  // namespace
}  // namespace qlm::ui
