// The upgrade steps that go through the course readers and writers, and the
// mass-storage reset; built once those are.
#ifdef QLM_COURSE_STEPS_BUILT

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "device/Firmware.h"
#include "tests/device/FirmwareFixture.h"

namespace qlm::device {
namespace {

using testing::FirmwareTest;
using Kind = ScriptedOperationUi::Event::Kind;

constexpr int kInformationBox = 0x40;

int BoxesWithStyle(const ScriptedOperationUi& ui, int style) {
  int n = 0;
  for (const auto& e : ui.Events()) n += e.kind == Kind::kBox && e.id == style;
  return n;
}

TEST_F(FirmwareTest, QL154WithAnUnreadableIndexIsInitialisedBeforeItsFirmware) {
  sim::UsbPipeDevice& device = AttachUsbPipe();
  device.state().firmwareText = "V1.05";
  // A course index that counts no entries reads back with code 6.
  device.state().courseAddress = 0x10000;
  device.state().courseData = core::Bytes(64, 0);
  MakeApp();
  SetDevice(154, 105);
  const core::Bytes file = ServeUsbFirmware("FW154_112.bin");

  EXPECT_EQ(AutoFirmwareUpgrade(dc(), ui_, false), kUpgradeRan);

  EXPECT_EQ(BoxesWithStyle(ui_, kInformationBox), 1);
  EXPECT_EQ(ui_.BoxTexts().at(0).rfind("An error has been found while checking data", 0), 0u);
  // The new image replaced the broken index before the firmware went.
  EXPECT_GT(device.state().courseData.size(), 64u);
  EXPECT_EQ(device.ReceivedFirmware(), core::Bytes(file.begin() + 1024, file.end()));
  EXPECT_TRUE(app_->state.reconnectRequired);
}

TEST_F(FirmwareTest, OlderQL204GetsItsCoursesRewrittenThenBootLoaderThenFirmware) {
  const core::Bytes loader = UseSampleBootLoader();
  sim::RawDiskDevice& device = ConnectRawDisk(204, "1.05");
  StoreImage(device, BuildImage(16, SomeClubs(3)));
  ReadRawDiskRecord();

  EXPECT_EQ(AutoFirmwareUpgrade(dc(), ui_, false), kUpgradeRan);

  // Course data first, then the boot loader, then the firmware.
  const std::vector<int> types = StreamTypes(device);
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(types[types.size() - 3], links::rawdisk::kHeaderData);
  EXPECT_EQ(device.streams[types.size() - 2], AsSent(loader));
  EXPECT_EQ(device.installedFirmware, Payload(Served("FW204_135.bin")));
  EXPECT_EQ(BoxesWithStyle(ui_, kInformationBox), 0);
}

TEST_F(FirmwareTest, FailedCourseStepSendsNoFirmware) {
  sim::RawDiskDevice& device = ConnectRawDisk(204, "1.20");
  StoreImage(device, BuildImage(16, SomeClubs(3)));
  ReadRawDiskRecord();
  device.refuseStreamWrites = true;

  EXPECT_EQ(AutoFirmwareUpgrade(dc(), ui_, false), kUpgradeFailed);

  EXPECT_TRUE(device.installedFirmware.empty());
  EXPECT_EQ(ui_.MessageIds().back(), 28);
  // The write's code, moved up by 200 for the raw-disk course step.
  EXPECT_NE(ui_.LastMessage().find("error(22"), std::string::npos) << ui_.LastMessage();
  EXPECT_TRUE(UsageEvents().empty());
}

TEST_F(FirmwareTest, ManualUpgradeResetsAMassStorageDevice) {
  // The QL604 link of the manual upgrade window asks for the QL624, which the
  // model table knows only as firmware: it is still a mass-storage reset.
  const std::pair<int32_t, int32_t> cases[] = {{724, 724}, {604, 624}};
  for (auto [plugged, picked] : cases) {
    SCOPED_TRACE(picked);
    app_.reset();
    drives_.Detach('E');
    ScriptedOperationUi ui;
    sim::MassStorageOptions options;
    options.model = plugged;
    sim::MassStorageDevice& device = AttachMassStorage(options);
    MakeApp();
    AttachBar();

    EXPECT_EQ(ManualUpgrade(dc(), ui, picked), kManualOk);

    EXPECT_EQ(device.formats.size(), 1u);
    EXPECT_EQ(ui.LastMessage(), "Upgrading is complete!");
    EXPECT_NE(std::find(device.pickedUp.begin(), device.pickedUp.end(), "firmware.bin"),
              device.pickedUp.end());
    EXPECT_TRUE(UsageEvents().empty());
  }
}

TEST_F(FirmwareTest, ManualUpgradeOfAMassStorageModelWithoutADevice) {
  MakeApp();
  EXPECT_EQ(ManualUpgrade(dc(), ui_, 724), kManualResetBase + 1);
  EXPECT_EQ(ui_.LastMessage(), "ERROR - RESET DEVICE (4051)");
}

}  // namespace
}  // namespace qlm::device

#endif  // QLM_COURSE_STEPS_BUILT
