// What the user sees of devices coming and going and of a drive given back:
// the device status line after a plug-in, the lists forgetting a device
// that was pulled out, and the operation window's last line after a write.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <deque>
#include <functional>

#include "core/OwnMessages.h"
#include "device/Detection.h"
#include "device/Operations.h"
#include "tests/ui/MainWindowFixture.h"
#include "tests/ui/WindowFixture.h"
#include "ui/Windows.h"

namespace qlm::ui {
namespace {

// udev as the window sees it: events a test queues, behind a descriptor
// that is readable while any wait.
class QueuedDeviceEvents final : public platform::DeviceEvents {
 public:
  QueuedDeviceEvents() {
    if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~QueuedDeviceEvents() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  bool Start(std::vector<platform::DeviceEvent>&, std::string&) override { return true; }
  int WaitHandle() const override { return fds_[0]; }
  bool Next(platform::DeviceEvent& event, int) override {
    if (queue_.empty()) return false;
    char c = 0;
    if (read(fds_[0], &c, 1) != 1) return false;
    event = queue_.front();
    queue_.pop_front();
    return true;
  }
  void Push(platform::DeviceEvent event) {
    queue_.push_back(std::move(event));
    const char c = 1;
    EXPECT_EQ(write(fds_[1], &c, 1), 1);
  }

 private:
  int fds_[2];
  std::deque<platform::DeviceEvent> queue_;
};

platform::DeviceEvent UsbPipe(bool added) {
  platform::DeviceEvent e;
  e.action =
      added ? platform::DeviceEvent::Action::kAdded : platform::DeviceEvent::Action::kRemoved;
  e.subsystem = "usb";
  e.devType = "usb_device";
  e.sysPath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
  e.usbVendor = 0x0F1E;
  e.usbProduct = 0x0154;
  return e;
}

platform::DeviceEvent RawDisk(bool added) {
  platform::DeviceEvent e;
  e.action =
      added ? platform::DeviceEvent::Action::kAdded : platform::DeviceEvent::Action::kRemoved;
  e.subsystem = "block";
  e.devType = "disk";
  e.sysPath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3/host2/block/sdb";
  e.node = "/dev/sdb";
  e.rawDiskVolume = true;
  return e;
}

class HotplugWindowTest : public testing::MainWindowTest {
 protected:
  HotplugWindowTest() { events_ = &events; }
  // Delivers what was queued through the window's event loop.
  void Deliver(platform::DeviceEvent event) {
    events.Push(std::move(event));
    for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  QString Own(int id) {
    return QString::fromUtf8(core::OwnMessage(id, app_->state.regionCode)).replace("\r\n", "\n");
  }
  QueuedDeviceEvents events;
};

TEST_F(HotplugWindowTest, APlugInIsToldInTheStatusLineAndNothingConnects) {
  for (uint8_t language : {core::kEnglish, core::kKorean}) {
    SCOPED_TRACE(language);
    window_.reset();
    Connected(3, 23, language);
    windows_->ClearOperations();
    const QString before = Text(1021);

    Deliver(UsbPipe(true));

    EXPECT_EQ(Text(1023), Own(core::kMsgDevicePluggedIn));
    EXPECT_TRUE(windows_->Codes().empty());
    EXPECT_EQ(Listed(ClubList::kDevice), 3);
    EXPECT_EQ(Text(1021), before);
    const QString shot = testing::SaveScreenshot(
        *window_, language == core::kEnglish ? "hotplug-status-line-en" : "hotplug-status-line-ko");
    EXPECT_FALSE(shot.isEmpty());
  }
}

TEST_F(HotplugWindowTest, TheListsForgetOnlyTheDeviceTheyShow) {
  Connected(3);
  ASSERT_EQ(Listed(ClubList::kDevice), 3);
  // A QL154 pulled out: the lists show a QL354 on a raw disk, and stay.
  Deliver(UsbPipe(true));
  Deliver(UsbPipe(false));
  EXPECT_EQ(Listed(ClubList::kDevice), 3);

  Deliver(RawDisk(true));
  Deliver(RawDisk(false));
  EXPECT_EQ(Listed(ClubList::kDevice), 0);
  EXPECT_EQ(coursedb::CountClubs(app_->db, core::kOnDevice), 0);
  EXPECT_EQ(Text(1023), Msg(5));
  EXPECT_EQ(app_->state.listedDevice.model, 0);
}

// A removal that comes while a list fills (Show All, a region ticked) is
// seen by the fill's event loop; the lists must still forget the device once
// the fill is done, not go on showing its clubs.
TEST_F(HotplugWindowTest, ADeviceRemovedDuringAListFillIsForgottenAfterIt) {
  const struct {
    const char* what;
    const char* shot;
    std::function<void()> fill;
  } cases[] = {
      {"show all", "removed-during-show-all",
       [this] { window_->Command(CQLToolDlg::kDeviceShowAll); }},
      {"catalogue searched", "removed-during-search",
       [this] {
         ClubListModel& catalogue = window_->CatalogueModel();
         const QString name = catalogue.data(catalogue.index(0, 1), Qt::DisplayRole).toString();
         window_->findChild<QLineEdit*>("1007")->setText(name);
         window_->Command(CQLToolDlg::kCatalogueSearch);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    window_.reset();
    Connected(3);
    ASSERT_EQ(Listed(ClubList::kDevice), 3);
    Deliver(RawDisk(true));
    // Queued only: the first events the window dispatches are the fill's.
    events.Push(RawDisk(false));

    c.fill();
    EXPECT_NE(app_->state.listedDevice.model, 0) << "forgotten under the running fill";

    QElapsedTimer timer;
    timer.start();
    while (Listed(ClubList::kDevice) != 0 && timer.elapsed() < 5000) {
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(Listed(ClubList::kDevice), 0);
    EXPECT_EQ(coursedb::CountClubs(app_->db, core::kOnDevice), 0);
    EXPECT_EQ(Text(1023), Msg(5));
    EXPECT_EQ(app_->state.listedDevice.model, 0);
    EXPECT_FALSE(testing::SaveScreenshot(*window_, c.shot).isEmpty());
  }
}

// The operation window's last line once a drive device was written whole.
class GivenBackWindowTest : public testing::WindowTest {
 protected:
  class CountingEject final : public platform::DriveEject {
   public:
    platform::EjectResult Eject(const platform::EjectRequest&, std::string&) override {
      ++calls;
      return refuse ? platform::EjectResult::kRefused : platform::EjectResult::kSafe;
    }
    int calls = 0;
    bool refuse = false;
  };
  GivenBackWindowTest() { eject_ = &eject; }

  CountingEject eject;
};

TEST_F(GivenBackWindowTest, TheLastLineSaysTheDeviceCanBeUnplugged) {
  const struct {
    uint8_t language;
    bool refuse;
    const char* screenshot;
  } cases[] = {
      {core::kEnglish, false, "safe-to-unplug-en"},
      {core::kKorean, false, "safe-to-unplug-ko"},
      {core::kEnglish, true, "use-desktop-eject-en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.screenshot);
    app_.reset();
    drives_.Detach('D');
    eject.refuse = c.refuse;
    sim::RawDiskOptions options;
    options.model = 354;
    options.firmware = "1.21";
    options.memoryCode = 23;
    options.identity = "nrvV0123456789A";
    sim::RawDiskDevice& device = AttachRawDisk(options);
    MakeApp(c.language);
    StoreImage(device, BuildImage(20, SomeClubs(2), true));
    device::ScriptedOperationUi gate;
    ASSERT_EQ(device::ConnectGate(dc(), gate), 0);
    const std::vector<uint32_t> codes = SomeClubs(4);
    for (int32_t g = 0; g < dc().db.clubCount(); ++g) {
      const uint32_t code = dc().db.EntryCode(g);
      if (code == codes[2] || code == codes[3]) dc().db.STATE()[g] |= core::kPickedInCatalogue;
    }
    QString message, shot;
    WhenShown(
        "QLM_COMM",
        [&](QWidget& w) {
          message = w.findChild<QLabel*>("MESSAGE")->text();
          shot = testing::SaveScreenshot(w, c.screenshot);
          w.findChild<QPushButton*>("1026")->click();
        },
        [](QWidget& w) { return w.findChild<QPushButton*>("1026")->isVisible(); });

    RunOperationWindow(*app_, nullptr, device::kOpAdd, 0);

    EXPECT_EQ(dc().state.operationResult, 0);
    const std::string last =
        core::OwnMessage(c.refuse ? core::kMsgUseDesktopEject : core::kMsgSafeToUnplug, c.language);
    EXPECT_TRUE(message.contains(QString::fromStdString(last).toHtmlEscaped()))
        << message.toStdString();
    EXPECT_FALSE(shot.isEmpty());
  }
  EXPECT_EQ(eject.calls, 3);
}

}  // namespace
}  // namespace qlm::ui
