#include <gtest/gtest.h>

#include "coursedb/UpdateState.h"
#include "device/Commands.h"
#include "device/Detection.h"
#include "device/InterruptedWrites.h"
#include "device/Operations.h"
#include "tests/device/DeviceFixture.h"

namespace qlm::device {
namespace {

using testing::DeviceTest;

// Runs operations straight through the dispatcher and answers boxes from a
// script, recording what the commands asked.
class ScriptedHost final : public CommandHost {
 public:
  ScriptedHost(App& app, ScriptedOperationUi& ui) : app_(app), ui_(ui) {}
  int RunOperationWindow(int code, int argument) override {
    operations.push_back(code);
    return RunOperation(app_.devices, ui_, code, argument);
  }
  int ChooseVoiceLanguage() override { return chosen; }
  OperationUi& ListUi() override { return ui_; }
  void Refresh() override { ++refreshes; }
  int ShowMessage(const std::string& text, int style) override {
    return ui_.ShowMessage(text, style);
  }
  void ShowWarning(const std::string& text) override { ui_.ShowWarning(text); }

  std::vector<int> operations;
  int refreshes = 0;
  int chosen = 255;

 private:
  App& app_;
  ScriptedOperationUi& ui_;
};

class CommandsTest : public DeviceTest {
 protected:
  void Connected(int32_t model, const char* firmware, size_t clubs, uint8_t memoryCode = 23) {
    RawDiskWithClubs(model, firmware, clubs, memoryCode);
    host_ = std::make_unique<ScriptedHost>(*app_, ui_);
    if (clubs == 0) ui_.Answer(core::kResultNo);  // leave an empty device empty
    ASSERT_EQ(ConnectCommand(dc(), *host_, false).outcome, CommandOutcome::kRan);
    ShowAllClubs(dc().db);
  }
  void PickInCatalogue(size_t n) {
    size_t picked = 0;
    for (uint8_t& s : dc().db.STATE()) {
      if (picked < n && (s & core::kShownInCatalogue)) s |= core::kPickedInCatalogue, ++picked;
    }
  }
  std::unique_ptr<ScriptedHost> host_;
};

TEST_F(CommandsTest, AddChecksThePicksTheRoomAndAsks) {
  Connected(354, "1.21", 2);
  CommandResult r = AddCommand(dc(), *host_);
  EXPECT_EQ(r.outcome, CommandOutcome::kRefused);
  EXPECT_EQ(r.message, 8);
  EXPECT_TRUE(sink_.Contains("--- CheckSelection(): A=" +
                             std::to_string(coursedb::CountClubs(dc().db, core::kOnDevice)) +
                             ",B=0,C=0,D=" +
                             std::to_string(coursedb::CountClubs(dc().db, core::kTest)) + "\r\n"));

  PickInCatalogue(2);
  ui_.Answer(core::kResultCancel);
  EXPECT_EQ(AddCommand(dc(), *host_).outcome, CommandOutcome::kDeclined);
  EXPECT_EQ(ui_.BoxTexts().back(), dc().texts.Msg(40));

  r = AddCommand(dc(), *host_);
  EXPECT_EQ(r.outcome, CommandOutcome::kRan);
  EXPECT_EQ(host_->operations.back(), kOpAdd);
  EXPECT_EQ(dc().state.operationResult, 0);
  EXPECT_EQ(dc().device().courseCount - dc().device().dbByte7, 4);
}

TEST_F(CommandsTest, GaugesFollowThePicksAndTheDevice) {
  Connected(354, "1.21", 2, 22);  // 4 MB
  const Gauges before = ComputeGauges(dc());
  EXPECT_EQ(before.catalogue, 0.0);
  EXPECT_GT(before.device, 0.0);
  PickInCatalogue(3);
  const Gauges after = ComputeGauges(dc());
  EXPECT_GT(after.catalogue, 0.0);
  EXPECT_EQ(after.device, before.device);
  EXPECT_FALSE(after.Overflow());
}

TEST_F(CommandsTest, RemoveAndUpdateNeedClubsOfTheUser) {
  Connected(354, "1.21", 0);
  // Nothing read from an empty device: nothing to remove.
  EXPECT_EQ(RemoveCommand(dc(), *host_).message, 36);
  EXPECT_EQ(UpdateCommand(dc(), *host_, false).message, 36);
}

// A two-pipe device moves its index with every write; the commands after
// the write must still take it for the device the lists describe.
TEST_F(CommandsTest, TwoPipeDeviceStaysKnownAfterAWrite) {
  for (const char* firmware : {"V1.12", "V2.15"}) {  // a QL154 and a QL164
    SCOPED_TRACE(firmware);
    app_.reset();
    sim::UsbPipeDevice& device = AttachUsbPipe();
    device.state().firmwareText = firmware;
    MakeApp();
    device.StoreImage(BuildImage(16, SomeClubs(2), false));
    host_ = std::make_unique<ScriptedHost>(*app_, ui_);
    ASSERT_EQ(ConnectCommand(dc(), *host_, false).outcome, CommandOutcome::kRan);
    ShowAllClubs(dc().db);

    PickInCatalogue(3);
    ASSERT_EQ(AddCommand(dc(), *host_).outcome, CommandOutcome::kRan);
    ASSERT_EQ(dc().state.operationResult, 0);
    EXPECT_EQ(dc().device().courseCount, device.state().courseCount);
    EXPECT_EQ(dc().device().dbAddress, static_cast<int32_t>(device.state().courseAddress));
    ShowAllClubs(dc().db);
    const long onDevice = CountClubStates(dc().db).A;
    ASSERT_EQ(onDevice, 5 + CountClubStates(dc().db).testOnDevice);

    const int forgotten = ui_.Count(ScriptedOperationUi::Event::kForget);
    EXPECT_EQ(ConnectGate(dc(), ui_), 0);
    EXPECT_EQ(ui_.Count(ScriptedOperationUi::Event::kForget), forgotten);
    EXPECT_EQ(CountClubStates(dc().db).A, onDevice);

    for (uint8_t& s : dc().db.STATE()) {
      if ((s & core::kOnDevice) && !(s & core::kTest)) {
        s |= core::kPickedInDevice;
        break;
      }
    }
    const CommandResult removed = RemoveCommand(dc(), *host_);
    EXPECT_EQ(removed.outcome, CommandOutcome::kRan) << removed.message;
    EXPECT_EQ(dc().state.operationResult, 0);
    EXPECT_EQ(device.state().courseCount, onDevice - 1);
  }
}

TEST_F(CommandsTest, UpdateOnASmallDeviceAsksFirst) {
  Connected(354, "1.21", 3);
  ui_.Answer(core::kResultCancel);
  EXPECT_EQ(UpdateCommand(dc(), *host_, false).outcome, CommandOutcome::kDeclined);
  EXPECT_EQ(ui_.BoxTexts().back(), dc().texts.Msg(46));
  EXPECT_EQ(UpdateCommand(dc(), *host_, false).outcome, CommandOutcome::kRan);
  EXPECT_EQ(host_->operations.back(), kOpUpdate);
}

TEST_F(CommandsTest, UpdateOnALargeDeviceWritesEverythingWithoutAsking) {
  Connected(434, "1.08", 3, 24);
  const size_t boxes = ui_.BoxTexts().size();
  EXPECT_EQ(UpdateCommand(dc(), *host_, false).outcome, CommandOutcome::kRan);
  EXPECT_EQ(host_->operations.back(), kOpUpdateAll);
  EXPECT_EQ(ui_.BoxTexts().size(), boxes);
}

TEST_F(CommandsTest, ChangeIsRefusedForModelsWithoutVoices) {
  Connected(184, "1.12", 1);
  EXPECT_EQ(ChangeCommand(dc(), *host_).message, 57);
  host_->chosen = 255;
  Connected(354, "1.21", 1);
  EXPECT_EQ(ChangeCommand(dc(), *host_).outcome, CommandOutcome::kDeclined);
}

TEST_F(CommandsTest, DeviceInformation) {
  Connected(354, "1.21", 1);
  EXPECT_EQ(DeviceInformationText(dc()),
            "Quorvel Device Information:\r\n\r\n   - Model: QL354\r\n"
            "   - FWVer: 121 (Latest: 121)\r\n   - Voice Ver: 00000\r\n   - Memory: 8MB\r\n"
            "   - ID: nrvV0123456789A\r\n\r\nWill you upgrade F/W?");
  ui_.Answer(core::kResultNo);
  EXPECT_EQ(ConnectCommand(dc(), *host_, true).outcome, CommandOutcome::kDeclined);
}

TEST_F(CommandsTest, NoDeviceMeansNoGauges) {
  MakeApp();
  const Gauges g = ComputeGauges(dc());
  EXPECT_EQ(g.catalogue, 0.0);
  EXPECT_EQ(g.device, 0.0);
}

TEST_F(CommandsTest, ACommandWhileBusyDoesNothing) {
  MakeApp();
  ScriptedHost host(*app_, ui_);
  dc().state.busy = true;
  EXPECT_EQ(ConnectCommand(dc(), host, false).outcome, CommandOutcome::kBusy);
  EXPECT_TRUE(host.operations.empty());
  EXPECT_TRUE(dc().state.busy);
}

// Where no device the server knows answered, the record still holds the
// device before it (a model a variant change set, a drive another program
// holds): an unfinished write of that one is no news of the device at hand.
TEST_F(CommandsTest, UnfinishedWriteIsToldOnlyOfTheDeviceFound) {
  const std::string folder = (folder_ / "state").string();
  InterruptedWrites record(folder);
  record.TransferStarts(TransferKind::kFirmware, 514, {});
  record.TransferEnds(false);
  sim::RawDiskOptions options;
  options.model = 313;  // not in the registry
  AttachRawDisk(options);
  MakeApp();
  dc().transferWatch = &record;
  dc().device().model = 514;
  ScriptedHost host(*app_, ui_);

  EXPECT_EQ(GateCommand(dc(), host).outcome, CommandOutcome::kRefused);
  EXPECT_EQ(ui_.Count(ScriptedOperationUi::Event::kWarning), 0);

  options.model = 514;
  AttachRawDisk(options);
  EXPECT_EQ(GateCommand(dc(), host).outcome, CommandOutcome::kRan);
  EXPECT_EQ(ui_.BoxTexts().back(), InterruptMessage(InterruptText::kWasFirmware, 0));
}

}  // namespace
}  // namespace qlm::device
