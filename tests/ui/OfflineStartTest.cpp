/*
 * Tests starting the manager without its server. A first run against the test server fills the
 * kept folder; the server is then stopped. A second run opens the main window with real
 * QtMessageBoxes, so the offline question appears as a real QMessageBox. A 10 ms timer polls the
 * top-level widgets, records and photographs the first visible box, and clicks the button whose
 * object name is the wanted result code. The tests then compare the question with the formatted
 * own message and check the window title and control 1022's text.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <ctime>

#include "core/MessageFormat.h"
#include "core/OwnMessages.h"
#include "tests/ui/MainWindowFixture.h"
#include "ui/QtMessageBoxes.h"
#include "web/KeptServerFiles.h"

namespace qlm::ui {
namespace {

using testing::MainWindowTest;

// The manager started once with the server keeps its files; started again
// without it, it asks in a real box whether to work from them, and on Yes
// says in its title and catalogue line that it works offline.
class OfflineStartTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    // Kept copies go under the test's own folder, so each case can delete them and start with
    // none.
    keptFolder_ = (folder_ / "kept").string();
  }

  // Opens the window with the boxes the manager shows, and answers the
  // first box that comes up with `answer` after a picture of it (any later
  // one with its first button).
  bool OpenWithRealBoxes(uint8_t regionCode, int answer, const QString& shotName) {
    pump_ = &qtPump_;
    MakeApp(regionCode, false);
    realBoxes_ = std::make_unique<QtMessageBoxes>(app_->texts);
    window_ = std::make_unique<CQLToolDlg>(*app_, *realBoxes_);
    windows_ = std::make_unique<testing::ScriptedWindows>(*app_);
    windows_->ui.lists = window_.get();
    // URLs the window would open are recorded in opened_ instead.
    window_->SetWebOpener([this](const std::string& url) { opened_.push_back(url); });
    // Parented to the window, so window_.reset() deletes the timer with it.
    auto* timer = new QTimer(window_.get());
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [this, answer, shotName] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(top);
        if (box == nullptr || !box->isVisible()) continue;
        // Once the question is recorded, any later box gets its first button, so startup never
        // waits on an unanswered box.
        if (!question_.isEmpty()) {
          box->buttons().front()->click();
          return;
        }
        question_ = box->text();
        shot_ = testing::SaveScreenshot(*box, shotName);
        for (QAbstractButton* b : box->buttons()) {
          // Buttons are matched by an object name that is the result code written as a number,
          // e.g. the Yes code for `answer`.
          if (b->objectName() == QString::number(answer)) b->click();
        }
        return;
      }
    });
    timer->start();
    window_->show();
    window_->Start(*windows_);
    // The caller's result is whatever WaitForStartup reports; a No answer makes it false.
    return WaitForStartup();
  }

  void TearDown() override {
    // The window is built over *realBoxes_, so it is destroyed before the boxes it refers to.
    window_.reset();
    realBoxes_.reset();
    MainWindowTest::TearDown();
  }

  std::unique_ptr<QtMessageBoxes> realBoxes_;
  QString question_, shot_;
};

TEST_F(OfflineStartTest, YesStartsFromTheKeptCopiesAndSaysSo) {
  struct Case {
    uint8_t region;
    const char* name;
  } cases[] = {{0, "en"}, {1, "ko"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each region starts with no kept files and a fresh server, so the first Open is what keeps
    // them. The visible club count is saved for the offline checks.
    std::filesystem::remove_all(keptFolder_);
    StartServer({});
    ASSERT_TRUE(Open(c.region));
    const long courses = VisibleClubs();
    window_.reset();
    server_->Stop();

    question_.clear();
    ASSERT_TRUE(
        OpenWithRealBoxes(c.region, core::kResultYes, QString("offline-question-%1").arg(c.name)));
    const std::string date = web::LocalDate(std::time(nullptr));
    // The box shows the question with plain newlines, so the expected own message has its CRLFs
    // replaced the same way.
    EXPECT_EQ(question_,
              QString::fromStdString(
                  core::FormatMessage(core::OwnMessage(core::kMsgOfflineStart, c.region), {date}))
                  .replace("\r\n", "\n"));
    EXPECT_FALSE(shot_.isEmpty());
    const QString note = QString::fromStdString(
        core::FormatMessage(core::OwnMessage(core::kMsgWorkingOffline, c.region), {date}));
    EXPECT_TRUE(window_->windowTitle().endsWith(" - " + note))
        << window_->windowTitle().toStdString();
    // Only the course count and the start of what follows are checked.
    EXPECT_TRUE(window_->windowTitle().contains(QString("(%1 courses, 20").arg(courses)));
    EXPECT_TRUE(Text(1022).endsWith("\n" + note)) << Text(1022).toStdString();
    EXPECT_EQ(Listed(ClubList::kCatalogue), courses);
    EXPECT_FALSE(
        testing::SaveScreenshot(*window_, QString("main-window-offline-%1").arg(c.name)).isEmpty());
    window_.reset();
    realBoxes_.reset();
  }
}

TEST_F(OfflineStartTest, NoLeavesTheCommandsDisabled) {
  ASSERT_TRUE(Open(0));
  window_.reset();
  server_->Stop();
  // Answering No makes startup report failure: the title stays the plain product name and control
  // 1022 shows Msg(61).
  EXPECT_FALSE(OpenWithRealBoxes(0, core::kResultNo, "offline-question-no"));
  EXPECT_TRUE(question_.startsWith("The server cannot be reached."));
  EXPECT_EQ(window_->windowTitle(), "Quorvel Manager V9.14Q");
  EXPECT_EQ(Text(1022), Msg(61));
}

}  // namespace
}  // namespace qlm::ui
