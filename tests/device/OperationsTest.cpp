/*
 * Runs RunOperation and ManualUpgrade against the DeviceTest fixture's simulated devices, using a
 * scripted UI that records message ids, boxes and events. Each test checks the order of message
 * ids, the usage events sent for the run and what the device or catalogue holds afterwards. The
 * cases are refusals, database loading, unknown codes, connecting with a firmware upgrade or an
 * offer to initialise, adding, initialising and removing. The last test checks that no link keeps
 * the window's progress bar or port list once an operation is over.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "coursedb/UpdateState.h"
#include "device/Detection.h"
#include "device/DeviceRecord.h"
#include "device/Firmware.h"
#include "device/Operations.h"
#include "tests/device/DeviceFixture.h"

namespace qlm::device {
namespace {

using Event = ScriptedOperationUi::Event;
using testing::DeviceTest;

// ui_ collects messages across runs. Tests that run a second operation and check only its own
// messages therefore use a new ScriptedOperationUi for it.
class OperationsTest : public DeviceTest {
 protected:
  // A raw-disk device of `model` on the server's latest firmware, holding
  // the test clubs and `clubs` catalogue clubs, detected.
  sim::RawDiskDevice& ConnectedRawDisk(int32_t model, const char* firmware, size_t clubs,
                                       uint8_t memoryCode = 23) {
    sim::RawDiskDevice& device = RawDiskWithClubs(model, firmware, clubs, memoryCode);
    // The gate must return 0, so every test starts from a detected device.
    EXPECT_EQ(ConnectGate(dc(), ui_), 0);
    return device;
  }
  std::vector<int> Run(int code, int argument = 0) {
    RunOperation(dc(), ui_, code, argument);
    return ui_.MessageIds();
  }
};

TEST_F(OperationsTest, RefusalsShowTheirMessageAndTouchNoDevice) {
  MakeApp();
  // Pairs of refusal argument and the one message id it must show.
  const std::pair<int, int> cases[] = {{0, 38}, {1, 53}, {2, 35}, {3, 16}};
  for (auto [argument, message] : cases) {
    ScriptedOperationUi ui;
    RunOperation(dc(), ui, kOpRefusal, argument);
    EXPECT_EQ(ui.MessageIds(), std::vector<int>{message}) << argument;
    // Nothing is listed yet, so no refusal has a device to forget.
    EXPECT_EQ(ui.Count(Event::kForget), 0);
  }
  // A device the lists still show is forgotten by the first two.
  dc().db.STATE()[0] |= core::kOnDevice;
  ScriptedOperationUi ui;
  RunOperation(dc(), ui, kOpRefusal, 1);
  EXPECT_EQ(ui.Count(Event::kForget), 1);
  // Forgetting also clears the on-device mark in the catalogue, not only in the window.
  EXPECT_EQ(dc().db.STATE()[0] & core::kOnDevice, 0);
}

TEST_F(OperationsTest, LoadDatabaseFromTheTestServer) {
  MakeApp(0, false);
  EXPECT_EQ(RunOperation(dc(), ui_, kOpLoadDatabase, 0), 0);
  EXPECT_TRUE(dc().db.loaded());
  EXPECT_EQ(ui_.MessageIds(), std::vector<int>{60});
  std::filesystem::remove(ServedFile("QLDB20.bin"));
  // After the served catalogue file is removed, the load returns 1 and leaves no catalogue loaded.
  EXPECT_EQ(RunOperation(dc(), ui_, kOpLoadDatabase, 1), 1);
  EXPECT_FALSE(dc().db.loaded());
}

TEST_F(OperationsTest, UnknownOperationIsAWarning) {
  MakeApp();
  Run(11);
  EXPECT_EQ(ui_.MessageIds(), std::vector<int>{10});
  ASSERT_EQ(ui_.Count(Event::kWarning), 1);
  // The unknown code is shown in brackets in the warning box.
  EXPECT_EQ(ui_.BoxTexts().back(), "QLM COMMAND ERROR! [11]");
}

TEST_F(OperationsTest, ConnectReadsTheClubsAndReportsThem) {
  ConnectedRawDisk(354, "1.21", 5);
  // Message 10 opens the run, and 14 carries the count of catalogue clubs read, with test clubs
  // left out: 5 here.
  EXPECT_EQ(Run(kOpConnect), (std::vector<int>{10, 14}));
  EXPECT_EQ(ui_.LastMessage(), dc().Message(14, {5}).text);
  EXPECT_EQ(coursedb::CountClubs(dc().db, core::kOnDevice) -
                coursedb::CountClubs(dc().db, core::kTest),
            5);
  EXPECT_EQ(ui_.Count(Event::kListFill), 1);
  EXPECT_EQ(ui_.Count(Event::kWaitOpen), 1);
  EXPECT_EQ(ui_.Count(Event::kWaitClose), 1);
  EXPECT_EQ(dc().state.listedDevice.model, 354);
  EXPECT_EQ(UsageEvents(), std::vector<std::string>{"EVT:C|RV:0|HBU:N|NC:5|"});
}

TEST_F(OperationsTest, ConnectUpgradesOlderFirmwareAndStopsThere) {
  sim::RawDiskDevice& device = ConnectedRawDisk(354, "1.05", 5);
  Run(kOpConnect);
  EXPECT_FALSE(device.installedFirmware.empty());
  const auto events = UsageEvents();
  ASSERT_EQ(events.size(), 1u);
  // With 1.05 on the device and 1.21 served, the event names both versions as 105 and 121. The
  // missing list fill shows that connect ends after the upgrade.
  EXPECT_EQ(events[0].rfind("EVT:F|RV:0|QL:354|FV1:105|FV2:121|", 0), 0u) << events[0];
  EXPECT_EQ(ui_.Count(Event::kListFill), 0);
}

TEST_F(OperationsTest, ConnectOffersToInitialiseAnEmptyDevice) {
  sim::RawDiskDevice& device = ConnectedRawDisk(354, "1.21", 0);
  // The answer No turns down the initialise box, so no stream is written.
  ui_.Answer(core::kResultNo);
  Run(kOpConnect);
  ASSERT_EQ(ui_.BoxTexts().size(), 1u);
  EXPECT_EQ(ui_.BoxTexts()[0], dc().texts.Msg(17));
  EXPECT_TRUE(device.streams.empty());
  EXPECT_EQ(ui_.Count(Event::kListFill), 1);  // the log step and the refill still run
  EXPECT_EQ(UsageEvents(), std::vector<std::string>{"EVT:C|RV:5|HBU:N|NC:0|EC:5"});

  ScriptedOperationUi yes;
  // This second connect uses a new UI that is given no answer, and it initialises: 64 and 65
  // follow 10 and the device now has courses.
  RunOperation(dc(), yes, kOpConnect, 0);
  EXPECT_EQ(yes.MessageIds(), (std::vector<int>{10, 64, 65}));
  EXPECT_GT(dc().device().courseCount, 0);
}

TEST_F(OperationsTest, AddWritesThePicksAndReportsTheWrite) {
  ConnectedRawDisk(354, "1.21", 2);
  Run(kOpConnect);
  const std::vector<uint32_t> more = SomeClubs(4);
  for (uint32_t code : {more[2], more[3]}) {
    for (int32_t g = 0; g < dc().db.clubCount(); ++g) {
      // Only the two clubs not already on the device are picked, so the write adds 2.
      if (dc().db.EntryCode(g) == code) dc().db.STATE()[g] |= core::kPickedInCatalogue;
    }
  }
  ScriptedOperationUi add;
  RunOperation(dc(), add, kOpAdd, 0);
  EXPECT_EQ(add.MessageIds(), (std::vector<int>{10, 23, 19}));
  EXPECT_EQ(coursedb::CountClubs(dc().db, core::kPickedInCatalogue), 0);
  const auto events = UsageEvents();
  ASSERT_EQ(events.size(), 2u);
  // The second event, the first being connect's, reports command 4 and the text of message 19.
  EXPECT_EQ(events[1], "EVT:D|RV:0|CMD:4|MSG:" + dc().texts.Msg(19) + "|");

  ScriptedOperationUi connect;
  RunOperation(dc(), connect, kOpConnect, 0);
  // Reading back gives 2 stored plus 2 added.
  EXPECT_EQ(connect.LastMessage(), dc().Message(14, {4}).text);
}

TEST_F(OperationsTest, InitialiseRunsNoFirmwareCheck) {
  sim::RawDiskDevice& device = ConnectedRawDisk(354, "1.05", 0);
  Run(kOpInitialise);
  // Old firmware stays as it is, because initialising skips the version check.
  EXPECT_TRUE(device.installedFirmware.empty());
  EXPECT_EQ(ui_.MessageIds(), (std::vector<int>{10, 64, 65}));
  const auto events = UsageEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].rfind("EVT:D|RV:0|CMD:10|", 0), 0u);
}

TEST_F(OperationsTest, RemoveRebuildsWithoutThePicks) {
  ConnectedRawDisk(354, "1.21", 3);
  Run(kOpConnect);
  int picked = 0;
  for (int32_t g = 0; g < dc().db.clubCount() && picked < 1; ++g) {
    uint8_t& s = dc().db.STATE()[g];
    // Only one catalogue club is picked, and test clubs are left alone.
    if ((s & core::kOnDevice) && !(s & core::kTest)) s |= core::kPickedInDevice, ++picked;
  }
  ScriptedOperationUi remove;
  RunOperation(dc(), remove, kOpRemove, 0);
  EXPECT_EQ(remove.MessageIds(), (std::vector<int>{10, 32, 43}));
  EXPECT_EQ(UsageEvents().size(), 1u);  // a removal reports no event
  ScriptedOperationUi connect;
  RunOperation(dc(), connect, kOpConnect, 0);
  // Of the 3 catalogue clubs, 2 remain after removing one.
  EXPECT_EQ(connect.LastMessage(), dc().Message(14, {2}).text);
}

// An operation window's controls: its bar, and a port list that counts
// every use.
class WindowControls final : public ScriptedOperationUi {
 public:
  // Every call that could change the list counts as a use, so a later scan that touches it shows
  // up as a change in the count.
  struct CountingList final : links::PortList {
    void Clear() override { ++uses; }
    void Add(const std::string&) override { ++uses; }
    void Select(int) override { ++uses; }
    int Selection() const override { return 0; }
    int uses = 0;
  };
  links::PortList* PortList() override { return &list; }
  CountingList list;
};

// The window dies with its operation while the links live on, so every way
// out of an operation gives the window's controls back; a port scan
// afterwards (detection at the next CONNECT) leaves them alone.
TEST_F(OperationsTest, TheWindowsControlsAreGivenBackOnEveryWayOut) {
  ConnectedRawDisk(354, "1.21", 2);
  struct Case {
    const char* name;
    std::function<void(OperationUi&)> run;
  } cases[] = {
      {"refusal", [&](OperationUi& ui) { RunOperation(dc(), ui, kOpRefusal, 1); }},
      {"database load", [&](OperationUi& ui) { RunOperation(dc(), ui, kOpLoadDatabase, 1); }},
      {"connect", [&](OperationUi& ui) { RunOperation(dc(), ui, kOpConnect, 0); }},
      {"unknown code", [&](OperationUi& ui) { RunOperation(dc(), ui, 11, 0); }},
      {"manual, unknown model",
       [&](OperationUi& ui) { EXPECT_EQ(ManualUpgrade(dc(), ui, 100), kManualInvalidModel); }},
      {"manual upgrade",
       [&](OperationUi& ui) { EXPECT_EQ(ManualUpgrade(dc(), ui, 354), kManualOk); }},
  };
  for (const Case& c : cases) {
    WindowControls window;
    c.run(window);
    // A non-empty history shows the bar was handed to the links during the run.
    EXPECT_FALSE(window.bar.History().empty()) << c.name << ": the bar was lent";
    EXPECT_EQ(app_->rawDisk.progress.bar, nullptr) << c.name;
    EXPECT_EQ(app_->massStorage.progress.bar, nullptr) << c.name;
    EXPECT_EQ(app_->usbPipe.Progress().bar, nullptr) << c.name;
    EXPECT_EQ(app_->serial.Progress().bar, nullptr) << c.name;
    const int uses = window.list.uses;
    int port = 0;
    EXPECT_TRUE(app_->serial.FindPort(port, true)) << c.name;
    // An unchanged count shows the serial link no longer holds this window's list after the
    // operation.
    EXPECT_EQ(window.list.uses, uses) << c.name;
  }
}

}  // namespace
}  // namespace qlm::device
