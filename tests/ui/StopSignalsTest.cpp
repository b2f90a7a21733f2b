#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "tests/ui/UiTestSupport.h"
#include "ui/StopSignals.h"

namespace qlm::ui {
namespace {

namespace fs = std::filesystem;

// Lets the event loop run until `done` (the signal travels through a pipe
// to it); false if it never came.
bool ProcessUntil(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 10000) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return done();
}

// The session ending (SIGTERM, SIGHUP) while a device is written gets a box
// in the interface language and the manager ends only once the write is
// done; outside a transfer it ends at once.
TEST(StopSignals, SessionEndDuringATransferWaitsForIt) {
  const fs::path folder = fs::temp_directory_path() / ("qlm-stop-ui-" + std::to_string(getpid()));
  fs::remove_all(folder);
  const struct {
    int regionCode;
    int signal;
    const char* text;
    const char* picture;
  } cases[] = {
      {0, SIGTERM,
       "The device is being written; stopping now can leave it unusable. The manager ends once "
       "the write is done.",
       "stop-during-transfer-english"},
      {1, SIGHUP,
       "장치에 쓰는 중입니다. 지금 멈추면 장치를 쓸 수 없게 될 수 있습니다. 쓰기가 끝나면 "
       "프로그램이 종료됩니다.",
       "stop-during-transfer-korean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.regionCode);
    device::InterruptedWrites record(folder.string());
    QWidget window;
    StopSignals stops(record, c.regionCode, &window);
    int quits = 0;
    QObject::connect(&stops, &StopSignals::QuitRequested, [&] { ++quits; });

    std::raise(c.signal);
    ASSERT_TRUE(ProcessUntil([&] { return quits == 1; }));

    stops.TransferStarts(device::TransferKind::kCourseData, 354, {1001001});
    std::raise(c.signal);
    ASSERT_TRUE(ProcessUntil([&] { return stops.Box() != nullptr && stops.Box()->isVisible(); }));
    EXPECT_EQ(stops.Box()->text().toStdString(), c.text);
    EXPECT_FALSE(testing::SaveScreenshot(*stops.Box(), c.picture).isEmpty());
    QApplication::processEvents();
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(record.Find(354), device::TransferKind::kCourseData);

    stops.TransferEnds(true);
    ASSERT_TRUE(ProcessUntil([&] { return quits == 2; }));
    EXPECT_FALSE(record.Find(354));
    if (stops.Box() != nullptr) stops.Box()->close();
  }
  fs::remove_all(folder);
}

// Asked a second time during a transfer, the manager stops at once with
// 130, as qlm-device does; the write stays recorded as unfinished for the
// next run.
TEST(StopSignalsDeathTest, SecondSignalDuringATransferStopsAtOnce) {
  const fs::path folder =
      fs::temp_directory_path() / ("qlm-stop-ui-again-" + std::to_string(getpid()));
  fs::remove_all(folder);
  EXPECT_EXIT(
      {
        device::InterruptedWrites record(folder.string());
        QWidget window;
        StopSignals stops(record, 0, &window);
        stops.TransferStarts(device::TransferKind::kCourseData, 354, {1001001});
        std::raise(SIGTERM);
        ProcessUntil([&] { return stops.Box() != nullptr; });
        std::raise(SIGTERM);
        ProcessUntil([] { return false; });
        std::exit(0);  // not stopped
      },
      ::testing::ExitedWithCode(130), "");
  device::InterruptedWrites after(folder.string());
  EXPECT_EQ(after.Find(354), device::TransferKind::kCourseData);
  fs::remove_all(folder);
}

// A firmware upgrade runs its steps (voice data, course data) as transfers
// inside its own: a step that ends is not the upgrade ending, so the session
// ending between two steps still waits for the firmware.
TEST(StopSignals, StepOfAnUpgradeEndingIsNotTheUpgradeEnding) {
  const fs::path folder =
      fs::temp_directory_path() / ("qlm-stop-ui-steps-" + std::to_string(getpid()));
  fs::remove_all(folder);
  device::InterruptedWrites record(folder.string());
  QWidget window;
  StopSignals stops(record, 0, &window);
  int quits = 0;
  QObject::connect(&stops, &StopSignals::QuitRequested, [&] { ++quits; });

  stops.TransferStarts(device::TransferKind::kFirmware, 354, {});
  stops.TransferStarts(device::TransferKind::kVoiceData, 354, {});
  stops.TransferEnds(true);
  std::raise(SIGTERM);
  ASSERT_TRUE(ProcessUntil([&] { return stops.Box() != nullptr && stops.Box()->isVisible(); }));
  EXPECT_FALSE(testing::SaveScreenshot(*stops.Box(), "stop-between-upgrade-steps").isEmpty());
  QApplication::processEvents();
  EXPECT_EQ(quits, 0);
  EXPECT_EQ(record.Find(354), device::TransferKind::kFirmware);

  stops.TransferStarts(device::TransferKind::kCourseData, 354, {1001001});
  stops.TransferEnds(true);
  QApplication::processEvents();
  EXPECT_EQ(quits, 0);
  stops.TransferEnds(true);
  ASSERT_TRUE(ProcessUntil([&] { return quits == 1; }));
  EXPECT_FALSE(record.Find(354));
  if (stops.Box() != nullptr) stops.Box()->close();
  fs::remove_all(folder);
}

}  // namespace
}  // namespace qlm::ui
