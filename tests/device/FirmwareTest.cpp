/*
 * Runs the firmware steps against simulated raw-disk, USB-pipe and serial devices: automatic and
 * manual upgrades, single firmware sends, boot loader file checks, voice data downloads and
 * voice-language changes that may move a device to a variant model. Each test attaches a device
 * through the FirmwareTest fixture, which makes the App and stores the device record, and then
 * runs one step. It checks what reached the device, the message ids and box texts the
 * ScriptedOperationUi recorded, the App state and the usage events posted. Raw-disk streams are
 * told apart by their type byte: 2 where voice or language data went, and 1 where firmware or a
 * boot loader went. Removing or rewriting a served file changes what the next download gets.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "device/Firmware.h"
#include "device/ModelTable.h"
#include "links/RawDiskFormats.h"
#include "tests/device/FirmwareFixture.h"

namespace qlm::device {
namespace {

using testing::FirmwareTest;
using Kind = ScriptedOperationUi::Event::Kind;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

// The success text that ends up in the MSG field of a firmware usage event.
constexpr const char* kFirmwareDone =
    "Firmware upgrade is complete. Please click [CONNECT] button.";

// --- raw disk

TEST_F(FirmwareTest, RawDiskRewritesTheVoiceDataThenInstallsTheLatestFirmware) {
  // Voice version 8203: language code 82 ("KR", index 1 in the QL354's list).
  sim::RawDiskDevice& device = ConnectRawDisk(354, "1.05", "08203");

  EXPECT_EQ(AutoFirmwareUpgrade(dc(), ui_, false), kUpgradeRan);

  // The voice data goes before the firmware.
  ASSERT_EQ(StreamTypes(device), (std::vector<int>{2, 1}));
  core::Bytes voice = Served("VD354_001.bin");
  // The device keeps the stream with its header mark set to '#' and padded with zero bytes to the
  // length it took, so the served file is changed the same way for the comparison.
  voice[links::rawdisk::kHeaderMark] = '#';
  voice.resize(device.streams[0].size(), 0);
  EXPECT_EQ(device.streams[0], voice);
  EXPECT_EQ(device.installedFirmware, Payload(Served("FW354_121.bin")));
  // A successful upgrade shows 26 and then 27, while the failing cases below end with 28 instead.
  EXPECT_EQ(ui_.MessageIds(), (std::vector<int>{26, 27}));
  EXPECT_EQ(ui_.Count(Kind::kForget), 2);
  EXPECT_EQ(UsageEvents(),
            (std::vector<std::string>{std::string("EVT:F|RV:0|QL:354|FV1:105|FV2:121|MSG:") +
                                      kFirmwareDone + "|"}));
  // The record keeps what the device said until the next connect.
  EXPECT_EQ(Device().model, 354);
  EXPECT_EQ(Device().fwVersion, 105);
}

TEST_F(FirmwareTest, UpToDateFirmwareIsLeftAloneUnlessForced) {
  sim::RawDiskDevice& device = ConnectRawDisk(354, "1.21");

  // The device already runs 1.21, the served version, so nothing is sent and the UI records no
  // event.
  EXPECT_EQ(AutoFirmwareUpgrade(dc(), ui_, false), kUpgradeNothing);
  EXPECT_TRUE(device.streams.empty());
  EXPECT_TRUE(ui_.Events().empty());

  // Forcing runs the upgrade anyway, and the event reports 121 as both the old and the new
  // version.
  EXPECT_EQ(AutoFirmwareUpgrade(dc(), ui_, true), kUpgradeRan);
  EXPECT_EQ(device.installedFirmware, Payload(Served("FW354_121.bin")));
  EXPECT_EQ(UsageEvents().at(0).rfind("EVT:F|RV:0|QL:354|FV1:121|FV2:121|", 0), 0u);
}

TEST_F(FirmwareTest, VoiceVersionOutsideTheModelsListWritesNoVoiceData) {
  // Code 99 is no language of the QL354.
  sim::RawDiskDevice& device = ConnectRawDisk(354, "1.05", "09901");
  EXPECT_EQ(AutoFirmwareUpgrade(dc(), ui_, false), kUpgradeRan);
  // Only the firmware stream goes: a voice code outside the model's list is skipped rather than
  // treated as an error.
  EXPECT_EQ(StreamTypes(device), (std::vector<int>{1}));
}

TEST_F(FirmwareTest, QL204WhoseDatabaseByte6Is3GetsNoVoiceStep) {
  for (int32_t byte6 : {0, 3}) {
    SCOPED_TRACE(byte6);
    sim::RawDiskDevice& device = ConnectRawDisk(204, "1.30", "08201");
    // Overrides the stored record after connecting. Byte 6 equal to 3 drops the voice step, and 0
    // keeps it.
    app_->state.deviceInfo.dbByte6 = byte6;
    EXPECT_EQ(AutoFirmwareUpgrade(dc(), ui_, false), kUpgradeRan);
    EXPECT_EQ(DataStreams(device), byte6 == 3 ? 0 : 1);
  }
}

TEST_F(FirmwareTest, DeviceStillInItsLoaderGetsTheFirmwareASecondTime) {
  sim::RawDiskDevice& device = ConnectRawDisk(354, "1.05");
  // The device stays in its loader after the first firmware stream, so the step sends the firmware
  // again and ends with the device out of the loader.
  device.loaderRestarts = 1;

  OperationMessage message;
  core::Bytes firmware = Served("FW354_121.bin");
  EXPECT_EQ(UpgradeFirmware(dc(), ui_, firmware, message), kFirmwareOk);

  EXPECT_EQ(StreamTypes(device), (std::vector<int>{1, 1}));
  EXPECT_EQ(device.installedFirmware, Payload(Served("FW354_121.bin")));
  EXPECT_TRUE(device.Present());
  EXPECT_FALSE(device.InLoader());
  EXPECT_EQ(message.id, 27);
}

TEST_F(FirmwareTest, OlderQL204GetsTheBootLoaderBeforeItsFirmware) {
  const core::Bytes loader = UseSampleBootLoader();
  sim::RawDiskDevice& device = ConnectRawDisk(204, "1.05");

  OperationMessage message;
  core::Bytes firmware = Served("FW204_135.bin");
  // Below 1.10 the QL204 gets the boot loader first: the loader file as sent, with its payload
  // installed, and then the firmware.
  EXPECT_EQ(UpgradeFirmware(dc(), ui_, firmware, message), kFirmwareOk);

  ASSERT_EQ(device.streams.size(), 2u);
  EXPECT_EQ(device.streams[0], AsSent(loader));
  EXPECT_EQ(device.installedBootLoader, Payload(loader));
  EXPECT_EQ(device.installedFirmware, Payload(Served("FW204_135.bin")));
  // The boot loader takes the first half of a bar of 200.
  EXPECT_EQ(ui_.bar.High(), 199);
}

TEST_F(FirmwareTest, QL204FromVersion110OnNeedsNoBootLoader) {
  // No loader file either: it is not asked for.
  sim::RawDiskDevice& device = ConnectRawDisk(204, "1.10");
  OperationMessage message;
  core::Bytes firmware = Served("FW204_135.bin");
  EXPECT_EQ(UpgradeFirmware(dc(), ui_, firmware, message), kFirmwareOk);
  EXPECT_EQ(StreamTypes(device), (std::vector<int>{1}));
  // No box appears, because the loader file is never looked for.
  EXPECT_TRUE(ui_.BoxTexts().empty());
}

// What the loader file must be: a firmware command block that announces
// exactly the 8192 bytes that follow it.
TEST_F(FirmwareTest, BootLoaderFileIsCheckedBeforeUse) {
  const core::Bytes sample = UseSampleBootLoader();
  MakeApp(0, false);
  const std::string path = bootLoaderFile_;
  // Rewrites the file at the loader path and runs BootLoaderImage on it.
  auto check = [&](const core::Bytes& file, BootLoader& out) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    return BootLoaderImage(app_->ctx, path, out);
  };

  BootLoader loader;
  // The sample is 9216 bytes: the 1024-byte command block plus the 8192 it must announce. One byte
  // more or less fails the size check.
  ASSERT_EQ(check(sample, loader), kBootLoaderFileOk);
  EXPECT_EQ(loader.commandBlock, core::Bytes(sample.begin(), sample.begin() + 1024));
  EXPECT_EQ(loader.loader, Payload(sample));

  const struct {
    const char* name;
    size_t at;  // byte changed, or the new length when `resize`
    uint8_t value;
    bool resize;
    const char* log;
  } cases[] = {
      {"one byte short", 9215, 0, true, "ERR_FILE_SIZE"},
      {"one byte long", 9217, 0, true, "ERR_FILE_SIZE"},
      {"command block only", 1024, 0, true, "ERR_FILE_SIZE"},
      {"data block", links::rawdisk::kHeaderType, links::rawdisk::kHeaderData, false, "ERR_HEADER"},
      {"marked as sent", links::rawdisk::kHeaderMark, '#', false, "ERR_HEADER"},
      {"wrong signature", 3, 'X', false, "ERR_HEADER"},
      {"announces 4096 bytes", links::rawdisk::kHeaderLength + 1, 0x10, false, "ERR_HEADER"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::Bytes file = sample;
    if (c.resize) {
      file.resize(c.at, 0);
    } else {
      file[c.at] = c.value;
    }
    sink_.Clear();
    BootLoader untouched;
    EXPECT_EQ(check(file, untouched), kBootLoaderFileInvalid);
    // A refused file leaves the output loader empty.
    EXPECT_TRUE(untouched.loader.empty());
    EXPECT_NE(sink_.Text().find(std::string("*** BootLoaderImage(): ") + c.log + " [" + path + "]"),
              std::string::npos)
        << sink_.Text();
  }

  // An empty file exists but is invalid. Only a missing file gives kBootLoaderFileMissing and
  // ERR_OPEN_FILE.
  EXPECT_EQ(check({}, loader), kBootLoaderFileInvalid);  // an empty file is no loader
  sink_.Clear();
  std::filesystem::remove(path);
  EXPECT_EQ(BootLoaderImage(app_->ctx, path, loader), kBootLoaderFileMissing);
  EXPECT_TRUE(sink_.Contains("*** BootLoaderImage(): ERR_OPEN_FILE [" + path + "]\r\n"));
}

// Without the maker's loader an older QL204 gets nothing at all: not the
// voice or course data that would go before its firmware, and no loader.
struct NoLoaderCase {
  const char* name;
  bool badFile;  // a file that is no loader, else none
  bool manual;
  // The code returned by ManualUpgrade, or left in operationResult by the automatic path.
  int expected;
  // The expected start of the last message shown.
  const char* shown;
};

class NoBootLoaderTest : public FirmwareTest, public ::testing::WithParamInterface<NoLoaderCase> {};

TEST_P(NoBootLoaderTest, StopsBeforeAnyByteReachesTheDevice) {
  const NoLoaderCase& c = GetParam();
  if (c.badFile) {
    UseSampleBootLoader();
    // At 4096 bytes the file fails the size check, so it exists but is no loader.
    std::filesystem::resize_file(bootLoaderFile_, 4096);
  }
  // Voice version 8201 and firmware 1.05: a voice step and a course step
  // would come first.
  sim::RawDiskDevice& device = ConnectRawDisk(204, "1.05", "08201");
  StoreImage(device, BuildImage(16, SomeClubs(3)));
  ReadRawDiskRecord();

  if (c.manual) {
    // A manual upgrade posts no usage event, while the automatic one posts one carrying the
    // failure code.
    EXPECT_EQ(ManualUpgrade(dc(), ui_, 204), c.expected);
    EXPECT_TRUE(UsageEvents().empty());
  } else {
    EXPECT_EQ(AutoFirmwareUpgrade(dc(), ui_, false), kUpgradeFailed);
    EXPECT_EQ(app_->state.operationResult, c.expected);
    EXPECT_EQ(ui_.MessageIds(), (std::vector<int>{26, 28}));
    const std::vector<std::string> events = UsageEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rfind("EVT:F|RV:" + std::to_string(c.expected) + "|QL:204|", 0), 0u)
        << events[0];
  }
  EXPECT_EQ(ui_.LastMessage().rfind(c.shown, 0), 0u) << ui_.LastMessage();
  // The device received no stream and was never asked to boot.
  EXPECT_TRUE(device.streams.empty());
  EXPECT_EQ(device.bootRequests, 0);
  // The box and the log name the file the user has to supply.
  const std::string path = bootLoaderFile_;
  EXPECT_EQ(ui_.BoxTexts(),
            (std::vector<std::string>{std::string(c.badFile ? "BOOT LOADER FILE ERROR! ["
                                                            : "BOOT LOADER FILE NOT FOUND! [") +
                                      path + "]"}));
  EXPECT_NE(sink_.Text().find("*** BootLoaderImage(): ERR_"), std::string::npos);
  EXPECT_NE(sink_.Text().find("[" + path + "]"), std::string::npos);
  // The record keeps the old version after the failure.
  EXPECT_EQ(Device().fwVersion, 105);
}

// The box that names the missing file is in the interface language.
TEST_F(FirmwareTest, TheMissingBootLoaderIsNamedInTheInterfaceLanguage) {
  ConnectRawDisk(204, "1.05", "08201");
  ReadRawDiskRecord();
  // Loops over every interface language from kKorean up to kLanguageCount. The box must name the
  // path and must not carry the English text.
  for (int region = core::kKorean; region < core::kLanguageCount; ++region) {
    SCOPED_TRACE(region);
    dc().state.regionCode = static_cast<uint8_t>(region);
    EXPECT_EQ(ManualUpgrade(dc(), ui_, 204), kManualBootLoaderBase + 7);
    const std::string box = ui_.BoxTexts().back();
    EXPECT_NE(box.find("[" + bootLoaderFile_ + "]"), std::string::npos) << box;
    EXPECT_EQ(box.find("BOOT LOADER FILE"), std::string::npos) << box;
  }
}

// In both the automatic and the manual codes, +7 stands for a missing file and +8 for a bad one.
// The texts shown carry the code number.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoBootLoaderTest,
    ::testing::Values(NoLoaderCase{"AutomaticWithoutAFile", false, false,
                                   kFirmwareBootLoaderBase + 7,
                                   "An error(1057) has occurrred while upgrading firmware."},
                      NoLoaderCase{"AutomaticWithABadFile", true, false,
                                   kFirmwareBootLoaderBase + 8,
                                   "An error(1058) has occurrred while upgrading firmware."},
                      NoLoaderCase{"ManualWithoutAFile", false, true, kManualBootLoaderBase + 7,
                                   "ERROR - BOOT LOADER (EC4027)"},
                      NoLoaderCase{"ManualWithABadFile", true, true, kManualBootLoaderBase + 8,
                                   "ERROR - BOOT LOADER (EC4028)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FirmwareTest, UpgradeFirmwareWithoutTheLoaderFileSendsNothing) {
  sim::RawDiskDevice& device = ConnectRawDisk(204, "1.05");
  OperationMessage message;
  core::Bytes firmware = Served("FW204_135.bin");
  // UpgradeFirmware on its own also checks the loader first and returns the same missing-file
  // code, with message 28.
  EXPECT_EQ(UpgradeFirmware(dc(), ui_, firmware, message), kFirmwareBootLoaderBase + 7);
  EXPECT_EQ(message.id, 28);
  EXPECT_TRUE(device.streams.empty());
  EXPECT_EQ(device.bootRequests, 0);
}

struct RawDiskFailure {
  const char* name;
  bool attach;         // false: no device answers
  bool refuseStreams;  // the device cannot take "test.msc"
  int expectedResult;  // of UpgradeFirmware
  int expectedMessage;
  int expectedAuto;  // of AutoFirmwareUpgrade
};

class RawDiskFailureTest : public FirmwareTest,
                           public ::testing::WithParamInterface<RawDiskFailure> {};

TEST_P(RawDiskFailureTest, ReportsTheStepThatFailed) {
  const RawDiskFailure& c = GetParam();
  if (c.attach) {
    // Firmware 1.21 is already current, which is why the test forces the upgrade.
    sim::RawDiskDevice& device = ConnectRawDisk(354, "1.21");
    device.refuseStreamWrites = c.refuseStreams;
  } else {
    MakeApp();
    SetDevice(354, 121);
  }

  // Forcing keeps the up-to-date check from stopping either case.
  EXPECT_EQ(AutoFirmwareUpgrade(dc(), ui_, true), c.expectedAuto);

  EXPECT_EQ(ui_.MessageIds().back(), c.expectedMessage);
  const std::vector<std::string> events = UsageEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].rfind("EVT:F|RV:" + std::to_string(c.expectedResult) + "|QL:354|", 0), 0u)
      << events[0];
  // Only message 28 is checked for the code inside its text.
  if (c.expectedMessage == 28) {
    EXPECT_NE(ui_.LastMessage().find("error(" + std::to_string(c.expectedResult) + ")"),
              std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RawDiskFailureTest,
    ::testing::Values(
        // A device that is gone counts as an upgrade that ran: the user
        // connects again either way.
        RawDiskFailure{"Gone", false, false, kFirmwareDeviceGone, 53, kUpgradeRan},
        RawDiskFailure{"PagesRefused", true, true, kFirmwareRawDiskBase + 6, 28, kUpgradeFailed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FirmwareTest, MissingFirmwareStopsBeforeTheDeviceIsTouched) {
  sim::RawDiskDevice& device = ConnectRawDisk(354, "1.05", "08203");
  // The firmware file is looked for before anything starts, so only message 66 shows, with no 26,
  // no stream, no forget event and no usage event.
  std::filesystem::remove(ServedFile("FW354_121.bin"));

  EXPECT_EQ(AutoFirmwareUpgrade(dc(), ui_, false), kUpgradeFailed);

  EXPECT_EQ(ui_.MessageIds(), (std::vector<int>{66}));
  EXPECT_TRUE(device.streams.empty());
  EXPECT_EQ(ui_.Count(Kind::kForget), 0);
  EXPECT_TRUE(UsageEvents().empty());
}

TEST_F(FirmwareTest, FailedVoiceStepSendsNoFirmware) {
  sim::RawDiskDevice& device = ConnectRawDisk(354, "1.05", "08203");
  // Without the voice file the voice step fails with error 3113, and the firmware is never sent.
  std::filesystem::remove(ServedFile("VD354_001.bin"));

  EXPECT_EQ(AutoFirmwareUpgrade(dc(), ui_, false), kUpgradeFailed);

  EXPECT_TRUE(device.streams.empty());
  EXPECT_EQ(ui_.MessageIds(), (std::vector<int>{26, 28}));
  EXPECT_NE(ui_.LastMessage().find("error(3113)"), std::string::npos);
  EXPECT_TRUE(UsageEvents().empty());
}

TEST_F(FirmwareTest, OlderQL320GetsItsLanguageTextsBeforeTheFirmware) {
  // 1.11 is below 1.12, the version from which the QL320 keeps its language texts.
  sim::RawDiskDevice& device = ConnectRawDisk(320, "1.11");

  EXPECT_EQ(AutoFirmwareUpgrade(dc(), ui_, false), kUpgradeRan);

  ASSERT_EQ(StreamTypes(device), (std::vector<int>{2, 1}));
  // One data write at that address, and the stream's payload equals the App's language buffer.
  EXPECT_EQ(device.dataWrites, (std::vector<uint32_t>{0x210000}));
  EXPECT_EQ(Payload(device.streams[0]), app_->linf.buffer);
  EXPECT_EQ(device.installedFirmware, Payload(Served("FW320_125.bin")));
}

TEST_F(FirmwareTest, QL320From112OnKeepsItsLanguageTexts) {
  sim::RawDiskDevice& device = ConnectRawDisk(320, "1.12");
  EXPECT_EQ(AutoFirmwareUpgrade(dc(), ui_, false), kUpgradeRan);
  EXPECT_EQ(StreamTypes(device), (std::vector<int>{1}));
}

// --- USB pipe and serial

TEST_F(FirmwareTest, UsbPipeDownloadsTheFirmwareAndAsksForAReplug) {
  sim::UsbPipeDevice& device = AttachUsbPipe();
  device.state().firmwareText = "V2.10";
  MakeApp();
  SetDevice(164, 210);
  const core::Bytes file = ServeUsbFirmware("FW164_215.bin");

  EXPECT_EQ(AutoFirmwareUpgrade(dc(), ui_, false), kUpgradeRan);

  // The command packet is the file's first 20 bytes padded with zeros to 64, and the image that
  // follows starts at byte 1024.
  core::Bytes packet(file.begin(), file.begin() + 20);
  packet.resize(64, 0);
  EXPECT_EQ(device.FirmwareHeaderPacket(), packet);
  EXPECT_EQ(device.ReceivedFirmware(), core::Bytes(file.begin() + 1024, file.end()));
  EXPECT_EQ(ui_.MessageIds(), (std::vector<int>{26, 37}));
  // The USB-pipe path asks for a reconnect after success, and 37 takes the place of 27.
  EXPECT_TRUE(app_->state.reconnectRequired);
  // A hundred for the transfer and twenty while the device flashes, on a
  // bar of 120.
  EXPECT_EQ(ui_.bar.High(), 119);
  EXPECT_EQ(ui_.bar.Position(), 120);
  EXPECT_EQ(UsageEvents().at(0).rfind("EVT:F|RV:0|QL:164|FV1:210|FV2:215|", 0), 0u);
}

TEST_F(FirmwareTest, UsbPipeWithoutADeviceIsGone) {
  MakeApp();
  SetDevice(164, 210);
  OperationMessage message;
  core::Bytes firmware = Served("FW164_215.bin");
  // No device answers, so the step returns kFirmwareDeviceGone before sending anything.
  EXPECT_EQ(UpgradeFirmware(dc(), ui_, firmware, message), kFirmwareDeviceGone);
  // Below QL174 the text also points at the USB driver.
  EXPECT_EQ(message.id, 56);
}

TEST_F(FirmwareTest, SerialLoaderTakesTheFirmware) {
  sim::SerialDevice& device = AttachSerial();
  MakeApp();
  SetDevice(124, 200);

  EXPECT_EQ(AutoFirmwareUpgrade(dc(), ui_, false), kUpgradeRan);

  EXPECT_TRUE(device.FirmwareComplete());
  const core::Bytes file = Served("FW124_215.bin");
  const core::Bytes got = device.Firmware();
  // Only the first file.size() bytes are compared, since the device may hold more than the file.
  ASSERT_GE(got.size(), file.size());
  EXPECT_EQ(core::Bytes(got.begin(), got.begin() + file.size()), file);
  EXPECT_EQ(ui_.MessageIds(), (std::vector<int>{26, 27}));
  // The serial port is closed after the upgrade, and no reconnect is asked for.
  EXPECT_FALSE(app_->serial.IsOpen());
  // Version 2.00 of the QL124 gets the service-centre note.
  EXPECT_EQ(ui_.Count(Kind::kBox), 1);
  EXPECT_FALSE(app_->state.reconnectRequired);
}

TEST_F(FirmwareTest, SerialLoaderRejectingTheFirstPageGetsItAgain) {
  sim::SerialDevice& device = AttachSerial();
  sim::SerialDevice::Behaviour behaviour;
  // Names the page to reject once: page 0 is refused the first time and sent again.
  behaviour.rejectPageOnce = 0;
  device.SetBehaviour(behaviour);
  MakeApp();
  SetDevice(119, 140);

  OperationMessage message;
  core::Bytes firmware = Served("FW119_150.bin");
  EXPECT_EQ(UpgradeFirmware(dc(), ui_, firmware, message), kFirmwareOk);

  EXPECT_TRUE(device.FirmwareComplete());
  const std::vector<uint16_t> pages = device.PagesReceived();
  ASSERT_GE(pages.size(), 2u);
  EXPECT_EQ(pages[0], 0);
  EXPECT_EQ(pages[1], 0);
  const core::Bytes got = device.Firmware();
  ASSERT_GE(got.size(), firmware.size());
  EXPECT_EQ(core::Bytes(got.begin(), got.begin() + firmware.size()), firmware);
}

TEST_F(FirmwareTest, SerialLoaderThatNeverAnswersIsReported) {
  sim::SerialDevice& device = AttachSerial();
  sim::SerialDevice::Behaviour behaviour;
  behaviour.noLoaderPrompt = true;
  device.SetBehaviour(behaviour);
  MakeApp();
  SetDevice(119, 140);

  OperationMessage message;
  core::Bytes firmware = Served("FW119_150.bin");
  // The loader never says it is ready for pages.
  EXPECT_EQ(UpgradeFirmware(dc(), ui_, firmware, message), kFirmwareSerialBase + 5);
  EXPECT_EQ(message.id, 28);
  // The port is closed after a failure too.
  EXPECT_FALSE(app_->serial.IsOpen());
}

// --- voice data

struct VoiceFileCase {
  const char* name;
  size_t at;  // byte changed (or the new length when `truncate`)
  uint8_t value;
  bool truncate;
  // The code DownloadVoiceData must return.
  int expected;
};

class VoiceFileTest : public FirmwareTest, public ::testing::WithParamInterface<VoiceFileCase> {};

TEST_P(VoiceFileTest, RefusesWhatIsNotAVoiceFileAndWritesNothing) {
  const VoiceFileCase& c = GetParam();
  sim::RawDiskDevice& device = ConnectRawDisk(354, "1.21");
  core::Bytes file = Served("VD354_002.bin");
  if (c.truncate) {
    file.resize(c.at);
  } else {
    file[c.at] = c.value;
  }
  // The changed file replaces the served one before the download of voice index 2.
  Serve("VD354_002.bin", file);

  OperationMessage message;
  EXPECT_EQ(DownloadVoiceData(dc(), ui_, 2, message), c.expected);

  // kVoiceBadFile comes from the step's own check, with a box and no stream.
  if (c.expected == kVoiceBadFile) {
    EXPECT_EQ(ui_.BoxTexts(), (std::vector<std::string>{"VOICE DATA FILE ERROR!"}));
    EXPECT_TRUE(device.streams.empty());
  } else {
    // The link's own check: a command block that is no data download.
    EXPECT_EQ(device.streams.size(), 0u);
  }
  // Both kinds of refusal end with message 58, whose text names the code.
  EXPECT_EQ(message.id, 58);
  EXPECT_NE(message.text.find(std::to_string(c.expected)), std::string::npos);
}

// From the cases: byte 256 must be '$', byte 257 zero, byte 8 part of the signature, and the file
// at least 1024 bytes long. A non-data type byte at 258 passes the step and fails in the link.
INSTANTIATE_TEST_SUITE_P(
    Cases, VoiceFileTest,
    ::testing::Values(VoiceFileCase{"NoDollarAt256", 256, '#', false, kVoiceBadFile},
                      VoiceFileCase{"Byte257NotZero", 257, 1, false, kVoiceBadFile},
                      VoiceFileCase{"WrongSignature", 8, 0, false, kVoiceBadFile},
                      VoiceFileCase{"ShorterThanTheCommandBlock", 1023, 0, true, kVoiceBadFile},
                      VoiceFileCase{"NotADataBlock", 258, 1, false, kVoiceLinkBase + 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FirmwareTest, VoiceDataThatIsNotOnTheServerOrDoesNotArrive) {
  ConnectRawDisk(354, "1.21");
  std::filesystem::remove(ServedFile("VD354_003.bin"));
  OperationMessage message;
  EXPECT_EQ(DownloadVoiceData(dc(), ui_, 3, message), kVoiceNotOnServer);
  EXPECT_EQ(message.id, 66);

  // A server that sends less than it announces.
  tools::Misbehaviour shortBody;
  // The body is cut short, so the download fails and no stream reaches the device.
  shortBody.shortBody = 2000;
  StartServer(shortBody);
  // Points the App at the misbehaving server.
  dc().web.bases.primaryHost = server_->Url();
  EXPECT_EQ(DownloadVoiceData(dc(), ui_, 2, message), kVoiceNotDownloaded);
  EXPECT_EQ(message.id, 66);
  EXPECT_TRUE(rawDisk_->streams.empty());
}

TEST_F(FirmwareTest, VoiceDataWithoutADevice) {
  MakeApp();
  SetDevice(354, 121);
  OperationMessage message;
  // With no device the result is kVoiceDeviceGone and message 53, the same id a gone device gets
  // in the firmware steps.
  EXPECT_EQ(DownloadVoiceData(dc(), ui_, 2, message), kVoiceDeviceGone);
  EXPECT_EQ(message.id, 53);
}

// --- voice-language change

TEST_F(FirmwareTest, QL354LanguageChangeWritesTheVoiceDataOnly) {
  sim::RawDiskDevice& device = ConnectRawDisk(354, "1.21");

  // Voice index 2 is reported as VL:JP in the event.
  ChangeVoiceLanguage(dc(), ui_, 2);

  ASSERT_EQ(StreamTypes(device), (std::vector<int>{2}));
  EXPECT_EQ(Payload(device.streams[0]), Payload(Served("VD354_002.bin")));
  // 55 opens the change and 19 closes it.
  EXPECT_EQ(ui_.MessageIds(), (std::vector<int>{55, 19}));
  EXPECT_EQ(UsageEvents(),
            (std::vector<std::string>{"EVT:V|RV:0|VL:JP|MSG:Download is complete. Thank you!|"}));
}

TEST_F(FirmwareTest, QL404ToFrenchBecomesQL405WithItsFirmware) {
  sim::RawDiskDevice& device = ConnectRawDisk(404, "1.30");

  ChangeVoiceLanguage(dc(), ui_, 6);

  // The record is rewritten to the variant model with version 100, which the event's FV1 repeats.
  EXPECT_EQ(Device().model, 405);
  EXPECT_EQ(Device().fwVersion, 100);
  // The group's French voice data, then the QL405 firmware.
  ASSERT_EQ(StreamTypes(device), (std::vector<int>{2, 1}));
  EXPECT_EQ(Payload(device.streams[0]), Payload(Served("VD404_006.bin")));
  EXPECT_EQ(device.installedFirmware, Payload(Served("FW405_130.bin")));
  // The change opens, the firmware upgrade opens and completes, and then the change completes.
  EXPECT_EQ(ui_.MessageIds(), (std::vector<int>{55, 26, 27, 19}));
  EXPECT_THAT(UsageEvents(),
              UnorderedElementsAre(StartsWith("EVT:F|RV:0|QL:405|FV1:100|FV2:130|"),
                                   "EVT:V|RV:0|VL:FR|MSG:Download is complete. Thank you!|"));
}

TEST_F(FirmwareTest, QL404KeepingItsVariantGetsNoFirmware) {
  sim::RawDiskDevice& device = ConnectRawDisk(404, "1.30");
  // Index 1 keeps the QL404, so only voice data goes.
  ChangeVoiceLanguage(dc(), ui_, 1);
  EXPECT_EQ(Device().model, 404);
  EXPECT_EQ(Device().fwVersion, 130);
  EXPECT_EQ(StreamTypes(device), (std::vector<int>{2}));
}

TEST_F(FirmwareTest, QL504ToAustraliaInstallsTheQL514FirmwareAndNoVoiceData) {
  sim::RawDiskDevice& device = ConnectRawDisk(504, "1.15");

  ChangeVoiceLanguage(dc(), ui_, 14);

  EXPECT_EQ(Device().model, 514);
  // Only a firmware stream goes; the voice event reports RV:1 with an empty message.
  EXPECT_EQ(StreamTypes(device), (std::vector<int>{1}));
  EXPECT_EQ(device.installedFirmware, Payload(Served("FW514_115.bin")));
  EXPECT_THAT(UsageEvents(), UnorderedElementsAre(StartsWith("EVT:F|RV:0|QL:514|FV1:100|FV2:115|"),
                                                  "EVT:V|RV:1|VL:AU|MSG:|"));
}

TEST_F(FirmwareTest, FailedVariantUpgradeIsNotCoveredByTheVoiceMessage) {
  sim::RawDiskDevice& device = ConnectRawDisk(404, "1.30");
  std::filesystem::remove(ServedFile("FW405_130.bin"));

  ChangeVoiceLanguage(dc(), ui_, 6);

  // The voice data went; the firmware could not be had, and the window says so.
  EXPECT_EQ(StreamTypes(device), (std::vector<int>{2}));
  // 66 comes from the failed firmware download. Only the voice event is posted, with RV:2 and the
  // connection message.
  EXPECT_EQ(ui_.MessageIds().back(), 66);
  EXPECT_EQ(Device().model, 405);
  EXPECT_EQ(
      UsageEvents(),
      (std::vector<std::string>{"EVT:V|RV:2|VL:FR|MSG:Please check the Internet connection.|"}));
}

TEST_F(FirmwareTest, VariantChangeThatLosesTheDeviceIsAFailure) {
  sim::RawDiskDevice& device = ConnectRawDisk(404, "1.30");
  // The voice data goes; then the drive is gone before the firmware.
  device.vanishAfterStreams = 1;

  ChangeVoiceLanguage(dc(), ui_, 6);

  EXPECT_EQ(StreamTypes(device), (std::vector<int>{2}));
  EXPECT_TRUE(device.installedFirmware.empty());
  EXPECT_EQ(ui_.MessageIds().back(), 53);
  // operationResult keeps the firmware's gone code, and both events report 1.
  EXPECT_EQ(app_->state.operationResult, kFirmwareDeviceGone);
  // The record keeps the new model, as after any failed variant upgrade.
  EXPECT_EQ(Device().model, 405);
  EXPECT_THAT(UsageEvents(),
              UnorderedElementsAre(StartsWith("EVT:F|RV:1|QL:405|"),
                                   "EVT:V|RV:1|VL:FR|MSG:The device is not connected.|"));
}

// A voice area that did not take stops the change: no new model, no
// firmware, and the voice step's own message and code.
struct FailedVoiceCase {
  const char* name;
  bool removeFile;  // not on the server, else not a voice file
  int expected;
  int message;
};

class VariantVoiceFailureTest : public FirmwareTest,
                                public ::testing::WithParamInterface<FailedVoiceCase> {};

TEST_P(VariantVoiceFailureTest, KeepsTheModelAndSendsNoFirmware) {
  const FailedVoiceCase& c = GetParam();
  sim::RawDiskDevice& device = ConnectRawDisk(404, "1.30");
  if (c.removeFile) {
    std::filesystem::remove(ServedFile("VD404_006.bin"));
  } else {
    core::Bytes file = Served("VD404_006.bin");
    // Marking the header as sent turns the file into one the voice step refuses.
    file[links::rawdisk::kHeaderMark] = '#';
    Serve("VD404_006.bin", file);
  }

  ChangeVoiceLanguage(dc(), ui_, 6);

  // Nothing is sent and the model and version stay, because the voice step fails before the
  // variant is taken.
  EXPECT_TRUE(device.streams.empty());
  EXPECT_EQ(device.bootRequests, 0);
  EXPECT_EQ(Device().model, 404);
  EXPECT_EQ(Device().fwVersion, 130);
  EXPECT_EQ(ui_.MessageIds(), (std::vector<int>{55, c.message}));
  EXPECT_EQ(app_->state.operationResult, c.expected);
  const std::vector<std::string> events = UsageEvents();
  ASSERT_EQ(events.size(), 1u);
  // The event's message is the text shown last.
  EXPECT_EQ(events[0],
            "EVT:V|RV:" + std::to_string(c.expected) + "|VL:FR|MSG:" + ui_.LastMessage() + "|");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VariantVoiceFailureTest,
    ::testing::Values(FailedVoiceCase{"NotOnTheServer", true, kVoiceNotOnServer, 66},
                      FailedVoiceCase{"NotAVoiceFile", false, kVoiceBadFile, 58}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VariantModelTest, FollowsTheRegionalFirmwareTable) {
  struct Case {
    int32_t model;
    int language;
    int32_t expected;
  };
  // Examples: 404 with language 6 gives 405, and 504 with 14 gives 514. Models without regional
  // variants, languages that name no model, and out-of-range indexes return the model unchanged.
  const Case cases[] = {
      {404, 6, 405},
      {404, 4, 406},
      {404, 2, 407},
      {404, 1, 404},
      {407, 0, 404},
      {413, 6, 405},
      {414, 6, 415},
      {417, 4, 416},
      {420, 2, 417},
      {415, 7, 414},
      {424, 13, 504},
      {504, 14, 514},
      {514, 15, 524},
      {504, 16, 534},
      {354, 6, 354},
      {204, 2, 204},
      // Only the regional languages name a model.
      {504, 0, 504},
      {504, 12, 504},
      // Indexes the table does not have change nothing.
      {404, 17, 404},
      {504, -1, 504},
      {504, 255, 504},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VariantModel(c.model, c.language), c.expected) << c.model << " " << c.language;
  }
}

// --- manual upgrade

TEST_F(FirmwareTest, ManualUpgradeOfAQL204AlwaysWritesTheBootLoader) {
  const core::Bytes loader = UseSampleBootLoader();
  sim::RawDiskDevice& device = ConnectRawDisk(204, "1.30");

  // Even at 1.30, which the automatic path sends no loader for, the manual path sends the boot
  // loader first.
  EXPECT_EQ(ManualUpgrade(dc(), ui_, 204), kManualOk);

  EXPECT_EQ(StreamTypes(device), (std::vector<int>{1, 1}));
  EXPECT_EQ(device.streams[0], AsSent(loader));
  EXPECT_EQ(device.installedBootLoader, Payload(loader));
  EXPECT_EQ(device.installedFirmware, Payload(Served("FW204_135.bin")));
  EXPECT_EQ(ui_.LastMessage(), "Upgrading is complete!");
  EXPECT_TRUE(UsageEvents().empty());
}

TEST_F(FirmwareTest, ManualUpgradeTakesTheFirmwareAgainWhileTheLoaderWaits) {
  sim::RawDiskDevice& device = ConnectRawDisk(354, "1.21");
  // The device stays in its loader once, so the firmware goes twice.
  device.loaderRestarts = 1;
  EXPECT_EQ(ManualUpgrade(dc(), ui_, 354), kManualOk);
  EXPECT_EQ(StreamTypes(device), (std::vector<int>{1, 1}));
  EXPECT_TRUE(device.Present());
  EXPECT_FALSE(device.InLoader());
}

TEST_F(FirmwareTest, ManualUpgradeFailuresNameTheirStep) {
  UseSampleBootLoader();
  MakeApp();
  // Only the 354 case needs this file; 999 fails the model check before any download.
  std::filesystem::remove(ServedFile("FW354_121.bin"));
  const struct {
    int32_t model;
    int expected;
    const char* text;
  } cases[] = {
      {999, kManualInvalidModel, "ERROR - INVALID MODEL!"},
      {354, kManualNoFirmware, "ERROR - CANNOT ACCESS F/W. PLEASE CHECK INTERNET CONNECTION!"},
      // No device answers.
      {204, kManualBootLoaderBase + 1, "ERROR - BOOT LOADER (EC4021)"},
      {304, kManualFirstUpgradeBase + 1, "ERROR - IN DOWNLOADING FIRMWARE(1) (EC4031)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ManualUpgrade(dc(), ui_, c.model), c.expected) << c.model;
    EXPECT_EQ(ui_.LastMessage(), c.text);
  }
  // The first message recorded carries id -1.
  EXPECT_EQ(ui_.MessageIds().front(), -1);
  EXPECT_TRUE(UsageEvents().empty());
}

}  // namespace
}  // namespace qlm::device
