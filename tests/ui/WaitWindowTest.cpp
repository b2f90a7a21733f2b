#include <gtest/gtest.h>

#include <QKeyEvent>
#include <thread>

#include "tests/ui/WindowFixture.h"
#include "ui/Pictures.h"
#include "ui/Windows.h"

namespace qlm::ui {
namespace {

using testing::WindowTest;

class WaitWindowTest : public WindowTest {
 protected:
  // Runs `work` on a thread of its own while the GUI thread goes on.
  void OnWorker(const std::function<void()>& work) {
    std::atomic<bool> finished{false};
    std::thread worker([&] {
      work();
      finished = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return finished.load(); }));
    worker.join();
  }
  static int Shown() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
      n += w->objectName() == "QLM_WAIT" && w->isVisible();
    return n;
  }
  bool Flags() const { return app_->state.waitShown && app_->state.waitKeepOpen; }
};

TEST_F(WaitWindowTest, OpensAndClosesFromAnotherThread) {
  MakeApp();
  WaitWindow wait(*app_, nullptr);
  OnWorker([&] {
    wait.Open();
    wait.Open();  // already showing: one window
  });
  ASSERT_TRUE(PumpUntil([] { return Shown() == 1; }));
  EXPECT_TRUE(Flags());
  QWidget* window = FindWindow("QLM_WAIT");
  EXPECT_EQ(window->thread(), qApp->thread());
  EXPECT_EQ(window->windowFlags() & Qt::FramelessWindowHint, Qt::FramelessWindowHint);
  testing::SaveScreenshot(*window, "wait-window");

  // The animation moves while the GUI thread runs its events.
  auto* animation = window->findChild<WaitingAnimation*>();
  ASSERT_NE(animation, nullptr);
  const int frame = animation->Frame();
  EXPECT_TRUE(PumpUntil([&] { return animation->Frame() != frame; }, 2000));

  // Neither Enter nor Escape nor the window's own close ends it.
  for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(window, &press);
  }
  window->close();
  QCoreApplication::processEvents();
  EXPECT_EQ(Shown(), 1);

  OnWorker([&] { wait.Close(); });
  EXPECT_FALSE(app_->state.waitShown);
  EXPECT_FALSE(app_->state.waitKeepOpen);
  EXPECT_TRUE(PumpUntil([] { return Shown() == 0; }));
}

TEST_F(WaitWindowTest, AFlagClearedByAnyoneClosesTheWindow) {
  MakeApp();
  WaitWindow wait(*app_, nullptr);
  wait.Open();
  ASSERT_EQ(Shown(), 1);
  // The start-up clears the flags itself around its first download.
  app_->state.waitShown = false;
  app_->state.waitKeepOpen = false;
  EXPECT_TRUE(PumpUntil([] { return Shown() == 0; }, 3000));
}

TEST_F(WaitWindowTest, ACloseBeforeTheWindowShowsLeavesNoWindow) {
  MakeApp();
  WaitWindow wait(*app_, nullptr);
  // The GUI thread sees the request to show only after the close.
  std::thread worker([&] {
    wait.Open();
    wait.Close();
  });
  worker.join();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(Shown(), 0);
  EXPECT_FALSE(app_->state.waitShown);
  EXPECT_FALSE(app_->state.waitKeepOpen);

  // Closed, reopened and closed again in a row, on the GUI thread.
  wait.Close();
  wait.Open();
  EXPECT_EQ(Shown(), 1);
  wait.Close();
  wait.Open();
  EXPECT_EQ(Shown(), 1);
  wait.Close();
  EXPECT_TRUE(PumpUntil([] { return Shown() == 0; }));
}

}  // namespace
}  // namespace qlm::ui
