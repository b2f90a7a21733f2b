/*
 * Exercises device detection and the connect gate end to end on the DeviceTest bench. Each test
 * attaches simulated devices, builds the App with MakeApp, then calls DetectDevice or ConnectGate.
 * DetectDevice answers 0 or the letter of the link that answered: 'A' serial, 'B' USB pipe, 'C'
 * raw disk, 'D' mass storage. ConnectGate answers 0 or a message id. Results are read from the
 * device record in dc(), the log lines captured by sink_, the message ids shown by ui_, and the
 * posts the reference server recorded. USB-pipe and serial devices must be attached before
 * MakeApp, which hands them to the App.
 */
#include <gtest/gtest.h>

#include "core/ModelRegistry.h"
#include "device/Detection.h"
#include "device/DeviceRecord.h"
#include "tests/device/DeviceFixture.h"

namespace qlm::device {
namespace {

using testing::DeviceTest;

// Counts the posts made to the identity script; each matching post adds its bool as 1.
int IdentityRequests(const std::vector<tools::PostRecord>& posts) {
  int n = 0;
  for (const auto& post : posts) n += post.script == "NewDevID.php";
  return n;
}

// With no device attached, detection returns 0 and resets the stale record, set to model 354
// beforehand, to an empty CurrentDevice.
TEST_F(DeviceTest, NothingAnswersClearsTheRecord) {
  MakeApp();
  dc().device().model = 354;
  EXPECT_EQ(DetectDevice(dc()), 0);
  EXPECT_EQ(dc().device(), core::CurrentDevice{});
  EXPECT_TRUE(sink_.Contains("*** Quorvel is not connected!\r\n"));
  EXPECT_FALSE(sink_.Contains("--- ATMEGA is detected!\r\n"));
}

// A raw disk that already carries an identity keeps it: no identity request is posted, and the
// gate then lets it through with 0.
TEST_F(DeviceTest, RawDiskIsDetectedWithItsIdentityKept) {
  sim::RawDiskOptions options;
  options.model = 354;
  options.firmware = "1.21";
  options.memoryCode = 23;  // 8 MB
  options.identity = "nrvV0123456789A";
  AttachRawDisk(options);
  MakeApp();
  EXPECT_EQ(DetectDevice(dc()), 'C');
  EXPECT_TRUE(sink_.Contains("--- REV513 is detected!\r\n"));
  EXPECT_EQ(dc().device().model, 354);
  // The firmware text "1.21" is stored as the number 121.
  EXPECT_EQ(dc().device().fwVersion, 121);
  EXPECT_EQ(dc().device().memoryMB, 8);
  EXPECT_EQ(dc().device().capacityBytes, 0x5C0000);
  EXPECT_EQ(IdentityRequests(Posts()), 0);
  EXPECT_EQ(ConnectGate(dc(), ui_), 0);
}

// Without an identity, detection asks the server for one, posting the model as QL plus its number,
// and writes the answer to the device.
TEST_F(DeviceTest, RawDiskWithoutIdentityIsGivenOne) {
  sim::RawDiskOptions options;
  options.model = 404;
  options.firmware = "1.30";
  sim::RawDiskDevice& device = AttachRawDisk(options);
  MakeApp();
  EXPECT_EQ(DetectDevice(dc()), 'C');
  const auto posts = Posts();
  ASSERT_EQ(IdentityRequests(posts), 1);
  for (const auto& post : posts) {
    if (post.script == "NewDevID.php") {
      EXPECT_EQ(post.form, "MODEL=QL404");
    }
  }
  EXPECT_EQ(device.Identity().substr(0, 4), "nrvV");
}

// When the server refuses identities, detection still answers 'C', but the device is left without
// an identity and receives no data writes.
TEST_F(DeviceTest, AnIdentityRefusedByTheServerWritesNothing) {
  tools::Misbehaviour refuse;
  refuse.refuseIdentities = true;
  StartServer(refuse);
  sim::RawDiskOptions options;
  options.model = 354;
  sim::RawDiskDevice& device = AttachRawDisk(options);
  MakeApp();
  EXPECT_EQ(DetectDevice(dc()), 'C');
  EXPECT_EQ(IdentityRequests(Posts()), 1);
  EXPECT_EQ(device.Identity(), "");
  EXPECT_TRUE(device.dataWrites.empty());
}

// An unregistered model is logged as not registered and returns 0, yet unlike the
// nothing-connected case the earlier record stays untouched.
TEST_F(DeviceTest, UnregisteredRawDiskModelKeepsThePreviousRecord) {
  sim::RawDiskOptions options;
  options.model = 313;
  AttachRawDisk(options);
  MakeApp();
  core::CurrentDevice before;
  before.model = 204;
  before.fwVersion = 135;
  dc().device() = before;
  EXPECT_EQ(DetectDevice(dc()), 0);
  EXPECT_TRUE(sink_.Contains("*** ERR_NOT_REGISTERED_MODEL: [QL313]\r\n"));
  EXPECT_EQ(dc().device(), before);
  EXPECT_FALSE(sink_.Contains("*** Quorvel is not connected!\r\n"));
}

TEST_F(DeviceTest, EmptyRegistryRefusesAtDetection) {
  sim::RawDiskOptions options;
  options.model = 354;
  AttachRawDisk(options);
  // Skipping the start-up loads leaves the model registry empty, so even a model that is otherwise
  // known is refused.
  MakeApp(0, false);
  EXPECT_EQ(DetectDevice(dc()), 0);
  EXPECT_TRUE(sink_.Contains("*** ERR_NOT_REGISTERED_MODEL: [QL354]\r\n"));
}

// A mass-storage device without an identity gets one from the server and is reported as 'D', but
// the gate refuses it with message 35.
TEST_F(DeviceTest, MassStorageIsDetectedButRefusedByTheGate) {
  sim::MassStorageOptions options;
  options.model = 604;
  options.identity = "";
  sim::MassStorageDevice& device = AttachMassStorage(options);
  MakeApp();
  EXPECT_EQ(DetectDevice(dc()), 'D');
  EXPECT_TRUE(sink_.Contains("--- K2FSYS is detected!\r\n"));
  EXPECT_EQ(dc().device().memoryMB, 16);
  EXPECT_EQ(IdentityRequests(Posts()), 1);
  EXPECT_EQ(dc().links.massStorage.GetDevID().substr(0, 4), "nrvV");
  (void)device;
  EXPECT_EQ(ConnectGate(dc(), ui_), 35);
  EXPECT_EQ(ui_.MessageIds(), std::vector<int>{35});
}

TEST_F(DeviceTest, MassStorageWithoutConfigFallsThroughToRawDisk) {
  sim::MassStorageOptions msOptions;
  msOptions.model = 724;
  sim::MassStorageDevice& ms = AttachMassStorage(msOptions);
  // Without config.sys the mass-storage drive is not taken for a device, so detection moves on to
  // the raw disk at D.
  ms.Memory().Remove("config.sys");
  sim::RawDiskOptions rawOptions;
  rawOptions.model = 204;
  rawOptions.firmware = "1.35";
  rawOptions.identity = "nrvV0123456789A";
  AttachRawDisk(rawOptions);
  MakeApp();
  EXPECT_EQ(DetectDevice(dc()), 'C');
  EXPECT_EQ(dc().device().model, 204);
}

TEST_F(DeviceTest, UsbPipeVersionTextDecidesTheFirmware) {
  struct Case {
    const char* text;
    int32_t model, firmware;
  };
  // The version text decides both model and firmware; a text that does not parse, like "V1.0x",
  // ends as firmware 200 with model 154.
  const Case cases[] = {{"V1.05", 154, 105}, {"V2.15", 164, 215}, {"V1.0x", 154, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    app_.reset();  // it holds the device about to be replaced
    sim::UsbPipeDevice& device = AttachUsbPipe();
    device.state().firmwareText = c.text;
    MakeApp();
    EXPECT_EQ(DetectDevice(dc()), 'B');
    EXPECT_EQ(dc().device().model, c.model);
    EXPECT_EQ(dc().device().fwVersion, c.firmware);
    EXPECT_EQ(dc().device().memoryMB, 4);
    EXPECT_EQ(dc().device().capacityBytes, 0x240000);
  }
}

// The serial link is probed only under region code 1; under region 0 the same device goes unseen
// and detection returns 0.
TEST_F(DeviceTest, SerialIsProbedOnlyForKorea) {
  sim::SerialDevice& device = AttachSerial();
  sim::SerialDevice::Behaviour b;
  b.firmwareVersion = "1.99";
  device.SetBehaviour(b);
  MakeApp(0);
  EXPECT_EQ(DetectDevice(dc()), 0);
  app_.reset();
  MakeApp(1);
  EXPECT_EQ(DetectDevice(dc()), 'A');
  EXPECT_TRUE(sink_.Contains("--- ATMEGA is detected!\r\n"));
  EXPECT_EQ(dc().device().model, 119);
  EXPECT_EQ(dc().device().fwVersion, 199);
  EXPECT_EQ(dc().device().capacityBytes, 0x1D0000);
}

TEST_F(DeviceTest, GateRefusals) {
  sim::RawDiskOptions options;
  options.model = 354;
  options.firmware = "1.22";  // newer than the server knows
  options.identity = "nrvV0123456789A";
  AttachRawDisk(options);
  MakeApp();
  // Each refusal is checked in turn: a required reconnect gives 38, and once it is cleared the
  // firmware check gives 35.
  dc().state.reconnectRequired = true;
  EXPECT_EQ(ConnectGate(dc(), ui_), 38);
  dc().state.reconnectRequired = false;
  EXPECT_EQ(ConnectGate(dc(), ui_), 35);
  EXPECT_EQ(ui_.MessageIds(), (std::vector<int>{38, 35}));
  // Detaching the drive makes the gate answer 53 and empties the record.
  drives_.Detach('D');
  EXPECT_EQ(ConnectGate(dc(), ui_), 53);
  EXPECT_EQ(dc().device().model, 0);
}

TEST_F(DeviceTest, GateForgetsTheListsOfAnotherDevice) {
  sim::RawDiskOptions options;
  options.model = 354;
  options.firmware = "1.21";
  options.identity = "nrvV0123456789A";
  sim::RawDiskDevice& first = AttachRawDisk(options);
  (void)first;
  MakeApp();
  ASSERT_EQ(ConnectGate(dc(), ui_), 0);
  // Records the device whose lists are held and marks club 0 as on the device, so that forgetting
  // can be seen.
  RememberListedDevice(dc());
  dc().db.STATE()[0] |= core::kOnDevice;
  ASSERT_EQ(ConnectGate(dc(), ui_), 0);  // the same device: the lists stand
  EXPECT_EQ(ui_.Count(ScriptedOperationUi::Event::kForget), 0);

  // A raw disk with another identity makes the next gate forget the lists once, clearing the
  // on-device bit.
  options.identity = "nrvVFEDCBA98765";
  AttachRawDisk(options);
  ASSERT_EQ(ConnectGate(dc(), ui_), 0);
  EXPECT_EQ(ui_.Count(ScriptedOperationUi::Event::kForget), 1);
  EXPECT_EQ(dc().db.STATE()[0] & core::kOnDevice, 0);
}

}  // namespace
}  // namespace qlm::device
