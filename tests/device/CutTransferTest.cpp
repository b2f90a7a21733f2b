// Transfers cut off at many points, the way storage engines are shown to
// survive a crash: a course write or a firmware upgrade stops at the Nth
// piece (the device goes away there, keeping what it took), the device is
// plugged in again, the next run finds the write remembered as interrupted,
// and one UPDATE or firmware upgrade makes the device whole: it reads back,
// verifies and lists the intended clubs. Nothing on the computer is lost.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include "device/CourseWriter.h"
#include "device/DeviceReaders.h"
#include "device/Firmware.h"
#include "device/InterruptedWrites.h"
#include "device/Simulation.h"
#include "tests/device/FirmwareFixture.h"
#include "tools/lib/SyntheticCatalogue.h"

namespace qlm::device {
namespace {

namespace fs = std::filesystem;

constexpr int kCuts = 20;
// Serial cuts repeat whole transfers whose waits run in real time against
// the device: a faster clock keeps them short.
constexpr int64_t kSerialMicrosPerTick = 100;

// `kCuts` cut points spread over a transfer of `pieces` pieces: how many
// pieces the device takes before it goes, from none to all but the last.
std::vector<uint32_t> CutPoints(uint32_t pieces) {
  std::vector<uint32_t> points;
  for (int i = 0; i < kCuts; ++i) {
    points.push_back(static_cast<uint32_t>(uint64_t{pieces - 1} * i / (kCuts - 1)));
  }
  return points;
}

class CutTransferTest : public testing::FirmwareTest {
 protected:
  std::string StateFolder() const { return (folder_ / "state").string(); }

  // Every file of the test's folder on the computer but the records, with
  // its bytes.
  std::map<std::string, std::string> HostFiles() const {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder_)) {
      if (!e.is_regular_file() || e.path().string().rfind(StateFolder(), 0) == 0) continue;
      if (e.path().filename() == "posts.jsonl") continue;  // grows with every report
      std::ifstream in(e.path(), std::ios::binary);
      files[e.path().string()] =
          std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
  }

  // The device plugged in again, with the memory it kept.
  sim::RawDiskDevice& ReplugRawDisk() {
    rawDisk_->onWritePiece = nullptr;
    rawDisk_->Replug();
    return *rawDisk_;
  }
  sim::UsbPipeDevice& ReplugUsb() {
    const sim::UsbPipeDevice::State state = usb_->state();
    usb_->Replug();
    usb_->faults() = {};
    usb_->state() = state;
    return *usb_;
  }

  // Reads the device as CONNECT does; true when its clubs read back.
  // A read changes nothing on the device, so one the serial device answered
  // too late on a loaded machine (its waits run in real time) is asked again.
  bool Connect() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (rawDisk_) ReadRawDiskRecord();
      core::DeviceCounters counters;
      if (ReadDeviceCourses(dc(), counters) == kReaderOk) return true;
    }
    return false;
  }
  // The codes of the clubs the last read listed as on the device.
  std::vector<uint32_t> Listed() {
    coursedb::CourseDatabase& db = app_->db;
    std::vector<uint32_t> codes;
    for (int32_t g = 0; g < db.clubCount(); ++g) {
      if (db.STATE()[g] & core::kOnDevice) codes.push_back(db.EntryCode(g));
    }
    return codes;
  }
  // Serves a catalogue of `clubs` made-up clubs, so that a whole write
  // takes many pieces.
  void ServeLargeCatalogue(int clubs) {
    core::Bytes file;
    std::string error;
    ASSERT_FALSE(coursedb::WriteCatalogue(tools::SyntheticCatalogue(clubs, 1), file, error))
        << error;
    Serve("QLDB20.bin", file);
  }
  int Update() {
    OperationMessage message;
    return WriteCourseData(dc(), ui_, kWriteUpdate, message, false);
  }

  // A run of the program on a mass-storage device: a new App, whose link
  // keeps the device's files in the test's own state folder when they
  // cannot go back to the drive.
  void NewMassStorageRun(TransferWatch& watch) {
    if (!savedStateHome_) {
      const char* home = std::getenv("XDG_STATE_HOME");
      savedStateHome_ = home != nullptr ? home : "";
      setenv("XDG_STATE_HOME", (folder_ / "state").c_str(), 1);
    }
    MakeApp();
    AttachBar();
    dc().transferWatch = &watch;
  }
  // Copies of device files the link had to keep on the computer.
  std::vector<std::string> KeptCopies() const {
    std::vector<std::string> names;
    const fs::path kept = folder_ / "state" / "qlmanager";
    if (!fs::exists(kept)) return names;
    for (const auto& e : fs::directory_iterator(kept)) {
      if (e.path().filename().string().rfind("QL", 0) == 0) names.push_back(e.path().string());
    }
    return names;
  }
  void TearDown() override {
    if (savedStateHome_) {
      if (savedStateHome_->empty()) {
        unsetenv("XDG_STATE_HOME");
      } else {
        setenv("XDG_STATE_HOME", savedStateHome_->c_str(), 1);
      }
    }
    FirmwareTest::TearDown();
  }

  std::optional<std::string> savedStateHome_;
};

// Passes each transfer on to a record and counts how often the device was
// written while none ran, and how often a transfer began with none running.
class CountingWatch final : public TransferWatch {
 public:
  explicit CountingWatch(InterruptedWrites& record) : record_(record) {}
  void TransferStarts(TransferKind kind, int32_t model,
                      const std::vector<uint32_t>& clubs) override {
    if (depth_++ == 0) {
      ++transfers;
      outermost = kind;
    }
    record_.TransferStarts(kind, model, clubs);
  }
  void TransferEnds(bool whole) override {
    --depth_;
    record_.TransferEnds(whole);
  }
  std::vector<uint32_t> UnfinishedClubs(int32_t model) const override {
    return record_.UnfinishedClubs(model);
  }
  void Piece() { unwatched += depth_ == 0; }

  int transfers = 0;
  int unwatched = 0;
  std::optional<TransferKind> outermost;

 private:
  InterruptedWrites& record_;
  int depth_ = 0;
};

TEST_F(CutTransferTest, RawDiskCourseWrite) {
  sim::RawDiskOptions options;
  options.model = 354;
  options.firmware = "1.21";
  options.memoryCode = 24;  // 16 MB: UPDATE writes the whole catalogue
  options.identity = "nrvV0123456789A";
  AttachRawDisk(options);
  ServeLargeCatalogue(300);
  MakeApp();
  AttachBar();
  // UPDATE writes again what the device holds: many clubs, many pages. The
  // device holds them all in an older revision, so a device cut off half-way
  // holds some of each.
  const std::vector<uint32_t> codes = SomeClubs(150);
  core::Bytes first = BuildImage(20, codes, true);
  for (uint32_t code : codes) {
    const int32_t g = coursedb::ClubOfCode(app_->db, code);
    ASSERT_TRUE(MakeClubOlder(*app_, first, 20, app_->db.GC2RB()[g])) << code;
  }
  StoreImage(*rawDisk_, first);
  uint32_t pieces = 0;
  rawDisk_->onWritePiece = [&] { ++pieces; };
  ASSERT_TRUE(Connect());
  ASSERT_EQ(Update(), kWriteOk);
  ASSERT_TRUE(Connect());
  const std::vector<uint32_t> intended = Listed();
  ASSERT_GT(pieces, uint32_t{kCuts});

  for (uint32_t cut : CutPoints(pieces)) {
    SCOPED_TRACE(cut);
    AttachRawDisk(options);
    StoreImage(*rawDisk_, first);
    const auto host = HostFiles();
    InterruptedWrites record(StateFolder());
    dc().transferWatch = &record;
    ASSERT_TRUE(Connect());
    rawDisk_->vanishAfterStreamPages = cut;
    EXPECT_NE(Update(), kWriteOk);

    ReplugRawDisk();
    InterruptedWrites next(StateFolder());
    dc().transferWatch = &next;
    EXPECT_EQ(next.Find(354), TransferKind::kCourseData);
    Connect();  // whatever a half-written device reads as
    ASSERT_EQ(Update(), kWriteOk);
    EXPECT_FALSE(next.Find(354));
    ASSERT_TRUE(Connect());
    EXPECT_EQ(Listed(), intended) << Listed().size() << " listed of " << intended.size();
    EXPECT_EQ(coursedb::CountClubs(app_->db, core::kDeviceOlder), 0);
    EXPECT_EQ(HostFiles(), host);
  }
}

// A firmware upgrade between the cut course write and the UPDATE that
// repairs it (the upgrade runs first in every command when the server has
// newer firmware) leaves the device's course data as the cut left it: the
// UPDATE must still write the clubs of the cut write.
TEST_F(CutTransferTest, RawDiskCourseWriteThenFirmware) {
  sim::RawDiskDevice& device = ConnectRawDisk(354, "1.21");
  const std::vector<uint32_t> codes = SomeClubs(3);
  StoreImage(device, BuildImage(20, codes, true));
  ASSERT_TRUE(Connect());
  const std::vector<uint32_t> intended = Listed();

  InterruptedWrites record(StateFolder());
  dc().transferWatch = &record;
  device.vanishAfterStreamPages = 1;
  EXPECT_NE(Update(), kWriteOk);
  ReplugRawDisk();
  // What the cut left readable: one of the clubs.
  StoreImage(device, BuildImage(20, {codes[0]}, true));

  InterruptedWrites next(StateFolder());
  dc().transferWatch = &next;
  ReadRawDiskRecord();
  ASSERT_EQ(AutoFirmwareUpgrade(dc(), ui_, true), kUpgradeRan);
  EXPECT_EQ(next.Find(354), TransferKind::kCourseData);
  Connect();
  ASSERT_EQ(Update(), kWriteOk);
  ASSERT_TRUE(Connect());
  EXPECT_EQ(Listed(), intended);
  EXPECT_FALSE(next.Find(354));
}

TEST_F(CutTransferTest, RawDiskFirmware) {
  sim::RawDiskDevice& measured = ConnectRawDisk(354, "1.21");
  uint32_t pieces = 0;
  measured.onWritePiece = [&] {
    if (measured.InLoader()) ++pieces;
  };
  ASSERT_EQ(AutoFirmwareUpgrade(dc(), ui_, true), kUpgradeRan);
  const core::Bytes firmware = measured.installedFirmware;
  ASSERT_GT(pieces, uint32_t{kCuts});

  for (uint32_t cut : CutPoints(pieces)) {
    SCOPED_TRACE(cut);
    sim::RawDiskOptions options;
    options.model = 354;
    options.firmware = "1.21";
    sim::RawDiskDevice& device = AttachRawDisk(options);
    ReadRawDiskRecord();
    const auto host = HostFiles();
    InterruptedWrites record(StateFolder());
    dc().transferWatch = &record;
    // Cut inside the firmware stream the loader takes.
    uint32_t seen = 0;
    device.onWritePiece = [&] {
      if (device.InLoader() && seen++ == cut) device.vanishAfterStreamPages = 0;
    };
    EXPECT_NE(AutoFirmwareUpgrade(dc(), ui_, true), kUpgradeRan);
    EXPECT_TRUE(device.installedFirmware.empty());

    sim::RawDiskDevice& again = ReplugRawDisk();
    InterruptedWrites next(StateFolder());
    dc().transferWatch = &next;
    EXPECT_EQ(next.Find(354), TransferKind::kFirmware);
    ReadRawDiskRecord();
    ASSERT_EQ(AutoFirmwareUpgrade(dc(), ui_, true), kUpgradeRan);
    EXPECT_EQ(again.installedFirmware, firmware);
    EXPECT_FALSE(next.Find(354));
    EXPECT_EQ(HostFiles(), host);
  }
}

TEST_F(CutTransferTest, UsbPipeCourseWrite) {
  AttachUsbPipe();
  MakeApp();
  SetDevice(164, 215);
  app_->state.deviceInfo.capacityBytes = 0x240000;
  long total = 0;
  ASSERT_EQ(Update(), kWriteOk);
  for (const auto& w : usb_->Writes()) total += static_cast<long>(w.size());
  ASSERT_TRUE(Connect());
  const std::vector<uint32_t> intended = Listed();
  ASSERT_FALSE(intended.empty());
  const sim::UsbPipeDevice::State start = usb_->state();

  for (uint32_t cut : CutPoints(static_cast<uint32_t>(total))) {
    SCOPED_TRACE(cut);
    usb_->state() = start;
    usb_->Replug();
    const auto host = HostFiles();
    InterruptedWrites record(StateFolder());
    dc().transferWatch = &record;
    SetDevice(164, 215);
    app_->state.deviceInfo.capacityBytes = 0x240000;
    // The budget counts every byte the device ever took.
    long taken = 0;
    for (const auto& w : usb_->Writes()) taken += static_cast<long>(w.size());
    usb_->faults().writeBudget = taken + cut;
    EXPECT_NE(Update(), kWriteOk);

    ReplugUsb();
    InterruptedWrites next(StateFolder());
    dc().transferWatch = &next;
    EXPECT_EQ(next.Find(164), TransferKind::kCourseData);
    SetDevice(164, 215);
    app_->state.deviceInfo.capacityBytes = 0x240000;
    ASSERT_EQ(Update(), kWriteOk);
    EXPECT_FALSE(next.Find(164));
    ASSERT_TRUE(Connect());
    EXPECT_EQ(Listed(), intended) << Listed().size() << " listed of " << intended.size();
    EXPECT_EQ(HostFiles(), host);
  }
}

TEST_F(CutTransferTest, UsbPipeFirmware) {
  sim::UsbPipeDevice& device = AttachUsbPipe();
  device.state().firmwareText = "V2.10";
  MakeApp();
  SetDevice(164, 210);
  const core::Bytes file = ServeUsbFirmware("FW164_215.bin");
  const core::Bytes firmware(file.begin() + 1024, file.end());
  ASSERT_EQ(AutoFirmwareUpgrade(dc(), ui_, false), kUpgradeRan);
  long total = 0;
  for (const auto& w : device.Writes()) total += static_cast<long>(w.size());

  for (uint32_t cut : CutPoints(static_cast<uint32_t>(total))) {
    SCOPED_TRACE(cut);
    device.Replug();
    device.state().firmwareText = "V2.10";
    const auto host = HostFiles();
    InterruptedWrites record(StateFolder());
    dc().transferWatch = &record;
    SetDevice(164, 210);
    long taken = 0;
    for (const auto& w : device.Writes()) taken += static_cast<long>(w.size());
    device.faults().writeBudget = taken + cut;
    EXPECT_NE(AutoFirmwareUpgrade(dc(), ui_, false), kUpgradeRan);

    ReplugUsb();
    InterruptedWrites next(StateFolder());
    dc().transferWatch = &next;
    EXPECT_EQ(next.Find(164), TransferKind::kFirmware);
    SetDevice(164, 210);
    ASSERT_EQ(AutoFirmwareUpgrade(dc(), ui_, false), kUpgradeRan);
    EXPECT_EQ(device.ReceivedFirmware(), firmware);
    EXPECT_FALSE(next.Find(164));
    EXPECT_EQ(HostFiles(), host);
  }
}

// The serial device writes each block to its flash as it comes; a block it
// cannot store ends the transfer there, the blocks before it written.
TEST_F(CutTransferTest, SerialCourseWrite) {
  sim::SerialDevice& device = AttachSerial(kSerialMicrosPerTick);
  ServeLargeCatalogue(300);
  MakeApp();
  device.UseImageMemory({});
  auto setDevice = [&] {
    app_->state.deviceInfo.model = 119;
    app_->state.deviceInfo.memoryMB = 4;
    app_->state.deviceInfo.capacityBytes = 0x1D0000;
  };
  setDevice();
  for (uint32_t code : SomeClubs(40)) {
    const int32_t g = coursedb::ClubOfCode(app_->db, code);
    coursedb::SetClubStateBits(app_->db, app_->db.GC2RB()[g], core::kPickedInCatalogue, true);
  }
  OperationMessage message;
  ASSERT_EQ(WriteCourseData(dc(), ui_, kWriteAdd, message, false), kWriteOk) << message.text;
  ASSERT_TRUE(Connect());
  const std::vector<uint32_t> intended = Listed();
  const core::Bytes whole = device.ImageMemory();
  const uint32_t blocks = static_cast<uint32_t>(whole.size() / 1024);
  ASSERT_GT(blocks, uint32_t{kCuts}) << blocks;

  for (uint32_t cut : CutPoints(blocks)) {
    SCOPED_TRACE(cut);
    // The device holds the clubs in an older revision: a different image.
    core::Bytes older = whole;
    for (uint32_t code : intended) {
      MakeClubOlder(*app_, older, 15, app_->db.GC2RB()[coursedb::ClubOfCode(app_->db, code)]);
    }
    device.UseImageMemory(older);
    const auto host = HostFiles();
    InterruptedWrites record(StateFolder());
    dc().transferWatch = &record;
    setDevice();
    ASSERT_TRUE(Connect());
    sim::SerialDevice::Behaviour behaviour = device.GetBehaviour();
    behaviour.flashFailBlock = cut;
    device.SetBehaviour(behaviour);
    EXPECT_NE(Update(), kWriteOk);

    behaviour.flashFailBlock = -1;
    device.SetBehaviour(behaviour);
    InterruptedWrites next(StateFolder());
    dc().transferWatch = &next;
    EXPECT_EQ(next.Find(119), TransferKind::kCourseData);
    setDevice();
    Connect();
    ASSERT_EQ(Update(), kWriteOk);
    EXPECT_FALSE(next.Find(119));
    ASSERT_TRUE(Connect());
    EXPECT_EQ(Listed(), intended);
    EXPECT_EQ(coursedb::CountClubs(app_->db, core::kDeviceOlder), 0);
    EXPECT_EQ(HostFiles(), host);
  }
}

// Removing clubs from a serial device writes its index sectors back in
// place: cut off there, the device's index is half old, half new. It is a
// transfer like any course write (the stop signals wait for it), the cut is
// remembered with the clubs that were to stay, and one UPDATE leaves those
// clubs on the device.
TEST_F(CutTransferTest, SerialRemoval) {
  sim::SerialDevice& device = AttachSerial(kSerialMicrosPerTick);
  MakeApp();
  device.UseImageMemory({});
  app_->state.deviceInfo.model = 119;
  app_->state.deviceInfo.memoryMB = 4;
  app_->state.deviceInfo.capacityBytes = 0x1D0000;
  const std::vector<uint32_t> codes = SomeClubs(3);
  for (uint32_t code : codes) {
    const int32_t g = coursedb::ClubOfCode(app_->db, code);
    coursedb::SetClubStateBits(app_->db, app_->db.GC2RB()[g], core::kPickedInCatalogue, true);
  }
  OperationMessage message;
  ASSERT_EQ(WriteCourseData(dc(), ui_, kWriteAdd, message, false), kWriteOk) << message.text;
  const int32_t removed = coursedb::ClubOfCode(app_->db, codes[1]);
  coursedb::SetClubStateBits(app_->db, app_->db.GC2RB()[removed], core::kPickedInDevice, true);

  InterruptedWrites record(StateFolder());
  dc().transferWatch = &record;
  sim::SerialDevice::Behaviour behaviour = device.GetBehaviour();
  behaviour.flashFailBlock = 0;
  device.SetBehaviour(behaviour);
  EXPECT_GT(RemoveQL104(dc(), ui_, message), 2320);

  behaviour.flashFailBlock = -1;
  device.SetBehaviour(behaviour);
  InterruptedWrites next(StateFolder());
  dc().transferWatch = &next;
  EXPECT_EQ(next.Find(119), TransferKind::kCourseData);
  std::vector<uint32_t> staying = next.UnfinishedClubs(119);
  std::sort(staying.begin(), staying.end());
  EXPECT_EQ(staying,
            (std::vector<uint32_t>{std::min(codes[0], codes[2]), std::max(codes[0], codes[2])}));
  ASSERT_EQ(Update(), kWriteOk);
  EXPECT_FALSE(next.Find(119));
  ASSERT_TRUE(Connect());
  for (uint32_t code : codes) {
    const bool listed = app_->db.STATE()[coursedb::ClubOfCode(app_->db, code)] & core::kOnDevice;
    EXPECT_EQ(listed, code != codes[1]) << code;
  }
}

// The serial loader stores each page as it comes; the device goes away at
// the Nth page and comes back in command mode with the old firmware running.
TEST_F(CutTransferTest, SerialFirmwareLoader) {
  sim::SerialDevice& device = AttachSerial(kSerialMicrosPerTick);
  const sim::SerialDevice::Behaviour plugged = device.GetBehaviour();
  MakeApp();
  SetDevice(124, 200);
  ASSERT_EQ(AutoFirmwareUpgrade(dc(), ui_, false), kUpgradeRan);
  ASSERT_TRUE(device.FirmwareComplete());
  const core::Bytes firmware = device.Firmware();
  const uint32_t pages = static_cast<uint32_t>(device.PagesReceived().size());
  ASSERT_GT(pages, uint32_t{kCuts});

  for (uint32_t cut : CutPoints(pages)) {
    SCOPED_TRACE(cut);
    sim::SerialDevice::Behaviour cutting = plugged;
    cutting.loaderGoneAtPage = cut;
    device.SetBehaviour(cutting);
    const auto host = HostFiles();
    InterruptedWrites record(StateFolder());
    dc().transferWatch = &record;
    SetDevice(124, 200);
    EXPECT_NE(AutoFirmwareUpgrade(dc(), ui_, false), kUpgradeRan);
    EXPECT_FALSE(device.FirmwareComplete());

    device.SetBehaviour(plugged);
    InterruptedWrites next(StateFolder());
    dc().transferWatch = &next;
    EXPECT_EQ(next.Find(124), TransferKind::kFirmware);
    SetDevice(124, 200);
    ASSERT_EQ(AutoFirmwareUpgrade(dc(), ui_, false), kUpgradeRan);
    EXPECT_TRUE(device.FirmwareComplete());
    EXPECT_EQ(device.Firmware(), firmware);
    EXPECT_FALSE(next.Find(124));
    EXPECT_EQ(HostFiles(), host);
  }
}

// The upgrade's steps before the firmware (the voice data, the course data,
// the language texts) write what only the new firmware reads: the device
// is fit for neither firmware from their first byte until the firmware went
// whole. No byte goes outside a transfer, and the whole sequence is one
// firmware transfer, so that a stop signal between two steps waits too.
TEST_F(CutTransferTest, UpgradeStepsAndFirmwareAreOneTransfer) {
  const struct {
    const char* name;
    int32_t model;
    const char* firmware;
    const char* voice;
    int streams;
  } cases[] = {
      {"voice data", 354, "1.05", "08203", 2},
      {"course data", 204, "1.20", "00000", 2},
      {"language texts", 320, "1.11", "00000", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::RawDiskDevice& device = ConnectRawDisk(c.model, c.firmware, c.voice);
    if (c.model == 204) {
      StoreImage(device, BuildImage(16, SomeClubs(3)));
      ReadRawDiskRecord();
    }
    InterruptedWrites record(StateFolder());
    CountingWatch watch(record);
    dc().transferWatch = &watch;
    device.onWritePiece = [&] { watch.Piece(); };

    ASSERT_EQ(AutoFirmwareUpgrade(dc(), ui_, false), kUpgradeRan);
    EXPECT_GE(static_cast<int>(device.streams.size()), c.streams);
    EXPECT_EQ(watch.unwatched, 0);
    EXPECT_EQ(watch.transfers, 1);
    EXPECT_EQ(watch.outermost, TransferKind::kFirmware);
    EXPECT_FALSE(record.Find(c.model));
  }
}

// Voice data cut off is remembered as such until a voice-language change
// writes it whole; the language texts some models keep apart, cut off
// before a course write, until they went whole, without taking the clubs
// of an earlier cut course write with them.
TEST_F(CutTransferTest, CutVoiceDataAndLanguageTextsAreRemembered) {
  sim::RawDiskDevice& device = ConnectRawDisk(354, "1.21");
  InterruptedWrites record(StateFolder());
  dc().transferWatch = &record;
  device.vanishAfterStreamPages = 3;
  ChangeVoiceLanguage(dc(), ui_, 2);
  EXPECT_EQ(app_->state.operationResult, kVoiceDeviceGone);
  EXPECT_EQ(InterruptedWrites(StateFolder()).Find(354), TransferKind::kVoiceData);
  ReplugRawDisk();
  ChangeVoiceLanguage(dc(), ui_, 2);
  EXPECT_EQ(app_->state.operationResult, kVoiceOk);
  EXPECT_FALSE(InterruptedWrites(StateFolder()).Find(354));

  sim::RawDiskDevice& ql320 = ConnectRawDisk(320, "1.25");
  dc().transferWatch = &record;
  ASSERT_FALSE(app_->linf.buffer.empty());
  ql320.vanishAfterStreamPages = 0;
  WriteLanguageBlock(dc(), 320);
  EXPECT_EQ(InterruptedWrites(StateFolder()).Find(320), TransferKind::kCourseData);
  ReplugRawDisk();
  const std::vector<uint32_t> clubs = SomeClubs(2);
  record.TransferStarts(TransferKind::kCourseData, 320, clubs);
  record.TransferEnds(false);
  WriteLanguageBlock(dc(), 320);
  ASSERT_EQ(DataStreams(ql320), 1);
  InterruptedWrites next(StateFolder());
  EXPECT_EQ(next.Find(320), TransferKind::kCourseData);
  EXPECT_EQ(next.UnfinishedClubs(320), clubs);
}

// A voice-language change that makes a QL404 a QL405 installs the QL405
// firmware; cut off there, the device still runs (and reports) its QL404
// firmware, so the next run that finds it must know of the cut under the
// model the device reports, as well as under the one it was to become.
TEST_F(CutTransferTest, CutVariantUpgradeIsRememberedUnderTheModelTheDeviceReports) {
  sim::RawDiskDevice& device = ConnectRawDisk(404, "1.30");
  InterruptedWrites record(StateFolder());
  dc().transferWatch = &record;
  device.onWritePiece = [&] {
    if (device.InLoader()) device.vanishAfterStreamPages = 0;
  };
  ChangeVoiceLanguage(dc(), ui_, 6);
  ASSERT_EQ(DataStreams(device), 1);
  EXPECT_TRUE(device.installedFirmware.empty());

  ReplugRawDisk();
  ReadRawDiskRecord();
  ASSERT_EQ(Device().model, 404);
  EXPECT_EQ(InterruptedWrites(StateFolder()).Find(404), TransferKind::kFirmware);
  EXPECT_EQ(InterruptedWrites(StateFolder()).Find(405), TransferKind::kFirmware);
  ChangeVoiceLanguage(dc(), ui_, 6);
  EXPECT_EQ(device.installedFirmware, Payload(Served("FW405_130.bin")));
  EXPECT_FALSE(InterruptedWrites(StateFolder()).Find(404));
  EXPECT_FALSE(InterruptedWrites(StateFolder()).Find(405));
}

// A manual upgrade that stops before it sends anything (no boot loader for
// a QL204, no drive to reset) leaves the device as it was: the next run
// must not tell the user that its firmware upgrade was cut off.
TEST_F(CutTransferTest, ManualUpgradeThatSendsNothingLeavesNoRecord) {
  sim::RawDiskDevice& device = ConnectRawDisk(204, "1.05");
  InterruptedWrites record(StateFolder());
  dc().transferWatch = &record;
  EXPECT_EQ(ManualUpgrade(dc(), ui_, 204),
            int{kManualBootLoaderBase} + int{kBootLoaderFileMissing});
  EXPECT_TRUE(device.streams.empty());
  EXPECT_EQ(InterruptedWrites(StateFolder()).Find(204), std::nullopt);

  drives_.Detach('D');
  MakeApp();
  dc().transferWatch = &record;
  EXPECT_EQ(ManualUpgrade(dc(), ui_, 724), kManualResetBase + 1);
  EXPECT_EQ(InterruptedWrites(StateFolder()).Find(724), std::nullopt);
}

// The manual upgrade of a mass-storage device formats the drive, puts the
// device's own files back, writes the course database and the map files and
// leaves the firmware for the device to install. Every piece of a file the
// drive takes and every change its medium takes (a file closed, a name
// given or taken away) is a step; the drive goes away at the Nth step, the
// first cut at the format's wiping of the drive.
TEST_F(CutTransferTest, MassStorageManualUpgrade) {
  constexpr int32_t kModel = 714;  // one that takes the map files too
  sim::MassStorageOptions options;
  options.model = kModel;
  uint32_t steps = 0;
  std::optional<uint32_t> cutAt;
  // Counts the steps, and takes the drive away at step `cutAt`.
  auto watchSteps = [&](sim::MassStorageDevice& device) {
    steps = 0;
    device.onWritePiece = [&] {
      if (cutAt && steps++ == *cutAt) device.vanishAfterWrites = 0;
    };
    device.onChanged = [&](const std::vector<std::string>&) {
      return !(cutAt && steps++ == *cutAt);
    };
  };

  InterruptedWrites measuring(StateFolder());
  sim::MassStorageDevice& measured = AttachMassStorage(options);
  NewMassStorageRun(measuring);
  watchSteps(measured);
  measured.onWritePiece = [&] { ++steps; };
  measured.onChanged = [&](const std::vector<std::string>&) { return ++steps > 0; };
  ASSERT_EQ(ManualUpgrade(dc(), ui_, kModel), kManualOk);
  const uint32_t total = steps;
  measured.Present();  // the device installs its firmware meanwhile
  const core::Bytes firmware = measured.installedFirmware;
  ASSERT_FALSE(firmware.empty());
  ASSERT_GT(total, uint32_t{kCuts});

  for (uint32_t cut : CutPoints(total)) {
    SCOPED_TRACE(cut);
    app_.reset();
    drives_.Detach('E');
    sim::MassStorageDevice& device = AttachMassStorage(options);
    const auto own = testing::OwnFiles(device);
    const auto host = HostFiles();
    InterruptedWrites record(StateFolder());
    NewMassStorageRun(record);
    cutAt = cut;
    watchSteps(device);
    EXPECT_NE(ManualUpgrade(dc(), ui_, kModel), kManualOk);

    device.Replug();
    cutAt.reset();
    InterruptedWrites next(StateFolder());
    NewMassStorageRun(next);
    EXPECT_EQ(next.Find(kModel), TransferKind::kFirmware);
    ASSERT_EQ(ManualUpgrade(dc(), ui_, kModel), kManualOk) << ui_.LastMessage();
    EXPECT_FALSE(next.Find(kModel));
    device.Present();

    EXPECT_EQ(device.installedFirmware, firmware);
    EXPECT_EQ(testing::OwnFiles(device), own);
    core::DeviceInfo info;
    ASSERT_EQ(app_->massStorage.K2UsbGetDevInfo('E', info), 0);
    EXPECT_EQ(info.courseCount, app_->db.clubCount());
    core::Bytes altdb, gidb;
    EXPECT_TRUE(device.Memory().Get("altdb.bin", altdb));
    EXPECT_EQ(altdb, Served("LINF.bin"));
    EXPECT_TRUE(device.Memory().Get("gidb.bin", gidb));
    EXPECT_EQ(gidb, Served("GIDB_M.bin"));
    EXPECT_EQ(KeptCopies(), std::vector<std::string>{});
    EXPECT_EQ(HostFiles(), host);
    // No piece of a file cut short is left behind on the drive either.
    for (const char* folder : {"", "fitness"}) {
      std::vector<platform::DirEntry> entries;
      ASSERT_EQ(device.Memory().List(folder, entries), 0);
      for (const auto& e : entries) {
        EXPECT_EQ(e.name.find(core::kPartSuffix), std::string::npos) << folder << "/" << e.name;
        EXPECT_NE(e.name, "file.tmp") << folder;
      }
    }
  }
}

}  // namespace
}  // namespace qlm::device
