#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/MessageBoxes.h"
#include "device/Operations.h"
#include "platform/MessagePump.h"
#include "tests/device/DeviceFixture.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/CQLToolDlg.h"
#include "ui/CommandWindows.h"

namespace qlm::ui::testing {

// The main window's windows, scripted: operations run through the device
// layer's dispatcher with a recording interface (whose list effects reach
// the main window, as the operation window's do), and the voice-language,
// manual-upgrade and please-wait windows only count their openings.
class ScriptedWindows final : public CommandWindows {
 public:
  class OperationUi final : public device::ScriptedOperationUi {
   public:
    ListFill* lists = nullptr;
    void ForgetDevice() override {
      ScriptedOperationUi::ForgetDevice();
      if (lists != nullptr) lists->ForgetDevice();
    }
    void RequestListFill(int what) override {
      ScriptedOperationUi::RequestListFill(what);
      if (lists != nullptr) lists->RequestListFill(what);
    }
  };

  explicit ScriptedWindows(device::App& app) : app_(app) {}

  int RunOperation(int code, int argument) override {
    {
      std::lock_guard lock(mutex_);
      operations_.emplace_back(code, argument);
    }
    return device::RunOperation(app_.devices, ui, code, argument);
  }
  int ChooseVoiceLanguage() override {
    ++languageWindows;
    return voiceChoice;
  }
  void RunManualUpgrade() override { ++manualUpgrades; }
  void OpenWaitWindow() override { ++waitOpened; }
  void CloseWaitWindow() override { ++waitClosed; }

  // The operation codes run, in order (arguments apart).
  std::vector<int> Codes() const {
    std::lock_guard lock(mutex_);
    std::vector<int> codes;
    for (auto [code, argument] : operations_) codes.push_back(code);
    return codes;
  }
  std::vector<std::pair<int, int>> Operations() const {
    std::lock_guard lock(mutex_);
    return operations_;
  }
  void ClearOperations() {
    std::lock_guard lock(mutex_);
    operations_.clear();
  }

  OperationUi ui;
  int voiceChoice = 255;
  std::atomic<int> languageWindows{0}, manualUpgrades{0}, waitOpened{0}, waitClosed{0};

 private:
  device::App& app_;
  mutable std::mutex mutex_;
  std::vector<std::pair<int, int>> operations_;
};

// The main window over the reference server and simulated devices, on the
// virtual clock and the Qt event loop. Attach devices, then Open.
class MainWindowTest : public device::testing::DeviceTest {
 protected:
  void TearDown() override {
    window_.reset();
    windows_.reset();
    DeviceTest::TearDown();
  }

  // Makes the App and the window and starts the start-up.
  void OpenWindow(uint8_t regionCode = 0) {
    pump_ = &qtPump_;
    MakeApp(regionCode, false);
    window_ = std::make_unique<CQLToolDlg>(*app_, boxes_);
    windows_ = std::make_unique<ScriptedWindows>(*app_);
    windows_->ui.lists = window_.get();
    window_->SetWebOpener([this](const std::string& url) { opened_.push_back(url); });
    window_->show();
    window_->Start(*windows_);
  }
  // The same, and true when the commands became enabled.
  bool Open(uint8_t regionCode = 0) {
    OpenWindow(regionCode);
    return WaitForStartup();
  }
  // A QL354 holding the test clubs and `clubs` catalogue clubs, read by
  // CONNECT after the start-up.
  sim::RawDiskDevice& Connected(size_t clubs, uint8_t memoryCode = 23, uint8_t regionCode = 0) {
    sim::RawDiskDevice& device = AttachDevice(354, memoryCode);
    EXPECT_TRUE(Open(regionCode));
    Store(device, clubs);
    window_->Command(CQLToolDlg::kConnect);
    return device;
  }

  bool WaitForStartup() {
    QElapsedTimer timer;
    timer.start();
    qint64 workerEnded = -1;
    while (timer.elapsed() < 30000) {
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      if (Button(CQLToolDlg::kConnect)->isEnabled()) return true;
      if (!window_->StartupRunning() && workerEnded < 0) workerEnded = timer.elapsed();
      // The start-up timer looks every 500 ms.
      if (workerEnded >= 0 && timer.elapsed() - workerEnded > 1200) return false;
    }
    return false;
  }

  // A raw-disk device with an identity; on the sample server's latest
  // firmware when `firmware` is not given and the model is a QL354.
  sim::RawDiskDevice& AttachDevice(int32_t model = 354, uint8_t memoryCode = 23,
                                   const char* firmware = nullptr) {
    sim::RawDiskOptions options;
    options.model = model;
    options.firmware = firmware != nullptr ? firmware : model == 354 ? "1.21" : "1.20";
    options.memoryCode = memoryCode;
    options.identity = "nrvV0123456789A";
    return AttachRawDisk(options);
  }
  // Stores the test clubs and the first `clubs` catalogue clubs on the
  // device (the catalogue is loaded by the start-up).
  void Store(sim::RawDiskDevice& device, size_t clubs) {
    StoreImage(device, BuildImage(20, SomeClubs(clubs), device.options().model >= 304));
  }

  QPushButton* Button(int id) { return window_->findChild<QPushButton*>(QString::number(id)); }
  QString Text(int id) {
    auto* label = window_->findChild<QLabel*>(QString::number(id));
    return label != nullptr ? label->text() : QString("<none>");
  }
  // A message of the interface language as a status line shows it.
  QString Msg(int id, std::initializer_list<core::MessageArg> args = {}) {
    return QString::fromUtf8(core::FormatMessage(app_->texts.Msg(id), args)).replace("\r\n", "\n");
  }
  std::vector<core::ScriptedMessageBoxes::Shown> Boxes() { return boxes_.Boxes(); }
  std::string LastBox() {
    const auto boxes = boxes_.Boxes();
    return boxes.empty() ? std::string() : boxes.back().text;
  }
  int Listed(ClubList list) {
    return list == ClubList::kCatalogue ? window_->CatalogueModel().ItemCount()
                                        : window_->DeviceModel().ItemCount();
  }
  long VisibleClubs() { return app_->db.clubCount() - coursedb::CountClubs(app_->db, core::kTest); }
  // Ticks list rows as a click on their check boxes does.
  void Tick(ClubListModel& model, std::initializer_list<int> rows) {
    for (int row : rows) {
      ASSERT_TRUE(model.setData(model.index(row, 0), Qt::Checked, Qt::CheckStateRole));
    }
  }

  VirtualTimePump qtPump_;
  core::ScriptedMessageBoxes boxes_;
  std::vector<std::string> opened_;
  std::unique_ptr<ScriptedWindows> windows_;
  std::unique_ptr<CQLToolDlg> window_;
};

}  // namespace qlm::ui::testing
