// Every text of the windows fits the box it is drawn in: measured, so that a
// clipped caption fails here and not only in a picture. The windows are laid
// out in fixed pixels; ctest runs this suite again at QT_SCALE_FACTOR 1.5
// and 2 (tests/ui/CMakeLists.txt), where fonts are rendered at other sizes,
// and each test runs again with the desktop's default font a size larger.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QToolButton>

#include "device/Operations.h"
#include "tests/ui/MainWindowFixture.h"
#include "ui/ManualUpgradeWindow.h"
#include "ui/OperationWindow.h"
#include "ui/QtOperationUi.h"

namespace qlm::ui::testing {
namespace {

// The size `label`'s text needs at the width the label gives it.
QSizeF Needed(const QLabel& label, const QRect& room) {
  const bool rich = label.textFormat() == Qt::RichText ||
                    (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
  if (rich) {
    QTextDocument doc;
    doc.setDocumentMargin(0);
    doc.setDefaultFont(label.font());
    doc.setHtml(label.text());
    if (label.wordWrap()) doc.setTextWidth(room.width());
    return QSizeF(label.wordWrap() ? doc.idealWidth() : doc.size().width(), doc.size().height());
  }
  const int flags = static_cast<int>(label.alignment()) | (label.wordWrap() ? Qt::TextWordWrap : 0);
  return QFontMetricsF(label.font())
      .boundingRect(QRectF(0, 0, room.width(), 100000), flags, label.text())
      .size();
}

// The texts of `window` that do not fit their boxes, each as
// "name: needed WxH in WxH".
std::vector<std::string> Clipped(QWidget& window) {
  std::vector<std::string> out;
  auto report = [&](const QWidget& w, const QSizeF& needed, const QRect& room,
                    const QString& text) {
    // Half a pixel for the rounding of fractional metrics.
    if (needed.width() <= room.width() + 0.5 && needed.height() <= room.height() + 0.5) return;
    out.push_back(w.objectName().toStdString() + " \"" + text.left(40).toStdString() +
                  "\": needs " + std::to_string(needed.width()) + "x" +
                  std::to_string(needed.height()) + " in " + std::to_string(room.width()) + "x" +
                  std::to_string(room.height()));
  };
  for (QWidget* w : window.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&window)) continue;
    if (auto* label = qobject_cast<QLabel*>(w)) {
      if (label->text().isEmpty()) continue;
      const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(),
                                                        -label->margin(), -label->margin());
      report(*label, Needed(*label, room), room, label->text());
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
      if (button->text().isEmpty()) continue;
      QStyleOptionButton option;
      option.initFrom(button);
      option.text = button->text();
      const QRect room =
          button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
      const QSizeF needed =
          QFontMetricsF(button->font()).size(Qt::TextShowMnemonic, button->text());
      report(*button, needed, room, button->text());
    } else if (auto* tool = qobject_cast<QToolButton*>(w)) {
      if (tool->text().isEmpty()) continue;
      // The caption under the picture takes the button's whole width.
      const QSizeF needed = QFontMetricsF(tool->font()).size(0, tool->text());
      report(*tool, QSizeF(needed.width(), 0), QRect(0, 0, tool->width() - 4, 1), tool->text());
    }
  }
  return out;
}

// The desktop's default font, as given, or a size larger (the parameter is
// its factor).
class TextFitTest : public MainWindowTest, public ::testing::WithParamInterface<double> {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    desktopFont_ = QApplication::font();
    QFont larger = desktopFont_;
    if (larger.pointSizeF() > 0) larger.setPointSizeF(larger.pointSizeF() * GetParam());
    QApplication::setFont(larger);
  }
  void TearDown() override {
    MainWindowTest::TearDown();
    QApplication::setFont(desktopFont_);
  }
  QFont desktopFont_;
};

TEST_P(TextFitTest, MainWindowInEveryLanguage) {
  for (uint8_t language : {0, 1, 2, 3}) {
    SCOPED_TRACE(static_cast<int>(language));
    window_.reset();
    app_.reset();
    drives_.Detach('D');
    Connected(3, 23, language);
    EXPECT_EQ(Clipped(*window_), std::vector<std::string>{});
  }
}

// No control of the main window lies over another, but the server's page,
// which takes the logo's place when there is one.
TEST_P(TextFitTest, MainWindowControlsDoNotOverlap) {
  Connected(3);
  std::vector<QWidget*> controls;
  for (QWidget* w : window_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (w->isVisibleTo(window_.get()) && w->objectName() != "QLM_MAIN_PAGE" &&
        w->objectName() != "IMAGES_900") {
      controls.push_back(w);
    }
  }
  ASSERT_GT(controls.size(), 30u);
  for (size_t i = 0; i < controls.size(); ++i) {
    for (size_t j = i + 1; j < controls.size(); ++j) {
      EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry()))
          << controls[i]->objectName().toStdString() << " and "
          << controls[j]->objectName().toStdString();
    }
  }
}

// Every message of the table in the operation window's message area.
TEST_P(TextFitTest, OperationWindowMessagesInEveryLanguage) {
  for (uint8_t language : {0, 1, 2, 3}) {
    SCOPED_TRACE(static_cast<int>(language));
    window_.reset();
    app_.reset();
    ASSERT_TRUE(Open(language));
    OperationWindow operation(*app_, nullptr, device::kOpConnect);
    operation.show();
    operation.DoneButton()->show();
    auto* message = operation.findChild<QLabel*>("MESSAGE");
    for (int id = 0; id < 128; ++id) {
      const std::string text = app_->texts.Msg(id);
      if (text.empty()) continue;
      message->setText(OperationMessageHtml(language, text));
      EXPECT_EQ(Clipped(operation), std::vector<std::string>{}) << "message " << id;
    }
  }
}

TEST_P(TextFitTest, ManualUpgradeWindow) {
  for (uint8_t language : {0, 1}) {
    window_.reset();
    app_.reset();
    ASSERT_TRUE(Open(language));
    ManualUpgradeWindow manual(*app_, nullptr);
    manual.show();
    EXPECT_EQ(Clipped(manual), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(DesktopFont, TextFitTest, ::testing::Values(1.0, 1.25),
                         [](const ::testing::TestParamInfo<double>& info) {
                           return info.param == 1.0 ? std::string("AsGiven")
                                                    : std::string("Larger");
                         });

}  // namespace
}  // namespace qlm::ui::testing
