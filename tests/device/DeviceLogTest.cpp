/*
 * Checks how 64-byte device log records are parsed, how a log area is walked slot by slot, how a
 * record becomes an upload form, and how the whole device-log step behaves against the reference
 * server and a simulated raw-disk device. The free helpers build records byte by byte, fill slots
 * with 0xFF like unwritten memory, and join slots into an area, so slot k starts at byte 64*k. The
 * fixture writes such an area at the device's identity address, and Connect then runs detection
 * and stores the device record. RunDeviceLogStep must come after both. Results are judged by the
 * posts the server saw, the device's writes to its identity area, and the lines in the log sink.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/DeviceLog.h"
#include "device/DeviceRecord.h"
#include "tests/device/DeviceFixture.h"

namespace qlm::device {
namespace {

using testing::DeviceTest;

// Every record and slot here is this many bytes. The expectations assume 64, as the refused size
// of 63 and the walk offsets 64 and 256 show.
constexpr size_t kSlot = DeviceLogRecord::kSize;

// One 64-byte record as the device writes it, laid out by hand.
struct RawRecord {
  // Byte 1 of the record, read back as a number, so '3' gives DTYPE 3.
  char type = '1';
  // Six characters copied to bytes 2..7 without a terminator. The parser takes them as digits
  // without checking them.
  const char* date = "240517";
  const char* time = "093012";
  // Byte 14, read back unsigned, so 0xFE becomes 254.
  uint8_t battery = 87;
  // Bytes 15..18 and 19..22, each written big-endian by PutBE.
  int32_t lat = 0, lon = 0;
  // Ten values in bytes 23..62, four bytes each, which leaves byte 63 as filler.
  int32_t values[10] = {};
};

// Writes the most significant byte first: 0x01020304 becomes 01 02 03 04, and -1 becomes FF FF FF
// FF. Going through uint32_t keeps the shifts defined for negative values.
void PutBE(uint8_t* p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  p[0] = static_cast<uint8_t>(u >> 24);
  p[1] = static_cast<uint8_t>(u >> 16);
  p[2] = static_cast<uint8_t>(u >> 8);
  p[3] = static_cast<uint8_t>(u);
}

// Lays a RawRecord out at fixed offsets after a leading 'B'. Other first bytes, such as 'Z' or
// 0x01, are refused with ERR_DATA_HEAD.
core::Bytes RecordBytes(const RawRecord& r) {
  core::Bytes b(kSlot, 0xEE);  // byte 63 is not used: never zero it for the parser
  b[0] = 'B';
  b[1] = static_cast<uint8_t>(r.type);
  std::memcpy(&b[2], r.date, 6);
  std::memcpy(&b[8], r.time, 6);
  b[14] = r.battery;
  PutBE(&b[15], r.lat);
  PutBE(&b[19], r.lon);
  // The last value ends at byte 23 + 4*9 + 3 = 62.
  for (int i = 0; i < 10; ++i) PutBE(&b[23 + 4 * i], r.values[i]);
  return b;
}

// A slot that begins with `head` and is otherwise 0xFF, as unwritten memory.
core::Bytes Slot(const std::string& head) {
  core::Bytes b(kSlot, 0xFF);
  // min keeps a head longer than the slot from overrunning it. An empty head leaves the whole slot
  // 0xFF, which the walk reads as erased memory and the end of the log.
  std::memcpy(b.data(), head.data(), std::min(head.size(), kSlot));
  return b;
}

// Appends the slots in order without padding, so offsets stay multiples of 64 only while every
// slot is a full one.
core::Bytes Join(const std::vector<core::Bytes>& slots) {
  core::Bytes out;
  for (const auto& s : slots) out.insert(out.end(), s.begin(), s.end());
  return out;
}

// Makes records that differ by n. For example, Sample(2) has type '2', lat 13000002, lon -45000002
// and values 200..209. The type is '0' + n, so n above 9 gives no digit.
RawRecord Sample(int n) {
  RawRecord r;
  r.type = static_cast<char>('0' + n);
  r.lat = 13000000 + n;
  r.lon = -45000000 - n;
  for (int i = 0; i < 10; ++i) r.values[i] = n * 100 + i;
  return r;
}

TEST(ReadDevLog, ParsesEveryField) {
  core::CapturingSink sink;
  core::Log log(&sink);
  RawRecord raw;
  raw.type = '3';
  raw.date = "2405A7";  // digits are not checked: 'A' counts as 17
  raw.time = "235959";
  raw.battery = 0xFE;
  raw.lat = -12345678;
  raw.lon = 0x7FFFFFFF;
  for (int i = 0; i < 10; ++i) raw.values[i] = (i % 2 ? -1 : 1) * (i * 1000 + 7);
  const core::Bytes bytes = RecordBytes(raw);
  DeviceLogRecord record;
  // ReadDevLog returns false when it accepts the record and true when it refuses it.
  ASSERT_FALSE(ReadDevLog(log, bytes.size(), bytes.data(), record));
  EXPECT_EQ(record.DTYPE, 3);
  // Each date character counts as its code minus '0'. "2405A7" gives 2,4,0,5,17,7, and 17 in the
  // tens place adds 170, so the date is 240500 + 170 + 7.
  EXPECT_EQ(record.LDATE, 240500 + 170 + 7);
  EXPECT_EQ(record.LTIME, 235959);
  EXPECT_EQ(record.BATLV, 254);
  EXPECT_EQ(record.DLLAT, -12345678);
  // The largest int32 comes back unchanged, so the four-byte field loses no sign or width.
  EXPECT_EQ(record.DLLON, 0x7FFFFFFF);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(record.LVAL[i], raw.values[i]) << i;
  // An accepted record writes no log line.
  EXPECT_TRUE(sink.Lines().empty());
}

TEST(ReadDevLog, RefusalsClearTheRecordAndSayWhy) {
  const core::Bytes good = RecordBytes(Sample(1));
  core::Bytes zed = good, control = good;
  zed[0] = 'Z';
  // A control byte is shown as '_' with its value in unpadded hex, as the expected "(_,0x1)"
  // shows.
  control[0] = 0x01;
  struct Case {
    const uint8_t* bytes;
    size_t remaining;
    const char* line;
  } cases[] = {
      {nullptr, 64, "*** ReadDevLog(): ERR_NULL_DATA\r\n"},
      {good.data(), 63, "*** ReadDevLog(): ERR_DATA_SIZE (63)\r\n"},
      {zed.data(), 64, "*** ReadDevLog(): ERR_DATA_HEAD (Z,0x5A)\r\n"},
      {control.data(), 64, "*** ReadDevLog(): ERR_DATA_HEAD (_,0x1)\r\n"},
  };
  for (const auto& c : cases) {
    core::CapturingSink sink;
    core::Log log(&sink);
    DeviceLogRecord record;
    // Nonzero values set beforehand make the zeroing on refusal visible.
    record.DTYPE = record.LDATE = record.LVAL[9] = 5;
    // The null check comes first: the null case passes a full 64 as remaining and still gets
    // ERR_NULL_DATA.
    EXPECT_TRUE(ReadDevLog(log, c.remaining, c.bytes, record)) << c.line;
    EXPECT_EQ(sink.Lines(), std::vector<std::string>{c.line});
    EXPECT_EQ(record.DTYPE, 0);
    EXPECT_EQ(record.LDATE, 0);
    EXPECT_EQ(record.LVAL[9], 0);
  }
}

// In the first case the slots sit at 0 (identity block), 64 (record), 128 ("RD"), 192 (two zero
// bytes) and 256 (record), so only 64 and 256 reach the callback.
TEST(WalkDevLog, SkipsMarkedSlotsAndStopsAtTheFirstForeignOne) {
  struct Case {
    const char* name;
    core::Bytes area;
    long count;
    std::vector<size_t> offsets;
  } cases[] = {
      {"identity block, acknowledgement and empty slots are skipped",
       Join({Slot("IDnrvV0000000000A"), RecordBytes(Sample(1)), Slot("RD"),
             Slot(std::string(2, '\0')), RecordBytes(Sample(2))}),
       2,
       {64, 256}},
      {"a second slot beginning with Z ends the log",
       Join({RecordBytes(Sample(1)), Slot("Z"), RecordBytes(Sample(2))}),
       1,
       {0}},
      {"erased memory ends the log", Join({Slot("ID"), Slot(""), RecordBytes(Sample(1))}), 0, {}},
      {"a lone R at the end is no acknowledgement",
       [] {
         // A 65-byte area: one record and a trailing 'R' too short to be an acknowledgement slot.
         // The walk counts 1 and does not fail.
         core::Bytes b = RecordBytes(Sample(1));
         b.push_back('R');
         return b;
       }(),
       1,
       {0}},
      {"a half record at the end fails the walk",
       [] {
         // Cutting two records to 104 bytes leaves 40 bytes at offset 64. The first record is
         // still reported before the walk returns -1.
         core::Bytes b = Join({RecordBytes(Sample(1)), RecordBytes(Sample(2))});
         b.resize(64 + 40);
         return b;
       }(),
       -1,
       {0}},
      {"nothing at all", {}, 0, {}},
  };
  for (const auto& c : cases) {
    core::CapturingSink sink;
    core::Log log(&sink);
    std::vector<size_t> offsets;
    // The result is the number of records handed to the callback, or -1 when a record could not be
    // read.
    const long count =
        WalkDevLog(log, c.area.data(), c.area.size(),
                   [&](size_t offset, const DeviceLogRecord&) { offsets.push_back(offset); });
    EXPECT_EQ(count, c.count) << c.name;
    EXPECT_EQ(offsets, c.offsets) << c.name;
    if (c.count < 0) {
      // The failure is logged twice: once by ReadDevLog with the short size, and once by the
      // caller with the slot's offset.
      EXPECT_TRUE(sink.Contains("*** ReadDevLog(): ERR_DATA_SIZE (40)\r\n"));
      EXPECT_TRUE(sink.Contains("*** UploadDevLog(): ERR_READ_LOG [@64]\r\n"));
    }
  }
}

// The model is the five characters after the first three of the identity, or as many as there are.
// "nrvV404AB12345C" gives "V404A", "nrvV40" gives "V40", and "nrv" or "" give an empty model.
TEST(DevLogForm, ExactTextWithTheModelCutFromTheIdentity) {
  DeviceLogRecord r;
  r.DTYPE = 2;
  r.LDATE = 240517;
  r.LTIME = 93012;
  r.BATLV = 87;
  r.DLLAT = 13000001;
  r.DLLON = -45000001;
  for (int i = 0; i < 10; ++i) r.LVAL[i] = i - 3;
  EXPECT_EQ(DevLogForm("nrvV404AB12345C", r),
            "DEVID=nrvV404AB12345C&MODEL=V404A&DTYPE=2&LDATE=240517&LTIME=93012&BATLV=87&"
            "DLLAT=13000001&DLLON=-45000001&LVAL0=-3&LVAL1=-2&LVAL2=-1&LVAL3=0&LVAL4=1&LVAL5=2&"
            "LVAL6=3&LVAL7=4&LVAL8=5&LVAL9=6");
  struct Case {
    const char* identity;
    const char* model;
  } cases[] = {
      {"nrvV404AB12345C", "V404A"}, {"nrvV40", "V40"}, {"nrvV", "V"}, {"nrv", ""}, {"", ""}};
  for (const auto& c : cases) {
    const std::string form = DevLogForm(c.identity, r);
    // Only the part before "&DTYPE=" is compared, since the record fields are the same in every
    // case.
    EXPECT_EQ(form.substr(0, form.find("&DTYPE=")),
              std::string("DEVID=") + c.identity + "&MODEL=" + c.model);
  }
}

// The device-log step end to end: the reference server, a simulated raw-disk
// device whose identity/log area is laid out by hand, and the App.
class DeviceLogTest : public DeviceTest {
 protected:
  // The area is written at the identity address, so the identity block and the log share one run
  // of slots starting there.
  sim::RawDiskDevice& Attach(int32_t model, const std::string& identity, const core::Bytes& area) {
    sim::RawDiskOptions options;
    options.model = model;
    options.identity = identity;
    sim::RawDiskDevice& device = AttachRawDisk(options);
    device.WriteMemory(device.IdentityArea(), area);
    return device;
  }
  // The device as detection leaves it: the link has read its information.
  App& Connect() {
    // Call after Attach: MakeApp and GetQLInfo read the device already attached, and a result of 0
    // is expected from GetQLInfo.
    App& app = MakeApp();
    core::DeviceInfo info;
    EXPECT_EQ(app.rawDisk.GetQLInfo(info), 0);
    StoreDeviceInfo(app.state.deviceInfo, info);
    return app;
  }
  // Keeps only the posts made to one script, in the order Posts returns them.
  std::vector<tools::PostRecord> PostsTo(const std::string& script) {
    std::vector<tools::PostRecord> out;
    for (const auto& post : Posts()) {
      if (post.script == script) out.push_back(post);
    }
    return out;
  }
  bool IdentityAreaWritten(const sim::RawDiskDevice& device) {
    // Counts only writes whose address is exactly the identity area's start.
    for (uint32_t address : device.dataWrites) {
      if (address == device.IdentityArea()) return true;
    }
    return false;
  }
  // What the last write to the identity area began with.
  std::string Acknowledgement(const sim::RawDiskDevice& device, size_t n) {
    // Reads current memory, so the result shows the last write to the area's start plus whatever
    // that write left untouched.
    const core::Bytes head = device.ReadMemory(device.IdentityArea(), n);
    return std::string(head.begin(), head.end());
  }

  // Three records, a slot beginning with "Z", and one more that must stay.
  static core::Bytes LogArea(const std::string& identity) {
    // Slots fall at 0 (identity), 64, 128 and 192 (Samples 1-3), 256 ("Z") and 320 (Sample 4). The
    // "Z" slot ends the walk, so Sample 4 is never uploaded.
    return Join({Slot("ID" + identity), RecordBytes(Sample(1)), RecordBytes(Sample(2)),
                 RecordBytes(Sample(3)), Slot("Z"), RecordBytes(Sample(4))});
  }
  static std::string FormOf(const std::string& identity, int n) {
    // The expected form is built with the same parser, so the test checks which records were sent
    // rather than the parsing again.
    const core::Bytes bytes = RecordBytes(Sample(n));
    core::Log quiet;
    DeviceLogRecord record;
    EXPECT_FALSE(ReadDevLog(quiet, bytes.size(), bytes.data(), record));
    return DevLogForm(identity, record);
  }
};

TEST_F(DeviceLogTest, DeviceWithAnIdentityIsUploadedOnceThenAcknowledged) {
  const std::string identity = "nrvV404AB12345C";
  sim::RawDiskDevice& device = Attach(404, identity, LogArea(identity));
  App& app = Connect();

  // The step returns the number of records uploaded: the three before the "Z" slot.
  EXPECT_EQ(RunDeviceLogStep(dc()), 3);
  EXPECT_FALSE(app.state.deviceLogRunning);
  EXPECT_EQ(app.state.currentDeviceId, identity);
  const auto uploads = PostsTo("DLUpload.php");
  ASSERT_EQ(uploads.size(), 3u);
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(uploads[n - 1].form, FormOf(identity, n));
  EXPECT_TRUE(PostsTo("NewDevID.php").empty());
  EXPECT_TRUE(device.logAcknowledged);
  // The acknowledgement is "RD" and a zero byte, three bytes written over the start of the
  // identity area.
  EXPECT_EQ(Acknowledgement(device, 3), std::string("RD\0", 3));
  EXPECT_EQ(device.Identity(), identity);
  EXPECT_TRUE(sink_.Contains("--- Current Device ID = [nrvV404AB12345C]\r\n"));
  EXPECT_TRUE(sink_.Contains("--- # of data uploaded = 3\r\n"));

  // Once per run: a later connect neither reads nor posts.
  const size_t answers = device.answerFiles.size();
  // -1 means the step does not run again in this run. The unchanged answerFiles count shows the
  // device was not read.
  EXPECT_EQ(RunDeviceLogStep(dc()), -1);
  EXPECT_EQ(PostsTo("DLUpload.php").size(), 3u);
  EXPECT_EQ(device.answerFiles.size(), answers);
  EXPECT_TRUE(app.state.deviceLogStarted);
}

TEST_F(DeviceLogTest, EmptyIdentityGetsOneFromTheServerAndUploadsUnderIt) {
  // Two zero bytes in slot 0 make an empty identity; the record follows at 64.
  sim::RawDiskDevice& device =
      Attach(320, "", Join({Slot(std::string(2, '\0')), RecordBytes(Sample(5))}));
  App& app = Connect();

  EXPECT_EQ(RunDeviceLogStep(dc()), 1);
  const auto requests = PostsTo("NewDevID.php");
  ASSERT_EQ(requests.size(), 1u);
  // The model goes to the server as "QL" followed by the model number.
  EXPECT_EQ(requests[0].form, "MODEL=QL320");
  const std::string identity = app.state.currentDeviceId;
  ASSERT_EQ(identity.substr(0, 4), "nrvV");
  EXPECT_EQ(device.Identity(), identity);
  // The new identity is written at the area's start as "ID" followed by the identity, in place of
  // the "RD" acknowledgement.
  EXPECT_EQ(Acknowledgement(device, 2 + identity.size()), "ID" + identity);
  EXPECT_FALSE(device.logAcknowledged);
  EXPECT_EQ(app.rawDisk.GetDevID(), identity);
  const auto uploads = PostsTo("DLUpload.php");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].form, FormOf(identity, 5));
  EXPECT_TRUE(sink_.Contains("--- Current Device ID = []\r\n"));
  EXPECT_TRUE(sink_.Contains("--- New Device ID = [" + identity + "]\r\n"));
}

TEST_F(DeviceLogTest, RefusedIdentityEndsTheStepWithoutTouchingTheDevice) {
  struct Case {
    const char* name;
    tools::Misbehaviour server;
    const char* line;
  } cases[] = {
      {"error status", {.postsAnswer404 = true}, "*** ERR_NEW_DEVICE_ID [ERR_RESPONSE]\r\n"},
      {"no identity", {.refuseIdentities = true}, "*** ERR_NEW_DEVICE_ID [NO_ID]\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartServer(c.server);
    sink_.Clear();
    // Slot 0 holds "RD", so the device has no identity and the step must ask the server for one.
    sim::RawDiskDevice& device = Attach(174, "", Join({Slot("RD"), RecordBytes(Sample(1))}));
    App& app = Connect();
    // A refused identity returns 0, and nothing is uploaded or written, whichever way the server
    // refuses.
    EXPECT_EQ(RunDeviceLogStep(dc()), 0);
    EXPECT_TRUE(sink_.Contains(c.line));
    EXPECT_TRUE(sink_.Contains("--- New Device ID = []\r\n"));
    EXPECT_TRUE(sink_.Contains("*** ERR_GET_NEW_DEVID!\r\n"));
    EXPECT_TRUE(PostsTo("DLUpload.php").empty());
    EXPECT_FALSE(IdentityAreaWritten(device));
    EXPECT_TRUE(app.state.currentDeviceId.empty());
    EXPECT_FALSE(app.state.deviceLogRunning);
  }
}

TEST_F(DeviceLogTest, ModelWithoutALogEndsAtOnce) {
  sim::RawDiskDevice& device = Attach(354, "nrvV354AB12345C", LogArea("nrvV354AB12345C"));
  App& app = Connect();
  const size_t answers = device.answerFiles.size();
  // A model without a log returns 0 without reading the device, posting or writing.
  EXPECT_EQ(RunDeviceLogStep(dc()), 0);
  EXPECT_EQ(sink_.Lines().back(), "*** THIS MODEL (QL354) DOES NOT PROVIDE DEVICE LOG!\r\n");
  EXPECT_EQ(device.answerFiles.size(), answers);
  EXPECT_TRUE(Posts().empty());
  EXPECT_TRUE(device.dataWrites.empty());
  EXPECT_FALSE(app.state.deviceLogRunning);
  // The step still counts as done for this run, so the next call returns -1.
  EXPECT_EQ(RunDeviceLogStep(dc()), -1);
}

TEST_F(DeviceLogTest, UnreadLogLeavesLogAndIdentityAlone) {
  sim::RawDiskDevice& device = Attach(404, "", LogArea(""));
  Connect();
  // Set after Connect, so detection still reads the device and only the log read fails. No
  // identity request is posted either.
  device.badAnswerPage = 0;
  EXPECT_EQ(RunDeviceLogStep(dc()), 0);
  EXPECT_TRUE(Posts().empty());
  EXPECT_TRUE(device.dataWrites.empty());
  EXPECT_TRUE(device.Identity().empty());
}

// A device may drop its log once acknowledged, so "RD" waits until the
// server took every record; a new identity is written whatever happened.
TEST_F(DeviceLogTest, RefusedUploadsKeepTheLogButNotANewIdentity) {
  // Every log upload is answered 404, while identity requests still work.
  StartServer({.logUploadsAnswer404 = true});
  {
    sim::RawDiskDevice& device = Attach(404, "nrvV404AB12345C", LogArea("nrvV404AB12345C"));
    App& app = Connect();
    EXPECT_EQ(RunDeviceLogStep(dc()), 3);  // attempted posts count
    EXPECT_EQ(PostsTo("DLUpload.php").size(), 3u);
    EXPECT_FALSE(device.logAcknowledged);
    EXPECT_FALSE(IdentityAreaWritten(device));
    // The error names the offset of the first record that failed, 64.
    EXPECT_TRUE(sink_.Contains("*** UploadDevLog(): ERR_POST [@64] (404)\r\n"));
    EXPECT_EQ(app.state.currentDeviceId, "nrvV404AB12345C");
  }
  // Removing the server's post record makes the second block count only its own posts.
  std::filesystem::remove(folder_ / "posts.jsonl");
  {
    sim::RawDiskDevice& device = Attach(404, "", LogArea(""));
    App& app = Connect();
    // Three attempted uploads again, and the new identity is written although every upload was
    // refused.
    EXPECT_EQ(RunDeviceLogStep(dc()), 3);
    const std::string identity = app.state.currentDeviceId;
    ASSERT_EQ(identity.substr(0, 4), "nrvV");
    EXPECT_EQ(device.Identity(), identity);
    EXPECT_EQ(PostsTo("DLUpload.php").size(), 3u);
  }
}

// With reports turned off the server hears of no event and no log record,
// and the device keeps its log for a later run that may send it. A device
// without an identity still gets one: asking for it is no report.
TEST_F(DeviceLogTest, ReportsTurnedOffSendNothingAndTheDeviceKeepsItsLog) {
  sendReports_ = false;
  {
    const std::string identity = "nrvV404AB12345C";
    const core::Bytes area = LogArea(identity);
    sim::RawDiskDevice& device = Attach(404, identity, area);
    App& app = Connect();
    // Set before the step to show that the step clears the error text and that the usage event
    // posted here is never sent.
    app.state.deviceErrorText = "reader note";
    app.reporter.PostUsageEvent("EVT:C|RV:%u|HBU:%s|NC:%ld", 0u, "N", 3L);
    EXPECT_EQ(RunDeviceLogStep(dc()), 0);
    EXPECT_TRUE(Posts().empty());
    EXPECT_TRUE(app.state.deviceErrorText.empty());
    EXPECT_FALSE(device.logAcknowledged);
    EXPECT_FALSE(IdentityAreaWritten(device));
    // The whole area, identity block and log alike, stays byte for byte as written.
    EXPECT_EQ(device.ReadMemory(device.IdentityArea(), area.size()), area);
    EXPECT_EQ(app.state.currentDeviceId, identity);
    EXPECT_TRUE(sink_.Contains(">>> DEVICE LOG KEPT ON THE DEVICE (REPORTS TURNED OFF)\r\n"));
  }
  std::filesystem::remove(folder_ / "posts.jsonl");
  {
    sim::RawDiskDevice& device = Attach(404, "", LogArea(""));
    App& app = Connect();
    EXPECT_EQ(RunDeviceLogStep(dc()), 0);
    const std::string identity = app.state.currentDeviceId;
    ASSERT_EQ(identity.substr(0, 4), "nrvV");
    EXPECT_EQ(device.Identity(), identity);
    EXPECT_FALSE(device.logAcknowledged);
    const auto posts = Posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].script, "NewDevID.php");
    // The only post is the identity request for model 404.
    EXPECT_EQ(posts[0].form, "MODEL=QL404");
  }
}

}  // namespace
}  // namespace qlm::device
