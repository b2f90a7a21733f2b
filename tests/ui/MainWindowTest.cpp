#include <gtest/gtest.h>
#include <unistd.h>

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QTableView>
#include <QTextBrowser>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>

#include "core/OwnMessages.h"
#include "coursedb/ServerInformationTables.h"
#include "coursedb/UpdateState.h"
#include "tests/ui/MainWindowFixture.h"
#include "ui/QtMessageBoxes.h"
#include "ui/StopSignals.h"

namespace qlm::ui {
namespace {

using testing::MainWindowTest;

void Key(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers);
  QCoreApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers);
  QCoreApplication::sendEvent(target, &release);
}

TEST_F(MainWindowTest, StartupEnablesTheCommandsAndShowsTheCatalogue) {
  AttachDevice();
  ASSERT_TRUE(Open(0));
  for (int id : {1002, 1003, 1004, 1009, 1010, 1011, 1012, 1013, 1014, 1015, 1016, 1017, 1018}) {
    EXPECT_TRUE(Button(id)->isEnabled()) << id;
  }
  EXPECT_EQ(windows_->Operations(), (std::vector<std::pair<int, int>>{{1, 1}}));
  EXPECT_EQ(window_->size(), QSize(1070, 655));
  EXPECT_EQ(Button(1002)->geometry(), QRect(560, 10, 160, 110));
  EXPECT_EQ(window_->findChild<QWidget*>("1020")->geometry(), QRect(225, 280, 360, 315));
  EXPECT_EQ(Button(1002)->text(), "CONNECT\nDEVICE");
  EXPECT_EQ(Text(1053), "Size of the selected golf course data");
  EXPECT_EQ(Text(1055), "0.00%");

  // The title counts the clubs a user sees and dates the database.
  const QString title = window_->windowTitle();
  EXPECT_TRUE(
      title.startsWith(QString("Quorvel Manager V9.14Q (%1 courses, 20").arg(VisibleClubs())))
      << title.toStdString();
  // Every club is listed, none on the device; the whole tree is ticked.
  EXPECT_EQ(Listed(ClubList::kCatalogue), VisibleClubs());
  EXPECT_EQ(Listed(ClubList::kDevice), 0);
  EXPECT_EQ(Text(1022), Msg(0, {VisibleClubs()}));
  EXPECT_EQ(Text(1023), Msg(5));
  QStandardItem* root = window_->TreeModel().item(0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->text(), "All");
  EXPECT_EQ(root->checkState(), Qt::Checked);
  EXPECT_GT(root->rowCount(), 0);
  EXPECT_EQ(root->child(0)->checkState(), Qt::Checked);

  // The server offers a pop-up page: it takes the logo's place, and Add and
  // Remove stay.
  auto* popup = window_->findChild<QTextBrowser*>("POPUP_PAGE");
  EXPECT_TRUE(popup->isVisible());
  EXPECT_FALSE(popup->toPlainText().isEmpty());
  EXPECT_TRUE(window_->findChild<QWidget*>("IMG_ADDSEL")->isVisible());
  EXPECT_TRUE(window_->findChild<QWidget*>("IMG_REMOVE")->isVisible());
  EXPECT_FALSE(testing::SaveScreenshot(*window_, "main-window-en").isEmpty());
}

TEST_F(MainWindowTest, AFailedStartupLeavesTheCommandsDisabled) {
  std::filesystem::remove(ServedFile("QLDB20.bin"));
  EXPECT_FALSE(Open(0));
  EXPECT_FALSE(window_->StartupRunning());
  for (int id : {1002, 1003, 1004, 1009, 1018}) EXPECT_FALSE(Button(id)->isEnabled()) << id;
  EXPECT_EQ(LastBox(), app_->texts.Msg(61));
  EXPECT_EQ(Text(1022), Msg(61));
  EXPECT_EQ(Listed(ClubList::kCatalogue), 0);
  EXPECT_EQ(window_->windowTitle(), "Quorvel Manager V9.14Q");
  // The page images act only once the start-up has succeeded.
  window_->Command(CQLToolDlg::kAdd);
  EXPECT_EQ(windows_->Codes(), std::vector<int>{1});
  // The user can only close the window.
  EXPECT_TRUE(window_->close());
}

// A catalogue that arrives whole but fails its checks is the server's
// fault: the box says so in the interface language instead of sending the
// user to check the connection, and the commands stay disabled.
TEST_F(MainWindowTest, ADamagedCatalogueIsBlamedOnTheServer) {
  StartServer({.damagedCatalogue = true});
  EXPECT_FALSE(Open(1));
  for (int id : {1002, 1003, 1004}) EXPECT_FALSE(Button(id)->isEnabled()) << id;
  const std::string damaged = core::OwnMessage(core::kMsgDamagedCatalogue, 1);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(LastBox(), damaged);
  EXPECT_EQ(Boxes().back().style, core::kStyleWarning);
  EXPECT_EQ(Listed(ClubList::kCatalogue), 0);
  // The catalogue's line keeps saying it once the box is gone.
  EXPECT_EQ(Text(1022), QString::fromStdString(damaged).replace("\r\n", "\n"));

  // The box as the manager shows it, over its window.
  QtMessageBoxes real(app_->texts, window_.get());
  QString shot, shown;
  std::function<void()> poll = [&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(top);
      if (box == nullptr || !box->isVisible()) continue;
      shown = box->text();
      shot = testing::SaveScreenshot(*box, "damaged-catalogue-box-ko");
      box->buttons().front()->click();
      return;
    }
    QTimer::singleShot(10, poll);
  };
  QTimer::singleShot(0, poll);
  real.ShowMessage(damaged, core::kStyleWarning);
  EXPECT_EQ(shown, QString::fromStdString(damaged).replace("\r\n", "\n"));
  EXPECT_FALSE(shot.isEmpty());
  EXPECT_FALSE(testing::SaveScreenshot(*window_, "main-window-damaged-catalogue").isEmpty());
}

TEST_F(MainWindowTest, ConnectListsTheDeviceClubs) {
  Connected(3);
  EXPECT_EQ(windows_->Codes(), (std::vector<int>{1, 2}));
  EXPECT_EQ(Listed(ClubList::kDevice), 3);
  EXPECT_EQ(Listed(ClubList::kCatalogue), VisibleClubs() - 3);
  EXPECT_EQ(Text(1023), Msg(4, {3}));
  EXPECT_EQ(Text(1022), Msg(54, {VisibleClubs() - 3}));
  EXPECT_NE(Text(1056), "0.00%");

  // Without a device the gate refuses, and the refusal forgets the clubs.
  drives_.Detach('D');
  window_->Command(CQLToolDlg::kConnect);
  EXPECT_EQ(windows_->Operations().back(), (std::pair<int, int>{0, 1}));
  EXPECT_EQ(Listed(ClubList::kDevice), 0);
}

// A refused CONNECT leaves the device side describing what the gate found,
// not the device read before.
TEST_F(MainWindowTest, ARefusedConnectShowsWhyOnTheDeviceSide) {
  Connected(3);
  Tick(window_->CatalogueModel(), {0});
  ASSERT_EQ(Text(1023), Msg(4, {3}));
  ASSERT_NE(Text(1055), "0.00%");
  ASSERT_NE(Text(1056), "0.00%");
  auto* deviceGauge = window_->findChild<QProgressBar*>("1052");

  // Nothing plugged in: the cleared record gives empty gauges, and the line
  // asks for CONNECT.
  drives_.Detach('D');
  window_->Command(CQLToolDlg::kConnect);
  EXPECT_EQ(windows_->Operations().back(), (std::pair<int, int>{0, 1}));
  EXPECT_EQ(app_->state.deviceInfo.model, 0);
  EXPECT_EQ(Text(1023), Msg(5));
  EXPECT_EQ(Text(1055), "0.00%");
  EXPECT_EQ(Text(1056), "0.00%");
  EXPECT_EQ(deviceGauge->value(), 0);
  EXPECT_EQ(window_->findChild<QProgressBar*>("1051")->value(), 0);
  EXPECT_EQ(Text(1022), Msg(48, {Listed(ClubList::kCatalogue)}));
  EXPECT_FALSE(testing::SaveScreenshot(*window_, "main-window-not-connected").isEmpty());

  // A device on firmware newer than the server knows is refused as
  // unsupported, and the line says so.
  sim::RawDiskOptions newer;
  newer.model = 354;
  newer.firmware = "1.30";
  newer.memoryCode = 23;
  newer.identity = "nrvV0123456789A";
  AttachRawDisk(newer);
  window_->Command(CQLToolDlg::kConnect);
  EXPECT_EQ(windows_->Operations().back(), (std::pair<int, int>{0, 2}));
  EXPECT_EQ(Text(1023), Msg(35));
  EXPECT_EQ(Listed(ClubList::kDevice), 0);
}

// An operation that forgets the device's courses without a refresh after
// it (a voice-language change that flashes a variant's firmware) must not
// leave the status lines describing the courses the lists no longer show.
TEST_F(MainWindowTest, ForgettingTheDeviceResetsTheStatusLines) {
  sim::RawDiskDevice& device = AttachDevice(404, 23, "1.30");
  ASSERT_TRUE(Open(0));
  Store(device, 3);
  window_->Command(CQLToolDlg::kConnect);
  ASSERT_EQ(Listed(ClubList::kDevice), 3);
  ASSERT_EQ(Text(1023), Msg(4, {3}));

  windows_->voiceChoice = 6;  // French: the QL405 variant's firmware
  window_->Command(CQLToolDlg::kChange);
  ASSERT_EQ(windows_->Operations().back(), (std::pair<int, int>{9, 6}));
  ASSERT_EQ(coursedb::CountClubs(app_->db, core::kOnDevice), 0);
  EXPECT_EQ(Listed(ClubList::kDevice), 0);
  EXPECT_EQ(Text(1023), Msg(5));
  EXPECT_EQ(Text(1022), Msg(48, {Listed(ClubList::kCatalogue)}));
  EXPECT_EQ(Text(1056), "0.00%");
  EXPECT_FALSE(testing::SaveScreenshot(*window_, "main-window-device-forgotten").isEmpty());
}

TEST_F(MainWindowTest, ConnectWithControlShowsTheDeviceAndShiftOpensTheManualUpgrade) {
  AttachDevice();
  ASSERT_TRUE(Open(0));
  boxes_.Answer(core::kResultNo);
  window_->Command(CQLToolDlg::kConnect, Qt::ControlModifier);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].style, core::kStyleInfoYesNo);
  const std::string info = Boxes()[0].text;
  EXPECT_EQ(info.rfind("Quorvel Device Information:\r\n\r\n   - Model: QL354\r\n"
                       "   - FWVer: 121 (Latest: 121)\r\n",
                       0),
            0u)
      << info;
  EXPECT_NE(info.find("   - Memory: 8MB\r\n   - ID: nrvV0123456789A\r\n\r\nWill you upgrade F/W?"),
            std::string::npos)
      << info;
  EXPECT_EQ(windows_->Codes(), std::vector<int>{1});
  boxes_.Answer(core::kResultYes);
  window_->Command(CQLToolDlg::kConnect, Qt::ControlModifier);
  EXPECT_EQ(windows_->Codes().back(), 3);

  // SHIFT needs no device and no gate.
  drives_.Detach('D');
  windows_->ClearOperations();
  window_->Command(CQLToolDlg::kConnect, Qt::ShiftModifier | Qt::ControlModifier);
  EXPECT_EQ(windows_->manualUpgrades, 1);
  EXPECT_TRUE(windows_->Codes().empty());
}

// The manual upgrade may reset whatever device is plugged in; the lists
// must not go on showing the courses read before it.
TEST_F(MainWindowTest, TheManualUpgradeLeavesNoCoursesListedFromBeforeIt) {
  sim::RawDiskDevice& device = AttachDevice();
  ASSERT_TRUE(Open(0));
  Store(device, 3);
  window_->Command(CQLToolDlg::kConnect);
  ASSERT_EQ(Listed(ClubList::kDevice), 3);

  window_->Command(CQLToolDlg::kConnect, Qt::ShiftModifier);
  EXPECT_EQ(windows_->manualUpgrades, 1);
  EXPECT_EQ(Listed(ClubList::kDevice), 0);
  EXPECT_EQ(coursedb::CountClubs(app_->db, core::kOnDevice), 0);
  EXPECT_EQ(Text(1023), Msg(5));
  EXPECT_EQ(Text(1056), "0.00%");
}

TEST_F(MainWindowTest, DeviceInformationOfAUsbPipeModelHasNoIdentity) {
  AttachUsbPipe();
  ASSERT_TRUE(Open(0));
  boxes_.Answer(core::kResultNo);
  window_->Command(CQLToolDlg::kConnect, Qt::ControlModifier);
  ASSERT_EQ(Boxes().size(), 1u) << (Boxes().empty() ? "" : Boxes()[0].text);
  const std::string info = Boxes()[0].text;
  EXPECT_NE(info.find("   - Model: QL154\r\n"), std::string::npos) << info;
  EXPECT_NE(info.find("   - ID: N/A\r\n"), std::string::npos) << info;
  EXPECT_EQ(info.find("Voice Ver"), std::string::npos) << info;
}

TEST_F(MainWindowTest, AddWritesThePickedClubsAfterTheConfirmation) {
  sim::RawDiskDevice& device = AttachDevice();
  ASSERT_TRUE(Open(0));
  // Before the device was read nothing can be added.
  window_->Command(CQLToolDlg::kAdd);
  EXPECT_EQ(LastBox(), app_->texts.Msg(36));
  Store(device, 2);
  window_->Command(CQLToolDlg::kConnect);
  window_->Command(CQLToolDlg::kAdd);
  EXPECT_EQ(LastBox(), app_->texts.Msg(8));
  EXPECT_EQ(Boxes().back().style, core::kStyleWarning);

  Tick(window_->CatalogueModel(), {0, 1});
  EXPECT_EQ(Text(1022), Msg(6, {2}));
  EXPECT_NE(Text(1055), "0.00%");

  boxes_.Answer(core::kResultCancel);
  window_->Command(CQLToolDlg::kAdd);
  EXPECT_EQ(LastBox(), app_->texts.Msg(40));
  EXPECT_EQ(Boxes().back().style, core::kStyleOkCancel);
  EXPECT_EQ(windows_->Codes().back(), 2);

  window_->Command(CQLToolDlg::kAdd);
  EXPECT_EQ(windows_->Codes().back(), 4);
  EXPECT_EQ(windows_->ui.MessageIds().back(), 19);
  EXPECT_EQ(Listed(ClubList::kDevice), 4);
  EXPECT_EQ(Text(1023), Msg(4, {4}));
  EXPECT_EQ(Text(1055), "0.00%");  // the picks went with the write
}

TEST_F(MainWindowTest, GaugesFollowTheDeviceCapacity) {
  ASSERT_TRUE(Open(0));
  // No device: both gauges at zero.
  EXPECT_FALSE(window_->UpdateGauges());
  EXPECT_EQ(Text(1055), "0.00%");
  EXPECT_EQ(Text(1056), "0.00%");
  // Every club picked for a device with room for little: the catalogue gauge
  // passes 100 %, the device gauge never does.
  for (uint8_t& s : app_->db.STATE()) s |= core::kPickedInCatalogue | core::kOnDevice;
  app_->state.deviceInfo.model = 354;
  app_->state.deviceInfo.capacityBytes = 4096;
  EXPECT_TRUE(window_->UpdateGauges());
  EXPECT_GT(Text(1055).chopped(1).toDouble(), 100.0);
  EXPECT_EQ(Text(1056), "100.00%");
  EXPECT_EQ(window_->findChild<QProgressBar*>("1052")->value(), 100);
}

TEST_F(MainWindowTest, RemoveAndUpdate) {
  Connected(3);
  window_->Command(CQLToolDlg::kRemove);
  EXPECT_EQ(LastBox(), app_->texts.Msg(8));
  Tick(window_->DeviceModel(), {0});
  window_->Command(CQLToolDlg::kRemove);
  EXPECT_EQ(Boxes().back().text, app_->texts.Msg(39));
  EXPECT_EQ(windows_->Codes().back(), 5);
  EXPECT_EQ(Listed(ClubList::kDevice), 2);

  // An 8 MB device with nothing outdated asks first, then updates (6).
  windows_->ClearOperations();
  window_->Command(CQLToolDlg::kUpdate);
  EXPECT_EQ(LastBox(), app_->texts.Msg(46));
  EXPECT_EQ(windows_->Codes(), std::vector<int>{6});
  // CTRL+UPDATE initialises, after message 15.
  window_->Command(CQLToolDlg::kUpdate, Qt::ControlModifier);
  EXPECT_EQ(LastBox(), app_->texts.Msg(15));
  EXPECT_EQ(windows_->Codes().back(), 10);
}

TEST_F(MainWindowTest, UpdateOnSmallAndLargeDevices) {
  struct Case {
    uint8_t memoryCode;  // 22: 4 MB, 24: 16 MB
    size_t clubs;
    int operation;
    bool asks;
  };
  for (const Case c : {Case{22, 2, 6, true}, Case{24, 2, 7, false}}) {
    SCOPED_TRACE(c.memoryCode);
    window_.reset();
    app_.reset();
    drives_.Detach('D');
    Connected(c.clubs, c.memoryCode);
    const size_t asked = Boxes().size();
    windows_->ClearOperations();
    window_->Command(CQLToolDlg::kUpdate);
    EXPECT_EQ(windows_->Codes(), std::vector<int>{c.operation});
    EXPECT_EQ(Boxes().size() > asked, c.asks);
  }
  // A device holding only the test clubs has nothing to remove or update.
  window_.reset();
  app_.reset();
  drives_.Detach('D');
  Connected(0, 22);
  windows_->ClearOperations();
  window_->Command(CQLToolDlg::kUpdate);
  EXPECT_EQ(LastBox(), app_->texts.Msg(3));
  EXPECT_TRUE(windows_->Codes().empty());
}

TEST_F(MainWindowTest, ChangeRunsTheChosenVoiceLanguage) {
  AttachDevice();
  ASSERT_TRUE(Open(0));
  window_->Command(CQLToolDlg::kChange);  // cancelled in the window
  EXPECT_EQ(windows_->languageWindows, 1);
  EXPECT_EQ(windows_->Codes(), std::vector<int>{1});
  windows_->voiceChoice = 2;
  window_->Command(CQLToolDlg::kChange);
  EXPECT_EQ(windows_->Operations().back(), (std::pair<int, int>{9, 2}));
}

TEST_F(MainWindowTest, TreeTicksChooseWhatTheListsShow) {
  Connected(3);
  QStandardItemModel& tree = window_->TreeModel();
  QStandardItem* root = tree.item(0);
  // The deepest first branch: a region under a country under a row.
  QStandardItem* leaf = root;
  while (leaf->rowCount() > 0) leaf = leaf->child(0);
  ASSERT_NE(leaf->parent(), nullptr);
  const int before = Listed(ClubList::kCatalogue) + Listed(ClubList::kDevice);

  leaf->setCheckState(Qt::Unchecked);  // as the user's click does
  for (QStandardItem* up = leaf->parent(); up != nullptr; up = up->parent()) {
    EXPECT_EQ(up->checkState(), Qt::Unchecked) << up->text().toStdString();
  }
  const int after = Listed(ClubList::kCatalogue) + Listed(ClubList::kDevice);
  EXPECT_LT(after, before);
  EXPECT_EQ(Text(1022), Msg(48, {Listed(ClubList::kCatalogue)}));
  leaf->setCheckState(Qt::Checked);
  EXPECT_EQ(Listed(ClubList::kCatalogue) + Listed(ClubList::kDevice), before);

  // A tick does not tick the ancestors again; ticking "All" shows every
  // club, on the device and off it, and ticks the whole tree.
  EXPECT_EQ(root->checkState(), Qt::Unchecked);
  root->setCheckState(Qt::Checked);
  EXPECT_EQ(Listed(ClubList::kDevice), 3);
  EXPECT_EQ(Listed(ClubList::kCatalogue), VisibleClubs() - 3);
  EXPECT_EQ(leaf->parent()->checkState(), Qt::Checked);
  EXPECT_EQ(root->checkState(), Qt::Checked);

  // Unticking "All" empties both lists and clears every pick.
  Tick(window_->CatalogueModel(), {0});
  root->setCheckState(Qt::Unchecked);
  EXPECT_EQ(Listed(ClubList::kCatalogue), 0);
  EXPECT_EQ(Listed(ClubList::kDevice), 0);
  EXPECT_EQ(coursedb::CountClubs(app_->db, core::kPickedInCatalogue), 0);
  EXPECT_EQ(root->child(0)->checkState(), Qt::Unchecked);
  root->setCheckState(Qt::Checked);

  // While something runs, a tick is undone.
  app_->state.busy = true;
  leaf->setCheckState(Qt::Unchecked);
  app_->state.busy = false;
  EXPECT_EQ(leaf->checkState(), Qt::Checked);
  EXPECT_EQ(Listed(ClubList::kCatalogue) + Listed(ClubList::kDevice), before);
}

TEST_F(MainWindowTest, ListButtons) {
  sim::RawDiskDevice& device = AttachDevice();
  ASSERT_TRUE(Open(0));
  // Select All on the device side needs a read device.
  window_->Command(CQLToolDlg::kDeviceSelectAll);
  EXPECT_EQ(Text(1023), Msg(5));
  Store(device, 3);
  window_->Command(CQLToolDlg::kConnect);
  const int catalogue = Listed(ClubList::kCatalogue);

  window_->Command(CQLToolDlg::kCatalogueSelectAll);
  EXPECT_EQ(Text(1022), Msg(6, {catalogue}));
  EXPECT_EQ(coursedb::CountClubs(app_->db, core::kPickedInCatalogue), catalogue);
  window_->Command(CQLToolDlg::kCatalogueDeselectAll);
  EXPECT_EQ(Text(1022), Msg(7, {catalogue}));
  EXPECT_EQ(coursedb::CountClubs(app_->db, core::kPickedInCatalogue), 0);
  window_->Command(CQLToolDlg::kDeviceSelectAll);
  EXPECT_EQ(Text(1023), Msg(6, {3}));
  window_->Command(CQLToolDlg::kDeviceDeselectAll);
  EXPECT_EQ(Text(1023), Msg(7, {3}));

  // Show Sel with nothing picked says so; with picks, only they are shown.
  window_->Command(CQLToolDlg::kCatalogueShowSel);
  EXPECT_EQ(LastBox(), app_->texts.Msg(8));
  EXPECT_EQ(Boxes().back().style, core::kStyleInformation);
  Tick(window_->CatalogueModel(), {1, 4});
  window_->Command(CQLToolDlg::kCatalogueShowSel);
  EXPECT_EQ(LastBox(), app_->texts.Msg(49));
  EXPECT_EQ(Listed(ClubList::kCatalogue), 2);
  EXPECT_EQ(Listed(ClubList::kDevice), 0);
  EXPECT_EQ(Text(1022), Msg(6, {2}));
  EXPECT_EQ(Text(1023), "");
  EXPECT_EQ(window_->TreeModel().item(0)->checkState(), Qt::Unchecked);

  window_->Command(CQLToolDlg::kDeviceShowAll);
  EXPECT_EQ(Listed(ClubList::kCatalogue), catalogue);
  EXPECT_EQ(Listed(ClubList::kDevice), 3);
  EXPECT_EQ(windows_->waitOpened, windows_->waitClosed);
  EXPECT_GE(windows_->waitOpened, 1);
  EXPECT_EQ(window_->TreeModel().item(0)->checkState(), Qt::Checked);

  Tick(window_->DeviceModel(), {2});
  window_->Command(CQLToolDlg::kDeviceShowSel);
  EXPECT_EQ(Listed(ClubList::kDevice), 1);
  EXPECT_EQ(Listed(ClubList::kCatalogue), 0);
  EXPECT_EQ(Text(1023), Msg(6, {1}));
}

TEST_F(MainWindowTest, SearchesAndTheEnterKey) {
  sim::RawDiskDevice& device = AttachDevice();
  ASSERT_TRUE(Open(0));
  auto* keyword = window_->findChild<QLineEdit*>("1007");
  auto* deviceKeyword = window_->findChild<QLineEdit*>("1008");
  const int all = Listed(ClubList::kCatalogue);

  keyword->setText("royal");
  Key(keyword, Qt::Key_Return);  // Enter in the field searches
  const int hits = Listed(ClubList::kCatalogue);
  EXPECT_GT(hits, 0);
  EXPECT_LT(hits, all);
  EXPECT_EQ(Text(1022), Msg(2, {hits}));
  for (int row = 0; row < hits; ++row) {
    const QString name = window_->CatalogueModel()
                             .data(window_->CatalogueModel().index(row, 1), Qt::DisplayRole)
                             .toString();
    EXPECT_TRUE(name.contains("Royal", Qt::CaseInsensitive)) << name.toStdString();
  }
  // A keyword longer than a search takes is cut where the field ends, so
  // "not found" never stands over the results of the search before.
  keyword->setText("royal" + QString(100, 'x'));
  window_->Command(CQLToolDlg::kCatalogueSearch);
  EXPECT_EQ(Text(1022), Msg(3));
  EXPECT_EQ(Listed(ClubList::kCatalogue), 0);
  keyword->setText("royal");
  Key(keyword, Qt::Key_Return);
  EXPECT_EQ(Listed(ClubList::kCatalogue), hits);

  keyword->setText("no such club anywhere");
  window_->Command(CQLToolDlg::kCatalogueSearch);
  EXPECT_EQ(Text(1022), Msg(3));
  EXPECT_EQ(Listed(ClubList::kCatalogue), 0);

  // The device search needs a read device.
  deviceKeyword->setText("a");
  Key(deviceKeyword, Qt::Key_Enter);
  EXPECT_EQ(Text(1023), Msg(5));
  Store(device, 3);
  window_->Command(CQLToolDlg::kConnect);
  const QString first =
      window_->DeviceModel().data(window_->DeviceModel().index(0, 1), Qt::DisplayRole).toString();
  deviceKeyword->setText(first);
  Key(deviceKeyword, Qt::Key_Return);
  EXPECT_EQ(Listed(ClubList::kDevice), 1);
  EXPECT_EQ(Text(1023), Msg(2, {1}));
}

TEST_F(MainWindowTest, EnterAndEscapeNeverCloseTheWindow) {
  ASSERT_TRUE(Open(0));
  Key(window_.get(), Qt::Key_Escape);
  Key(Button(CQLToolDlg::kConnect), Qt::Key_Escape);
  Key(window_.get(), Qt::Key_Return);
  Button(CQLToolDlg::kCatalogueShowSel)->setFocus();
  Key(Button(CQLToolDlg::kCatalogueShowSel), Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_TRUE(window_->isVisible());
  EXPECT_TRUE(Boxes().empty());  // Enter on a button did not press it
  EXPECT_TRUE(windows_->Codes() == std::vector<int>{1});
}

TEST_F(MainWindowTest, ClosingIsRefusedWhileBusy) {
  ASSERT_TRUE(Open(0));
  app_->state.busy = true;
  EXPECT_FALSE(window_->close());
  EXPECT_TRUE(window_->isVisible());
  app_->state.busy = false;
  EXPECT_TRUE(window_->close());
  EXPECT_FALSE(window_->isVisible());
}

TEST_F(MainWindowTest, ClosingIsRefusedWhileTheStartupRuns) {
  tools::Misbehaviour slow;
  slow.delayMs = 300;  // every answer of the server waits first
  StartServer(slow);
  OpenWindow(0);
  ASSERT_TRUE(window_->StartupRunning());
  EXPECT_FALSE(window_->close());
  EXPECT_TRUE(window_->isVisible());
  EXPECT_TRUE(WaitForStartup());
  EXPECT_TRUE(window_->close());
}

TEST_F(MainWindowTest, TheDisconnectWatchForgetsAnUnpluggedDevice) {
  Connected(3);
  ASSERT_EQ(Listed(ClubList::kDevice), 3);
  // An upgrade asked for a replug: the device line says so and the watch
  // starts; with no USB-pipe device to open, it forgets the device.
  app_->state.reconnectRequired = true;
  window_->RefreshStatus();
  EXPECT_EQ(Text(1023), Msg(38));
  EXPECT_TRUE(app_->state.disconnectWatchArmed);
  QElapsedTimer timer;
  timer.start();
  while (app_->state.disconnectWatchArmed && timer.elapsed() < 5000) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  EXPECT_FALSE(app_->state.reconnectRequired);
  EXPECT_EQ(Listed(ClubList::kDevice), 0);
  EXPECT_EQ(coursedb::CountClubs(app_->db, core::kOnDevice), 0);
  EXPECT_EQ(Text(1023), Msg(5));
  EXPECT_EQ(Text(1056), "0.00%");
}

// The watch falls due while Show All fills the lists: what it forgets stays
// forgotten, rather than being put back by the fill.
TEST_F(MainWindowTest, ADisconnectSeenDuringAFillStaysForgotten) {
  Connected(3);
  app_->state.reconnectRequired = true;
  window_->RefreshStatus();
  ASSERT_TRUE(app_->state.disconnectWatchArmed);
  // The watch's time passes without events, so it is due when the fill
  // dispatches them.
  QThread::msleep(700);
  window_->Command(CQLToolDlg::kCatalogueShowAll);
  QElapsedTimer timer;
  timer.start();
  while (app_->state.disconnectWatchArmed && timer.elapsed() < 5000) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  EXPECT_FALSE(app_->state.reconnectRequired);
  EXPECT_EQ(coursedb::CountClubs(app_->db, core::kOnDevice), 0);
  EXPECT_EQ(Listed(ClubList::kDevice), 0);
  EXPECT_EQ(Listed(ClubList::kCatalogue), VisibleClubs() - 3);
  EXPECT_EQ(Text(1023), Msg(5));
}

// A stop signal ends the manager's event loop as main wires it; the exit
// status, or 1 when the loop was still running after `patience` ms.
int RunUntilStopped(StopSignals& stops, int signal, int patience = 5000) {
  EndOnStopRequest(stops);
  QTimer lost;
  lost.setSingleShot(true);
  QObject::connect(&lost, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  lost.start(patience);
  std::raise(signal);
  return QApplication::exec();
}

std::string StopRecordFolder() {
  return (std::filesystem::temp_directory_path() / ("qlm-stop-main-" + std::to_string(::getpid())))
      .string();
}

// Outside a transfer a stop signal ends the manager, even while a list fills
// or a command runs: Qt's quit would ask the main window to close, which it
// refuses then.
TEST_F(MainWindowTest, AStopSignalEndsTheManagerWhileItIsBusy) {
  ASSERT_TRUE(Open(0));
  device::InterruptedWrites record(StopRecordFolder());
  StopSignals stops(record, 0, window_.get());
  app_->state.busy = true;
  EXPECT_EQ(RunUntilStopped(stops, SIGTERM), 0);
  app_->state.busy = false;
  std::filesystem::remove_all(StopRecordFolder());
}

// A stop signal (Ctrl+C, the session ending) while the start-up still runs
// ends the event loop; the manager then destroys its command windows before
// the main window. The start-up must be over by then: it opens those windows.
TEST_F(MainWindowTest, AStopDuringTheStartupEndsItBeforeTheWindowsGo) {
  // The start-up's windows, held at the first please-wait window until the
  // event loop is ending.
  class HeldWindows final : public CommandWindows {
   public:
    HeldWindows(device::App& app, std::shared_future<void> release)
        : inner_(app), release_(std::move(release)) {}
    int RunOperation(int code, int argument) override {
      return inner_.RunOperation(code, argument);
    }
    int ChooseVoiceLanguage() override { return inner_.ChooseVoiceLanguage(); }
    void RunManualUpgrade() override { inner_.RunManualUpgrade(); }
    void OpenWaitWindow() override {
      release_.wait();
      inner_.OpenWaitWindow();
    }
    void CloseWaitWindow() override { inner_.CloseWaitWindow(); }

   private:
    testing::ScriptedWindows inner_;
    std::shared_future<void> release_;
  };
  pump_ = &qtPump_;
  MakeApp(0, false);
  device::InterruptedWrites record(StopRecordFolder());
  StopSignals stops(record, 0);
  std::promise<void> release;
  QObject guard;
  // Connected before the window connects its own wait.
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &guard,
                   [&] { release.set_value(); });
  // As the manager makes them: the main window, then its command windows.
  // (Declared the other way round, so that a failed check below ends the
  // test without the freed windows.)
  std::unique_ptr<HeldWindows> windows;
  auto window = std::make_unique<CQLToolDlg>(*app_, boxes_);
  windows = std::make_unique<HeldWindows>(*app_, release.get_future().share());
  window->show();
  window->Start(*windows);
  ASSERT_EQ(RunUntilStopped(stops, SIGINT), 0);

  EXPECT_FALSE(window->StartupRunning());
  // The manager's order of destruction.
  windows.reset();
  window.reset();
  std::filesystem::remove_all(StopRecordFolder());
}

TEST_F(MainWindowTest, WithoutTextsTheWindowSaysSo) {
  pump_ = &qtPump_;
  MakeApp(7, false);  // a region code that is no language
  window_ = std::make_unique<CQLToolDlg>(*app_, boxes_);
  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "QLM LANGUAGE ERROR! (FONT)");
  EXPECT_EQ(boxes[1].text, "*** QL MANAGER LANGUAGE ERROR! (CANNOT SET UP FONT)");
  EXPECT_EQ(Button(CQLToolDlg::kConnect)->text(), "");
}

TEST_F(MainWindowTest, DetailsLineMapAndWebLinks) {
  ASSERT_TRUE(Open(0));
  auto* list = window_->findChild<QTableView*>("1020");
  list->setCurrentIndex(window_->CatalogueModel().index(1, 1));
  const QString details = Text(1022);
  EXPECT_TRUE(details.startsWith("Update: ")) << details.toStdString();
  EXPECT_TRUE(details.contains(" / Location: ")) << details.toStdString();
  EXPECT_TRUE(details.contains("\nCourse: ")) << details.toStdString();

  // A double click on the name opens the club on the map; on the check box
  // it does not.
  emit list->doubleClicked(window_->CatalogueModel().index(1, 0));
  EXPECT_TRUE(opened_.empty());
  emit list->doubleClicked(window_->CatalogueModel().index(1, 1));
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0].rfind(app_->server.linkTexts[2] + "/", 0), 0u) << opened_[0];

  // The link icons open the server's link texts; only web addresses go to
  // the browser.
  opened_.clear();
  app_->server.linkTexts[0] = "https://example.test/home";
  app_->server.linkTexts[1] = "file:///etc/passwd";
  for (const char* name : {"WLINK_HOME", "WLINK_MAIL"}) {
    auto* icon = window_->findChild<ImageButton*>(name);
    ASSERT_NE(icon, nullptr) << name;
    emit icon->clicked();
  }
  EXPECT_EQ(opened_, std::vector<std::string>{"https://example.test/home"});
}

// The details of the focused club fill the status line under each list;
// every line of them must be visible, in English and in Korean.
TEST_F(MainWindowTest, DetailsLineShowsTheWholeText) {
  for (uint8_t language : {0, 1}) {
    SCOPED_TRACE(language);
    window_.reset();
    app_.reset();
    drives_.Detach('D');
    Connected(3, 23, language);
    QString shown[2];
    for (int side = 0; side < 2; ++side) {
      auto* list = window_->findChild<QTableView*>(side == 0 ? "1020" : "1021");
      ClubListModel& model = side == 0 ? window_->CatalogueModel() : window_->DeviceModel();
      // The club with the longest details shows what the line must hold.
      int longest = 0;
      qsizetype length = -1;
      for (int row = 0; row < model.rowCount(); ++row) {
        list->setCurrentIndex(model.index(row, 1));
        const qsizetype n = Text(side == 0 ? 1022 : 1023).size();
        if (n > length) {
          length = n;
          longest = row;
        }
      }
      list->setCurrentIndex(model.index(longest, 1));
      auto* line = window_->findChild<QLabel*>(side == 0 ? "1022" : "1023");
      shown[side] = line->text();
      // What the text needs at the line's width fits the line.
      const QRect room = line->contentsRect();
      const QRect needed = QFontMetrics(line->font())
                               .boundingRect(QRect(0, 0, room.width(), 1000),
                                             Qt::TextWordWrap | Qt::AlignHCenter, shown[side]);
      EXPECT_LE(needed.height(), room.height()) << shown[side].toStdString();
      EXPECT_LE(line->heightForWidth(line->width()), line->height()) << shown[side].toStdString();
    }
    EXPECT_FALSE(testing::SaveScreenshot(
                     *window_, language == 0 ? "main-window-details-en" : "main-window-details-ko")
                     .isEmpty());
  }
}

// The status lines show the server's names as they read: a name that looks
// like markup must neither be drawn as markup nor make the window load the
// files it names.
TEST_F(MainWindowTest, DetailsLineShowsMarkupInNamesAsText) {
  ASSERT_TRUE(Open(0));
  const std::filesystem::path picture = folder_ / "r.png";
  QImage red(40, 20, QImage::Format_RGB32);
  red.fill(Qt::red);
  ASSERT_TRUE(red.save(QString::fromStdString(picture.string())));
  // Every region and country name of the server's file becomes a picture.
  const std::u16string name = u"<img src=\"" + picture.u16string() + u"\">X";
  ASSERT_LT(name.size(), coursedb::kNameUnits);
  coursedb::ServerInformation& server = app_->server;
  for (uint32_t r = 0; r < server.ND; ++r) {
    const uint64_t at = server.nameRecords + uint64_t{r} * coursedb::kNameRecordSize + 8;
    ASSERT_LE(at + 2 * (name.size() + 1), server.buffer.size());
    for (size_t i = 0; i <= name.size(); ++i) {
      const char16_t unit = i < name.size() ? name[i] : u'\0';
      server.buffer[at + 2 * i] = static_cast<uint8_t>(unit & 0xFF);
      server.buffer[at + 2 * i + 1] = static_cast<uint8_t>(unit >> 8);
    }
  }
  app_->tables = std::make_unique<coursedb::ServerInformationTables>(server);

  auto* list = window_->findChild<QTableView*>("1020");
  list->setCurrentIndex(window_->CatalogueModel().index(1, 1));
  auto* line = window_->findChild<QLabel*>("1022");
  ASSERT_TRUE(line->text().contains(QString::fromStdU16String(name))) << line->text().toStdString();
  const QImage shown = line->grab().toImage().convertToFormat(QImage::Format_RGB32);
  int redPixels = 0;
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) redPixels += shown.pixel(x, y) == qRgb(255, 0, 0);
  }
  EXPECT_EQ(redPixels, 0);
  EXPECT_FALSE(testing::SaveScreenshot(*window_, "main-window-markup-names").isEmpty());
}

// The server's pop-up page is shown as it comes, but it is the server's: the
// files of this computer it names (an image, a style sheet) are not read.
TEST_F(MainWindowTest, ThePopupPageLoadsNoLocalFiles) {
  const std::filesystem::path picture = folder_ / "r.png";
  QImage red(40, 20, QImage::Format_RGB32);
  red.fill(Qt::red);
  ASSERT_TRUE(red.save(QString::fromStdString(picture.string())));
  {
    std::ofstream page(ServedFile("popup0_K2M.html"), std::ios::trunc);
    page << "<!--POP-UP page-->\n<html><body><p>Welcome <img src=\"" << picture.string()
         << "\"> <img src=\"file://" << picture.string() << "\"></p></body></html>";
  }
  ASSERT_TRUE(Open(0));
  auto* popup = window_->findChild<QTextBrowser*>("POPUP_PAGE");
  ASSERT_TRUE(popup->isVisible());
  EXPECT_TRUE(popup->toPlainText().contains("Welcome")) << popup->toPlainText().toStdString();
  const QImage shown = popup->grab().toImage().convertToFormat(QImage::Format_RGB32);
  int redPixels = 0;
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) redPixels += shown.pixel(x, y) == qRgb(255, 0, 0);
  }
  EXPECT_EQ(redPixels, 0);
  EXPECT_FALSE(testing::SaveScreenshot(*window_, "main-window-popup-local-files").isEmpty());
}

// The link icons can be clicked while the start-up still loads the server
// information; they do nothing until the start-up has handed it over.
TEST_F(MainWindowTest, LinkIconsWaitForTheServerInformation) {
  tools::Misbehaviour slow;
  slow.delayMs = 300;  // every answer of the server waits first
  StartServer(slow);
  OpenWindow(0);
  ASSERT_TRUE(window_->StartupRunning());
  auto* home = window_->findChild<ImageButton*>("WLINK_HOME");
  emit home->clicked();
  EXPECT_TRUE(opened_.empty());
  EXPECT_EQ(sink_.Text().find("OpenWeb"), std::string::npos) << sink_.Text();
  ASSERT_TRUE(WaitForStartup());
  emit home->clicked();
  EXPECT_EQ(opened_, std::vector<std::string>{app_->server.linkTexts[0]});
}

TEST_F(MainWindowTest, KoreanWindowRendersItsTexts) {
  Connected(3, 23, 1);
  EXPECT_EQ(Button(CQLToolDlg::kConnect)->text(), QString::fromUtf8("쿼벨 연결"));
  EXPECT_EQ(Text(1023), Msg(4, {3}));
  // A face that covers Hangul is first in line.
  EXPECT_TRUE(Button(CQLToolDlg::kConnect)->font().families().contains("Noto Sans CJK KR"));
  EXPECT_FALSE(testing::SaveScreenshot(*window_, "main-window-ko").isEmpty());
}

}  // namespace
}  // namespace qlm::ui

namespace qlm::ui::testing {
namespace {

// With the manager's own operation windows (not the scripted ones), what an
// operation reads reaches the main window's lists.
TEST_F(MainWindowTest, TheOperationWindowsFillTheMainWindowsLists) {
  sim::RawDiskDevice& device = AttachDevice(354);
  pump_ = &qtPump_;
  MakeApp(0, false);
  window_ = std::make_unique<CQLToolDlg>(*app_, boxes_);
  std::unique_ptr<CommandWindows> windows = MakeQtCommandWindows(*app_, window_.get());
  window_->show();
  window_->Start(*windows);
  ASSERT_TRUE(WaitForStartup());
  Store(device, 3);

  // Done, in every operation window that comes up.
  QTimer done;
  QObject::connect(&done, &QTimer::timeout, [] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* button = w->findChild<QPushButton*>("1026");
      if (button != nullptr && button->isVisible()) button->click();
    }
  });
  done.start(20);
  window_->Command(CQLToolDlg::kConnect);
  done.stop();
  EXPECT_EQ(Listed(ClubList::kDevice), 3);
  EXPECT_EQ(Listed(ClubList::kCatalogue), VisibleClubs() - 3);
  EXPECT_FALSE(SaveScreenshot(*window_, "main-window-connected-en").isEmpty());
  window_.reset();  // before the windows it holds
}

// The manager as a user runs it: the real operation windows, which go away
// when their operation ends, and commands run after them.
class RealWindowsTest : public MainWindowTest {
 protected:
  bool OpenWithRealWindows(uint8_t regionCode) {
    pump_ = &qtPump_;
    MakeApp(regionCode, false);
    window_ = std::make_unique<CQLToolDlg>(*app_, boxes_);
    realWindows_ = MakeQtCommandWindows(*app_, window_.get());
    window_->show();
    window_->Start(*realWindows_);
    return WaitForStartup();
  }
  // Presses Done in every operation window that comes up, after keeping
  // its message.
  void PressDoneInEveryWindow() {
    QObject::connect(&doneClicker_, &QTimer::timeout, [this] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* button = w->findChild<QPushButton*>("1026");
        if (button == nullptr || !button->isVisible()) continue;
        shownMessages_.push_back(w->findChild<QLabel*>("MESSAGE")->text());
        button->click();
      }
    });
    doneClicker_.start(20);
  }
  // Between operations the links hold no control of a window.
  void ExpectLinksHoldNoControls() {
    EXPECT_EQ(app_->rawDisk.progress.bar, nullptr);
    EXPECT_EQ(app_->massStorage.progress.bar, nullptr);
    EXPECT_EQ(app_->usbPipe.Progress().bar, nullptr);
    EXPECT_EQ(app_->serial.Progress().bar, nullptr);
  }
  void TearDown() override {
    doneClicker_.stop();
    window_.reset();  // before the windows it holds
    realWindows_.reset();
    MainWindowTest::TearDown();
  }

  std::unique_ptr<CommandWindows> realWindows_;
  QTimer doneClicker_;
  std::vector<QString> shownMessages_;
};

// Detection at CONNECT runs outside any window; in Korean it scans the
// serial ports, after the start-up's window has gone.
TEST_F(RealWindowsTest, KoreanConnectWithoutADeviceAfterTheStartup) {
  ASSERT_TRUE(OpenWithRealWindows(core::kKorean));
  PressDoneInEveryWindow();
  window_->Command(CQLToolDlg::kConnect);

  EXPECT_TRUE(sink_.Contains("*** Quorvel is not connected!\r\n"));
  ASSERT_EQ(shownMessages_.size(), 1u);
  const QString notConnected =
      QString::fromStdString(app_->texts.Msg(53)).toHtmlEscaped().replace("\r\n", "<br/>");
  EXPECT_TRUE(shownMessages_[0].contains(notConnected)) << shownMessages_[0].toStdString();
  ExpectLinksHoldNoControls();
  // And once more, after the refusal's own window has gone.
  window_->Command(CQLToolDlg::kConnect);
  EXPECT_EQ(shownMessages_.size(), 2u);
  EXPECT_FALSE(SaveScreenshot(*window_, "main-window-no-device-ko").isEmpty());
}

// A device without an identity gets one from the server during detection,
// written to it through the raw-disk link, outside any window.
TEST_F(RealWindowsTest, ConnectGivesANewRawDiskDeviceItsIdentity) {
  ASSERT_TRUE(OpenWithRealWindows(core::kEnglish));
  sim::RawDiskOptions options;
  options.model = 354;
  options.firmware = "1.21";
  options.memoryCode = 23;
  sim::RawDiskDevice& device = AttachRawDisk(options);
  Store(device, 3);
  PressDoneInEveryWindow();
  window_->Command(CQLToolDlg::kConnect);

  EXPECT_EQ(device.Identity().rfind("nrvV", 0), 0u) << device.Identity();
  EXPECT_EQ(Listed(ClubList::kDevice), 3);
  ASSERT_EQ(shownMessages_.size(), 1u);
  ExpectLinksHoldNoControls();
  EXPECT_FALSE(SaveScreenshot(*window_, "main-window-new-device-en").isEmpty());
}

// The first CONNECT of a run uploads the device's log on a worker thread of
// its own, while the operation window waits; neither side makes Qt complain.
TEST_F(RealWindowsTest, TheFirstConnectUploadsTheLogWithoutQtWarnings) {
  sim::RawDiskDevice& device = AttachDevice(404, 23, "1.30");  // keeps a log
  ASSERT_TRUE(OpenWithRealWindows(core::kEnglish));
  Store(device, 3);
  PressDoneInEveryWindow();
  {
    QtWarnings warnings;
    window_->Command(CQLToolDlg::kConnect);
    EXPECT_TRUE(warnings.Texts().empty()) << warnings.Texts().front();
  }
  EXPECT_TRUE(app_->state.deviceLogStarted);
  EXPECT_TRUE(device.logAcknowledged);
  EXPECT_EQ(Listed(ClubList::kDevice), 3);
}

}  // namespace
}  // namespace qlm::ui::testing
