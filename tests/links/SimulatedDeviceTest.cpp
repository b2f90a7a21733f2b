/*
 * Checks the simulated-device factory and the state it keeps between runs. Model names turn into
 * model numbers, and each model gets a raw-disk backing, a mass-storage backing or neither, with a
 * drives view whenever it has one. The persistence tests follow one pattern: build a device, drive
 * it through a Q2USB or K2USB link inside a scope, then build a new device from the same state
 * folder and check what outlived the first. The rest call the parsers for the state file, firmware
 * titles, voice titles and log slots directly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/Context.h"
#include "links/DeviceDrives.h"
#include "links/K2USB.h"
#include "links/Q2USB.h"
#include "links/RawDiskFormats.h"
#include "platform/sim/VirtualClock.h"
#include "sim/DeviceVersions.h"
#include "sim/SimulatedDevice.h"
#include "sim/SimulatedState.h"

namespace qlm::sim {
namespace {

TEST(SimulatedDeviceFactory, ModelsChooseTheirDevice) {
  // Names match without regard to case ("ql724") and may be a bare number ("604"). Names that do
  // not parse give model 0, and so does "QL1234", whose four digits are refused; 154 and 119 parse
  // but get no backing.
  const struct {
    const char* name;
    int32_t model;
    bool rawDisk, massStorage;
  } cases[] = {
      {"QL354", 354, true, false},  {"ql724", 724, false, true},  {"604", 604, false, true},
      {"QL154", 154, false, false}, {"QL119", 119, false, false}, {"QLx", 0, false, false},
      {"QL1234", 0, false, false},
  };
  platform::VirtualClock clock;
  for (const auto& c : cases) {
    EXPECT_EQ(ModelFromName(c.name), c.model) << c.name;
    // The factory gets the parsed number, so model 0 still yields a device, just one whose
    // pointers are all null.
    SimulatedDevice d = MakeSimulatedDevice(ModelFromName(c.name), clock, "");
    EXPECT_EQ(d.rawDisk != nullptr, c.rawDisk) << c.name;
    EXPECT_EQ(d.massStorage != nullptr, c.massStorage) << c.name;
    // The drives view exists exactly when one of the two backings does.
    EXPECT_EQ(d.drives != nullptr, c.rawDisk || c.massStorage) << c.name;
  }
}

// The links find the simulated device of the factory, and what they write
// is there again in the next run when a state folder is given.
TEST(SimulatedDeviceFactory, StateOutlivesTheRun) {
  // The folder is named after the process id, so test processes running side by side keep separate
  // state.
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("qlm-simstate-" + std::to_string(getpid())))
          .string();
  platform::VirtualClock clock;
  platform::NoMessagePump pump;
  core::Log log;
  const core::Bytes data(1024, 0x3C);
  {
    // Each device lives only inside its scope; the next scope can see what it wrote only through
    // the state folder.
    SimulatedDevice d = MakeSimulatedDevice(504, clock, dir);
    core::Context ctx{log, clock, pump, *d.drives};
    links::Q2USB link(ctx, *d.drives);
    core::DeviceInfo info;
    ASSERT_EQ(link.GetQLInfo(info), 0);
    ASSERT_EQ(link.DownloadData(0, data.data(), link.CourseAreaBase(), 1024, 0), 0);
    // On the Q2USB link the identity goes in with a leading "ID", and the next run reads it back
    // without that prefix.
    ASSERT_FALSE(link.SetDevID("IDnrvVsaved000001"));
  }
  {
    SimulatedDevice d = MakeSimulatedDevice(504, clock, dir);
    core::Context ctx{log, clock, pump, *d.drives};
    links::Q2USB link(ctx, *d.drives);
    core::DeviceInfo info;
    ASSERT_EQ(link.GetQLInfo(info), 0);
    EXPECT_EQ(link.GetDevID(), "nrvVsaved000001");
    core::Bytes back(1024);
    ASSERT_EQ(link.Read(0, back.data(), link.CourseAreaBase(), 1024, false), 0);
    EXPECT_EQ(back, data);
  }
  {
    // Model 654 is driven through K2USB over a DeviceDrives wrapper of the device's drives.
    SimulatedDevice d = MakeSimulatedDevice(654, clock, dir);
    links::DeviceDrives drives(*d.drives);
    core::Context ctx{log, clock, pump, *d.drives};
    links::K2USB link(ctx, drives);
    ASSERT_EQ(link.SetDevID("nrvVmass00000000"), 0);
  }
  {
    SimulatedDevice d = MakeSimulatedDevice(654, clock, dir);
    links::DeviceDrives drives(*d.drives);
    core::Context ctx{log, clock, pump, *d.drives};
    links::K2USB link(ctx, drives);
    // Sixteen characters were written and fifteen are expected back.
    EXPECT_EQ(link.GetDevID(), "nrvVmass0000000");
    // A fresh run still finds the device under the simulated drive letter.
    EXPECT_EQ(links::FindDeviceDrive(*d.drives), kSimulatedDriveLetter);
  }
  std::filesystem::remove_all(dir);
}

// The course data a raw-disk device holds is read as far as its header says,
// but never past the device's memory: a header damaged by a cut-off write or
// an edited state file must not make the end of a run read gigabytes.
TEST(SimulatedDeviceFactory, StoredImageStaysInsideTheMemory) {
  platform::VirtualClock clock;
  SimulatedDevice d = MakeSimulatedDevice(354, clock, "");
  ASSERT_NE(d.rawDisk, nullptr);
  // The memory size comes from the option code: a code of 22 gives 4 << 20, which is 4 MiB, and 23
  // gives 8 MiB.
  const size_t memory = size_t{4} << (20 + d.rawDisk->options().memoryCode - 22);
  const uint32_t area = d.rawDisk->CourseArea();
  core::Bytes head(12, 0);
  // Builds a 12-byte header: the six-byte tag first, then, at offset 8, the little-endian extent
  // the header claims.
  std::copy_n("NRQL20", 6, head.begin());
  // The first claim is near 4 GiB; the second is one below the room between the course area and
  // the end of memory. Both must end up clamped to at most memory - area.
  for (const uint32_t ca : {0xFFFFFF00u, static_cast<uint32_t>(memory - area - 1)}) {
    SCOPED_TRACE(ca);
    core::PutU32LE(head.data() + 8, ca);
    // The header is written again at the start of the course area each round, so the second claim
    // replaces the first.
    d.rawDisk->WriteMemory(area, head);
    const core::Bytes image = d.StoredImage();
    EXPECT_LE(image.size(), memory - area);
    EXPECT_GE(image.size(), 12u) << "the header it holds is still the device's";
  }
}

// A device that takes a regional variant's firmware is that model from then
// on, in this run and the next, whichever of the two numbers is asked for.
TEST(SimulatedDeviceFactory, FirmwareOfAVariantChangesTheModel) {
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("qlm-simvariant-" + std::to_string(getpid())))
          .string();
  // Leftovers from an earlier process are cleared first, because the test checks that one file is
  // absent.
  std::filesystem::remove_all(dir);
  platform::VirtualClock clock;
  platform::NoMessagePump pump;
  core::Log log;
  // The firmware image is a download header, then the title text, padded with 0x5A to 2048 bytes.
  // The title names model 405 at V1.30, which GetQLInfo later reports as model 405 and version
  // 130.
  core::Bytes firmware =
      links::rawdisk::MakeDownloadHeader(links::rawdisk::kHeaderFirmware, 0, 1024);
  const std::string title = "QL405 FIRMWARE V1.30";
  firmware.insert(firmware.end(), title.begin(), title.end());
  firmware.resize(2048, 0x5A);
  const core::Bytes courses(512, 0x3C);
  {
    SimulatedDevice d = MakeSimulatedDevice(404, clock, dir);
    core::Context ctx{log, clock, pump, *d.drives};
    links::Q2USB link(ctx, *d.drives);
    core::DeviceInfo info;
    ASSERT_EQ(link.GetQLInfo(info), 0);
    EXPECT_EQ(info.model, 404);
    // Course data goes in before the upgrade, so the reads below show that it survives the change
    // of model.
    ASSERT_EQ(link.DownloadData(0, courses.data(), link.CourseAreaBase(), 512, 0), 0);
    ASSERT_EQ(link.Upgrade(0, firmware, false), 0);
    ASSERT_EQ(link.GetQLInfo(info), 0);
    EXPECT_EQ(info.model, 405);
    EXPECT_EQ(info.fwVersion, 130);
    // Capture brings d.model in line with the device, now 405, before the state is saved.
    d.Capture();
    EXPECT_EQ(d.model, 405);
    ASSERT_TRUE(d.SaveState());
  }
  SimulatedState forward;
  std::string error;
  // The state file under the asked-for number 404 now records only where the device went, and no
  // 404 memory file is left.
  ASSERT_EQ(LoadSimulatedState(StateFilePath(dir, 404), 404, forward, error), StateLoad::kLoaded);
  EXPECT_EQ(forward.changedTo, 405);
  EXPECT_FALSE(std::filesystem::exists(dir + "/QL404.mem"));
  // Asking for either number gives the 405 device, loaded rather than fresh, with its firmware and
  // courses intact.
  for (int32_t asked : {404, 405}) {
    SCOPED_TRACE(asked);
    SimulatedDevice d = MakeSimulatedDevice(asked, clock, dir);
    EXPECT_EQ(d.model, 405);
    EXPECT_FALSE(d.fresh);
    ASSERT_NE(d.rawDisk, nullptr);
    core::Context ctx{log, clock, pump, *d.drives};
    links::Q2USB link(ctx, *d.drives);
    core::DeviceInfo info;
    ASSERT_EQ(link.GetQLInfo(info), 0);
    EXPECT_EQ(info.model, 405);
    EXPECT_EQ(info.fwVersion, 130);
    core::Bytes back(512);
    ASSERT_EQ(link.Read(0, back.data(), link.CourseAreaBase(), 512, false), 0);
    EXPECT_EQ(back, courses);
  }
  std::filesystem::remove_all(dir);
}

// The kept state is the user's folder, and what lies in it is read at the
// start of every run: only regular files are the device's. A FIFO (or a link
// to one, or to /dev/zero) would never answer or never end.
TEST(SimulatedDeviceFactory, KeptFilesAreOnlyRegularFiles) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("qlm-simfifo-" + std::to_string(getpid()));
  fs::remove_all(dir);
  // Mass-storage files live in a folder named after the model; raw-disk memory lives in a ".mem"
  // file.
  fs::create_directories(dir / "QL724");
  { std::ofstream(dir / "QL724" / "kept.bin") << "kept"; }
  // pipe.bin is a FIFO and link.bin a symlink to it; the raw-disk memory file is itself a FIFO.
  ASSERT_EQ(::mkfifo((dir / "QL724" / "pipe.bin").c_str(), 0600), 0);
  fs::create_symlink(dir / "QL724" / "pipe.bin", dir / "QL724" / "link.bin");
  ASSERT_EQ(::mkfifo((dir / "QL354.mem").c_str(), 0600), 0);
  // In a child, so that a load that waits for the FIFOs' writer fails the
  // test instead of hanging it; the alarm only ends such a wait.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child reports its failures only through its exit status; _exit ends it without running
  // destructors or the test framework's exit handlers.
  if (child == 0) {
    ::alarm(20);
    platform::VirtualClock clock;
    int failures = 0;
    {
      SimulatedDevice d = MakeSimulatedDevice(724, clock, dir.string());
      core::Bytes bytes;
      // It counts as a failure if the regular file is missing or its bytes differ from "kept".
      failures += d.massStorage == nullptr || !d.massStorage->Memory().Get("kept.bin", bytes) ||
                  bytes != core::Bytes{'k', 'e', 'p', 't'};
      // Reading either the FIFO or the link to it must fail.
      failures += d.massStorage != nullptr && (d.massStorage->Memory().Get("pipe.bin", bytes) ||
                                               d.massStorage->Memory().Get("link.bin", bytes));
      d.Abandon();
    }
    {
      SimulatedDevice d = MakeSimulatedDevice(354, clock, dir.string());
      // Even with a FIFO as its memory file, the raw-disk device must still be built.
      failures += d.rawDisk == nullptr;
      d.Abandon();
    }
    ::_exit(failures == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // If the alarm ended a wait, WTERMSIG gives SIGALRM.
  EXPECT_TRUE(WIFEXITED(status)) << "the load waited on a FIFO (signal " << WTERMSIG(status) << ")";
  if (WIFEXITED(status)) {
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the wrong files were loaded";
  }
  fs::remove_all(dir);
}

// The bytes are copied through the string's iterators, so embedded NULs, as in the "K2FF" case,
// are kept.
core::Bytes Text(const std::string& text) {
  return core::Bytes(text.begin(), text.end());
}

TEST(SimulatedDeviceVersions, TitlesAreReadWhereTheFamilyPutsThem) {
  // at is the offset where the title starts. In the second case the title follows a four-byte tag
  // and eight zeros, at offset 12. A failed parse must leave the model and version at 0.
  const struct {
    std::string bytes;
    size_t at;
    bool ok;
    int32_t model, version;
  } cases[] = {
      {"QL354 FIRMWARE V1.21\x07", 0, true, 354, 121},
      {std::string("K2FF") + std::string(8, '\0') + "QL724 FIRMWARE V2.05", 12, true, 724, 205},
      {"QL354 FIRMWARE V1.2", 0, false, 0, 0},   // cut short
      {"QL35X FIRMWARE V1.21", 0, false, 0, 0},  // not a model
      {"QL354 FIRMWARE V1,21", 0, false, 0, 0},
      {"QL354", 40, false, 0, 0},  // past the end
  };
  for (const auto& c : cases) {
    FirmwareTitle title;
    EXPECT_EQ(ParseFirmwareTitle(Text(c.bytes), c.at, title), c.ok) << c.bytes;
    EXPECT_EQ(title.model, c.model) << c.bytes;
    EXPECT_EQ(title.version, c.version) << c.bytes;
  }
  int32_t group = 0, language = 0;
  // The language must be three digits after a '/': "404/006" gives group 404 and language 6, while
  // "404-006" and "404/0" are refused.
  EXPECT_TRUE(ParseVoiceTitle(Text("VOICE 404/006"), 0, group, language));
  EXPECT_EQ(group, 404);
  EXPECT_EQ(language, 6);
  EXPECT_FALSE(ParseVoiceTitle(Text("VOICE 404-006"), 0, group, language));
  EXPECT_FALSE(ParseVoiceTitle(Text("VOICE 404/0"), 0, group, language));
  EXPECT_EQ(VoiceVersionOfLanguage(6), 3301);  // FR
  EXPECT_EQ(VoiceVersionOfLanguage(16), 53401);
  // A language with no known voice version gives 0.
  EXPECT_EQ(VoiceVersionOfLanguage(17), 0);
  // Firmware text must hold a dot: "1.05" gives 105 and "105" gives -1. FirmwareText goes the
  // other way, 215 to "2.15".
  EXPECT_EQ(FirmwareFromText("1.05"), 105);
  EXPECT_EQ(FirmwareFromText("105"), -1);
  EXPECT_EQ(FirmwareText(215), "2.15");
}

TEST(SimulatedDeviceState, FileRoundTripsAndRefusesBrokenText) {
  SimulatedState s;
  s.model = 504;
  s.firmware = 142;
  s.voiceVersion = 3301;
  s.memoryMB = 16;
  s.identity = "nrvVsim50400001";
  // Clubs are pairs of a code and a revision flag, the two keys the parser's errors name below.
  s.clubs = {{82001001, false}, {82001002, true}};
  SimulatedLogRecord r;
  r.date = 261201;
  r.latitude = -5;
  r.values[9] = 7;
  s.deviceLog = {r};
  SimulatedState back;
  std::string error;
  // The parser is given the model it expects, and the round trip must give back an equal state.
  ASSERT_TRUE(ParseSimulatedState(FormatSimulatedState(s), 504, back, error)) << error;
  EXPECT_EQ(back, s);

  // Each text must be refused, and its error must contain the fragment given, usually the key at
  // fault.
  const struct {
    const char* text;
    const char* error;
  } broken[] = {
      {"", "not a JSON object"},
      {"[1]", "not a JSON object"},
      {"{\"model\": 354}", "not this model"},
      {"{\"firmware\": 105}", "\"firmware\""},
      {"{\"voiceVersion\": -1}", "\"voiceVersion\""},
      {"{\"identity\": \"0123456789abcdef\"}", "\"identity\""},
      {"{\"clubs\": [{\"code\": \"1\"}]}", "\"code\""},
      {"{\"clubs\": [{\"code\": 1, \"revision\": \"new\"}]}", "\"revision\""},
      {"{\"deviceLog\": [{\"type\": 12}]}", "\"type\""},
      {"{\"deviceLog\": [{\"values\": [1,2,3,4,5,6,7,8,9,10,11]}]}", "\"values\""},
      {"{\"clubs\": [[[[[[[[1]]]]]]]]}", "nests deeper"},
      {"{\"changedTo\": 504}", "own model"},
      {"{\"changedTo\": 1000}", "\"changedTo\""},
  };
  for (const auto& b : broken) {
    EXPECT_FALSE(ParseSimulatedState(b.text, 504, back, error)) << b.text;
    EXPECT_NE(error.find(b.error), std::string::npos) << b.text << " -> " << error;
  }
  // A device that became another model leaves only where it went.
  SimulatedState moved;
  moved.model = 504;
  moved.changedTo = 514;
  ASSERT_TRUE(ParseSimulatedState(FormatSimulatedState(moved), 504, back, error)) << error;
  EXPECT_EQ(back, moved);

  // One byte over kMaxStateFileBytes is refused even when every byte is a space.
  const std::string huge(kMaxStateFileBytes + 1, ' ');
  EXPECT_FALSE(ParseSimulatedState(huge, 504, back, error));
}

// Log slots written from the record layout byte by byte.
TEST(SimulatedDeviceState, LogSlotsFollowTheDeviceLayout) {
  SimulatedLogRecord r;
  r.type = 2;
  r.date = 261231;
  r.time = 235959;
  r.battery = 0x80;
  r.latitude = 0x01020304;
  r.longitude = -1;
  const auto slot = EncodeLogRecord(r);
  // The expected head: 'B', the type as the digit '2', date "261231", time "235959", battery 0x80,
  // latitude big-endian as 1,2,3,4, and longitude -1 as four 0xFF bytes.
  const uint8_t head[] = {'B', '2', '2',  '6', '1', '2', '3', '1',  '2',  '3',  '5', '9',
                          '5', '9', 0x80, 1,   2,   3,   4,   0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_TRUE(std::equal(std::begin(head), std::end(head), slot.begin()));
  // The first slot begins "ID" and is not decoded as a record. Two records follow, then a full
  // slot starting 'X', which ends the decoding, so the copy behind it is dropped.
  core::Bytes area(kLogSlot, 0);
  area[0] = 'I';
  area[1] = 'D';
  area.insert(area.end(), slot.begin(), slot.end());
  area.insert(area.end(), slot.begin(), slot.end());
  area.push_back('X');  // a short last slot is no record
  area.resize(area.size() + kLogSlot - 1, 0);
  area.insert(area.end(), slot.begin(), slot.end());  // behind the end mark
  EXPECT_EQ(DecodeLogArea(area), (std::vector<SimulatedLogRecord>{r, r}));
}

}  // namespace
}  // namespace qlm::sim
