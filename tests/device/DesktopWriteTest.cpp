// The desktop's part in device writes, with recording stand-ins for logind,
// UPower and udisks2: sleep held off from the first byte to the end of the
// read-back, the battery asked before firmware and voice data, and a
// written drive given back with a line that says it may be unplugged.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/OwnMessages.h"
#include "device/Firmware.h"
#include "device/Operations.h"
#include "tests/device/FirmwareFixture.h"

namespace qlm::device {
namespace {

using testing::FirmwareTest;

// logind as a test sees it: every take and release, with what the test
// looked at in that moment (`look`), and whether the lock is held now.
class RecordingInhibitor final : public platform::SleepInhibitor {
 public:
  std::unique_ptr<platform::SleepHold> Hold(const std::string& reason, std::string& why) override {
    reasons.push_back(reason);
    if (absent) {
      why = "org.freedesktop.DBus.Error.ServiceUnknown";
      return nullptr;
    }
    events.push_back("take " + (look ? look() : std::string()));
    ++held;
    return std::make_unique<Lock>(*this);
  }
  std::function<std::string()> look;
  std::vector<std::string> reasons, events;
  int held = 0;
  bool absent = false;

 private:
  struct Lock final : platform::SleepHold {
    explicit Lock(RecordingInhibitor& owner) : owner(owner) {}
    ~Lock() override {
      --owner.held;
      owner.events.push_back("release " + (owner.look ? owner.look() : std::string()));
    }
    RecordingInhibitor& owner;
  };
};

// Whether the lock is held as a transfer starts and as it ends (after the
// read-back of a course write).
class HeldAtTransferEnds final : public TransferWatch {
 public:
  explicit HeldAtTransferEnds(const RecordingInhibitor& sleep) : sleep_(sleep) {}
  void TransferStarts(TransferKind, int32_t, const std::vector<uint32_t>&) override {
    seen.push_back(sleep_.held);
  }
  void TransferEnds(bool) override { seen.push_back(sleep_.held); }
  std::vector<int> seen;

 private:
  const RecordingInhibitor& sleep_;
};

class FixedPower final : public platform::PowerSupply {
 public:
  bool Read(platform::PowerState& out, std::string& why) override {
    ++asked;
    if (!known) {
      why = "org.freedesktop.DBus.Error.ServiceUnknown";
      return false;
    }
    out = state;
    return true;
  }
  platform::PowerState state;
  bool known = true;
  int asked = 0;
};

class RecordingEject final : public platform::DriveEject {
 public:
  platform::EjectResult Eject(const platform::EjectRequest& request, std::string& why) override {
    requests.push_back(request);
    if (refuse) why = "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain";
    return refuse ? platform::EjectResult::kRefused : platform::EjectResult::kSafe;
  }
  std::vector<platform::EjectRequest> requests;
  bool refuse = false;
};

class DesktopWriteTest : public FirmwareTest {
 protected:
  DesktopWriteTest() {
    sleep_ = &inhibitor_;
    power_ = &power;
    eject_ = &eject;
  }
  // Ticks `n` more catalogue clubs for ADD.
  void PickMore(size_t n) {
    const std::vector<uint32_t> codes = SomeClubs(n + 2);
    for (size_t i = 2; i < codes.size(); ++i) {
      for (int32_t g = 0; g < dc().db.clubCount(); ++g) {
        if (dc().db.EntryCode(g) == codes[i]) dc().db.STATE()[g] |= core::kPickedInCatalogue;
      }
    }
  }
  std::string Own(int id) { return core::OwnMessage(id, dc().state.regionCode); }
  int LogCount(const std::string& text) {
    int n = 0;
    for (size_t at = sink_.Text().find(text); at != std::string::npos;
         at = sink_.Text().find(text, at + 1)) {
      ++n;
    }
    return n;
  }

  RecordingInhibitor inhibitor_;
  FixedPower power;
  RecordingEject eject;
};

TEST_F(DesktopWriteTest, SleepIsHeldFromTheFirstByteToTheEndOfTheReadBack) {
  sim::RawDiskDevice& device = RawDiskWithClubs(354, "1.21", 2);
  AttachBar();
  HeldAtTransferEnds watch(inhibitor_);
  dc().transferWatch = &watch;
  inhibitor_.look = [&] { return std::to_string(device.streams.size()); };
  ReadRawDiskRecord();
  PickMore(2);
  ScriptedOperationUi add;
  RunOperation(dc(), add, kOpAdd, 0);
  ASSERT_EQ(dc().state.operationResult, 0) << add.LastMessage();
  // Taken before the image went (no stream yet), released after it (one)
  // and after the read-back that ends the transfer.
  EXPECT_EQ(inhibitor_.events, (std::vector<std::string>{"take 0", "release 1"}));
  EXPECT_EQ(watch.seen, (std::vector<int>{1, 1}));
  EXPECT_EQ(inhibitor_.reasons, std::vector<std::string>{"Writing to the QL device"});
}

TEST_F(DesktopWriteTest, FirmwareAndVoiceDataAreWrittenUnderTheLock) {
  // The voice data and the firmware of one upgrade, then a voice change.
  sim::RawDiskDevice& device = ConnectRawDisk(354, "1.05", "08203");
  inhibitor_.look = [&] { return std::to_string(device.streams.size()); };
  EXPECT_EQ(AutoFirmwareUpgrade(dc(), ui_, false), kUpgradeRan);
  ChangeVoiceLanguage(dc(), ui_, 2);
  EXPECT_EQ(device.streams.size(), 3u);
  EXPECT_EQ(inhibitor_.events, (std::vector<std::string>{"take 0", "release 1", "take 1",
                                                         "release 2", "take 2", "release 3"}));
  EXPECT_EQ(inhibitor_.held, 0);
}

TEST_F(DesktopWriteTest, TheLockGoesWhenTheWriteFails) {
  sim::RawDiskDevice& device = RawDiskWithClubs(354, "1.21", 2);
  AttachBar();
  ReadRawDiskRecord();
  PickMore(2);
  device.refuseStreamWrites = true;
  ScriptedOperationUi add;
  RunOperation(dc(), add, kOpAdd, 0);
  EXPECT_NE(dc().state.operationResult, 0);
  EXPECT_EQ(inhibitor_.events.size(), 2u);
  EXPECT_EQ(inhibitor_.held, 0);
  // Nothing was written whole: the drive is not given back.
  EXPECT_TRUE(eject.requests.empty());
}

TEST_F(DesktopWriteTest, WithoutLogindWritesGoOnAndTheLogSaysSoOnce) {
  inhibitor_.absent = true;
  sim::RawDiskDevice& device = ConnectRawDisk(354, "1.21");
  ChangeVoiceLanguage(dc(), ui_, 2);
  ChangeVoiceLanguage(dc(), ui_, 1);
  EXPECT_EQ(device.streams.size(), 2u);
  EXPECT_EQ(dc().state.operationResult, 0);
  EXPECT_EQ(inhibitor_.reasons.size(), 2u);
  EXPECT_EQ(LogCount("--- No sleep inhibitor (org.freedesktop.DBus.Error.ServiceUnknown)"), 1)
      << sink_.Text();
}

TEST_F(DesktopWriteTest, FirmwareWaitsForTheChargerBelowTheMinimumCharge) {
  struct Case {
    bool onBattery;
    double percent;
    int minimum;
    bool sent;
  } cases[] = {
      {false, 3.0, 25, true},   // on the charger, the battery does not count
      {true, 24.9, 25, false},  // shown as 24 %
      {true, 25.0, 25, true},  {true, 20.0, 10, true},  // the settings file lowered the minimum
      {true, 20.0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.percent) + " " + std::to_string(c.minimum));
    app_.reset();
    drives_.Detach('D');
    ScriptedOperationUi ui;
    desktop_.minBatteryPercent = c.minimum;
    power.state = {c.onBattery, c.percent};
    sim::RawDiskDevice& device = ConnectRawDisk(354, "1.05", "08203");
    EXPECT_EQ(AutoFirmwareUpgrade(dc(), ui, false), c.sent ? kUpgradeRan : kUpgradeFailed);
    EXPECT_EQ(device.streams.empty(), !c.sent);
    if (!c.sent) {
      EXPECT_EQ(dc().state.operationResult, kFirmwareLowBattery);
      EXPECT_EQ(ui.LastMessage(),
                "The computer is running on its battery (24%).\r\n"
                "Please plug in the charger before updating the device.");
    }
  }
}

TEST_F(DesktopWriteTest, EveryFirmwareAndVoiceWayAsksTheBatteryFirst) {
  power.state = {true, 10.0};
  sim::RawDiskDevice& device = ConnectRawDisk(204, "1.00");
  UseSampleBootLoader();
  MakeApp();
  ReadRawDiskRecord();
  ChangeVoiceLanguage(dc(), ui_, 2);
  EXPECT_EQ(dc().state.operationResult, kVoiceLowBattery);
  EXPECT_EQ(ManualUpgrade(dc(), ui_, 204), kManualLowBattery);
  EXPECT_EQ(ui_.LastMessage(), core::Format(Own(core::kMsgPlugInCharger).c_str(), 10L));
  core::Bytes firmware(4096, 0x5A);
  OperationMessage message;
  EXPECT_EQ(UpgradeFirmware(dc(), ui_, firmware, message), kFirmwareLowBattery);
  // Not one byte, not even the boot loader.
  EXPECT_TRUE(device.streams.empty());
  EXPECT_TRUE(device.installedBootLoader.empty());
}

TEST_F(DesktopWriteTest, WithoutUpowerFirmwareGoesAndTheLogSaysSoOnce) {
  power.known = false;
  sim::RawDiskDevice& device = ConnectRawDisk(354, "1.05", "08203");
  EXPECT_EQ(AutoFirmwareUpgrade(dc(), ui_, false), kUpgradeRan);
  ChangeVoiceLanguage(dc(), ui_, 2);
  EXPECT_EQ(device.streams.size(), 3u);
  EXPECT_EQ(power.asked, 2);
  EXPECT_EQ(LogCount("--- No power information"), 1) << sink_.Text();
}

TEST_F(DesktopWriteTest, AWrittenDriveIsGivenBackAndTheMessageSaysSo) {
  for (bool refuse : {false, true}) {
    SCOPED_TRACE(refuse);
    app_.reset();
    drives_.Detach('D');
    eject.requests.clear();
    eject.refuse = refuse;
    RawDiskWithClubs(354, "1.21", 2);
    AttachBar();
    ReadRawDiskRecord();
    PickMore(2);
    ScriptedOperationUi add;
    RunOperation(dc(), add, kOpAdd, 0);
    ASSERT_EQ(dc().state.operationResult, 0);
    ASSERT_EQ(eject.requests.size(), 1u);
    EXPECT_EQ(eject.requests[0].root, drives_.RootPath('D'));
    EXPECT_TRUE(eject.requests[0].powerOff);
    EXPECT_EQ(add.LastMessage(),
              dc().texts.Msg(19) + "\r\n" +
                  Own(refuse ? core::kMsgUseDesktopEject : core::kMsgSafeToUnplug));
  }
}

TEST_F(DesktopWriteTest, OnlyDataWrittenWholeToADriveIsGivenBack) {
  desktop_.powerOffAfterWrite = false;
  // A voice change on a raw disk: given back, not powered off (the settings).
  sim::RawDiskDevice& device = ConnectRawDisk(354, "1.05", "08203");
  ScriptedOperationUi voice;
  RunOperation(dc(), voice, kOpVoiceLanguage, 2);
  ASSERT_EQ(eject.requests.size(), 1u);
  EXPECT_FALSE(eject.requests[0].powerOff);
  EXPECT_EQ(voice.LastMessage(), dc().texts.Msg(19) + "\r\n" + Own(core::kMsgSafeToUnplug));

  // New firmware restarts the device by itself: nothing to give back, not
  // even after the voice data that went before it.
  ScriptedOperationUi upgrade;
  RunOperation(dc(), upgrade, kOpForcedUpgrade, 0);
  EXPECT_EQ(StreamTypes(device), (std::vector<int>{2, 2, 1}));
  EXPECT_EQ(eject.requests.size(), 1u);
  EXPECT_EQ(upgrade.LastMessage().find(Own(core::kMsgSafeToUnplug)), std::string::npos);

  // A mass-storage reset writes the drive's files, firmware among them,
  // which the device takes up once unplugged.
  app_.reset();
  sim::MassStorageOptions options;
  options.model = 724;
  AttachMassStorage(options);
  MakeApp();
  AttachBar();
  ScriptedOperationUi manual;
  EXPECT_EQ(ManualUpgrade(dc(), manual, 724), kManualOk);
  ASSERT_EQ(eject.requests.size(), 2u);
  EXPECT_EQ(eject.requests[1].root, drives_.RootPath('E'));
  EXPECT_EQ(manual.LastMessage(), "Upgrading is complete!\r\n" + Own(core::kMsgSafeToUnplug));
}

}  // namespace
}  // namespace qlm::device
