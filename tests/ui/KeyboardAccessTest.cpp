// Keyboard and screen-reader access to the main window: the Tab order, keys
// that press the picture buttons, and the names a screen reader speaks.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QTableView>
#include <QTextBrowser>
#include <QTreeView>

#include "tests/ui/MainWindowFixture.h"
#include "ui/AccessibleNames.h"

namespace qlm::ui::testing {
namespace {

using KeyboardAccessTest = MainWindowTest;

void Press(QWidget* w, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Space ? " " : "");
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, key == Qt::Key_Space ? " " : "");
  QApplication::sendEvent(w, &press);
  QApplication::sendEvent(w, &release);
}

// The names of the controls Tab reaches from CONNECT, in order, until it
// comes back to CONNECT.
std::vector<std::string> TabOrder(QWidget& window) {
  std::vector<std::string> names;
  QWidget* start = window.findChild<QWidget*>("1002");
  for (QWidget* w = start->nextInFocusChain(); w != start && names.size() < 100;
       w = w->nextInFocusChain()) {
    if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(&window) && w->isEnabled() &&
        w->parentWidget() == &window) {
      names.push_back(w->objectName().toStdString());
    }
  }
  return names;
}

// The server's page (where the logo was) comes first, before CONNECT.
TEST_F(KeyboardAccessTest, TabFollowsTheReadingOrder) {
  ASSERT_TRUE(Open());
  const std::vector<std::string> expected = {
      "1003", "1004", "WLINK_HOME", "WLINK_MAIL", "WLINK_LIST", "WLINK_CREQ",
      "1019", "1007", "1009",       "1011",       "1013",       "1015",
      "1017", "1020", "IMG_ADDSEL", "IMG_REMOVE", "1008",       "1010",
      "1012", "1014", "1016",       "1018",       "1021",       "POPUP_PAGE"};
  EXPECT_EQ(TabOrder(*window_), expected);
}

// The pictures that act as buttons are reached and pressed like buttons.
TEST_F(KeyboardAccessTest, SpacePressesAPictureButton) {
  ASSERT_TRUE(Open());
  auto* home = window_->findChild<ImageButton*>("WLINK_HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_TRUE(home->focusPolicy() & Qt::TabFocus);
  Press(home, Qt::Key_Space);
  EXPECT_EQ(opened_, std::vector<std::string>{app_->server.linkTexts[0]});
  // Add runs its command: with no device, the gate's refusal.
  windows_->ClearOperations();
  Press(window_->findChild<ImageButton*>("IMG_ADDSEL"), Qt::Key_Space);
  EXPECT_EQ(windows_->Codes(), std::vector<int>{device::kOpRefusal});
}

// The server's page may hold links: Tab reaches them, Enter opens them.
TEST_F(KeyboardAccessTest, EnterOpensALinkOfTheServersPage) {
  ASSERT_TRUE(Open());
  auto* page = window_->findChild<QTextBrowser*>("POPUP_PAGE");
  page->setHtml("<p>News: <a href=\"https://example.test/news\">read</a></p>");
  page->setFocus();
  Press(page, Qt::Key_Tab);
  Press(page, Qt::Key_Return);
  EXPECT_EQ(opened_, std::vector<std::string>{"https://example.test/news"});
}

// In a list, Space ticks the current club's box from any cell of its row,
// and Tab goes on to the next control instead of the next cell.
TEST_F(KeyboardAccessTest, SpaceTicksTheCurrentClubAndTabLeavesTheList) {
  ASSERT_TRUE(Open());
  auto* list = window_->findChild<QTableView*>("1020");
  ClubListModel& model = window_->CatalogueModel();
  list->setCurrentIndex(model.index(1, 1));
  Press(list, Qt::Key_Space);
  EXPECT_EQ(model.data(model.index(1, 0), Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_EQ(Text(1022), Msg(6, {1L}));
  Press(list, Qt::Key_Space);
  EXPECT_EQ(model.data(model.index(1, 0), Qt::CheckStateRole).toInt(), Qt::Unchecked);
  EXPECT_FALSE(list->tabKeyNavigation());
}

// Every control that shows no text of its own has a name a screen reader
// speaks, in the interface language.
TEST_F(KeyboardAccessTest, ControlsWithoutTextHaveNamesInTheInterfaceLanguage) {
  for (uint8_t language : {0, 1, 2, 3}) {
    SCOPED_TRACE(static_cast<int>(language));
    window_.reset();
    app_.reset();
    ASSERT_TRUE(Open(language));
    int named = 0;
    for (QWidget* w : window_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (!w->isVisibleTo(window_.get())) continue;
      const bool textless =
          qobject_cast<ImageButton*>(w) != nullptr || qobject_cast<QProgressBar*>(w) != nullptr ||
          qobject_cast<QAbstractItemView*>(w) != nullptr ||
          qobject_cast<QLineEdit*>(w) != nullptr ||
          (qobject_cast<QLabel*>(w) != nullptr && qobject_cast<QLabel*>(w)->text().isEmpty());
      if (!textless) continue;
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
      ASSERT_NE(a, nullptr);
      EXPECT_FALSE(a->text(QAccessible::Name).isEmpty()) << w->objectName().toStdString();
      if (qobject_cast<ImageButton*>(w) != nullptr) {
        EXPECT_EQ(a->role(), QAccessible::Button) << w->objectName().toStdString();
      }
      ++named;
    }
    EXPECT_GE(named, 13);
    // In the window's own language: the region tree, a link and Add.
    auto name = [&](const char* object) {
      return QAccessible::queryAccessibleInterface(window_->findChild<QWidget*>(object))
          ->text(QAccessible::Name);
    };
    EXPECT_EQ(name("1019"), Accessible(AccessibleName::kRegions, language));
    EXPECT_EQ(name("WLINK_MAIL"), Accessible(AccessibleName::kInquiry, language));
    EXPECT_EQ(name("IMG_ADDSEL"), QString::fromStdString(app_->texts.Txt(15)));
  }
  // The languages' names differ: none is left in English.
  for (AccessibleName n : {AccessibleName::kRegions, AccessibleName::kHomepage,
                           AccessibleName::kProgress, AccessibleName::kClose}) {
    for (int language : {1, 2, 3}) EXPECT_NE(Accessible(n, language), Accessible(n, 0));
  }
}

}  // namespace
}  // namespace qlm::ui::testing
