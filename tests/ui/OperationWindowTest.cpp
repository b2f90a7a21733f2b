/*
 * Tests the operation window (QLM_COMM) and the QtOperationUi that connects device operations to
 * it. Most tests put a simulated device through the connect gate with a ScriptedOperationUi. They
 * register ClickDoneWhenShown, which copies the window's texts and geometry into seen_ once the
 * Done button (1026) is visible and then clicks it. They then call RunOperationWindow and compare.
 * Other tests build OperationWindow and QtOperationUi directly and call the ui from a worker
 * std::thread while PumpUntil runs GUI events, checking that boxes, progress and the port list
 * reach the GUI thread. The last test checks the HTML that wraps operation messages.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <thread>

#include "device/Detection.h"
#include "device/Operations.h"
#include "platform/linux/FlockDeviceLock.h"
#include "tests/ui/WindowFixture.h"
#include "ui/OperationWindow.h"
#include "ui/QtOperationUi.h"
#include "ui/Windows.h"

namespace qlm::ui {
namespace {

using testing::BoxAnswerer;
using testing::RecordingHooks;
using testing::WindowTest;

class OperationWindowTest : public WindowTest {
 protected:
  // A QL354 on the raw-disk link holding `clubs` catalogue clubs, through
  // the connect gate.
  sim::RawDiskDevice& ConnectedQL354(size_t clubs, uint8_t regionCode = 0) {
    sim::RawDiskOptions options;
    options.model = 354;
    options.firmware = "1.21";
    options.memoryCode = 23;
    options.identity = "nrvV0123456789A";
    sim::RawDiskDevice& device = AttachRawDisk(options);
    MakeApp(regionCode);
    // With zero clubs no image is stored, leaving the device without one; some tests rely on that
    // for the initialise question.
    if (clubs > 0) StoreImage(device, BuildImage(20, SomeClubs(clubs), true));
    device::ScriptedOperationUi gate;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a void function and this one
    // returns a reference.
    EXPECT_EQ(device::ConnectGate(dc(), gate), 0);
    return device;
  }

  // What the window showed when its Done button appeared.
  struct Seen {
    QString message;
    int picture = 0;
    QRect bar, done, picture_area, message_area;
    QString doneText;
    QSize client;
    bool onGuiThread = false;
    QString screenshot;
  };
  // Clicks Done once it shows, after taking the window's picture.
  Seen& ClickDoneWhenShown(const QString& screenshot = {}) {
    WhenShown(
        "QLM_COMM",
        [this, screenshot](QWidget& w) {
          // The screenshot is optional; an empty name takes no picture.
          auto* done = w.findChild<QPushButton*>("1026");
          seen_.message = w.findChild<QLabel*>("MESSAGE")->text();
          seen_.picture = w.findChild<QLabel*>("PICTURE")->property("picture").toInt();
          seen_.bar = w.findChild<QProgressBar*>("1025")->geometry();
          seen_.done = done->geometry();
          seen_.picture_area = w.findChild<QLabel*>("PICTURE")->geometry();
          seen_.message_area = w.findChild<QLabel*>("MESSAGE")->geometry();
          seen_.doneText = done->text();
          seen_.client = w.size();
          seen_.onGuiThread = w.thread() == qApp->thread();
          // Enter and Escape must not end the window, even now.
          for (int key : {Qt::Key_Escape, Qt::Key_Return}) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(&w, &press);
          }
          EXPECT_TRUE(w.isVisible());
          if (!screenshot.isEmpty()) seen_.screenshot = testing::SaveScreenshot(w, screenshot);
          // Clicking Done is what lets RunOperationWindow return.
          done->click();
        },
        [](QWidget& w) { return w.findChild<QPushButton*>("1026")->isVisible(); });
    // Returns seen_ itself, which the callback fills later, not a copy made now.
    return seen_;
  }
  static QString Html(const std::string& text) {
    // Escapes the text the way the window does, with CRLF becoming <br/>; e.g. "a\r\nb" becomes
    // "a<br/>b". OperationMessageHtml's test below shows the same rule.
    return QString::fromStdString(text).toHtmlEscaped().replace("\r\n", "<br/>");
  }

  Seen seen_;
};

TEST_F(OperationWindowTest, ConnectShowsTheCountOfStoredClubsThenDone) {
  ConnectedQL354(5);
  RecordingHooks hooks;
  ClickDoneWhenShown("operation-window-en");

  RunOperationWindow(*app_, nullptr, device::kOpConnect, 0, &hooks);

  // Message 14 formatted with 5 is the stored-club count text for this device.
  EXPECT_TRUE(seen_.message.contains(Html(dc().Message(14, {5}).text)))
      << seen_.message.toStdString();
  EXPECT_TRUE(seen_.message.contains("font-size:13px")) << seen_.message.toStdString();
  EXPECT_TRUE(seen_.message.contains("'Calibri','Tahoma'")) << seen_.message.toStdString();
  EXPECT_EQ(seen_.picture, 203);
  EXPECT_EQ(seen_.client, QSize(560, 380));
  EXPECT_EQ(seen_.bar, QRect(10, 205, 540, 12));
  EXPECT_EQ(seen_.done, QRect(220, 310, 120, 60));
  EXPECT_EQ(seen_.doneText, "Done");
  EXPECT_FALSE(seen_.screenshot.isEmpty());
  // The refill after reading, inside the please-wait window, on the GUI thread.
  EXPECT_EQ(hooks.calls, (std::vector<std::string>{"wait open", "fill 4", "wait close"}));
  EXPECT_TRUE(hooks.allOnGuiThread);
  // After Done the window no longer exists.
  EXPECT_EQ(FindWindow("QLM_COMM"), nullptr);
}

TEST_F(OperationWindowTest, OlderQL204WithoutTheMakersBootLoaderIsToldAndLeftAlone) {
  // The data folder's file, which nobody put there.
  bootLoaderFile_ = (folder_ / "ql204-boot-loader.bin").string();
  sim::RawDiskOptions options;
  options.model = 204;
  options.firmware = "1.05";
  sim::RawDiskDevice& device = AttachRawDisk(options);
  MakeApp();
  device::ScriptedOperationUi gate;
  ASSERT_EQ(device::ConnectGate(dc(), gate), 0);
  // The gate gave the device its identity; nothing may follow.
  const size_t streams = device.streams.size();
  BoxAnswerer boxes;
  boxes.Answer(core::kResultOk);
  ClickDoneWhenShown("operation-window-no-boot-loader");

  RunOperationWindow(*app_, nullptr, device::kOpConnect, 0);

  // The window reports message 28 with 1057, and 1057 is also the operation's recorded result.
  EXPECT_TRUE(seen_.message.contains(Html(dc().Message(28, {1057}).text)))
      << seen_.message.toStdString();
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0].toStdString(), "BOOT LOADER FILE NOT FOUND! [" + bootLoaderFile_ + "]");
  EXPECT_EQ(device.streams.size(), streams);
  EXPECT_EQ(device.bootRequests, 0);
  EXPECT_EQ(app_->state.operationResult, 1057);
}

TEST_F(OperationWindowTest, KoreanMessagesUseTheKoreanFaces) {
  ConnectedQL354(3, core::kKorean);
  ClickDoneWhenShown("operation-window-ko");
  RunOperationWindow(*app_, nullptr, device::kOpConnect, 0);
  EXPECT_TRUE(seen_.message.contains(Html(dc().Message(14, {3}).text)));
  EXPECT_TRUE(seen_.message.contains(QString::fromUtf8("'맑은 고딕','돋움체','Noto Sans CJK KR'")))
      << seen_.message.toStdString();
  // The Done button's text comes from the Korean text table, Txt(13).
  EXPECT_EQ(seen_.doneText.toStdString(), app_->texts.Txt(13));
}

// A second manager on a device another program holds is told so in the
// operation window, in its language, naming the holder.
TEST_F(OperationWindowTest, DeviceHeldByAnotherProgramIsRefusedInTheWindow) {
  nameDrives_ = true;
  for (uint8_t region : {core::kEnglish, core::kKorean}) {
    ConnectedQL354(0, region);
    platform::FlockDeviceLocks others((folder_ / "locks").string(), "qlm-device");
    std::unique_ptr<platform::DeviceLock> lock;
    platform::DeviceHolder holder;
    // The gate above kept the drive; it is the other program's once let go.
    app_->deviceLocks.EndProbe(false);
    ASSERT_EQ(others.TryLock("block:/dev/simD", lock, holder), platform::DeviceLockResult::kTaken);
    ClickDoneWhenShown(region == core::kEnglish ? "operation-device-in-use-en"
                                                : "operation-device-in-use-ko");
    // ConnectGate calls this with the refusal's argument, so the refusal shows in a refusal-mode
    // operation window.
    const int refusal = device::ConnectGate(dc(), ui_, [&](int argument) {
      RunOperationWindow(*app_, nullptr, device::kOpRefusal, argument);
    });
    EXPECT_EQ(refusal, device::kMsgDeviceInUse);
    // The holder is this test process, since `others` was created here, so the expected text names
    // "qlm-device" and this pid.
    const std::string expected = device::DeviceInUseText(region, {"qlm-device", ::getpid()});
    EXPECT_TRUE(seen_.message.contains(Html(expected))) << seen_.message.toStdString();
  }
}

TEST_F(OperationWindowTest, QuestionOnTheGuiThreadIsAnsweredInTheWindow) {
  sim::RawDiskDevice& device = ConnectedQL354(0);
  BoxAnswerer boxes;
  // No to the Msg(17) question leaves the device untouched: nothing is streamed.
  boxes.Answer(core::kResultNo);
  ClickDoneWhenShown();

  RunOperationWindow(*app_, nullptr, device::kOpConnect, 0);

  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0].toStdString(), app_->texts.Msg(17));
  EXPECT_EQ(boxes.buttonTexts[0], "Yes|No");
  EXPECT_TRUE(device.streams.empty());
}

TEST_F(OperationWindowTest, StartupLoadRunsOnTheWorkerWithTheWindowOnTheGuiThread) {
  MakeApp();
  std::atomic<bool> finished{false};
  int result = -1;
  bool windowOnGuiThread = false;
  QString message;
  int picture = 0;
  // The window closes by itself, so its message and picture are captured as it hides.
  WhenHidden("QLM_COMM", [&](QWidget& w) {
    windowOnGuiThread = QThread::currentThread() == qApp->thread();
    message = w.findChild<QLabel*>("MESSAGE")->text();
    picture = w.findChild<QLabel*>("PICTURE")->property("picture").toInt();
  });
  std::thread worker([&] {
    result = RunOperationWindow(*app_, nullptr, device::kOpLoadDatabase, 1);
    finished = true;
  });
  // The main thread keeps running GUI events while the worker blocks in RunOperationWindow, so the
  // window can be built and shown on the GUI thread.
  ASSERT_TRUE(PumpUntil([&] { return finished.load(); }));
  worker.join();

  EXPECT_EQ(result, 0);
  EXPECT_TRUE(app_->db.loaded());
  EXPECT_TRUE(windowOnGuiThread);
  EXPECT_TRUE(message.contains(Html(app_->texts.Msg(60)))) << message.toStdString();
  EXPECT_EQ(picture, 200);
  // The load closed its window by itself: nobody pressed Done.
  EXPECT_EQ(FindWindow("QLM_COMM"), nullptr);
}

TEST_F(OperationWindowTest, QuestionFromAWorkerBlocksOnlyTheWorker) {
  sim::RawDiskDevice& device = ConnectedQL354(0);
  BoxAnswerer boxes;
  boxes.Answer(core::kResultYes);
  ClickDoneWhenShown();
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    RunOperationWindow(*app_, nullptr, device::kOpConnect, 0);
    finished = true;
  });
  // A longer limit, as this worker also waits on a box and on the device's initialisation.
  ASSERT_TRUE(PumpUntil([&] { return finished.load(); }, 30000));
  worker.join();

  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0].toStdString(), app_->texts.Msg(17));
  // Yes initialised the device from the worker, and Done was still needed.
  EXPECT_FALSE(device.streams.empty());
  // Msg(65) is what the window showed when Done appeared after the initialisation.
  EXPECT_TRUE(seen_.message.contains(Html(app_->texts.Msg(65)))) << seen_.message.toStdString();
  EXPECT_TRUE(seen_.onGuiThread);
}

// The boxes of an operation carry the interface language's button texts,
// whichever thread asks.
TEST_F(OperationWindowTest, BoxesUseTheLanguagesButtonsOnEitherThread) {
  MakeApp(core::kKorean);
  // The window is never shown; QtOperationUi only needs its view to route boxes, progress and
  // ports.
  OperationWindow window(*app_, nullptr, device::kOpConnect);
  QtOperationUi ui(*app_, window.View(), nullptr);
  BoxAnswerer boxes;
  // Three answers, used in order by the three boxes: first, second, and the warning.
  boxes.Answer(core::kResultCancel);
  boxes.Answer(core::kResultNo);
  boxes.Answer(core::kResultOk);

  EXPECT_EQ(ui.ShowMessage("first", core::kStyleOkCancel), core::kResultCancel);
  int answer = 0;
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    answer = ui.ShowMessage("second", core::kStyleInfoYesNo);
    ui.ShowWarning("*** third");
    finished = true;
  });
  ASSERT_TRUE(PumpUntil([&] { return finished.load(); }));
  worker.join();
  EXPECT_EQ(answer, core::kResultNo);

  const auto& t = app_->texts;
  ASSERT_EQ(boxes.buttonTexts.size(), 3u);
  // OK/Cancel boxes use Txt(23) and Txt(24), Yes/No boxes use Txt(25) and Txt(26); the warning's
  // buttons are only counted.
  EXPECT_EQ(boxes.buttonTexts[0].toStdString(), t.Txt(23) + "|" + t.Txt(24));
  EXPECT_EQ(boxes.buttonTexts[1].toStdString(), t.Txt(25) + "|" + t.Txt(26));
  EXPECT_EQ(boxes.texts, (std::vector<QString>{"first", "second", "*** third"}));
}

TEST_F(OperationWindowTest, ProgressAndPortListReachTheWindowFromAWorker) {
  MakeApp(core::kKorean);
  OperationWindow window(*app_, nullptr, device::kOpConnect);
  QtOperationUi ui(*app_, window.View(), nullptr);
  std::atomic<bool> finished{false};
  int selection = -1;
  std::thread worker([&] {
    // The range and position are set from the worker; the bar must still show 199 and 120
    // afterwards.
    ui.Progress()->SetRange(0, 199);
    ui.Progress()->SetPosition(120);
    links::PortList& ports = *ui.PortList();
    ports.Clear();
    ports.Add("N/C");
    ports.Add("COM3");
    ports.Select(1);
    selection = ports.Selection();
    finished = true;
  });
  ASSERT_TRUE(PumpUntil([&] { return finished.load(); }));
  worker.join();
  // Runs events once more after the join, so any update still queued for the GUI thread reaches
  // the bar and the combo before they are read.
  QCoreApplication::processEvents();
  EXPECT_EQ(ui.Progress()->Position(), 120);
  auto* bar = window.findChild<QProgressBar*>("1025");
  EXPECT_EQ(bar->maximum(), 199);
  EXPECT_EQ(bar->value(), 120);
  auto* combo = window.findChild<QComboBox*>("1024");
  EXPECT_EQ(combo->count(), 2);
  EXPECT_EQ(combo->currentText(), "COM3");
  EXPECT_EQ(selection, 1);
}

// Positions the bar already shows are not sent again, but a new range may
// have moved the bar, so the next position is always sent.
TEST_F(OperationWindowTest, ProgressSkipsOnlyWhatTheBarShows) {
  MakeApp();
  OperationWindow window(*app_, nullptr, device::kOpConnect);
  QtOperationUi ui(*app_, window.View(), nullptr);
  auto* bar = window.findChild<QProgressBar*>("1025");
  core::ProgressBar& progress = *ui.Progress();
  progress.SetRange(0, 99);
  progress.SetPosition(15);
  progress.SetRange(20, 30);  // 15 lies outside: the bar resets itself
  progress.SetRange(0, 99);
  // The bar left 15 when its range shrank to 20..30, so it no longer shows it.
  ASSERT_NE(bar->value(), 15);
  // The first position after a range change is sent even though it equals the last one set.
  progress.SetPosition(15);
  EXPECT_EQ(bar->value(), 15);
  bar->setValue(40);  // behind the progress object's back
  // The progress object still thinks the bar shows 15, so setting 15 again sends nothing and the
  // manual 40 remains.
  progress.SetPosition(15);
  EXPECT_EQ(bar->value(), 40) << "the same position again is not sent";
  EXPECT_EQ(progress.Position(), 15);
}

// The port list offers the serial ports that exist, by the names the
// system gives them, and follows the port the operation finds its device
// on; it shows only in the Korean interface, the only one that looks for
// serial devices.
TEST_F(OperationWindowTest, PortListShowsTheSystemsSerialPortsOnlyInKorean) {
  sim::SerialDevice& device = AttachSerial();
  sim::SerialDevice::Behaviour latest;
  latest.firmwareVersion = "1E50";  // a QL119 on the server's latest firmware
  device.SetBehaviour(latest);
  const std::string portPath = device.PortPath();
  // The port must live under /dev/. The first five characters are cut to get the name the list
  // shows, e.g. "/dev/ttyS3" becomes "ttyS3".
  ASSERT_EQ(portPath.rfind("/dev/", 0), 0u) << portPath;
  const QString portName = QString::fromStdString(portPath.substr(5));

  struct Case {
    uint8_t region;
    const char* screenshot;
  } cases[] = {{core::kKorean, "operation-window-ports-ko"},
               {core::kEnglish, "operation-window-ports-en"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screenshot);
    MakeApp(c.region);
    device.UseImageMemory(BuildImage(15, SomeClubs(2), false));
    device::ScriptedOperationUi gate;
    // The gate succeeds only in the Korean interface; in English it returns 53, and the window is
    // run as a refusal instead.
    ASSERT_EQ(device::ConnectGate(dc(), gate), c.region == core::kKorean ? 0 : 53);
    QStringList items;
    QString current;
    // Starts true, so the English case's false proves the list was hidden, not just never read.
    bool shown = true;
    QString message;
    WhenShown(
        "QLM_COMM",
        [&](QWidget& w) {
          auto* ports = w.findChild<QComboBox*>("1024");
          for (int i = 0; i < ports->count(); ++i) items << ports->itemText(i);
          current = ports->currentText();
          shown = ports->isVisible();
          message = w.findChild<QLabel*>("MESSAGE")->text();
          EXPECT_FALSE(testing::SaveScreenshot(w, c.screenshot).isEmpty());
          w.findChild<QPushButton*>("1026")->click();
        },
        [](QWidget& w) { return w.findChild<QPushButton*>("1026")->isVisible(); });
    if (c.region == core::kKorean) {
      RunOperationWindow(*app_, nullptr, device::kOpConnect, 0);
      EXPECT_TRUE(message.contains(Html(dc().Message(14, {2}).text))) << message.toStdString();
      EXPECT_TRUE(shown);
      // The list holds "N/C" then the simulated port, and the port the device was found on is
      // selected.
      EXPECT_EQ(items.join('|').toStdString(), "N/C|" + portName.toStdString());
      EXPECT_EQ(current.toStdString(), portName.toStdString());
    } else {
      RunOperationWindow(*app_, nullptr, device::kOpRefusal, 1);
      EXPECT_FALSE(shown);
      EXPECT_TRUE(items.isEmpty()) << items.join('|').toStdString();
    }
  }
}

TEST(OperationMessageHtmlTest, BreaksLinesAndShowsTextAsText) {
  // Region 0 uses the Latin font stack at 13px; "<", ">" and "&" are escaped and CRLF becomes
  // <br/>.
  EXPECT_EQ(OperationMessageHtml(0, "a <b>\r\nc & d"),
            "<p style=\"font-family:'Calibri','Tahoma','Carlito','DejaVu Sans',sans-serif;"
            "font-size:13px;\">a &lt;b&gt;<br/>c &amp; d</p>");
  // Regions 2 and 3 swap in their own font faces; VoiceMessageHtml picks a face for region 3 too.
  EXPECT_TRUE(OperationMessageHtml(2, "x").contains("'Meiryo','MS PGothic'"));
  EXPECT_TRUE(OperationMessageHtml(3, "x").contains("'Microsoft YaHei','Sim Hei'"));
  EXPECT_TRUE(
      VoiceMessageHtml(3, "x").contains("font-family:'Microsoft YaHei','Noto Sans CJK SC'"));
}

}  // namespace
}  // namespace qlm::ui
