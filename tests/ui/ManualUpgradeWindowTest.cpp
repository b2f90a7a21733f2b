/*
 * Tests the manual upgrade window against simulated devices. Each test attaches a simulated
 * raw-disk or mass-storage device, builds the app and queues box answers with BoxAnswerer. A
 * WhenShown callback then clicks the window's model and exit buttons and records the message
 * label. Once RunManualUpgradeWindow returns, the test checks the box texts, the streams the
 * device received, what it installed and that the app's busy flag is clear. The last test shows
 * the window itself and pokes it from the progress bar's valueChanged signal, a moment when an
 * upgrade is known to be running.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <fstream>
#include <iterator>

#include "device/Firmware.h"
#include "links/RawDiskFormats.h"
#include "tests/ui/WindowFixture.h"
#include "ui/ManualUpgradeWindow.h"
#include "ui/Windows.h"

namespace qlm::ui {
namespace {

using testing::BoxAnswerer;
using testing::WindowTest;

class ManualUpgradeWindowTest : public WindowTest {
 protected:
  // Looks the button up by object name, so the id must name a QToolButton the window really has.
  static void Click(QWidget& w, const char* id) { w.findChild<QToolButton*>(id)->click(); }
  static QString Message(QWidget& w) { return w.findChild<QLabel*>("HTMLMSG")->text(); }
  // A stream as the device was sent it, without its header.
  static core::Bytes Payload(const core::Bytes& image) {
    // An image shorter than the header yields an empty payload instead of an iterator past the
    // end, so a short stream compares equal to an empty one.
    if (image.size() < links::rawdisk::kHeaderSize) return {};
    return core::Bytes(image.begin() + links::rawdisk::kHeaderSize, image.end());
  }
  // A QL204, with the maker's boot loader on hand unless `withLoader` is
  // false.
  sim::RawDiskDevice& QL204(bool withLoader = true) {
    // The sample loader is kept in loader_ so tests can compare the streams against it; with
    // `withLoader` false, loader_ stays empty.
    if (withLoader) loader_ = UseSampleBootLoader();
    sim::RawDiskOptions options;
    options.model = 204;
    options.firmware = "1.30";
    sim::RawDiskDevice& device = AttachRawDisk(options);
    MakeApp();
    return device;
  }
  core::Bytes Served(const std::string& name) const {
    // Reads the whole served file as raw bytes; if the file cannot be opened the iterator starts
    // at end and the result is empty.
    std::ifstream in(ServedFile(name), std::ios::binary);
    return core::Bytes(std::istreambuf_iterator<char>(in), {});
  }
  core::Bytes loader_;
};

TEST_F(ManualUpgradeWindowTest, AQL204GetsTheBootLoaderAndItsFirmware) {
  sim::RawDiskDevice& device = QL204();
  BoxAnswerer boxes;
  // Answers are used in the order the boxes appear: the first QL204 click's question is cancelled,
  // the second click's is confirmed.
  boxes.Answer(core::kResultCancel);
  boxes.Answer(core::kResultOk);
  QString first, after;
  bool barHidden = false;
  WhenShown("QLM_MUPG", [&](QWidget& w) {
    first = Message(w);
    testing::SaveScreenshot(w, "manual-upgrade-window");
    Click(w, "QL204MUPG");  // Cancel: nothing is written
    EXPECT_TRUE(device.streams.empty());
    Click(w, "QL204MUPG");
    after = Message(w);
    // Read after the second click has run the upgrade, so this records whether the bar was hidden
    // once it finished.
    barHidden = !w.findChild<QProgressBar*>("1057")->isVisible();
    Click(w, "EXIT_MUPG");
  });

  // The callback's click on EXIT_MUPG ends the window, so every captured value is set by the time
  // this returns.
  RunManualUpgradeWindow(*app_, nullptr);

  EXPECT_EQ(first, "Please select a model.");
  ASSERT_EQ(boxes.texts.size(), 2u);
  EXPECT_EQ(boxes.texts[0], "Please make sure that QL204 is connected. Continue?");
  EXPECT_EQ(boxes.buttonTexts[0], "OK|Cancel");
  // The boot loader first, then the firmware, as two streams.
  ASSERT_EQ(device.streams.size(), 2u);
  // Headers are stripped on both sides, so only the loader's body must match the first stream; the
  // firmware, the second stream, is checked through what the device installed.
  EXPECT_EQ(Payload(device.streams[0]), Payload(loader_));
  EXPECT_EQ(device.installedBootLoader, Payload(loader_));
  EXPECT_EQ(device.installedFirmware, Payload(Served("FW204_135.bin")));
  EXPECT_TRUE(after.contains(">Upgrading is complete!<")) << after.toStdString();
  EXPECT_TRUE(barHidden);
  EXPECT_FALSE(app_->state.busy);
}

TEST_F(ManualUpgradeWindowTest, AQL204WithoutTheMakersBootLoaderIsLeftAlone) {
  // The data folder's file, which nobody put there.
  bootLoaderFile_ = (folder_ / "ql204-boot-loader.bin").string();
  sim::RawDiskDevice& device = QL204(false);
  BoxAnswerer boxes;
  // Two OKs: one for the connect question, one for the warning that follows it.
  boxes.Answer(core::kResultOk);
  boxes.Answer(core::kResultOk);
  QString after;
  WhenShown("QLM_MUPG", [&](QWidget& w) {
    Click(w, "QL204MUPG");
    after = Message(w);
    testing::SaveScreenshot(w, "manual-upgrade-window-no-boot-loader");
    Click(w, "EXIT_MUPG");
  });

  RunManualUpgradeWindow(*app_, nullptr);

  EXPECT_TRUE(after.contains(">ERROR - BOOT LOADER (EC4027)<")) << after.toStdString();
  // The question, then the warning that names the missing file.
  ASSERT_EQ(boxes.texts.size(), 2u);
  EXPECT_EQ(boxes.texts[1].toStdString(), "BOOT LOADER FILE NOT FOUND! [" + bootLoaderFile_ + "]");
  // The failure stops before anything reaches the device: no stream and no boot request.
  EXPECT_TRUE(device.streams.empty());
  EXPECT_EQ(device.bootRequests, 0);
  EXPECT_FALSE(app_->state.busy);
}

TEST_F(ManualUpgradeWindowTest, TheQL604LinkResetsAMassStorageDeviceWithTheQL624Firmware) {
  sim::MassStorageOptions options;
  options.model = 604;
  sim::MassStorageDevice& device = AttachMassStorage(options);
  MakeApp();
  BoxAnswerer boxes;
  boxes.Answer(core::kResultOk);
  QString after;
  WhenShown("QLM_MUPG", [&](QWidget& w) {
    Click(w, "QL604MUPG");
    after = Message(w);
    Click(w, "EXIT_MUPG");
  });
  RunManualUpgradeWindow(*app_, nullptr);

  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0], "Please make sure that QL604 is connected. Continue?");
  EXPECT_EQ(device.formats.size(), 1u);
  // The device takes its time to install what it picked up.
  virtualClock_.Advance(60000);
  device.Update();
  // The QL624's firmware (whose image names itself), not the QL604's.
  const core::Bytes& installed = device.installedFirmware;
  ASSERT_GE(installed.size(), 20u);
  // The first 20 bytes of the image carry its own name and version.
  EXPECT_EQ(std::string(installed.begin(), installed.begin() + 20), "QL624 FIRMWARE V1.05");
  EXPECT_TRUE(after.contains(">Upgrading is complete!<")) << after.toStdString();
}

TEST_F(ManualUpgradeWindowTest, LinksExitAndClosingAreRefusedWhileAnUpgradeRuns) {
  sim::RawDiskDevice& device = QL204();
  ManualUpgradeWindow window(*app_, nullptr);
  window.show();
  BoxAnswerer boxes;
  boxes.Answer(core::kResultOk);
  boxes.Answer(core::kResultOk);  // would answer a second box, if one came
  // The bar moves only while the upgrade runs: poke the window from there.
  bool busySeen = false, stillOpen = false;
  auto* bar = window.findChild<QProgressBar*>("1057");
  // Only the first value change does anything, guarded by busySeen. It records the busy flag,
  // tries another model, exit and close, then notes whether the window survived them.
  QObject::connect(bar, &QProgressBar::valueChanged, [&] {
    if (busySeen) return;
    busySeen = app_->state.busy;
    window.Pick("QL174", 174);
    window.Exit();
    window.close();
    stillOpen = window.isVisible();
  });
  Click(window, "QL204MUPG");

  EXPECT_TRUE(busySeen);
  EXPECT_TRUE(stillOpen);
  // One box only: the confirm for QL204. Picking QL174 mid-upgrade raised no question of its own.
  EXPECT_EQ(boxes.texts.size(), 1u);
  EXPECT_FALSE(app_->state.busy);
  EXPECT_FALSE(device.installedFirmware.empty());
  // With the upgrade over and busy cleared, Exit now closes the window.
  window.Exit();
  EXPECT_FALSE(window.isVisible());
}

}  // namespace
}  // namespace qlm::ui
