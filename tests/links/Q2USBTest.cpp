/*
 * Tests the Q2USB link against a simulated raw-disk device that the fixture plugs in as drive E,
 * going through the link's public calls and some of its counters and page writer. The fixture
 * builds a capturing log, a virtual clock, the simulated drives, a context and the link, and Use
 * swaps in a fresh device after closing the link's raw volume. Each test checks return codes, the
 * exact log lines, the device's recorded effects (answer files, streams, resets, memory writes,
 * installed firmware) and the virtual time spent. Waits and retries run on the virtual clock, and
 * callbacks scheduled on it inject faults or move the device while a call is in progress.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/Context.h"
#include "links/Q2USB.h"
#include "links/RawDiskFormats.h"
#include "platform/sim/MemoryFileSystem.h"
#include "platform/sim/VirtualClock.h"
#include "sim/DeviceImages.h"
#include "sim/RawDiskDevice.h"
#include "sim/SimulatedDrives.h"

namespace qlm::links {
namespace {

using core::Bytes;

// Fixture whose member order matters: ctx and link are initialised from log, clock, pump and
// drives, so those must be declared above them.
class Q2USBTest : public ::testing::Test {
 protected:
  // The body runs after every member is built, so each test starts with a default device on E and
  // tests that never call Use still have one.
  Q2USBTest() { Use({}); }
  // Plugs in a new device; the link's handle on the old one is gone with it.
  sim::RawDiskDevice& Use(sim::RawDiskOptions options) {
    // The handle is closed before the assignment below destroys the old device, so the link holds
    // nothing that points into it.
    link.rawVolume().Close();
    // Assigning the new pointer destroys the previous device, so E must be attached again at once.
    device = std::make_unique<sim::RawDiskDevice>(clock, options);
    drives.Attach('E', *device);
    return *device;
  }
  // A device without file exchange, so the link has to fall back to the sector exchange; the
  // default model is 354.
  sim::RawDiskDevice& SectorDevice(int32_t model = 354) {
    sim::RawDiskOptions o;
    o.model = model;
    o.fileExchange = false;
    return Use(o);
  }
  // Byte i is seed + 13*i + i/512, kept to eight bits. Since 13*512 is a multiple of 256, the 13*i
  // term alone would repeat every page; the i/512 term shifts each page by one, so with seed 1
  // byte 0 is 1 and byte 512 is 2, and a page read from the wrong place shows.
  static Bytes Pattern(size_t length, uint8_t seed) {
    Bytes b(length);
    for (size_t i = 0; i < length; ++i) b[i] = static_cast<uint8_t>(seed + i * 13 + i / 512);
    return b;
  }
  // An information block that says "QL" and "V" at 6 but not at 11.
  static Bytes SpoiledBlock() {
    // Built from the default block, so only the marker check at 11 fails and every other field
    // stays intact.
    Bytes block = sim::MakeInfoBlock({});
    block[11] = 'X';
    return block;
  }

  core::CapturingSink sink;
  core::Log log{&sink};
  platform::VirtualClock clock;
  platform::NoMessagePump pump;
  std::unique_ptr<sim::RawDiskDevice> device;
  sim::SimulatedDrives drives;
  core::Context ctx{log, clock, pump, drives};
  Q2USB link{ctx, drives};
  core::RecordingProgressBar bar;
};

// The identity and voice strings set here are the device's own values, which the info file must
// carry back to the link.
TEST_F(Q2USBTest, InformationFromTheInfoFile) {
  sim::RawDiskOptions o;
  o.identity = "nrvV01234567890";
  o.voice = "1a203";
  Use(o);
  core::DeviceInfo info;
  ASSERT_EQ(link.GetQLInfo(info), Q2USB::kInfoOk);
  EXPECT_EQ(info.model, 354);
  EXPECT_EQ(info.fwVersion, 105);
  EXPECT_EQ(info.voiceVersion, 10203);
  EXPECT_EQ(info.memoryMB, 16);
  EXPECT_EQ(link.GetDevID(), "nrvV01234567890");
  EXPECT_EQ(link.memoryMap(), 1u);
  EXPECT_EQ(link.exchangeMethod(), Q2USB::kFileExchange);
  // One read of file1_7.bin is logged with the file system and memory map the link settled on.
  EXPECT_EQ(sink.Text(), "--- Read File [E:/file1_7.bin]\r\n> FSys=2, MMap=1\r\n");
  for (size_t end : {5, 10, 17, 23, 28}) EXPECT_EQ(link.infoBlock()[end], 0) << end;
  // Reading the information costs the device exactly one reset block.
  EXPECT_EQ(device->resetBlocks, 1);
}

TEST_F(Q2USBTest, DevicePluggedBackUnderTheSameLetter) {
  ASSERT_TRUE(link.FindDrive('E'));
  ASSERT_TRUE(link.rawVolume().IsOpen());
  // Replaced without closing the old handle, as an unplugged device leaves it.
  device = std::make_unique<sim::RawDiskDevice>(clock, sim::RawDiskOptions{});
  drives.Attach('E', *device);
  EXPECT_TRUE(link.FindDrive('E'));
}

TEST_F(Q2USBTest, InformationFromMemoryTriesTheOtherMap) {
  // Model 504 belongs to map 2 (see the table at the end), yet the link starts from map 1's
  // location.
  sim::RawDiskDevice& dev = SectorDevice(504);
  dev.WriteMemory(0x1FF000, SpoiledBlock());  // where a map 1 device keeps it
  core::DeviceInfo info;
  ASSERT_EQ(link.GetQLInfo(info), Q2USB::kInfoOk);
  EXPECT_EQ(info.model, 504);
  EXPECT_EQ(link.memoryMap(), 2u);
  EXPECT_EQ(link.GetDevID(), "") << "no identity that begins with nrvV";
  // The course area of a map 2 device starts at 0x70000.
  EXPECT_EQ(link.CourseAreaBase(), 0x70000u);
  EXPECT_TRUE(sink.Contains("> FSys=1, MMap=2\r\n"));
}

TEST_F(Q2USBTest, NoInformationBlockAnywhere) {
  // A spoiled block at map 1's place and nothing at map 2's leaves the link with no block, and the
  // error line names both tries.
  sim::RawDiskDevice& dev = SectorDevice(354);
  dev.WriteMemory(0x1FF000, SpoiledBlock());
  core::DeviceInfo info;
  EXPECT_EQ(link.GetQLInfo(info), Q2USB::kInfoNoBlock);
  EXPECT_EQ(sink.Text(), "*** GetQLInfo(): ERR_READ_INFO [E:] (FS:1, MM:2, FC:0)\r\n");

  // The file exchange resets once more before it gives up.
  sim::RawDiskDevice& fileDev = Use({});
  fileDev.WriteMemory(0x1FF000, SpoiledBlock());
  // Ten refused opens of the information file together with the spoiled block force the file
  // exchange through all its attempts.
  fileDev.RefuseOpens("file1_7.bin", 10);
  // Clearing the learned memory map makes the link search both maps again instead of reusing the
  // one found above.
  link.setMemoryMap(0);
  const int resetsBefore = fileDev.resetBlocks;
  EXPECT_EQ(link.GetQLInfo(info), Q2USB::kInfoNoBlock);
  // Four answer files and at least six resets show that the file exchange retries, with one more
  // reset, before it gives up.
  EXPECT_EQ(fileDev.answerFiles.size(), 4u);
  EXPECT_GE(fileDev.resetBlocks - resetsBefore, 6);

  drives.Detach('E');
  // With nothing on E the result is kInfoNoDrive, not kInfoNoBlock.
  EXPECT_EQ(link.GetQLInfo(info), Q2USB::kInfoNoDrive);
}

TEST_F(Q2USBTest, AnswerFilesAreNumberedByTheCounters) {
  const Bytes memory = Pattern(4096, 1);
  device->WriteMemory(0x300000, memory);
  // The buffer holds 2560 bytes so it can be reused for the larger second read.
  Bytes buffer(2560);
  ASSERT_EQ(link.Read('E', buffer.data(), 0x300000, 2048, false), Q2USB::kReadOk);
  // A 2048-byte read is answered in file1_1.bin and a 2560-byte one in file2_1.bin, so the request
  // size decides the first number.
  EXPECT_EQ(device->answerFiles.back(), "file1_1.bin");
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 2048, memory.begin()));
  ASSERT_EQ(link.Read('E', buffer.data(), 0x300000, 2560, false), Q2USB::kReadOk);
  EXPECT_EQ(device->answerFiles.back(), "file2_1.bin");
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), memory.begin()));

  // Exchanges without a reset between them move both sides' counters alike.
  link.ResetExchange();
  const Bytes page(512, 7);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(link.DownloadData('E', page.data(), 0x300000, 512, 0), Q2USB::kDownloadOk);
    // After each download the link's counters match the device's, so the next request's file names
    // agree on both sides.
    EXPECT_EQ(link.requestCount(), device->smallCounter());
    EXPECT_EQ(link.largeRequestCount(), device->largeCounter());
  }
  const int resets = device->resetBlocks;
  link.CountLargeRead();
  link.CountLargeRead();
  // No reset is written for the fourth and fifth large counts.
  EXPECT_EQ(device->resetBlocks, resets);
  link.CountLargeRead();  // the sixth
  EXPECT_EQ(device->resetBlocks, resets + 1);
  // The reset on the sixth count also brings the link's large counter back to zero.
  EXPECT_EQ(link.largeRequestCount(), 0);
}

TEST_F(Q2USBTest, ReadFailuresLeaveTheirDetail) {
  Bytes buffer(2048);
  // Each case spoils a fresh device and expects a return code, the detail the link keeps, and the
  // single log line (empty when the read succeeds).
  const struct {
    const char* what;
    std::function<void(sim::RawDiskDevice&)> spoil;
    uint32_t size;
    int code;
    std::string detail;
    std::string line;
  } cases[] = {
      {"size", nullptr, 1000, 2, "size:1000", "*** Q2USB::Read(): ERR_DATA_SIZE [1000]\r\n"},
      {"request", [](auto& d) { d.RefuseOpens("file0.bin", 1); }, 1024, 3, "open:[E:/file0.bin]",
       "*** Q2USB::Read(): ERR_REQUEST(OPEN) [E:/file0.bin]\r\n"},
      {"answer", [](auto& d) { d.answerDelayMs = 600; }, 1024, 4, "file2:[E:/file1_1.bin]",
       "*** Read(): ERR_OPEN_FILE [E:/file1_1.bin]\r\n"},
      {"answer late", [](auto& d) { d.answerDelayMs = 300; }, 1024, 0, "file1:[E:/file1_1.bin]",
       ""},
      {"page", [](auto& d) { d.badAnswerPage = 1; }, 1024, 5, "page:1,file:[E:/file1_1.bin]",
       "*** Read(): ERR_READ_DATA [E:/file1_1.bin]\r\n"},
      {"page not asked for", [](auto& d) { d.badAnswerPage = 3; }, 1024, 0, "", ""},
  };
  // A delay of 600 ms fails while 300 ms still succeeds but leaves a detail, and a bad page 3 is
  // never read by a 1024-byte (two-page) request.
  for (const auto& c : cases) {
    sim::RawDiskDevice& dev = Use({});
    if (c.spoil) c.spoil(dev);
    // Clearing the sink before each read makes the comparison of the whole log text exact.
    sink.Clear();
    EXPECT_EQ(link.Read('E', buffer.data(), 0x230000, c.size, false), c.code) << c.what;
    EXPECT_EQ(link.lastErrorDetail(), c.detail) << c.what;
    EXPECT_EQ(sink.Text(), c.line) << c.what;
  }

  // On the sector exchange a bad page is reported by number with detail old:2, and the raw volume
  // is closed afterwards.
  sim::RawDiskDevice& old = SectorDevice();
  old.badAnswerPage = 2;
  sink.Clear();
  EXPECT_EQ(link.Read('E', buffer.data(), 0x230000, 2048, false), Q2USB::kReadPageFailed);
  EXPECT_EQ(link.lastErrorDetail(), "old:2");
  EXPECT_EQ(sink.Text(), "*** Read(): ERR_READ_DATA (OLD METHOD) [page=2]\r\n");
  EXPECT_FALSE(link.rawVolume().IsOpen());

  // More than one answer holds is refused rather than half filled: one large
  // answer file, or 65,535 pages from sector 11.
  const struct {
    bool fileExchange;
    uint32_t fits;
  } limits[] = {{true, 819200}, {false, 0xFFFF * 512}};
  for (const auto& l : limits) {
    sim::RawDiskOptions o;
    o.fileExchange = l.fileExchange;
    Use(o);
    Bytes big(l.fits + 512);
    sink.Clear();
    EXPECT_EQ(link.Read('E', big.data(), 0x230000, l.fits + 512, false), Q2USB::kReadBadSize);
    // The 512ul operand makes the sum unsigned long, matching the %lu format.
    EXPECT_EQ(link.lastErrorDetail(), core::Format("size:%lu", l.fits + 512ul));
    EXPECT_EQ(sink.Text(),
              core::Format("*** Q2USB::Read(): ERR_DATA_SIZE [%lu]\r\n", l.fits + 512ul));
    // No answer file exists, so the size check runs before anything is written to the drive.
    EXPECT_TRUE(device->answerFiles.empty());
    if (l.fileExchange) {
      // Exactly the limit still succeeds, in one large answer file.
      EXPECT_EQ(link.Read('E', big.data(), 0x230000, l.fits, false), Q2USB::kReadOk);
      EXPECT_EQ(device->answerFiles.back(), "file2_1.bin");
    }
  }

  drives.Detach('E');
  sink.Clear();
  // A detached drive fails before any file is touched and logs NOT_CONNECTED.
  EXPECT_EQ(link.Read('E', buffer.data(), 0, 512, false), Q2USB::kReadNoDrive);
  EXPECT_EQ(sink.Text(), "*** Q2USB::Read(): NOT_CONNECTED!\r\n");
}

TEST_F(Q2USBTest, ImageWrittenIsReadBackOnBothExchanges) {
  for (bool fileExchange : {true, false}) {
    sim::RawDiskOptions o;
    o.fileExchange = fileExchange;
    Use(o);
    core::DeviceInfo info;
    ASSERT_EQ(link.GetQLInfo(info), Q2USB::kInfoOk);
    Bytes image = sim::MakeDatabaseImage(40, 3, 1, 70000);
    // Pads the image up to whole pages, e.g. 1000 bytes becomes (1000+511)/512*512 = 1024.
    image.resize((image.size() + 511) / 512 * 512, 0);
    image.insert(image.end(), 512, 0xEE);  // a last page that differs from the padding
    // The bar records the progress the download reports, so its final position can be checked.
    link.progress.Attach(&bar);
    link.ResetProgress();
    ASSERT_EQ(link.DownloadData(0, image.data(), link.CourseAreaBase(),
                                static_cast<uint32_t>(image.size()), 2000),
              Q2USB::kDownloadOk);
    // 90 for the pages, 10 for the settling, shown truncated.
    EXPECT_GE(bar.Position(), 99);
    EXPECT_LE(bar.Position(), 100);
    EXPECT_EQ(device->dataWrites.back(), 0x230000u);

    Bytes back(image.size());
    link.ResetProgress();
    ASSERT_EQ(
        link.Read(0, back.data(), link.CourseAreaBase(), static_cast<uint32_t>(back.size()), true),
        Q2USB::kReadOk);
    // The image read back must equal what was written, the 0xEE last page included.
    EXPECT_EQ(back, image) << (fileExchange ? "file" : "sector");
    EXPECT_GT(bar.Position(), 0);

    // The device now describes the stored index.
    ASSERT_EQ(link.GetQLInfo(info), Q2USB::kInfoOk);
    EXPECT_EQ(info.courseCount, 40);
    EXPECT_EQ(info.dbAddress, 12);
    EXPECT_EQ(info.dbVersion, 25);
  }
}

TEST_F(Q2USBTest, DownloadChecksAndRetries) {
  Bytes firmwareHeader = sim::MakeDownloadHeader(1, 0x1000, 512);
  const Bytes page(512, 9);
  // A firmware-type header (type 1) is refused by Download before the drive is touched.
  EXPECT_EQ(link.Download('E', firmwareHeader, page.data(), 512, 0, false),
            Q2USB::kDownloadBadHeader);
  EXPECT_TRUE(sink.Contains("*** Q2USB::Download(): ERR_HEADER\r\n"));
  EXPECT_FALSE(drives.Exists("E:/file0.bin")) << "the drive was not touched";
  EXPECT_TRUE(device->streams.empty());
  // 500 bytes is not a whole number of 512-byte pages.
  EXPECT_EQ(link.DownloadData('E', page.data(), 0x1000, 500, 0), Q2USB::kDownloadBadSize);
  EXPECT_TRUE(sink.Contains("*** Upgrade(): ERR_DATA_SIZE\r\n"));

  device->RefuseOpens("test.msc", 2);
  uint32_t start = clock.Ticks();
  ASSERT_EQ(link.DownloadData('E', page.data(), 0x1000, 512, 0), Q2USB::kDownloadOk);
  // Two refused opens of test.msc cost 500 + 2000 + 500 + 500 = 3500 virtual ticks before the
  // stream opens.
  EXPECT_EQ(clock.Ticks() - start, 500u + 2000u + 500u + 500u);
  ASSERT_EQ(device->streams.size(), 1u);
  EXPECT_EQ(device->streams[0][256], '#');
  // The stream carries a 1024-byte header followed by the 512-byte page, with '#' at byte 256 of
  // the header.
  EXPECT_EQ(device->streams[0].size(), 1024u + 512u);

  device->RefuseOpens("test.msc", 60);
  start = clock.Ticks();
  EXPECT_EQ(link.DownloadData('E', page.data(), 0x1000, 512, 0), Q2USB::kDownloadNotOpened);
  // With sixty refusals the link gives up after 500 + 60000 ticks and reports kDownloadNotOpened.
  EXPECT_EQ(clock.Ticks() - start, 500u + 60000u);
  EXPECT_TRUE(sink.Contains("*** Download(): ERR_OPEN_FILE [E:/test.msc]\r\n"));

  // A stream that breaks off because the device left is a device that is
  // gone; one the device refuses while it stays is a failed write.
  const struct {
    uint32_t pages;
    bool refuse;
    int code;
    std::vector<std::string> lines;
  } broken[] = {
      {1,
       false,
       Q2USB::kDownloadNoDrive,
       {"*** Download(): ERR_WRITE_HEAD\r\n", "*** Q2USB::Download(): NOT_CONNECTED\r\n"}},
      {3,
       false,
       Q2USB::kDownloadNoDrive,
       {"*** Download(): ERR_WRITE_DATA\r\n", "*** Q2USB::Download(): NOT_CONNECTED\r\n"}},
      {0, true, Q2USB::kDownloadHeaderFailed, {"*** Download(): ERR_WRITE_HEAD\r\n"}},
  };
  const Bytes data(2048, 4);
  // Each case uses a fresh device; a device that vanishes after some pages logs the failing step
  // and then NOT_CONNECTED.
  for (const auto& b : broken) {
    SCOPED_TRACE(b.pages);
    sim::RawDiskDevice& d = Use({});
    if (b.refuse) {
      d.refuseStreamWrites = true;
    } else {
      d.vanishAfterStreamPages = b.pages;
    }
    sink.Clear();
    EXPECT_EQ(link.DownloadData('E', data.data(), 0x1000, 2048, 0), b.code);
    EXPECT_EQ(sink.Lines(), b.lines);
  }
  drives.Detach('E');
  // A detached drive gives kDownloadNoDrive.
  EXPECT_EQ(link.DownloadData('E', data.data(), 0x1000, 2048, 0), Q2USB::kDownloadNoDrive);
  EXPECT_TRUE(sink.Contains("*** Q2USB::Download(): NOT_CONNECTED\r\n"));
}

TEST_F(Q2USBTest, BootRequestRebootsIntoTheLoader) {
  // The boot request makes the device leave, so FindDrive fails until the virtual clock passes 5
  // s.
  ASSERT_EQ(link.SendCommand('E'), Q2USB::kCommandOk);
  EXPECT_EQ(device->bootRequests, 1);
  EXPECT_FALSE(link.FindDrive('E'));
  clock.Advance(5000);
  ASSERT_TRUE(link.FindDrive('E'));
  // It returns as the loader, labelled QL BDISK and reached through the sector exchange.
  EXPECT_EQ(link.GetRawDiskVolumeLabel(), "QL BDISK");
  EXPECT_EQ(link.exchangeMethod(), Q2USB::kSectorExchange);

  SectorDevice();
  ASSERT_EQ(link.SendCommand('E'), Q2USB::kCommandOk);
  EXPECT_EQ(device->bootRequests, 1) << "sector 9 carries it";

  // A refused open of the request file makes SendCommand return kCommandNotOpened.
  Use({}).RefuseOpens("file0.bin", 1);
  EXPECT_EQ(link.SendCommand('E'), Q2USB::kCommandNotOpened);
  EXPECT_TRUE(sink.Contains("*** SendCommand(): ERR_OPEN_FILE [E:/file0.bin]\r\n"));
}

TEST_F(Q2USBTest, UpgradeWritesTheLastPageTwice) {
  Bytes image = sim::MakeDownloadHeader(1, 0, 2048);
  const Bytes firmware = Pattern(2048, 3);
  image.insert(image.end(), firmware.begin(), firmware.end());
  link.progress.Attach(&bar);
  link.ResetProgress();
  ASSERT_EQ(link.Upgrade('E', image, true), Q2USB::kUpgradeOk);
  ASSERT_EQ(device->streams.size(), 1u);
  const Bytes& stream = device->streams[0];
  // The stream is one page longer than the image because its last page is written twice.
  ASSERT_EQ(stream.size(), image.size() + 512);
  // The second-to-last 512-byte page of the stream equals the last one.
  EXPECT_TRUE(std::equal(stream.end() - 1024, stream.end() - 512, stream.end() - 512));
  EXPECT_EQ(device->installedFirmware, firmware);
  EXPECT_FALSE(device->InLoader());
  // The stream file is removed once the upgrade is done, and the device is out of the loader.
  EXPECT_FALSE(drives.Exists("E:/test.msc"));
  EXPECT_GE(bar.Position(), 99);
  EXPECT_LE(bar.Position(), 100);

  Bytes data = sim::MakeDownloadHeader(2, 0, 512);
  data.resize(1536);
  // A type 2 header is refused by Upgrade even though 1536 bytes is a whole number of pages.
  EXPECT_EQ(link.Upgrade('E', data, true), Q2USB::kUpgradeBadHeader);
  EXPECT_TRUE(sink.Contains("*** Upgrade(): ERR_HEADER\r\n"));
  Bytes odd = image;
  odd.pop_back();
  // One byte short of whole pages gives kUpgradeBadSize.
  EXPECT_EQ(link.Upgrade('E', odd, true), Q2USB::kUpgradeBadSize);
}

TEST_F(Q2USBTest, UpgradeFailures) {
  Bytes image = sim::MakeDownloadHeader(1, 0, 1024);
  image.resize(2048, 0x5A);
  sim::RawDiskOptions slow;
  slow.rebootMs = 60000;
  Use(slow);
  // A device that needs 60 s to reboot is given up on with kUpgradeNoReboot.
  EXPECT_EQ(link.Upgrade('E', image, false), Q2USB::kUpgradeNoReboot);
  EXPECT_TRUE(sink.Contains("*** Upgrade: ERR_REBOOT\r\n"));

  Use({}).refuseStreamWrites = true;
  EXPECT_EQ(link.Upgrade('E', image, false), Q2USB::kUpgradePageFailed);
  EXPECT_TRUE(sink.Contains("*** Upgrade(): ERR_WRITE_FW\r\n"));
  // A failed firmware write still leaves no test.msc behind.
  EXPECT_FALSE(drives.Exists("E:/test.msc"));

  Use({}).RefuseOpens("test.msc", 10);
  EXPECT_EQ(link.Upgrade('E', image, false), Q2USB::kUpgradeNotOpened);
  EXPECT_TRUE(sink.Contains("*** Upgrade(): ERR_OPEN_FILE [E:]\r\n"));

  drives.Detach('E');
  // With no drive the boot step itself fails, so the result is kUpgradeBootFailed.
  EXPECT_EQ(link.Upgrade('E', image, false), Q2USB::kUpgradeBootFailed);
}

TEST_F(Q2USBTest, IdentityGoesToTheAreaOfTheMemoryMap) {
  SectorDevice(504);
  core::DeviceInfo info;
  ASSERT_EQ(link.GetQLInfo(info), Q2USB::kInfoOk);
  // SetDevID returns false on success; the ID prefix is dropped and the 16 characters after it are
  // cut to 15.
  ASSERT_FALSE(link.SetDevID("IDnrvV0123456789AB"));
  // On a map 2 device the identity is written at 0x60000.
  EXPECT_EQ(device->dataWrites.back(), 0x60000u);
  EXPECT_EQ(device->Identity(), "nrvV0123456789A");
  EXPECT_EQ(link.GetDevID(), "nrvV0123456789A");
  // RD acknowledges the device's log rather than setting an identity.
  ASSERT_FALSE(link.SetDevID("RD"));
  EXPECT_TRUE(device->logAcknowledged);
  EXPECT_EQ(link.GetDevID(), "nrvV0123456789A") << "an acknowledgement is not an identity";
  ASSERT_EQ(link.GetQLInfo(info), Q2USB::kInfoOk);
  EXPECT_EQ(link.GetDevID(), "nrvV0123456789A");

  drives.Detach('E');
  // With no drive SetDevID returns true and logs ERR_DOWNLOAD.
  EXPECT_TRUE(link.SetDevID("IDnrvVxxxxxxxxxxx"));
  EXPECT_TRUE(sink.Contains("*** SetDevID(): ERR_DOWNLOAD\r\n"));
  EXPECT_TRUE(link.ResetExchange());
  // ResetExchange returns true even with no drive, and the request counter goes back to zero.
  EXPECT_EQ(link.requestCount(), 0);
}

// Every file the device acts on is on the medium, folder entry included,
// when it is closed: with a cache that keeps written bytes until they are
// flushed, the device still sees each request and stream whole.
TEST_F(Q2USBTest, RequestsAndStreamsReachTheMediumBeforeTheyAreClosed) {
  for (bool fileExchange : {true, false}) {
    sim::RawDiskOptions o;
    o.fileExchange = fileExchange;
    sim::RawDiskDevice& dev = Use(o);
    // Write-back keeps written bytes in the cache until they are flushed, so the device sees only
    // what the link flushed.
    dev.Memory().writeBack = true;
    const Bytes memory = Pattern(2048, 5);
    dev.WriteMemory(0x300000, memory);
    Bytes buffer(2048);
    ASSERT_EQ(link.Read('E', buffer.data(), 0x300000, 2048, false), Q2USB::kReadOk);
    EXPECT_EQ(buffer, memory);

    const Bytes data = Pattern(1024, 9);
    ASSERT_EQ(link.DownloadData('E', data.data(), 0x310000, 1024, 0), Q2USB::kDownloadOk);
    EXPECT_EQ(dev.ReadMemory(0x310000, 1024), data) << fileExchange;
    // The download must also have synced at least one folder entry.
    EXPECT_FALSE(dev.Memory().foldersSynced.empty());

    Bytes image = sim::MakeDownloadHeader(1, 0, 1024);
    const Bytes firmware = Pattern(1024, 7);
    image.insert(image.end(), firmware.begin(), firmware.end());
    ASSERT_EQ(link.Upgrade('E', image, false), Q2USB::kUpgradeOk);
    EXPECT_EQ(dev.installedFirmware, firmware) << fileExchange;
  }
}

// A write error that shows only when the bytes or the folder go to the
// medium is the write failure of the step that wrote them.
TEST_F(Q2USBTest, FlushAndFolderFailuresAreWriteFailures) {
  Bytes image = sim::MakeDownloadHeader(1, 0, 512);
  image.resize(1536, 0x5A);
  const Bytes page(512, 3);
  for (bool folder : {false, true}) {
    // Each step gets a fresh device whose flush or folder sync fails with EIO, and a cleared sink.
    auto spoil = [&] {
      sim::RawDiskDevice& dev = Use({});
      (folder ? dev.Memory().folderSyncError : dev.Memory().flushError) = EIO;
      sink.Clear();
      return &dev;
    };
    Bytes buffer(512);
    spoil();
    EXPECT_EQ(link.Read('E', buffer.data(), 0x230000, 512, false), Q2USB::kReadRequestNotWritten);
    EXPECT_EQ(link.lastErrorDetail(), "write:[E:/file0.bin]");
    EXPECT_EQ(sink.Text(), "*** Q2USB::Read(): ERR_REQUEST(WRITE) [E:/file0.bin]\r\n");

    spoil();
    EXPECT_EQ(link.SendCommand('E'), Q2USB::kCommandNotWritten);
    EXPECT_EQ(sink.Text(), "*** SendCommand(): ERR_WRITE_CMD\r\n");

    sim::RawDiskDevice* dev = spoil();
    EXPECT_EQ(link.DownloadData('E', page.data(), 0x1000, 512, 0), Q2USB::kDownloadDataFailed);
    EXPECT_EQ(sink.Text(), "*** Download(): ERR_WRITE_DATA\r\n");

    // The boot request goes out before the faults begin.
    dev = &Use({});
    // At 2500 ms the boot request has already been written, so only the firmware stream meets the
    // fault.
    clock.Schedule(2500, [&, dev] {
      (folder ? dev->Memory().folderSyncError : dev->Memory().flushError) = EIO;
    });
    sink.Clear();
    EXPECT_EQ(link.Upgrade('E', image, false), Q2USB::kUpgradePageFailed) << folder;
    EXPECT_EQ(sink.Text(), "*** Upgrade(): ERR_WRITE_FW\r\n");
  }
}

// The device rewrites its answer files behind the system's caches, which
// may go on showing an earlier answer under the same name: the link reads
// what is on the medium.
TEST_F(Q2USBTest, AnswersComeFromTheMediumNotFromAStaleCache) {
  sim::RawDiskDevice& dev = Use({});
  // The file view keeps showing an answer file's earlier contents under its name.
  dev.staleFileView = true;
  // 819200 bytes is the largest file exchange read, so the second pass uses one large answer file.
  const Bytes first = Pattern(819200, 1), second = Pattern(819200, 2);
  dev.WriteMemory(0x300000, first);
  dev.WriteMemory(0x400000, second);
  // Each read resets the exchange, so every answer comes under the same name.
  for (uint32_t size : {2048u, 819200u}) {
    Bytes buffer(size);
    ASSERT_EQ(link.Read('E', buffer.data(), 0x300000, size, false), Q2USB::kReadOk);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), first.begin()));
    ASSERT_EQ(link.Read('E', buffer.data(), 0x400000, size, false), Q2USB::kReadOk);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), second.begin())) << size;
    // The file system does show the stale answer: the test means something.
    const std::string name = size == 2048 ? "E:/file1_1.bin" : "E:/file2_1.bin";
    std::unique_ptr<platform::File> cached;
    // Opening the answer file through the drives shows the first read's data, so the link must
    // have read the medium to get the second.
    ASSERT_EQ(drives.Open(name, platform::OpenMode::kRead, cached), 0);
    Bytes shown(512);
    size_t got = 0;
    ASSERT_EQ(cached->Read(shown.data(), shown.size(), got), 0);
    EXPECT_TRUE(std::equal(shown.begin(), shown.end(), first.begin())) << name;
  }

  // The read-back after a write, and the information file, are fresh too.
  core::DeviceInfo info;
  ASSERT_EQ(link.GetQLInfo(info), Q2USB::kInfoOk);
  // A fresh information file shows no courses before the download and twelve after it.
  EXPECT_EQ(info.courseCount, 0);
  Bytes image = sim::MakeDatabaseImage(12, 3, 1);
  image.resize((image.size() + 511) / 512 * 512, 0);
  ASSERT_EQ(link.DownloadData('E', image.data(), link.CourseAreaBase(),
                              static_cast<uint32_t>(image.size()), 0),
            Q2USB::kDownloadOk);
  ASSERT_EQ(link.GetQLInfo(info), Q2USB::kInfoOk);
  EXPECT_EQ(info.courseCount, 12);
  Bytes back(image.size());
  ASSERT_EQ(
      link.Read('E', back.data(), link.CourseAreaBase(), static_cast<uint32_t>(back.size()), false),
      Q2USB::kReadOk);
  EXPECT_EQ(back, image);
}

// The loader that was asked for on any drive comes back, and is then found
// under another letter while "test.msc" is being opened.
TEST_F(Q2USBTest, UpgradeFollowsTheLoaderToAnotherLetter) {
  Bytes image = sim::MakeDownloadHeader(1, 0, 512);
  const Bytes firmware = Pattern(512, 4);
  image.insert(image.end(), firmware.begin(), firmware.end());
  // Back at 5 s, then 10 s of waiting; it moves meanwhile.
  clock.Schedule(8000, [&] {
    drives.Detach('E');
    drives.Attach('G', *device);
  });
  // Drive 0 is passed, and the upgrade ends on G.
  ASSERT_EQ(link.Upgrade(0, image, false), Q2USB::kUpgradeOk);
  EXPECT_EQ(device->installedFirmware, firmware);
  EXPECT_EQ(link.rawDrive(), 'G');
}

TEST_F(Q2USBTest, NoWaitAfterTheLastPageAttempt) {
  platform::MemoryFileSystem files;
  // Every write fails with EIO, so every page attempt fails.
  files.ioHook = [](const std::string&, bool write) { return write ? EIO : 0; };
  std::unique_ptr<platform::File> file;
  ASSERT_EQ(files.Open("test.msc", platform::OpenMode::kWrite, file), 0);
  const Bytes page(512, 1);
  const uint64_t start = clock.Elapsed();
  EXPECT_FALSE(link.WritePage(*file, page.data()));
  // Ten attempts with 100 ms between them spend 900 ms; there is no wait after the last one.
  EXPECT_EQ(clock.Elapsed() - start, 900u) << "nine waits between ten attempts";
}

// A file that takes at most `limit` bytes per write, as a write to a busy or
// nearly full medium may.
class ShortWriteFile : public platform::File {
 public:
  explicit ShortWriteFile(std::vector<size_t> limits) : limits_(std::move(limits)) {}
  int Read(void*, size_t, size_t& got) override { return got = 0, EBADF; }
  // The n-th call takes at most limits_[n] bytes and later calls are unlimited; a short write
  // returns EIO with put telling how much went out.
  int Write(const void* buf, size_t len, size_t& put) override {
    const size_t limit = calls_ < limits_.size() ? limits_[calls_] : len;
    ++calls_;
    put = std::min(len, limit);
    const auto* bytes = static_cast<const uint8_t*>(buf);
    written.insert(written.end(), bytes, bytes + put);
    return put == len ? 0 : EIO;
  }
  int Seek(uint64_t) override { return 0; }
  int64_t Size() override { return static_cast<int64_t>(written.size()); }
  int Flush() override { return 0; }
  Bytes written;

 private:
  std::vector<size_t> limits_;
  size_t calls_ = 0;
};

TEST_F(Q2USBTest, PageWriteCutShortGoesOnWhereItStopped) {
  const Bytes page = Pattern(512, 9);
  // Writes of 200, 0 and 100 bytes leave 212, which the fourth call takes whole: 512 in all.
  ShortWriteFile file({200, 0, 100});
  EXPECT_TRUE(link.WritePage(file, page.data()));
  EXPECT_EQ(file.written, page) << "no byte written twice";
}

TEST(RawDiskFormats, TablesAndHeaders) {
  // Models 320 and 424 have a language area at 0x210000; 354 has none and gets 0.
  EXPECT_EQ(Q2USB::LanguageAreaAddress(320), 0x210000u);
  EXPECT_EQ(Q2USB::LanguageAreaAddress(424), 0x210000u);
  EXPECT_EQ(Q2USB::LanguageAreaAddress(354), 0u);
  const struct {
    int32_t model;
    uint32_t map;
  } maps[] = {{204, 1}, {434, 3}, {503, 1}, {504, 2}, {594, 2}};
  for (const auto& m : maps) EXPECT_EQ(rawdisk::MemoryMapOfModel(m.model), m.map) << m.model;

  // The header built by the simulation must pass the check and match the link's own builder byte
  // for byte.
  Bytes header = sim::MakeDownloadHeader(1, 0, 0);
  EXPECT_TRUE(rawdisk::CheckDownloadHeader(header));
  EXPECT_EQ(header, rawdisk::MakeDownloadHeader(1, 0, 0));
  // A header one byte short of 1024 is refused.
  EXPECT_FALSE(rawdisk::CheckDownloadHeader(core::ByteSpan(header.data(), 1023)));
  // Flipping one bit at any of these offsets makes the check fail.
  for (size_t at : {0, 5, 11, 256, 257}) {
    Bytes bad = header;
    bad[at] ^= 1;
    EXPECT_FALSE(rawdisk::CheckDownloadHeader(bad)) << at;
  }
}

}  // namespace
}  // namespace qlm::links
