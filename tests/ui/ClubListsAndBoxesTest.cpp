/*
 * Tests how club dates and club lists are shown and how QtMessageBoxes presents and answers
 * message boxes. The date and list tests are table-driven: each row gives inputs and the expected
 * result. BoxAnswer answers a real box: it polls the top-level widgets until a visible QMessageBox
 * appears, records its text, icon, font and button captions, then clicks the button matching its
 * caption. Each box test arms a BoxAnswer before the blocking call that opens the box, because
 * that call returns only after the box is answered.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <thread>

#include "core/CourseTypes.h"
#include "platform/SystemInfo.h"
#include "ui/ClubLists.h"
#include "ui/QtMessageBoxes.h"

namespace qlm::ui {
namespace {

// The year is 2000 plus yymm / 100 and the month is yymm % 100, so 1401 becomes January 2014.
// Language 0 gives "Jan.2014"; the other languages give "2014.1", with no leading zero on the
// month.
TEST(ClubListsTest, DatesOfTheDetailsLine) {
  const struct {
    uint16_t yymm;
    int language;
    const char* shown;
  } cases[] = {
      {1401, 0, "Jan.2014"}, {1412, 0, "Dec.2014"}, {1101, 0, "Jan.2011"},
      {1401, 1, "2014.1"},   {1412, 2, "2014.12"},  {2307, 3, "2023.7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClubDate(c.yymm, c.language), c.shown) << c.yymm << "/" << c.language;
  }
}

TEST(ClubListsTest, WhichListAClubBelongsTo) {
  using namespace core;
  // The rows expect a club in the catalogue list only with kShownInCatalogue and without
  // kOnDevice, in the device list only with both kShownInDevice and kOnDevice, and never with
  // kTest.
  const struct {
    uint8_t state;
    bool catalogue, device;
  } cases[] = {
      {kShownInCatalogue, true, false},
      {kShownInCatalogue | kOnDevice, false, false},  // on the device: never in the catalogue
      {kShownInDevice | kOnDevice, false, true},
      {kShownInDevice, false, false},  // not on the device
      {kShownInCatalogue | kTest, false, false},
      {kShownInDevice | kOnDevice | kTest, false, false},  // test clubs are never listed
      {kShownInCatalogue | kShownInDevice | kOnDevice | kPickedInDevice, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsListed(ClubList::kCatalogue, c.state), c.catalogue) << int(c.state);
    EXPECT_EQ(IsListed(ClubList::kDevice, c.state), c.device) << int(c.state);
  }
}

// Answers the next box that opens with the button captioned `caption`,
// recording what the box showed.
struct BoxAnswer {
  explicit BoxAnswer(QString answer) : caption(std::move(answer)) {}
  QString caption;
  QStringList buttons;
  QString text;
  QFont font;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  // The 0 ms timer fires only when an event loop turns, so polling starts inside the loop the box
  // runs while it waits for an answer.
  void Arm() {
    QTimer::singleShot(0, [this] { Poll(); });
  }
  void Poll() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(top);
      if (box == nullptr || !box->isVisible()) continue;
      text = box->text();
      icon = box->icon();
      font = box->font();
      for (QAbstractButton* b : box->buttons()) buttons << b->text();
      for (QAbstractButton* b : box->buttons()) {
        if (b->text() == caption) {
          b->click();
          return;
        }
      }
    }
    // No visible box yet, so look again in 10 ms.
    QTimer::singleShot(10, [this] { Poll(); });
  }
};

class QtMessageBoxesTest : public ::testing::Test {
 protected:
  void Load(uint8_t region) {
    core::AppState state;
    state.regionCode = region;
    platform::FixedSystemInfo system;
    core::ScriptedMessageBoxes none;
    ASSERT_TRUE(texts_.LoadTexts(state, system, none));
  }
  core::Texts texts_;
};

TEST_F(QtMessageBoxesTest, StylesGiveTheirButtonsInTheInterfaceLanguage) {
  Load(1);
  QtMessageBoxes boxes(texts_);
  const QString yes = QString::fromUtf8(texts_.Txt(25));
  const QString no = QString::fromUtf8(texts_.Txt(26));
  const QString ok = QString::fromUtf8(texts_.Txt(23));
  const QString cancel = QString::fromUtf8(texts_.Txt(24));

  BoxAnswer answer(no);
  answer.Arm();
  // The box shows "\r\n" as "\n", and clicking the "no" caption makes ShowMessage return
  // kResultNo.
  EXPECT_EQ(boxes.ShowMessage("line 1\r\nline 2", core::kStyleInfoYesNo), core::kResultNo);
  EXPECT_EQ(answer.buttons, (QStringList{yes, no}));
  EXPECT_EQ(answer.text, "line 1\nline 2");
  EXPECT_EQ(answer.icon, QMessageBox::Information);
  // Region 1 is expected to use a Korean face.
  EXPECT_TRUE(answer.font.families().contains("Noto Sans CJK KR"));

  BoxAnswer cancelled(cancel);
  cancelled.Arm();
  EXPECT_EQ(boxes.ShowMessage("?", core::kStyleOkCancel), core::kResultCancel);
  EXPECT_EQ(cancelled.buttons, (QStringList{ok, cancel}));
  EXPECT_EQ(cancelled.icon, QMessageBox::Question);

  BoxAnswer warned(ok);
  warned.Arm();
  boxes.ShowWarning("QLM COMMAND ERROR! [11]");
  EXPECT_EQ(warned.buttons, QStringList{ok});
  EXPECT_EQ(warned.icon, QMessageBox::Warning);
}

TEST_F(QtMessageBoxesTest, AWorkerAsksOnTheGuiThreadAndWaitsForTheAnswer) {
  Load(0);
  QtMessageBoxes boxes(texts_);
  BoxAnswer answer("Yes");
  std::atomic<int> result{0};
  // The worker blocks in ShowMessage while the main thread pumps events below. The loop ends once
  // the worker stores any result other than 0.
  std::thread worker([&] { result = boxes.ShowMessage("Continue?", core::kStyleYesNo); });
  // The box can only open here, on the GUI thread.
  answer.Arm();
  while (result == 0) QApplication::processEvents(QEventLoop::AllEvents, 10);
  worker.join();
  EXPECT_EQ(result, core::kResultYes);
  EXPECT_EQ(answer.text, "Continue?");
}

}  // namespace
}  // namespace qlm::ui
