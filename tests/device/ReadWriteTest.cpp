#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "core/FileHelpers.h"
#include "coursedb/DeviceRecords.h"
#include "device/CourseWriter.h"
#include "device/DeviceReaders.h"
#include "device/DeviceRecord.h"
#include "device/ModelTable.h"
#include "tests/device/DeviceFixture.h"

namespace qlm::device {
namespace {

using core::DeviceCounters;

class ReadWriteTest : public testing::DeviceTest {
 protected:
  // Attaches the operation window's bar to the links, as the window does
  // before every operation.
  void AttachProgress(App& app) {
    app.rawDisk.progress.Attach(ui_.Progress());
    app.massStorage.progress.Attach(ui_.Progress());
    app.usbPipe.Progress().Attach(ui_.Progress());
    app.serial.FillPortList(ui_.Progress(), nullptr);
  }

  // A raw-disk device of `model` holding the test clubs and the first
  // `clubs` others (SomeClubs), made the current device from its own
  // information block.
  App& RawDiskWith(int32_t model, uint8_t memoryCode, size_t clubs) {
    sim::RawDiskOptions options;
    options.model = model;
    options.memoryCode = memoryCode;
    sim::RawDiskDevice& device = AttachRawDisk(options);
    App& app = MakeApp();
    AttachProgress(app);
    if (clubs > 0) {
      StoreImage(device,
                 BuildImage(ImageFormatOfModel(model), SomeClubs(clubs), KeepsImageOffsets(model)));
    }
    Connect(app);
    return app;
  }
  void Connect(App& app) {
    core::DeviceInfo info;
    ASSERT_EQ(app.rawDisk.GetQLInfo(info), 0);
    StoreDeviceInfo(app.state.deviceInfo, info);
  }

  uint8_t StateOf(uint32_t code) {
    coursedb::CourseDatabase& db = app_->db;
    for (int32_t g = 0; g < db.clubCount(); ++g) {
      if (db.EntryCode(g) == code) return db.STATE()[g];
    }
    ADD_FAILURE() << "no club " << code;
    return 0;
  }
  void Pick(uint32_t code, uint8_t bit) {
    coursedb::CourseDatabase& db = app_->db;
    for (int32_t g = 0; g < db.clubCount(); ++g) {
      if (db.EntryCode(g) == code) coursedb::SetClubStateBits(db, db.GC2RB()[g], bit, true);
    }
  }
  int32_t TestClubs() { return coursedb::CountClubs(app_->db, core::kTest); }
  // The codes of the catalogue clubs whose country part is in `countries`.
  std::vector<uint32_t> ClubsOf(std::initializer_list<uint32_t> countries) {
    std::vector<uint32_t> codes;
    coursedb::CourseDatabase& db = app_->db;
    for (int32_t g = 0; g < db.clubCount(); ++g) {
      const uint32_t code = db.EntryCode(g);
      if ((db.STATE()[g] & core::kTest) != 0) continue;
      for (uint32_t c : countries)
        if (code / 1000000 == c) codes.push_back(code);
    }
    return codes;
  }
  // The number of bytes the last write transferred, from its log line.
  long DownloadedBytes() {
    long bytes = -1;
    for (const auto& line : sink_.Lines()) {
      long n = 0;
      if (std::sscanf(line.c_str(), "--- Downloading %ld bytes", &n) == 1) bytes = n;
    }
    return bytes;
  }
  // The course index of an image: count and entries from CA on.
  static core::Bytes IndexOf(const core::Bytes& image, int format) {
    uint32_t ca = 0, nc = 0;
    core::ReadU32LE(image, format == 15 ? 12 : 8, ca);
    core::ReadU16LE(image, ca, nc);
    const size_t length = 2 + IndexEntrySize(format) * nc;
    return core::Bytes(image.begin() + ca, image.begin() + ca + length);
  }
};

// --- reading ------------------------------------------------------------

TEST_F(ReadWriteTest, RawDiskReadMarksTheStoredClubs) {
  App& app = RawDiskWith(354, 24, 5);
  const std::vector<uint32_t> codes = SomeClubs(5);
  // A stale mark from an earlier device must go.
  const uint32_t notStored = SomeClubs(6).back();
  Pick(notStored, core::kOnDevice | core::kPickedInDevice);

  DeviceCounters counters;
  ASSERT_EQ(ReadDeviceCourses(dc(), counters), kReaderOk) << app_->state.deviceErrorText;
  const int32_t nc = 5 + TestClubs();
  EXPECT_EQ(counters, (DeviceCounters{nc, nc, TestClubs(), 0, 0, 0}));
  for (uint32_t code : codes) EXPECT_TRUE(StateOf(code) & core::kOnDevice) << code;
  EXPECT_FALSE(StateOf(notStored) & (core::kOnDevice | core::kPickedInDevice));
  EXPECT_TRUE(sink_.Contains(
      core::Format("--- CheckREV513(): NC=%ld,NV=%ld,NT=%ld,NU=0,NR=0,NX=0\r\n",
                   static_cast<long>(nc), static_cast<long>(nc), static_cast<long>(TestClubs()))));
  EXPECT_TRUE(app.state.deviceErrorText.empty());
  EXPECT_GT(ui_.bar.Position(), 0);
}

TEST_F(ReadWriteTest, RawDiskReadsTheIndexPageTheRecordNames) {
  App& app = RawDiskWith(354, 24, 0);
  // Ten entries at 0x2010 of the course area: the read starts at page 16.
  const core::Bytes index = IndexOf(BuildImage(20, SomeClubs(10 - TestClubs())), 20);
  ASSERT_EQ(index.size(), 2u + 22 * 10);
  rawDisk_->WriteMemory(rawDisk_->CourseArea() + 0x2010, index);
  app.state.deviceInfo.dbAddress = 0x2010;
  app.state.deviceInfo.courseCount = 10;

  DeviceCounters counters;
  ASSERT_EQ(CheckREV513(dc(), counters, 20), kReaderOk);
  EXPECT_EQ(counters.NV, 10);
  EXPECT_TRUE(sink_.Contains(
      "--- CheckREV513(): NC=10,CA=8208,Len=226,#Page=16,Offset=16,DataLen=4096,CInfLen=4080\r\n"));
}

TEST_F(ReadWriteTest, RawDiskReadFailures) {
  RawDiskWith(354, 22, 4);
  const core::Bytes image = BuildImage(20, SomeClubs(4));
  const core::CurrentDevice good = app_->state.deviceInfo;

  struct Case {
    const char* name;
    void (*breakIt)(core::CurrentDevice&, sim::RawDiskDevice&);
    int result;
    const char* detailStart;
    const char* logLine;  // a line the failure logs, when it has one of its own
  };
  const Case cases[] = {
      {"no courses", [](core::CurrentDevice& d, sim::RawDiskDevice&) { d.courseCount = 0; },
       kReaderNoData, "EC:5", "*** CheckREV513(): ERR_NO_DATA\r\n"},
      {"index longer than the device",
       [](core::CurrentDevice& d, sim::RawDiskDevice&) { d.courseCount = 0x7FFF0; }, kReaderLimits,
       "EC:6,NC:524272,", nullptr},
      {"negative count", [](core::CurrentDevice& d, sim::RawDiskDevice&) { d.courseCount = -3; },
       kReaderLimits, "EC:6,", nullptr},
      {"negative address", [](core::CurrentDevice& d, sim::RawDiskDevice&) { d.dbAddress = -512; },
       kReaderLimits, "EC:6,", nullptr},
      // The device's own count runs past what was read.
      {"stored count too large",
       [](core::CurrentDevice& d, sim::RawDiskDevice& dev) {
         dev.WriteMemory(dev.CourseArea() + d.dbAddress, core::Bytes{0xFF, 0xFF});
       },
       kReaderLimits, "EC:6,NC:65535,", nullptr},
      {"unreadable entry",
       [](core::CurrentDevice& d, sim::RawDiskDevice& dev) {
         dev.WriteMemory(dev.CourseArea() + d.dbAddress + 2, core::Bytes(22, 0xFF));
       },
       kReaderCompareFailed, "EC:9,RV:2", nullptr},
      {"answer unreadable",
       [](core::CurrentDevice&, sim::RawDiskDevice& dev) { dev.badAnswerPage = 0; },
       kReaderReadFailed, "EC:8,RV:5,", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreImage(*rawDisk_, image);
    rawDisk_->badAnswerPage.reset();
    app_->state.deviceInfo = good;
    c.breakIt(app_->state.deviceInfo, *rawDisk_);
    sink_.Clear();
    DeviceCounters counters;
    EXPECT_EQ(CheckREV513(dc(), counters, 20), c.result);
    const std::string& detail = app_->state.deviceErrorText;
    EXPECT_EQ(detail.substr(0, std::string(c.detailStart).size()), c.detailStart) << detail;
    if (c.logLine != nullptr) {
      EXPECT_TRUE(sink_.Contains(c.logLine));
    }
    if (c.result == kReaderLimits) {
      EXPECT_TRUE(sink_.Contains("*** CheckREV513(): ERR_READ_CINF [" + detail + "]\r\n"));
    }
  }

  // The stored count runs past what was read: the text names the read that
  // count would need and the device's limit, as the check before the read
  // does.
  StoreImage(*rawDisk_, image);
  rawDisk_->badAnswerPage.reset();
  app_->state.deviceInfo = good;
  const long ca = good.dbAddress;
  rawDisk_->WriteMemory(rawDisk_->CourseArea() + ca, core::Bytes{0xFF, 0xFF});
  sink_.Clear();
  DeviceCounters stale;
  EXPECT_EQ(CheckREV513(dc(), stale, 20), kReaderLimits);
  const long wanted = (65535L * 22 + 6 + ca % 512 + 511) / 512 * 512;
  EXPECT_TRUE(sink_.Contains(core::Format(
      "*** CheckREV513(): ERR_READ_CINF [EC:6,NC:65535,CA:%ld,Len:%ld,Max:1835008]\r\n", ca,
      wanted)))
      << sink_.Text();

  // A device that is gone.
  app_->state.deviceInfo = good;
  drives_.Detach('D');
  DeviceCounters counters;
  EXPECT_EQ(CheckREV513(dc(), counters, 20), kReaderDeviceGone);
}

TEST_F(ReadWriteTest, NoCatalogueReadsNothing) {
  sim::RawDiskDevice& device = AttachRawDisk({});
  AttachUsbPipe();
  App& app = MakeApp(0, false);
  app.state.deviceInfo.courseCount = 5;
  app.state.deviceInfo.capacityBytes = 0x1C0000;
  app.state.deviceErrorText = "old";
  DeviceCounters counters;
  EXPECT_EQ(CheckREV513(dc(), counters, 20), kReaderNoCatalogue);
  EXPECT_EQ(CheckRUV51I(dc(), counters, 16), kReaderNoCatalogue);
  EXPECT_EQ(CheckATMEGA(dc(), counters), kReaderNoCatalogue);
  EXPECT_TRUE(device.answerFiles.empty());
  EXPECT_TRUE(usb_->Writes().empty());
  EXPECT_TRUE(app.state.deviceErrorText.empty());
}

TEST_F(ReadWriteTest, UsbPipeReadTakesTheFormatsEntrySize) {
  sim::UsbPipeDevice& device = AttachUsbPipe();
  App& app = MakeApp();
  for (int format : {15, 16}) {
    SCOPED_TRACE(format);
    const core::Bytes index = IndexOf(BuildImage(format, SomeClubs(3), false), format);
    device.state().courseAddress = 0x1000;
    device.state().courseData = index;
    DeviceCounters counters;
    ASSERT_EQ(CheckRUV51I(dc(), counters, format), kReaderOk) << app.state.deviceErrorText;
    EXPECT_EQ(counters.NV, 3 + TestClubs());
    EXPECT_TRUE(sink_.Contains(core::Format("--- CheckRUV51I(): NC=%ld,CA=4096,Size=%zu\r\n",
                                            static_cast<long>(3 + TestClubs()), index.size())));
  }
}

TEST_F(ReadWriteTest, UsbPipeReadRefusesBadAnswers) {
  sim::UsbPipeDevice& device = AttachUsbPipe();
  App& app = MakeApp();
  const core::Bytes index = IndexOf(BuildImage(16, SomeClubs(3), false), 16);
  DeviceCounters counters;

  device.state().courseAddress = 16;
  device.state().courseData = index;
  EXPECT_EQ(CheckRUV51I(dc(), counters, 16), kReaderBadAnswer);
  // The report carries the whole line.
  const std::string line =
      core::Format("*** CheckRUV51I(): ERR_READ_RESPONSE [CA:16,Size:%zu]\r\n", index.size());
  EXPECT_EQ(app.state.deviceErrorText, line);
  EXPECT_TRUE(sink_.Contains(line));

  // A count that runs past the bytes sent. The refused answer above left its
  // data queued on the device; this read must not take it for its answer.
  device.state().courseAddress = 0x1000;
  core::Bytes shortIndex = index;
  shortIndex[0] = 0x40;
  shortIndex[1] = 0;
  device.state().courseData = shortIndex;
  EXPECT_EQ(CheckRUV51I(dc(), counters, 16), kReaderLimits);
  // Len is a device address; Max stays the end of the device's memory.
  EXPECT_EQ(app.state.deviceErrorText, "NC:64,CA:4096,Len:5442,Max:2424832");
  EXPECT_TRUE(
      sink_.Contains("*** CheckRUV51I(): ERR_READ_CINF [NC:64,CA:4096,Len:5442,Max:2424832]\r\n"));

  device.state().courseData.clear();
  EXPECT_EQ(CheckRUV51I(dc(), counters, 16), kReaderNoData);
  EXPECT_TRUE(sink_.Contains("*** CheckRUV51I(): ERR_NO_DATA\r\n"));

  device.faults().silent = true;
  EXPECT_EQ(CheckRUV51I(dc(), counters, 16), kReaderBadAnswer);
}

TEST_F(ReadWriteTest, SerialReadFindsTheIndexInsideTheUploadedSector) {
  sim::SerialDevice& device = AttachSerial();
  App& app = MakeApp();
  const core::Bytes image = BuildImage(15, SomeClubs(4), false);
  device.UseImageMemory(image);
  app.state.deviceInfo.model = 119;

  uint32_t ca = 0;
  core::ReadU32LE(image, 12, ca);
  const long nc = 4 + TestClubs();
  const uint32_t sa = ca / 4096 * 4096;
  DeviceCounters counters;
  ASSERT_EQ(ReadDeviceCourses(dc(), counters), kReaderOk) << app.state.deviceErrorText;
  EXPECT_EQ(counters.NV, nc);
  EXPECT_TRUE(sink_.Contains(core::Format(
      "--- CheckATMEGA(): SA=%lu,CA=%lu,NC=%ld,Size=%lu\r\n", static_cast<unsigned long>(sa),
      static_cast<unsigned long>(ca), nc, static_cast<unsigned long>(ca - sa + 2 + 22 * nc))));
  EXPECT_FALSE(app.serial.IsOpen());

  // A count whose entries were not all sent.
  device.SetCourseData(0x2000, core::Bytes{0x50, 0x00, 0x01});
  EXPECT_EQ(CheckATMEGA(dc(), counters), kReaderLimits);
  EXPECT_EQ(app.state.deviceErrorText, "NC:80,CA:8192,Len:9954,Max:3997696");
  EXPECT_TRUE(
      sink_.Contains("*** CheckATMEGA(): ERR_READ_CINF [NC:80,CA:8192,Len:9954,Max:3997696]\r\n"));
  // An answer reaching past the memory (last: the device then waits in
  // vain for the upload).
  device.SetCourseData(0x3CFF00, core::Bytes(0x100, 0));
  EXPECT_EQ(CheckATMEGA(dc(), counters), kReaderBadAnswer);
  EXPECT_EQ(app.state.deviceErrorText, "CA:3997440,Size:256");
  EXPECT_TRUE(sink_.Contains("*** CheckATMEGA(): ERR_READ_RESPONSE [CA:3997440,Size:256]\r\n"));
  EXPECT_FALSE(app.serial.IsOpen());
}

// --- writing ------------------------------------------------------------

TEST_F(ReadWriteTest, AddWritesTheUnionAndReadsItBack) {
  RawDiskWith(354, 24, 5);
  const std::vector<uint32_t> all = SomeClubs(8);
  DeviceCounters counters;
  ASSERT_EQ(ReadDeviceCourses(dc(), counters), kReaderOk);
  for (size_t i = 5; i < all.size(); ++i) Pick(all[i], core::kPickedInCatalogue);
  sink_.Clear();

  OperationMessage message;
  ASSERT_EQ(WriteCourseData(dc(), ui_, kWriteAdd, message, false), kWriteOk);
  EXPECT_EQ(message.id, 19);
  EXPECT_EQ(message.text, app_->texts.Msg(19));
  EXPECT_EQ(coursedb::CountClubs(app_->db, core::kPickedInCatalogue), 0);
  for (uint32_t code : all) EXPECT_TRUE(StateOf(code) & core::kOnDevice) << code;
  const core::CurrentDevice& current = app_->state.deviceInfo;
  EXPECT_EQ(current.courseCount, 8 + TestClubs());
  EXPECT_EQ(current.dbByte7, TestClubs());
  EXPECT_TRUE(app_->state.writtenThisRun);
  EXPECT_TRUE(sink_.Contains(core::Format("--- Downloading %ld bytes @ 0x%X\r\n", DownloadedBytes(),
                                          app_->rawDisk.CourseAreaBase())));
  // The device itself now reports the new index.
  core::DeviceInfo info;
  ASSERT_EQ(app_->rawDisk.GetQLInfo(info), 0);
  EXPECT_EQ(info.dbAddress, current.dbAddress);
  EXPECT_EQ(info.courseCount, current.courseCount);
}

TEST_F(ReadWriteTest, RemoveAndUpdateRebuildTheImage) {
  RawDiskWith(304, 24, 6);
  const std::vector<uint32_t> stored = SomeClubs(6);
  DeviceCounters counters;
  ASSERT_EQ(ReadDeviceCourses(dc(), counters), kReaderOk);
  Pick(stored[1], core::kPickedInDevice);
  Pick(stored[4], core::kPickedInDevice);

  OperationMessage message;
  ASSERT_EQ(WriteCourseData(dc(), ui_, kWriteRemove, message, false), kWriteOk);
  EXPECT_EQ(message.id, 43);
  EXPECT_EQ(app_->state.deviceInfo.courseCount, 4 + TestClubs());
  EXPECT_FALSE(StateOf(stored[1]) & core::kOnDevice);
  EXPECT_FALSE(StateOf(stored[4]) & core::kOnDevice);
  EXPECT_TRUE(StateOf(stored[0]) & core::kOnDevice);
  EXPECT_EQ(coursedb::CountClubs(app_->db, core::kPickedInDevice), 0);

  ASSERT_EQ(WriteCourseData(dc(), ui_, kWriteUpdate, message, false), kWriteOk);
  EXPECT_EQ(message.id, 45);
  EXPECT_EQ(app_->state.deviceInfo.courseCount, 4 + TestClubs());
}

TEST_F(ReadWriteTest, InitialiseChoosesTheSetByMemory) {
  struct Case {
    int32_t model;
    uint8_t memoryCode;  // 22: 4 MB, 23: 8 MB, 24: 16 MB
    std::initializer_list<uint32_t> countries;
    bool everything;
  };
  const Case cases[] = {
      {204, 22, {60, 61, 63, 65, 66, 82, 84, 86, 95, 852, 853, 855, 856, 886}, false},
      {204, 23, {60, 61, 63, 65, 66, 81, 82, 84, 86, 95, 852, 853, 855, 856, 886}, false},
      {434, 24, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model * 100 + c.memoryCode);
    app_.reset();
    drives_.Detach('D');
    RawDiskWith(c.model, c.memoryCode, 0);
    const size_t expected = c.everything ? static_cast<size_t>(app_->db.clubCount() - TestClubs())
                                         : ClubsOf(c.countries).size();
    ASSERT_GT(expected, 0u);
    OperationMessage message;
    ASSERT_EQ(WriteCourseData(dc(), ui_, kWriteInitialise, message, false), kWriteOk)
        << message.text;
    EXPECT_EQ(message.id, 65);
    EXPECT_EQ(app_->state.deviceInfo.courseCount, static_cast<int32_t>(expected) + TestClubs());
    EXPECT_EQ(coursedb::CountClubs(app_->db, core::kOnDevice),
              static_cast<int32_t>(expected) + TestClubs());
    for (uint32_t code : ClubsOf(c.countries)) EXPECT_TRUE(StateOf(code) & core::kOnDevice);
  }
  // The DB25 device got its language information with the image.
  EXPECT_EQ(rawDisk_->dataWrites.size(), 1u);
}

TEST_F(ReadWriteTest, WriteRefusals) {
  RawDiskWith(354, 22, 0);
  OperationMessage message;

  // A catalogue without test clubs and nothing picked: nothing to write.
  for (uint8_t& s : app_->db.STATE()) s = static_cast<uint8_t>(s & ~core::kTest);
  EXPECT_EQ(WriteCourseData(dc(), ui_, kWriteAdd, message, false), kWriteNothingSelected);
  EXPECT_EQ(message.id, 8);

  // An image exactly as long as the room on the device is refused.
  Pick(SomeClubs(3)[2], core::kPickedInCatalogue);
  ASSERT_EQ(WriteCourseData(dc(), ui_, kWriteAll, message, false), kWriteOk);
  const long length = DownloadedBytes();
  app_->state.deviceInfo.capacityBytes = static_cast<int32_t>(length);
  const size_t writes = rawDisk_->dataWrites.size();
  EXPECT_EQ(WriteCourseData(dc(), ui_, kWriteAll, message, false), kWriteTooLarge);
  EXPECT_EQ(message.id, 20);
  EXPECT_NE(message.text.find("2013"), std::string::npos) << message.text;
  EXPECT_EQ(rawDisk_->dataWrites.size(), writes);
  app_->state.deviceInfo.capacityBytes = static_cast<int32_t>(length + 1);
  EXPECT_EQ(WriteCourseData(dc(), ui_, kWriteAll, message, false), kWriteOk);
}

TEST_F(ReadWriteTest, BrokenTransferForgetsTheDevice) {
  RawDiskWith(354, 24, 3);
  DeviceCounters counters;
  ASSERT_EQ(ReadDeviceCourses(dc(), counters), kReaderOk);
  const core::CurrentDevice before = app_->state.deviceInfo;
  OperationMessage message;

  rawDisk_->refuseStreamWrites = true;
  const int r = WriteCourseData(dc(), ui_, kWriteUpdate, message, false);
  EXPECT_GT(r, kWriteRawDiskBase + 1);
  EXPECT_LT(r, kWriteVerifyBase);
  EXPECT_EQ(message.id, 20);
  EXPECT_NE(message.text.find(std::to_string(r)), std::string::npos);
  EXPECT_EQ(coursedb::CountClubs(app_->db, core::kOnDevice), 0);
  EXPECT_EQ(ui_.Count(ScriptedOperationUi::Event::kForget), 1);
  EXPECT_EQ(app_->state.deviceInfo, before);
  EXPECT_FALSE(app_->state.writtenThisRun);

  // The device goes away in the middle of the stream: it is gone, not a
  // failed write.
  ASSERT_EQ(ReadDeviceCourses(dc(), counters), kReaderOk);
  rawDisk_->refuseStreamWrites = false;
  rawDisk_->vanishAfterStreamPages = 2;
  EXPECT_EQ(WriteCourseData(dc(), ui_, kWriteUpdate, message, false), kWriteDeviceGone);
  EXPECT_EQ(message.id, 53);
  EXPECT_EQ(coursedb::CountClubs(app_->db, core::kOnDevice), 0);
  EXPECT_EQ(ui_.Count(ScriptedOperationUi::Event::kForget), 2);
  EXPECT_EQ(app_->state.deviceInfo, before);

  // Gone before the write began: the link says so.
  drives_.Detach('D');
  EXPECT_EQ(WriteCourseData(dc(), ui_, kWriteUpdate, message, false), kWriteDeviceGone);
  EXPECT_EQ(message.id, 53);
  EXPECT_EQ(app_->state.deviceInfo, before);
}

TEST_F(ReadWriteTest, VerificationFailuresAreReported) {
  // A 4 MB and a 16 MB device whose answer cannot be read after the write:
  // a short index read that fails is a real failure on both.
  for (uint8_t memoryCode : {22, 24}) {
    SCOPED_TRACE(memoryCode);
    app_.reset();
    drives_.Detach('D');
    RawDiskWith(354, memoryCode, 0);
    rawDisk_->badAnswerPage = 0;
    OperationMessage message;
    EXPECT_EQ(WriteCourseData(dc(), ui_, kWriteAll, message, false), kWriteVerifyBase + 8);
    EXPECT_EQ(message.id, 12);
    EXPECT_NE(message.text.find("2058"), std::string::npos);
    EXPECT_TRUE(app_->state.writtenThisRun);
    // Not verifying, the same write succeeds and keeps the caller's text.
    message = {-1, "kept"};
    EXPECT_EQ(WriteCourseData(dc(), ui_, kWriteAll, message, true), kWriteOk);
    EXPECT_EQ(message.text, "kept");
  }
}

// A write the device never stored leaves its old bytes where the new index
// should be, and their count runs past the read. On a large device that is
// a failed verification like on any other.
TEST_F(ReadWriteTest, LargeDeviceReportsAWriteThatDidNotLand) {
  for (int32_t model : {354, 504}) {
    SCOPED_TRACE(model);
    app_.reset();
    drives_.Detach('D');
    RawDiskWith(model, 24, 3);
    ASSERT_EQ(app_->state.deviceInfo.memoryMB, 16);
    sim::RawDiskDevice& device = *rawDisk_;
    device.dropDataStreams = true;
    device.onDownload = [&device](uint8_t type, uint32_t, core::ByteSpan payload) {
      uint32_t ca = 0;
      if (type == 2 && core::ReadU32LE(payload, 8, ca)) {
        device.WriteMemory(device.CourseArea() + ca, core::Bytes{0xFF, 0xFF});
      }
    };
    OperationMessage message;
    EXPECT_EQ(WriteCourseData(dc(), ui_, kWriteAll, message, false),
              int{kWriteVerifyBase} + kReaderLimits);
    EXPECT_EQ(message.id, 12);
    EXPECT_NE(message.text.find("2056"), std::string::npos) << message.text;
  }
}

TEST_F(ReadWriteTest, UsbPipeWriteAndReadBack) {
  AttachUsbPipe();
  App& app = MakeApp();
  AttachProgress(app);
  app.state.deviceInfo.model = 164;
  app.state.deviceInfo.memoryMB = 4;
  app.state.deviceInfo.capacityBytes = 0x240000;
  const std::vector<uint32_t> codes = SomeClubs(4);
  for (uint32_t code : codes) Pick(code, core::kPickedInCatalogue);

  OperationMessage message;
  ASSERT_EQ(WriteCourseData(dc(), ui_, kWriteAdd, message, false), kWriteOk) << message.text;
  EXPECT_EQ(message.id, 19);
  for (uint32_t code : codes) EXPECT_TRUE(StateOf(code) & core::kOnDevice);
  EXPECT_EQ(usb_->state().image.size() % 64, 0u);
  EXPECT_EQ(ui_.bar.High(), 119);
  EXPECT_GE(ui_.bar.Position(), 20);

  usb_->faults().writeBudget = 0;
  const int r = WriteCourseData(dc(), ui_, kWriteUpdate, message, false);
  EXPECT_GT(r, kWriteUsbPipeBase);
  EXPECT_LT(r, kWriteRawDiskBase);
}

TEST_F(ReadWriteTest, SerialWriteThenRemoveByMarking) {
  sim::SerialDevice& device = AttachSerial();
  App& app = MakeApp();
  AttachProgress(app);
  device.UseImageMemory({});
  app.state.deviceInfo.model = 119;
  app.state.deviceInfo.memoryMB = 4;
  app.state.deviceInfo.capacityBytes = 0x1D0000;
  const std::vector<uint32_t> codes = SomeClubs(3);
  for (uint32_t code : codes) Pick(code, core::kPickedInCatalogue);

  OperationMessage message;
  ASSERT_EQ(WriteCourseData(dc(), ui_, kWriteAdd, message, false), kWriteOk) << message.text;
  EXPECT_EQ(message.id, 19);
  for (uint32_t code : codes) EXPECT_TRUE(StateOf(code) & core::kOnDevice);
  const core::Bytes written = device.ImageMemory();
  EXPECT_EQ(written.size() % 1024, 0u);

  // Removal marks the entry in place and writes the same sector span back.
  Pick(codes[1], core::kPickedInDevice);
  sink_.Clear();
  ASSERT_EQ(RemoveQL104(dc(), ui_, message), kWriteOk);
  EXPECT_EQ(message.id, 43);
  uint32_t ca = 0;
  core::ReadU32LE(written, 12, ca);
  const uint32_t sa = ca / 4096 * 4096;
  const long nc = 3 + TestClubs();
  const core::Bytes back = device.Memory(sa);
  EXPECT_EQ(back.size(), (ca - sa + 2 + 22 * nc + 1023) / 1024 * 1024);
  const core::Bytes after = device.ImageMemory();
  EXPECT_TRUE(std::equal(after.begin(), after.begin() + ca, written.begin()));
  EXPECT_TRUE(sink_.Contains(core::Format(
      "--- RemoveQL104(): SADDR=%ld,CADDR=%ld,NC=%ld,Size=%ld\r\n", static_cast<long>(sa),
      static_cast<long>(ca), nc, static_cast<long>(ca - sa + 2 + 22 * nc))));
  EXPECT_TRUE(
      sink_.Contains(core::Format("--- CheckATMEGA(): NC=%ld,NV=%ld,NT=%ld,NU=0,NR=1,NX=0\r\n", nc,
                                  nc - 1, static_cast<long>(TestClubs()))));
  EXPECT_FALSE(StateOf(codes[1]) & core::kOnDevice);
  EXPECT_TRUE(StateOf(codes[0]) & core::kOnDevice);

  // Nothing picked: nothing is asked of the device.
  const size_t commands = device.Commands().size();
  EXPECT_EQ(RemoveQL104(dc(), ui_, message), 2311);
  EXPECT_TRUE(sink_.Contains("*** RemoveQL104(): ERR_NODATA (NO SELECTION)\r\n"));
  EXPECT_EQ(device.Commands().size(), commands);

  // A block the device refuses to store fails the transfer.
  sim::SerialDevice::Behaviour behaviour;
  behaviour.flashFailBlock = 0;
  device.SetBehaviour(behaviour);
  message = {};
  EXPECT_EQ(WriteCourseData(dc(), ui_, kWriteUpdate, message, false), kWriteSerialBase + 5);
  EXPECT_EQ(message.id, 20);
  EXPECT_NE(message.text.find("2025"), std::string::npos);
}

// A removal that the device's answers stop before anything is written tells
// the window so, with the code of its step, as every other failed write
// does: the window must not go blank as if nothing had been asked.
TEST_F(ReadWriteTest, SerialRemovalStoppedByTheDeviceSaysSo) {
  sim::SerialDevice& device = AttachSerial();
  App& app = MakeApp();
  app.state.deviceInfo.model = 119;
  app.state.deviceInfo.memoryMB = 4;
  app.state.deviceInfo.capacityBytes = 0x1D0000;
  Pick(SomeClubs(1)[0], core::kPickedInDevice);
  const struct {
    const char* name;
    std::function<void()> answer;
    int result;
    int message;
  } cases[] = {
      {"no index", [&] { device.SetCourseData(0x2000, {}); }, 2313, 12},
      {"a count whose entries were not sent",
       [&] {
         device.SetCourseData(0x2000, core::Bytes{0x50, 0x00, 0x01});
       },
       2314, 12},
      {"commands refused",
       [&] {
         sim::SerialDevice::Behaviour b;
         b.nacCommands = true;
         device.SetBehaviour(b);
       },
       2312, 12},
      {"no answer",
       [&] {
         sim::SerialDevice::Behaviour b;
         b.silent = true;
         device.SetBehaviour(b);
       },
       kWriteDeviceGone, 53},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.answer();
    OperationMessage message;
    EXPECT_EQ(RemoveQL104(dc(), ui_, message), c.result);
    EXPECT_EQ(message.id, c.message);
    EXPECT_EQ(message.text, dc().Message(c.message, {c.result}).text);
    EXPECT_FALSE(app.serial.IsOpen());
  }
}

// --- mass-storage reset -------------------------------------------------

class ResetTest : public ReadWriteTest {
 protected:
  // The link keeps device files it cannot write back in the user's state
  // folder, which it takes from the environment: each test gets its own.
  void SetUp() override {
    ReadWriteTest::SetUp();
    for (const char* name : {"HOME", "XDG_STATE_HOME"}) {
      if (const char* value = std::getenv(name)) savedEnvironment_[name] = value;
    }
    stateHome_ = (folder_ / "state").string();
    setenv("XDG_STATE_HOME", stateHome_.c_str(), 1);
  }
  void TearDown() override {
    ReadWriteTest::TearDown();
    for (const char* name : {"HOME", "XDG_STATE_HOME"}) {
      const auto saved = savedEnvironment_.find(name);
      if (saved != savedEnvironment_.end()) {
        setenv(name, saved->second.c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  }
  std::string StateFolder() const { return stateHome_ + "/qlmanager"; }

  sim::MassStorageDevice& Device(int32_t model) {
    sim::MassStorageOptions options;
    options.model = model;
    sim::MassStorageDevice& device = AttachMassStorage(options);
    MakeApp();
    AttachProgress(*app_);
    return device;
  }
  core::Bytes Served(const std::string& name) {
    return core::ReadFileNewByte(app_->ctx, 0, ServedFile(name).string());
  }

  std::string stateHome_;
  std::map<std::string, std::string> savedEnvironment_;
};

TEST_F(ResetTest, RewritesEverythingAndKeepsTheDevicesFiles) {
  for (int32_t model : {714, 604}) {
    SCOPED_TRACE(model);
    app_.reset();
    drives_.Detach('E');
    sim::MassStorageDevice& device = Device(model);
    const auto own = testing::OwnFiles(device);
    ASSERT_GE(own.size(), 4u);

    EXPECT_EQ(ResetMassStorageDevice(dc(), ui_, model), 0);
    EXPECT_EQ(device.formats.size(), 1u);
    EXPECT_EQ(testing::OwnFiles(device), own);
    core::Bytes qldb;
    ASSERT_TRUE(device.Memory().Get("qldb.bin", qldb));
    EXPECT_EQ(qldb.size() % 512, 0u);
    EXPECT_EQ(std::string(qldb.begin(), qldb.begin() + 4), "NRQL");
    core::DeviceInfo info;
    ASSERT_EQ(app_->massStorage.K2UsbGetDevInfo('E', info), 0);
    EXPECT_EQ(info.courseCount, app_->db.clubCount());
    EXPECT_FALSE(device.installedFirmware.empty());

    core::Bytes altdb, gidb;
    const bool hasMaps = device.Memory().Get("altdb.bin", altdb);
    EXPECT_EQ(device.Memory().Get("gidb.bin", gidb), hasMaps);
    EXPECT_EQ(hasMaps, model == 714);
    if (hasMaps) {
      EXPECT_EQ(altdb, Served("LINF.bin"));
      EXPECT_EQ(gidb, Served("GIDB_M.bin"));
    }
    EXPECT_TRUE(sink_.Contains(
        core::Format("--- Downloading %ld bytes\r\n", static_cast<long>(qldb.size()))));
  }
}

// The maps go through a file of the temporary folder, where another user
// may put a link to a file of ours under the name it is about to get: the
// name is made and taken in one step, so the link cannot be followed.
TEST_F(ResetTest, TheMapsTemporaryFileCannotBeTakenOver) {
  sim::MassStorageDevice& device = Device(714);
  const std::filesystem::path victim = folder_ / "victim";
  std::ofstream(victim) << "mine";
  int tried = 0;
  drives_.beforeHostOpen = [&](const std::string& path, platform::OpenMode mode) {
    if (mode != platform::OpenMode::kWrite || path.find("altdb.bin") == std::string::npos) return;
    ++tried;
    std::error_code ignored;
    std::filesystem::create_symlink(victim, path, ignored);
  };
  EXPECT_EQ(ResetMassStorageDevice(dc(), ui_, 714), 0);
  drives_.beforeHostOpen = nullptr;
  EXPECT_EQ(tried, 1);
  std::ifstream in(victim);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "mine");
  core::Bytes altdb;
  ASSERT_TRUE(device.Memory().Get("altdb.bin", altdb));
  EXPECT_EQ(altdb, Served("LINF.bin"));
}

// TMPDIR naming no folder is the user's mistake, not a reason for the
// program to end: the maps go through the system's temporary folder.
TEST_F(ResetTest, ATmpdirThatIsNoFolderDoesNotEndTheProgram) {
  sim::MassStorageDevice& device = Device(714);
  const char* saved = std::getenv("TMPDIR");
  const std::string before = saved != nullptr ? saved : "";
  setenv("TMPDIR", (folder_ / "no-such-folder").c_str(), 1);
  const int result = ResetMassStorageDevice(dc(), ui_, 714);
  if (saved != nullptr) {
    setenv("TMPDIR", before.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_EQ(result, 0);
  core::Bytes altdb;
  ASSERT_TRUE(device.Memory().Get("altdb.bin", altdb));
  EXPECT_EQ(altdb, Served("LINF.bin"));
}

TEST_F(ResetTest, Failures) {
  // Below the mass-storage family nothing happens.
  Device(604);
  EXPECT_EQ(ResetMassStorageDevice(dc(), ui_, 434), 0);
  EXPECT_TRUE(massStorage_->formats.empty());

  // A device file that cannot be kept whole: the format is never started.
  massStorage_->Memory().Put("a-very-long-name-of-a-record.his", core::Bytes{1, 2, 3});
  EXPECT_EQ(ResetMassStorageDevice(dc(), ui_, 604), 2);
  EXPECT_TRUE(massStorage_->formats.empty());
  ASSERT_FALSE(ui_.BoxTexts().empty());
  EXPECT_EQ(ui_.BoxTexts().back(), "ERROR(FORMAT) - TIMEOUT(4)");
  massStorage_->Memory().Remove("a-very-long-name-of-a-record.his");

  // Firmware the device cannot take is reported.
  core::Bytes broken(20480, 0xFF);
  std::copy_n("K2FF", 4, broken.begin());
  ASSERT_EQ(core::SaveFileBin(app_->ctx, broken.size(), broken.data(),
                              ServedFile("FW604_105_k2ff.bin").string(), false),
            0);
  EXPECT_EQ(ResetMassStorageDevice(dc(), ui_, 604), 7);

  // No firmware on the server for the model.
  std::filesystem::remove(ServedFile("FW604_105_k2ff.bin"));
  EXPECT_EQ(ResetMassStorageDevice(dc(), ui_, 604), 6);

  // No device.
  app_.reset();
  drives_.Detach('E');
  MakeApp();
  EXPECT_EQ(ResetMassStorageDevice(dc(), ui_, 604), 1);
  EXPECT_EQ(ui_.BoxTexts().back(), "ERROR - DEVICE IS NOT CONNECTED");
}

// A system without the programs a format runs: nothing on the drive is
// touched, and the box names the package in the interface language.
TEST_F(ResetTest, MissingFormatPackageIsNamedBeforeAnythingIsTouched) {
  sim::MassStorageDevice& device = Device(604);
  const auto own = testing::OwnFiles(device);
  const struct {
    int region;
    const char* package;
    const char* box;
  } cases[] = {
      {0, "udisks2",
       "The device cannot be formatted: the package udisks2 is not installed. Install it "
       "(sudo apt-get install udisks2) and try again."},
      {1, "dosfstools",
       "장치를 포맷할 수 없습니다. dosfstools 패키지가 설치되어 있지 않습니다. 패키지를 설치한 "
       "뒤(sudo apt-get install dosfstools) 다시 시도하십시오."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.package);
    drives_.missingFormatPackage = c.package;
    dc().state.regionCode = c.region;
    EXPECT_EQ(ResetMassStorageDevice(dc(), ui_, 604), 2);
    ASSERT_FALSE(ui_.BoxTexts().empty());
    EXPECT_EQ(ui_.BoxTexts().back(), c.box);
    EXPECT_TRUE(sink_.Contains(
        core::Format("*** ResetMassStorageDevice(): ERR_PACKAGE [%s]\r\n", c.package)));
    EXPECT_TRUE(device.formats.empty());
    EXPECT_EQ(testing::OwnFiles(device), own);
  }
  drives_.missingFormatPackage.clear();
  dc().state.regionCode = 0;
  EXPECT_EQ(ResetMassStorageDevice(dc(), ui_, 604), 0);
  EXPECT_EQ(device.formats.size(), 1u);
}

// The drive does not come back from its format: the device's files wait in
// the state folder, the reset says where, and the next one writes them back.
TEST_F(ResetTest, FilesKeptWhileTheDriveIsAwayAreShownAndWrittenBack) {
  sim::MassStorageDevice& device = Device(604);
  const auto own = testing::OwnFiles(device);
  device.remountFails = true;
  EXPECT_EQ(ResetMassStorageDevice(dc(), ui_, 604), 2);
  const std::string kept = StateFolder() + "/QL604";
  EXPECT_EQ(ui_.BoxTexts(),
            (std::vector<std::string>{"ERROR(FORMAT) - TIMEOUT(2)",
                                      "ERROR(RESTORE) - DEVICE FILES KEPT IN [" + kept + "]"}));
  EXPECT_EQ(core::ReadFileNewByte(app_->ctx, 0, kept + "/blog.bin"), own.at("blog.bin"));

  device.remountFails = false;
  device.Mount();
  EXPECT_EQ(ResetMassStorageDevice(dc(), ui_, 604), 0);
  EXPECT_EQ(device.formats.size(), 2u);
  EXPECT_EQ(testing::OwnFiles(device), own);
  EXPECT_FALSE(std::filesystem::exists(kept));
  EXPECT_EQ(ui_.BoxTexts().size(), 2u);
}

// The device is used between a reset whose files had to wait on the
// computer and the next one: what it wrote since is newer than the kept
// copy. The next reset puts the device's own files back as they are now,
// and the kept copy adds only what the drive no longer has.
TEST_F(ResetTest, KeptCopyDoesNotReplaceWhatTheDeviceWroteSince) {
  sim::MassStorageDevice& device = Device(604);
  const auto own = testing::OwnFiles(device);
  device.remountFails = true;
  EXPECT_EQ(ResetMassStorageDevice(dc(), ui_, 604), 2);
  device.remountFails = false;
  device.Mount();
  const core::Bytes newerLog = {'B', '1', '2', '3'};
  device.Memory().Put("config.sys", own.at("config.sys"));
  device.Memory().Put("blog.bin", newerLog);

  EXPECT_EQ(ResetMassStorageDevice(dc(), ui_, 604), 0);
  auto expected = own;
  expected["blog.bin"] = newerLog;
  EXPECT_EQ(testing::OwnFiles(device), expected);
}

// Two resets in a row could not put the device's files back: two copies
// wait, the second one holding what the device wrote after the first. Where
// both hold a file, the newer copy's goes back to the drive.
TEST_F(ResetTest, NewestKeptCopyGoesBackFirst) {
  sim::MassStorageDevice& device = Device(604);
  const auto own = testing::OwnFiles(device);
  device.remountFails = true;
  EXPECT_EQ(ResetMassStorageDevice(dc(), ui_, 604), 2);
  device.Mount();
  const core::Bytes newerLog = {'B', '1', '2', '3'};
  device.Memory().Put("config.sys", own.at("config.sys"));
  device.Memory().Put("blog.bin", newerLog);
  EXPECT_EQ(ResetMassStorageDevice(dc(), ui_, 604), 2);

  device.remountFails = false;
  device.Mount();
  EXPECT_EQ(ResetMassStorageDevice(dc(), ui_, 604), 0);
  auto expected = own;
  expected["blog.bin"] = newerLog;
  EXPECT_EQ(testing::OwnFiles(device), expected);
  std::vector<platform::DirEntry> left;
  app_->ctx.fs.List(StateFolder(), left);
  EXPECT_TRUE(left.empty()) << left.front().name;
}

// The format succeeds but the drive goes away while its files go back:
// they wait in the state folder, and the reset fails with a code of its own.
TEST_F(ResetTest, FilesNotBackAfterAFormatFailTheReset) {
  sim::MassStorageDevice& device = Device(604);
  const auto own = testing::OwnFiles(device);
  device.vanishAfterWrites = 1;
  EXPECT_EQ(ResetMassStorageDevice(dc(), ui_, 604), 8);
  EXPECT_EQ(device.formats.size(), 1u);
  const std::string kept = StateFolder() + "/QL604";
  EXPECT_EQ(ui_.BoxTexts(),
            (std::vector<std::string>{"ERROR(RESTORE) - DEVICE FILES KEPT IN [" + kept + "]"}));
  EXPECT_EQ(core::ReadFileNewByte(app_->ctx, 0, kept + "/blog.bin"), own.at("blog.bin"));
  EXPECT_FALSE(device.Memory().Exists("qldb.bin")) << "nothing written after the failure";
}

// Files that could be neither written back nor kept exist only in the
// link: no later reset drops them, and none formats before they are back.
TEST_F(ResetTest, FilesThatExistNowhereElseAreNeverDropped) {
  // The state folder would lie under a plain file: it cannot be made.
  std::ofstream(folder_ / "blocked") << "x";
  stateHome_ = (folder_ / "blocked" / "state").string();
  setenv("XDG_STATE_HOME", stateHome_.c_str(), 1);
  sim::MassStorageDevice& device = Device(604);
  const auto own = testing::OwnFiles(device);
  const std::string unsaved = "ERROR(RESTORE) - DEVICE FILES COULD NOT BE KEPT IN [" +
                              StateFolder() +
                              "]\r\nKEEP THIS PROGRAM OPEN: THE NEXT RESET WRITES THEM BACK FIRST";

  device.remountFails = true;
  EXPECT_EQ(ResetMassStorageDevice(dc(), ui_, 604), 2);
  EXPECT_EQ(ui_.BoxTexts().back(), unsaved);

  // Back, but the log cannot be written: the files stay with the link and
  // nothing is formatted.
  device.remountFails = false;
  device.Mount();
  // (written beside under another name first, then renamed)
  const std::string blogWrite = std::string("blog.bin") + core::kPartSuffix;
  device.RefuseOpens(blogWrite, 1000);
  EXPECT_EQ(ResetMassStorageDevice(dc(), ui_, 604), 2);
  EXPECT_EQ(ui_.BoxTexts().back(), unsaved);
  EXPECT_EQ(device.formats.size(), 1u);

  device.RefuseOpens(blogWrite, 0);
  EXPECT_EQ(ResetMassStorageDevice(dc(), ui_, 604), 0);
  EXPECT_EQ(testing::OwnFiles(device), own);
}

// Without a state folder nothing could wait for a drive that does not come
// back: the reset refuses before it touches the device.
TEST_F(ResetTest, NoStateFolderNoFormat) {
  unsetenv("HOME");
  setenv("XDG_STATE_HOME", "relative/state", 1);
  sim::MassStorageDevice& device = Device(604);
  const auto own = testing::OwnFiles(device);
  EXPECT_EQ(ResetMassStorageDevice(dc(), ui_, 604), 2);
  EXPECT_TRUE(device.formats.empty());
  EXPECT_EQ(ui_.BoxTexts(),
            (std::vector<std::string>{"ERROR(FORMAT) - NO FOLDER TO KEEP THE DEVICE FILES (HOME, "
                                      "XDG_STATE_HOME)"}));
  EXPECT_EQ(testing::OwnFiles(device), own);
}

// The boxes about the device's own files are in the interface language; the
// folder is named as it is.
TEST_F(ResetTest, FilesKeptAreSaidInTheInterfaceLanguage) {
  sim::MassStorageDevice& device = Device(604);
  for (int region = core::kKorean; region < core::kLanguageCount; ++region) {
    SCOPED_TRACE(region);
    dc().state.regionCode = static_cast<uint8_t>(region);
    // The drive does not come back: the files wait in the state folder.
    device.remountFails = true;
    EXPECT_EQ(ResetMassStorageDevice(dc(), ui_, 604), 2);
    const std::string kept = ui_.BoxTexts().back();
    EXPECT_NE(kept.find("[" + StateFolder() + "/QL604]"), std::string::npos) << kept;
    EXPECT_EQ(kept.find("DEVICE FILES"), std::string::npos) << kept;
    device.remountFails = false;
    device.Mount();
    EXPECT_EQ(ResetMassStorageDevice(dc(), ui_, 604), 0);
  }
}

// No folder to keep them in: nothing is formatted, and the box says why in
// the interface language.
TEST_F(ResetTest, NoFolderForTheDeviceFilesIsSaidInTheInterfaceLanguage) {
  unsetenv("HOME");
  setenv("XDG_STATE_HOME", "relative/state", 1);
  Device(604);
  for (int region = core::kKorean; region < core::kLanguageCount; ++region) {
    SCOPED_TRACE(region);
    dc().state.regionCode = static_cast<uint8_t>(region);
    EXPECT_EQ(ResetMassStorageDevice(dc(), ui_, 604), 2);
    const std::string none = ui_.BoxTexts().back();
    EXPECT_NE(none.find("(HOME, XDG_STATE_HOME)"), std::string::npos) << none;
    EXPECT_EQ(none.find("NO FOLDER"), std::string::npos) << none;
  }
}

// Files that could be neither written back nor kept: the box that asks the
// user to keep the program open is in the interface language.
TEST_F(ResetTest, KeepTheProgramOpenIsSaidInTheInterfaceLanguage) {
  std::ofstream(folder_ / "blocked") << "x";
  stateHome_ = (folder_ / "blocked" / "state").string();
  setenv("XDG_STATE_HOME", stateHome_.c_str(), 1);
  sim::MassStorageDevice& device = Device(604);
  device.remountFails = true;
  for (int region = core::kKorean; region < core::kLanguageCount; ++region) {
    SCOPED_TRACE(region);
    dc().state.regionCode = static_cast<uint8_t>(region);
    EXPECT_EQ(ResetMassStorageDevice(dc(), ui_, 604), 2);
    const std::string unsaved = ui_.BoxTexts().back();
    EXPECT_NE(unsaved.find("[" + StateFolder() + "]"), std::string::npos) << unsaved;
    EXPECT_EQ(unsaved.find("KEEP THIS PROGRAM OPEN"), std::string::npos) << unsaved;
  }
}

TEST_F(ResetTest, MapFileMissingOnTheServer) {
  Device(714);
  std::filesystem::remove(ServedFile("GIDB_M.bin"));
  EXPECT_EQ(ResetMassStorageDevice(dc(), ui_, 714), 5);
  core::Bytes gidb;
  EXPECT_FALSE(massStorage_->Memory().Get("gidb.bin", gidb));
}

TEST(VerificationExcuse, OnlyTheKnownAnswersOfLargeDevices) {
  struct Case {
    int32_t memoryMB;
    int code;
    int64_t length;
    bool excused;
  };
  const Case cases[] = {
      {16, 6, 819712, true},  {32, 6, 819712, true}, {16, 8, 819712, true},  {16, 6, 819200, false},
      {16, 8, 819200, false}, {16, 6, 4096, false},  {16, 5, 4096, false},   {16, 9, 4096, false},
      {8, 6, 900000, false},  {4, 8, 900000, false}, {16, 2, 900000, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VerificationExcused(c.memoryMB, c.code, c.length), c.excused)
        << c.memoryMB << " MB, code " << c.code << ", " << c.length << " bytes";
  }
}

}  // namespace
}  // namespace qlm::device
