#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "core/Context.h"
#include "links/K2USB.h"
#include "platform/sim/MemoryFileSystem.h"
#include "platform/sim/VirtualClock.h"
#include "sim/DeviceImages.h"
#include "sim/MassStorageDevice.h"
#include "sim/SimulatedDrives.h"

namespace qlm::links {
namespace {

using core::Bytes;

class K2USBTest : public ::testing::Test {
 protected:
  explicit K2USBTest(sim::MassStorageOptions options = {}) : device(clock, options) {
    drives.Attach('E', device);
  }
  void Use(int32_t model, const std::string& identity = "") {
    sim::MassStorageOptions o;
    o.model = model;
    o.identity = identity;
    other = std::make_unique<sim::MassStorageDevice>(clock, o);
    drives.Attach('E', *other);
  }
  sim::MassStorageDevice& Device() { return other ? *other : device; }
  // The device's files once it has done what was due by now.
  Bytes Get(const std::string& name) {
    Device().Update();
    Bytes b;
    EXPECT_TRUE(Device().Memory().Get(name, b)) << name;
    return b;
  }
  // A combined firmware file: "K2FF", F, G, firmware, font, then `tail`.
  static Bytes Combined(uint32_t f, uint32_t g, const Bytes& tail = {}) {
    core::ByteWriter w;
    w.Append(std::string_view("K2FF"));
    w.U32LE(f);
    w.U32LE(g);
    for (uint32_t i = 0; i < f; ++i) w.U8(0xF0 + i % 8);
    for (uint32_t i = 0; i < g; ++i) w.U8(0x60 + i % 8);
    w.Append(tail);
    return std::move(w.bytes());
  }

  core::CapturingSink sink;
  core::Log log{&sink};
  platform::VirtualClock clock;
  platform::NoMessagePump pump;
  sim::MassStorageDevice device;
  std::unique_ptr<sim::MassStorageDevice> other;
  platform::MemoryFileSystem host;  // the computer's own files
  sim::SimulatedDrives drives{&host};
  DeviceDrives deviceDrives{drives};
  core::Context ctx{log, clock, pump, drives};
  K2USB link{ctx, deviceDrives, "/home/u/.local/state/qlmanager"};
  core::RecordingProgressBar bar;
};

TEST_F(K2USBTest, DeviceInfoFromConfigAndDatabase) {
  device.Memory().Put("qldb.bin", sim::MakeDatabaseImage(7, 0x31, 2));
  core::DeviceInfo info;
  info.spare = 99;
  ASSERT_EQ(link.K2UsbGetDevInfo('E', info), K2USB::kInfoOk);
  core::DeviceInfo expected;
  expected.model = 724;
  expected.fwVersion = 105;
  expected.memoryMB = 32;
  expected.dbAddress = 12;
  expected.courseCount = 7;
  expected.dbByte7 = 2;
  expected.dbVersion = 25;
  expected.dbByte6 = 0x31;
  EXPECT_EQ(info, expected);
}

TEST_F(K2USBTest, ConfigSizeBounds) {
  const struct {
    size_t length;
    int code;
  } cases[] = {{49, 2}, {50, 0}, {500, 0}, {501, 2}};
  for (const auto& c : cases) {
    sink.Clear();
    device.Memory().Put("config.sys", sim::MakeConfigSys(724, "1.05", "", c.length));
    core::DeviceInfo info;
    EXPECT_EQ(link.K2UsbGetDevInfo('E', info), c.code) << c.length;
    if (c.code == 2) {
      EXPECT_EQ(sink.Text(), core::Format("*** K2UsbGetDevInfo(): ERR_DI_READ(SIZE=%ld) "
                                          "[E:/config.sys]\r\n",
                                          static_cast<long>(c.length)));
    }
  }
  device.Memory().Remove("config.sys");
  core::DeviceInfo info;
  EXPECT_EQ(link.K2UsbGetDevInfo('E', info), K2USB::kInfoNoConfig);
}

TEST_F(K2USBTest, DatabaseCheckCodesAndLines) {
  const Bytes good = sim::MakeDatabaseImage(3, 0, 0);
  Bytes badTail = good;
  badTail[badTail.size() - 9] = 'X';
  Bytes badHead = good;
  badHead[0] = 0x01;
  Bytes bigCa = good;
  core::PutU32LE(&bigCa[8], static_cast<uint32_t>(good.size()));
  Bytes hugeCount = good;
  core::PutU16LE(&hugeCount[12], 0xFFFF);
  Bytes cut(good.begin(), good.end() - 1);
  const struct {
    const char* what;
    std::optional<Bytes> image;
    int code;
    std::string line;
  } cases[] = {
      {"missing", std::nullopt, 3, "*** ERR_OPEN_FILE(2) [E:/qldb.bin]\r\n"},
      {"tiny", Bytes(11, 'N'), 4, "*** ERR_FILE_SIZE(12) [E:/qldb.bin]\r\n"},
      {"head", badHead, 6, "*** ERR_HEAD [_RQL]\r\n"},
      {"ca", bigCa, 4,
       core::Format("*** ERR_SIZE(CA) [%ld,%ld]\r\n", (long)good.size(), (long)good.size())},
      {"count", hugeCount, 4,
       core::Format("*** ERR_SIZE(NA) [%ld,%ld]\r\n", 12L + 6 + 26L * 0xFFFF + 4,
                    (long)good.size())},
      {"cut", cut, 4,
       core::Format("*** ERR_SIZE(AA) [%ld,%ld]\r\n", (long)good.size(), (long)cut.size())},
      {"tail", badTail, 7, core::Format("*** ERR_TAIL [%ld] [XD25]\r\n", (long)good.size() - 10)},
  };
  for (const auto& c : cases) {
    sink.Clear();
    if (c.image) {
      device.Memory().Put("qldb.bin", *c.image);
    } else {
      device.Memory().Remove("qldb.bin");
    }
    core::DeviceInfo info;
    EXPECT_EQ(link.K2UsbGetDevInfo('E', info), c.code) << c.what;
    EXPECT_EQ(sink.Text(), c.line) << c.what;
    EXPECT_EQ(info.model, 724) << c.what;
    EXPECT_EQ(info.courseCount, 0) << c.what;
  }
}

TEST_F(K2USBTest, SaveFileGivesTheNameOnlyWhenWhole) {
  std::vector<std::string> seenDuringWrite;
  ASSERT_EQ(link.SaveFile("qldb.bin", nullptr, 0, false), K2USB::kSaveOk);
  EXPECT_TRUE(Get("qldb.bin").empty());
  EXPECT_FALSE(device.Memory().Exists("file.tmp"));

  Bytes data(600000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  bar.SetPosition(5);
  link.progress.Attach(&bar);
  link.progress.position = 5;
  sink.Clear();
  ASSERT_EQ(link.SaveFile("qldb.bin", data.data(), data.size(), true), K2USB::kSaveOk);
  EXPECT_EQ(Get("qldb.bin"), data);
  EXPECT_EQ(device.pickedUp, (std::vector<std::string>{"qldb.bin", "qldb.bin"}));
  EXPECT_EQ(sink.Lines().front(), "--- K2USB::SaveFile(): [E:/qldb.bin]\r\n");
  // Three pieces of 256 KiB at most, each showing the running position.
  EXPECT_EQ(bar.History(), (std::vector<int>{5, 5, 48, 92, 105, 105}));
}

TEST_F(K2USBTest, SaveFileRetriesOnTheClock) {
  link.progress.Attach(&bar);
  device.RefuseOpens("file.tmp", 3);
  const Bytes data(10, 1);
  ASSERT_EQ(link.SaveFile("font.bin", data.data(), data.size(), true), K2USB::kSaveOk);
  EXPECT_EQ(clock.Elapsed(), 3000u);
  EXPECT_TRUE(sink.Contains("> K2USB::SaveFile(): TRY TO SAVE FILE (3) [file.tmp][font.bin]\r\n"));
  EXPECT_EQ(bar.History().front(), 1);

  device.RefuseOpens("file.tmp", 60);
  EXPECT_EQ(link.SaveFile("font.bin", data.data(), data.size(), false), K2USB::kSaveNotCreated);
  EXPECT_TRUE(sink.Contains("> K2USB::SaveFile(): TRY TO SAVE FILE (60) [file.tmp][font.bin]\r\n"));

  // A move that never succeeds keeps the old file and the new one apart.
  const Bytes old = Get("font.bin");
  device.refuseRenames = 60;
  const Bytes fresh(20, 2);
  EXPECT_EQ(link.SaveFile("font.bin", fresh.data(), fresh.size(), false), K2USB::kSaveNotMoved);
  EXPECT_TRUE(sink.Contains("> K2USB::SaveFile(): TRY TO MOVE FILE (60) [file.tmp][font.bin]\r\n"));
  EXPECT_EQ(Get("font.bin"), old);
  EXPECT_EQ(Get("file.tmp"), fresh);

  device.vanishAfterWrites = 0;
  EXPECT_EQ(link.SaveFile("font.bin", fresh.data(), fresh.size(), false), K2USB::kSaveWriteError);
  EXPECT_EQ(link.SaveFile("font.bin", fresh.data(), fresh.size(), false), K2USB::kSaveNoDevice);
}

TEST_F(K2USBTest, SaveFWPerModel) {
  const Bytes bootTail = [] {
    core::ByteWriter w;
    w.Append(std::string_view("K3FB"));
    w.U32LE(8);
    w.U32LE(0);
    w.Append(std::string_view("BOOTBOOT"));
    return std::move(w.bytes());
  }();
  Bytes pastEnd = bootTail;
  core::PutU32LE(&pastEnd[4], 9);
  const struct {
    int32_t model;
    Bytes image;
    std::vector<std::string> picked;
  } cases[] = {
      {714, Combined(40, 30), {"firmware.bin"}},  // no font for the 714
      {724, Combined(40, 30, bootTail), {"font.bin", "bootloader.bin", "firmware.bin"}},
      {704, Combined(40, 30, pastEnd), {"font.bin", "firmware.bin"}},
      {654, Combined(40, 30, bootTail), {"font.bin", "firmware.bin"}},  // no loader below 704
  };
  for (const auto& c : cases) {
    Use(c.model);
    ASSERT_EQ(link.SaveFW(c.image.data(), c.image.size()), K2USB::kFwOk) << c.model;
    EXPECT_EQ(Device().pickedUp, c.picked) << c.model;
    // The device has installed the firmware within the wait.
    EXPECT_FALSE(drives.Exists("E:/firmware.bin"));
    EXPECT_EQ(Device().installedFirmware, Bytes(c.image.begin() + 12, c.image.begin() + 52));
    if (c.picked.front() == "font.bin") {
      EXPECT_EQ(Get("font.bin"), Bytes(c.image.begin() + 52, c.image.begin() + 82));
    }
  }
}

TEST_F(K2USBTest, SaveFWShortPlainAndProgress) {
  Use(604);
  const Bytes shortImage = Combined(40, 30);
  sink.Clear();
  EXPECT_EQ(link.SaveFW(shortImage.data(), shortImage.size() - 1), K2USB::kFwShort);
  EXPECT_TRUE(sink.Contains("*** K2USB::SaveFW(): ERR_SIZE_K2FF [40, 30, 81]\r\n"));

  link.progress.Attach(&bar);
  link.ResetProgress();
  const uint32_t start = clock.Ticks();
  ASSERT_EQ(link.SaveFW(shortImage.data(), shortImage.size()), K2USB::kFwOk);
  // Font, firmware and the install wait fill the bar between them.
  EXPECT_EQ(bar.Position(), 100);
  EXPECT_GE(clock.Ticks() - start, 60000u);
  EXPECT_TRUE(sink.Contains("--- K2USB::SaveFW(): QL604 [E:]\r\n"));

  const Bytes plain(100, 0x77);
  ASSERT_EQ(link.SaveFW(plain.data(), plain.size()), K2USB::kFwOk);
  Device().Update();
  EXPECT_EQ(Device().installedFirmware, plain);
}

TEST_F(K2USBTest, FormatWaitsForTheLabel) {
  link.progress.Attach(&bar);
  link.ResetProgress();
  ASSERT_EQ(link.Format(), K2USB::kFormatOk);
  ASSERT_EQ(device.formats.size(), 1u);
  EXPECT_EQ(device.formats[0].fileSystem, "FAT32");
  EXPECT_EQ(device.formats[0].clusterBytes, 2048u);
  EXPECT_EQ(device.formats[0].label, "QL724_K4");
  EXPECT_FALSE(device.Memory().Exists("config.sys"));
  EXPECT_TRUE(sink.Contains("--- K2USB::Format(): Drive=[E:] (QL724)\r\n"));

  Use(604);
  ASSERT_EQ(link.Format(), K2USB::kFormatOk);
  EXPECT_EQ(Device().formats[0].fileSystem, "FAT");
  EXPECT_EQ(Device().formats[0].clusterBytes, 4096u);
  EXPECT_EQ(Device().formats[0].label, "QL604_K2");
}

TEST_F(K2USBTest, FormatTimesOutAndRefusesAnUnblankedDrive) {
  device.neverChangeLabel = true;
  EXPECT_EQ(link.Format(), K2USB::kFormatTimeout);
  EXPECT_EQ(device.labelReads - device.labelReadsAtFormat, 62);

  Use(724);
  Device().labelLocked = true;
  EXPECT_EQ(link.Format(), K2USB::kFormatTimeout);
  EXPECT_TRUE(Device().formats.empty());
  EXPECT_TRUE(Device().Memory().Exists("config.sys"));
}

TEST_F(K2USBTest, PreservedFilesSurviveAFormat) {
  device.Memory().Put("B.HIS", Bytes(30, 0x33));
  device.Memory().Put("c.his", Bytes{});
  device.Memory().Put("ql.dsn", Bytes{});
  ASSERT_FALSE(link.PreserveDeviceFiles('E'));
  ASSERT_EQ(link.Format(), K2USB::kFormatOk);
  ASSERT_FALSE(device.Memory().Exists("blog.bin"));
  const Bytes newConfig = sim::MakeConfigSys(724, "2.00", "", 64);
  device.Memory().Put("config.sys", newConfig);
  link.RestoreDeviceFiles('E');
  EXPECT_EQ(Get("config.sys"), newConfig) << "a file the device made again is kept";
  EXPECT_EQ(Get("blog.bin"), Bytes(640, 0x42));
  EXPECT_EQ(Get("ql.dsn"), Bytes{}) << "an empty file is kept as it was";
  EXPECT_EQ(Get("a.his"), Bytes(100, 0x48));
  EXPECT_EQ(Get("B.HIS"), Bytes(30, 0x33));
  ASSERT_TRUE(device.Memory().Exists("c.his"))
      << "an empty history file neither blocks nor is lost";
  EXPECT_EQ(Get("c.his"), Bytes{});
  EXPECT_EQ(Get("fitness/run1.fit"), Bytes(50, 0x46));
  EXPECT_TRUE(device.Memory().IsFolder("fitness"));
}

// The device must never find a file under its name before its bytes are on
// the medium: with a cache that keeps written bytes until they are flushed,
// the device still takes what was written.
TEST_F(K2USBTest, SavedFilesReachTheMediumBeforeTheirName) {
  device.Memory().writeBack = true;
  Bytes data(3000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 3);
  ASSERT_EQ(link.SaveFile("qldb.bin", data.data(), data.size(), false), K2USB::kSaveOk);
  Bytes onMedium;
  ASSERT_TRUE(device.Memory().Get("qldb.bin", onMedium));
  EXPECT_EQ(onMedium, data);
  EXPECT_EQ(device.Memory().foldersSynced, (std::vector<std::string>{""}))
      << "the root folder, once the name is in it";

  const Bytes plain(700, 0x5C);
  ASSERT_EQ(link.SaveFW(plain.data(), plain.size()), K2USB::kFwOk);
  device.Update();
  EXPECT_EQ(device.installedFirmware, plain);

  // What is written back after a format reaches the medium too.
  ASSERT_FALSE(link.PreserveDeviceFiles('E'));
  ASSERT_EQ(link.Format(), K2USB::kFormatOk);
  link.RestoreDeviceFiles('E');
  for (const char* name : {"config.sys", "blog.bin", "a.his", "fitness/run1.fit"}) {
    ASSERT_TRUE(device.Memory().Get(name, onMedium)) << name;
    EXPECT_FALSE(onMedium.empty()) << name;
  }
}

// A write error that the system shows only when the bytes or the folder
// go to the medium is the write error of the save.
TEST_F(K2USBTest, FlushAndFolderFailuresAreWriteErrors) {
  const Bytes data(100, 1);
  device.Memory().flushError = EIO;
  EXPECT_EQ(link.SaveFile("qldb.bin", data.data(), data.size(), false), K2USB::kSaveWriteError);
  EXPECT_FALSE(device.Memory().Exists("file.tmp"));
  EXPECT_EQ(Get("qldb.bin"), sim::MakeDatabaseImage(3, 0, 0)) << "the old file stays";
  EXPECT_EQ(link.SetDevID("nrvV0123"), 1);
  EXPECT_EQ(link.SaveFW(data.data(), data.size()), K2USB::kFwFirmwareFailed);

  device.Memory().flushError = 0;
  device.Memory().folderSyncError = EIO;
  EXPECT_EQ(link.SaveFile("qldb.bin", data.data(), data.size(), true), K2USB::kSaveWriteError);
  EXPECT_EQ(link.SetDevID("nrvV0123"), 1);
}

// The drive comes back from its format with the new label on its medium but
// is not mounted again: the format has not succeeded, and the device's own
// files are kept in the state folder until the drive is back.
TEST_F(K2USBTest, FilesKeptWhileTheDriveIsNotBack) {
  device.Memory().Put("B.HIS", Bytes(30, 0x33));
  device.Memory().Put("ql.dsn", Bytes{});
  device.remountFails = true;
  ASSERT_FALSE(link.PreserveDeviceFiles('E'));
  EXPECT_EQ(link.Format(), K2USB::kFormatTimeout);
  std::string label;
  ASSERT_TRUE(drives.VolumeLabel('E', label));
  EXPECT_EQ(label, "QL724_K4") << "the medium has the new label";

  sink.Clear();
  std::string where;
  EXPECT_EQ(link.RestoreDeviceFiles('E', &where), K2USB::kRestoreKept);
  const std::string kept = "/home/u/.local/state/qlmanager/QL724";
  EXPECT_EQ(where, kept);
  EXPECT_EQ(sink.Lines().back(), "*** K2USB::RestoreDeviceFiles(): KEPT [" + kept + "]\r\n");
  Bytes got;
  ASSERT_TRUE(host.Get(kept + "/blog.bin", got));
  EXPECT_EQ(got, Bytes(640, 0x42));
  ASSERT_TRUE(host.Get(kept + "/config.sys", got));
  EXPECT_EQ(got, sim::MakeConfigSys(724, "1.05", "", 128));
  ASSERT_TRUE(host.Get(kept + "/a.his", got));
  EXPECT_EQ(got, Bytes(100, 0x48));
  ASSERT_TRUE(host.Get(kept + "/B.HIS", got));
  ASSERT_TRUE(host.Get(kept + "/ql.dsn", got));
  EXPECT_TRUE(got.empty());
  ASSERT_TRUE(host.Get(kept + "/fitness/run1.fit", got));
  EXPECT_EQ(got, Bytes(50, 0x46));
  for (const auto& name : host.Files()) {
    EXPECT_EQ(name.rfind(kept + "/", 0), 0u) << "nothing anywhere else: " << name;
  }

  // A later call while the drive is still away keeps the copy as it is, and
  // nothing is written to a drive without a root.
  link.RestoreDeviceFiles('E');
  EXPECT_TRUE(host.IsFolder(kept));
  EXPECT_EQ(link.SaveFile("qldb.bin", nullptr, 0, false), K2USB::kSaveNoDevice);

  // The drive is back, freshly formatted: the next reset writes the copy
  // back and then lets it go.
  device.remountFails = false;
  device.Mount();
  ASSERT_FALSE(link.PreserveDeviceFiles('E'));
  ASSERT_EQ(link.Format(), K2USB::kFormatOk);
  sink.Clear();
  EXPECT_EQ(link.RestoreDeviceFiles('E', &where), K2USB::kRestoreOk);
  EXPECT_TRUE(where.empty());
  EXPECT_TRUE(sink.Contains("--- Save File [E:/blog.bin]\r\n"));
  EXPECT_EQ(sink.Lines().back(), "--- K2USB::RestoreDeviceFiles(): RESTORED [" + kept + "]\r\n");
  EXPECT_EQ(Get("blog.bin"), Bytes(640, 0x42));
  EXPECT_EQ(Get("config.sys"), sim::MakeConfigSys(724, "1.05", "", 128));
  EXPECT_EQ(Get("B.HIS"), Bytes(30, 0x33));
  EXPECT_EQ(Get("fitness/run1.fit"), Bytes(50, 0x46));
  EXPECT_TRUE(device.Memory().Exists("ql.dsn"));
  EXPECT_FALSE(host.Exists(kept));
  EXPECT_TRUE(host.Files().empty());
}

// A copy kept for one device is not written to another of the same model,
// and files that can go nowhere stay with the link.
TEST_F(K2USBTest, KeptCopiesBelongToTheirDevice) {
  Use(724, "nrvVAAAAAAAAAAA");
  Device().remountFails = true;
  ASSERT_FALSE(link.PreserveDeviceFiles('E'));
  link.Format();
  link.RestoreDeviceFiles('E');
  const std::string kept = "/home/u/.local/state/qlmanager/QL724-nrvVAAAAAAAAAAA";
  ASSERT_TRUE(host.IsFolder(kept));

  Use(724, "nrvVBBBBBBBBBBB");
  Device().Memory().Remove("blog.bin");
  ASSERT_FALSE(link.PreserveDeviceFiles('E'));
  ASSERT_EQ(link.Format(), K2USB::kFormatOk);
  link.RestoreDeviceFiles('E');
  EXPECT_TRUE(host.IsFolder(kept));
  EXPECT_FALSE(Device().Memory().Exists("blog.bin"));

  // Neither the drive nor the state folder takes the files: the link holds
  // them, and no new format starts until they are somewhere.
  K2USB nowhere(ctx, deviceDrives, "");
  Device().remountFails = true;
  ASSERT_FALSE(nowhere.PreserveDeviceFiles('E'));
  nowhere.Format();
  sink.Clear();
  EXPECT_EQ(nowhere.RestoreDeviceFiles('E'), K2USB::kRestoreUnsaved);
  EXPECT_EQ(sink.Text(), "*** K2USB::RestoreDeviceFiles(): ERR_KEEP []\r\n");
  EXPECT_TRUE(nowhere.PreserveDeviceFiles('E'));
  // The only copy is never let go.
  nowhere.ReleasePreservedFiles();
  EXPECT_TRUE(nowhere.HoldsUnsavedFiles());
  Device().Mount();
  EXPECT_FALSE(nowhere.PreserveDeviceFiles('E')) << "written back first";
  EXPECT_EQ(Get("config.sys"), sim::MakeConfigSys(724, "1.05", "nrvVBBBBBBBBBBB", 128));
}

TEST_F(K2USBTest, LabelBytesAreShownPrintable) {
  device.SetLabel("\x01QL\xE9\r\n");
  device.labelLocked = true;
  EXPECT_EQ(link.Format(), K2USB::kFormatTimeout);
  EXPECT_TRUE(sink.Contains("*** K2USB::Format(): ERR_LABEL [_QL_\r\n]\r\n"));
}

TEST_F(K2USBTest, PreserveRefusesWhatAPackWouldLose) {
  device.Memory().Put("a_name_of_twenty.his", Bytes(3, 1));
  EXPECT_TRUE(link.PreserveDeviceFiles('E'));
  device.Memory().Remove("a_name_of_twenty.his");
  EXPECT_FALSE(link.PreserveDeviceFiles('E'));
  device.Memory().MakeFolder("fitness/2026");
  EXPECT_TRUE(link.PreserveDeviceFiles('E'));
  device.Memory().RemoveFolder("fitness/2026");
  device.RefuseOpens("blog.bin", 100);
  EXPECT_TRUE(link.PreserveDeviceFiles('E')) << "an unreadable log";
}

// The pack of a folder keeps the count of the files it found even when one
// of them could not be read and has no entry: that file is not kept.
TEST_F(K2USBTest, PreserveRefusesAPackedFileItCouldNotRead) {
  for (const char* unreadable : {"b.his", "fitness/run2.fit"}) {
    device.Memory().Put("a.his", Bytes(100, 0x48));
    device.Memory().Put("b.his", Bytes(60, 0x49));
    device.Memory().Put("fitness/run1.fit", Bytes(50, 0x46));
    device.Memory().Put("fitness/run2.fit", Bytes(40, 0x47));
    ASSERT_FALSE(link.PreserveDeviceFiles('E')) << unreadable;
    device.RefuseOpens(unreadable, 100);
    EXPECT_TRUE(link.PreserveDeviceFiles('E')) << unreadable;
    device.RefuseOpens(unreadable, 0);
  }
}

// A root that cannot be listed hides its history files: they would be lost
// by the format as surely as ones that could not be read.
TEST_F(K2USBTest, PreserveRefusesARootItCannotList) {
  device.Memory().Put("a.his", Bytes(100, 0x48));
  device.Memory().listHook = [](const std::string& folder) {
    return folder.find("fitness") == std::string::npos ? EIO : 0;
  };
  EXPECT_TRUE(link.PreserveDeviceFiles('E'));
  device.Memory().listHook = nullptr;
  EXPECT_FALSE(link.PreserveDeviceFiles('E'));
}

TEST_F(K2USBTest, IdentityInBothLayouts) {
  Use(724, "nrvV0123456789AB");
  EXPECT_EQ(link.GetDevID(), "nrvV0123456789A");
  Use(604);
  EXPECT_EQ(link.GetDevID(), "") << "an all-zero field reads as \"_\"s";
  const std::string twenty = "nrvVabcdefghijklmnop";
  ASSERT_EQ(link.SetDevID(twenty), 0);
  const Bytes config = Get("config.sys");
  ASSERT_GE(config.size(), 291u);
  EXPECT_EQ(std::string(config.begin() + 274, config.begin() + 290), twenty.substr(0, 16));
  EXPECT_EQ(config[290], ' ');
  EXPECT_EQ(link.GetDevID(), twenty.substr(0, 15));

  // A short 6xx file grows to hold the field.
  Device().Memory().Put("config.sys", sim::MakeConfigSys(654, "1.00", "", 100));
  ASSERT_EQ(link.SetDevID("nrvVshort"), 0);
  EXPECT_EQ(Get("config.sys").size(), 290u);
  EXPECT_EQ(link.GetDevID(), std::string("nrvVshort") + "______");
}

// Only the first 1024 bytes of the file are read: writing them back as the
// whole file would cut off the rest of the device's configuration.
TEST_F(K2USBTest, IdentityIsNotSetInAConfigLongerThanItsBuffer) {
  Bytes config = sim::MakeConfigSys(724, "1.05", "", 1500);
  for (size_t i = 1024; i < config.size(); ++i) config[i] = static_cast<uint8_t>('a' + i % 26);
  device.Memory().Put("config.sys", config);
  EXPECT_EQ(link.SetDevID("nrvV0123456789AB"), 1);
  EXPECT_TRUE(sink.Contains("*** SetDevID(): ERR_DATA [E:/config.sys]\r\n"));
  const Bytes after = Get("config.sys");
  EXPECT_EQ(after.size(), config.size());
  EXPECT_TRUE(after == config) << "the file was changed";

  // One that just fills the buffer is whole.
  config.resize(1024);
  device.Memory().Put("config.sys", config);
  ASSERT_EQ(link.SetDevID("nrvV0123456789AB"), 0);
  EXPECT_EQ(Get("config.sys").size(), 1024u);
  EXPECT_EQ(link.GetDevID(), "nrvV0123456789A");
}

TEST_F(K2USBTest, IdentityFailures) {
  device.Memory().Put("config.sys", Bytes(60, 'X'));
  EXPECT_EQ(link.GetDevID(), "");
  EXPECT_TRUE(sink.Contains("*** GetDevID(): ERR_CONFIG.SYS\r\n"));
  EXPECT_EQ(link.SetDevID("nrvV1"), 1);
  EXPECT_TRUE(sink.Contains("*** SetDevID(): ERR_DATA [E:/config.sys]\r\n"));
  drives.Detach('E');
  EXPECT_EQ(link.GetDevID(), "");
  EXPECT_TRUE(sink.Contains("*** GetDevID(): ERR_NOT_CONNECTED\r\n"));
  EXPECT_EQ(link.SetDevID("nrvV1"), 1);
  EXPECT_TRUE(sink.Contains("*** SetDevID(): NOT_CONNECTED\r\n"));
}

}  // namespace
}  // namespace qlm::links
