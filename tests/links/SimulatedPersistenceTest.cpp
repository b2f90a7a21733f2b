// The simulated devices keep on the computer's disk what they take as they
// take it, so that a run that is killed leaves them half-written the way a
// real device is, and a disk that refuses the bytes shows as a failing
// device rather than as a saved one. A killed run is a child process that
// ends with _exit, so no destructor gets a chance to save anything.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

#include "core/Context.h"
#include "links/DeviceDrives.h"
#include "links/K2USB.h"
#include "links/Q2USB.h"
#include "platform/sim/VirtualClock.h"
#include "sim/SimulatedDevice.h"
#include "sim/SimulatedState.h"

namespace qlm::sim {
namespace {

namespace fs = std::filesystem;

// Runs `body` in a child process and gives its exit status (-1 when it did
// not exit by itself). With `fileLimit`, no file of the child grows past
// that many bytes, as on a full disk: writes past it fail with EFBIG.
int InChild(const std::function<int()>& body, rlim_t fileLimit = RLIM_INFINITY) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (fileLimit != RLIM_INFINITY) {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{fileLimit, fileLimit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(99);
    }
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Leftovers(const fs::path& dir) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->path().extension() == ".tmp") return true;
  }
  return false;
}

class SimulatedPersistence : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = (fs::temp_directory_path() / ("qlm-simkeep-" + std::to_string(getpid()))).string();
    fs::remove_all(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Writes `data` to the raw-disk course area; 0 or the link's failure.
  int WriteRawDisk(SimulatedDevice& d, const core::Bytes& data) {
    core::Context ctx{log, clock, pump, *d.drives};
    links::Q2USB link(ctx, *d.drives);
    core::DeviceInfo info;
    if (link.GetQLInfo(info) != 0) return 100;
    return link.DownloadData(0, data.data(), link.CourseAreaBase(),
                             static_cast<uint32_t>(data.size()), 0);
  }
  // The write, and the device still answering after it: a device that could
  // not keep what it took stops answering.
  int WriteRawDiskAndAsk(SimulatedDevice& d, const core::Bytes& data) {
    const int r = WriteRawDisk(d, data);
    if (r != 0) return r;
    core::Context ctx{log, clock, pump, *d.drives};
    links::Q2USB link(ctx, *d.drives);
    core::DeviceInfo info;
    return link.GetQLInfo(info) == 0 ? 0 : 101;
  }
  core::Bytes ReadRawDisk(SimulatedDevice& d, size_t length) {
    core::Context ctx{log, clock, pump, *d.drives};
    links::Q2USB link(ctx, *d.drives);
    core::DeviceInfo info;
    core::Bytes back(length);
    EXPECT_EQ(link.GetQLInfo(info), 0);
    EXPECT_EQ(
        link.Read(0, back.data(), link.CourseAreaBase(), static_cast<uint32_t>(length), false), 0);
    return back;
  }
  int SetMassStorageIdentity(SimulatedDevice& d, const std::string& identity) {
    links::DeviceDrives drives(*d.drives);
    core::Context ctx{log, clock, pump, *d.drives};
    links::K2USB link(ctx, drives);
    return link.SetDevID(identity);
  }
  std::string MassStorageIdentity(SimulatedDevice& d) {
    links::DeviceDrives drives(*d.drives);
    core::Context ctx{log, clock, pump, *d.drives};
    links::K2USB link(ctx, drives);
    return link.GetDevID();
  }

  std::string dir;
  platform::VirtualClock clock;
  platform::NoMessagePump pump;
  core::Log log;
};

// What a killed run wrote is on the device in the next run, which knows that
// the run before it never ended; a run that ends cleanly clears that again.
TEST_F(SimulatedPersistence, KilledRunLeavesWhatTheDeviceTook) {
  const core::Bytes before(4096, 0x11), during(4096, 0x22);
  {
    SimulatedDevice d = MakeSimulatedDevice(504, clock, dir);
    ASSERT_EQ(WriteRawDisk(d, before), 0);
  }
  {
    SimulatedDevice d = MakeSimulatedDevice(654, clock, dir);
    ASSERT_EQ(SetMassStorageIdentity(d, "nrvVbefore00000"), 0);
  }
  ASSERT_EQ(InChild([&] {
              SimulatedDevice raw = MakeSimulatedDevice(504, clock, dir);
              SimulatedDevice mass = MakeSimulatedDevice(654, clock, dir);
              const bool ok = WriteRawDisk(raw, during) == 0 &&
                              SetMassStorageIdentity(mass, "nrvVduring00000") == 0;
              _exit(ok ? 0 : 1);
              return 1;
            }),
            0);
  {
    SimulatedDevice d = MakeSimulatedDevice(504, clock, dir);
    EXPECT_TRUE(d.interrupted);
    EXPECT_EQ(ReadRawDisk(d, during.size()), during);
  }
  {
    SimulatedDevice d = MakeSimulatedDevice(654, clock, dir);
    EXPECT_TRUE(d.interrupted);
    EXPECT_EQ(MassStorageIdentity(d), "nrvVduring00000");
  }
  // Both runs above ended cleanly.
  for (int32_t model : {504, 654}) {
    SimulatedDevice d = MakeSimulatedDevice(model, clock, dir);
    EXPECT_FALSE(d.interrupted) << model;
  }
  EXPECT_FALSE(Leftovers(dir));
}

// A device abandoned in the middle of a stream keeps the pages it took
// before, and the old bytes behind them: half-written, as a real one.
TEST_F(SimulatedPersistence, CutStreamLeavesHalfTheNewBytes) {
  const core::Bytes before(64 * 1024, 0x11), during(64 * 1024, 0x22);
  {
    SimulatedDevice d = MakeSimulatedDevice(504, clock, dir);
    ASSERT_EQ(WriteRawDisk(d, before), 0);
  }
  {
    SimulatedDevice d = MakeSimulatedDevice(504, clock, dir);
    d.rawDisk->vanishAfterStreamPages = 2 + 40;  // the header, then 40 of 128 pages
    EXPECT_NE(WriteRawDisk(d, during), 0);
    d.Abandon();
  }
  SimulatedDevice d = MakeSimulatedDevice(504, clock, dir);
  EXPECT_TRUE(d.interrupted);
  const core::Bytes back = ReadRawDisk(d, during.size());
  EXPECT_EQ(back[40 * 512 - 1], 0x22);
  EXPECT_EQ(back[40 * 512], 0x11);
}

// A full disk: the state file keeps its old text, nothing is left beside
// it, and the save says it failed.
TEST_F(SimulatedPersistence, FullDiskKeepsTheOldStateFile) {
  SimulatedState small;
  small.model = 504;
  const std::string path = StateFilePath(dir, 504);
  ASSERT_TRUE(SaveSimulatedState(path, small));
  const std::string old = ReadText(path);
  SimulatedState big = small;
  for (uint32_t code = 1; code <= 2000; ++code) big.clubs.push_back({code, false});
  EXPECT_EQ(InChild([&] { return SaveSimulatedState(path, big) ? 0 : 1; }, 4096), 1);
  EXPECT_EQ(ReadText(path), old);
  EXPECT_FALSE(Leftovers(dir));
}

// Course data the disk cannot take fails the write as a device would that
// stops taking pages, and what the device held before stays; the same for
// a mass-storage device's files, and for a state folder that cannot be made.
TEST_F(SimulatedPersistence, WritesTheDiskRefusesFailTheDevice) {
  const core::Bytes before(4096, 0x11), during(256 * 1024, 0x22);
  {
    SimulatedDevice d = MakeSimulatedDevice(504, clock, dir);
    ASSERT_EQ(WriteRawDisk(d, before), 0);
  }
  const auto memSize = fs::file_size(fs::path(dir) / "QL504.mem");
  EXPECT_EQ(InChild(
                [&] {
                  SimulatedDevice d = MakeSimulatedDevice(504, clock, dir);
                  const int r = WriteRawDiskAndAsk(d, during);
                  _exit(r == 0 ? 0 : 1);
                  return 1;
                },
                memSize + 64 * 1024),
            1);
  {
    // Each page is the old one or the new one, never a torn record.
    SimulatedDevice d = MakeSimulatedDevice(504, clock, dir);
    const core::Bytes back = ReadRawDisk(d, during.size());
    for (size_t at = 0; at < back.size(); ++at) {
      ASSERT_TRUE(back[at] == 0x11 || back[at] == 0x22 || back[at] == 0xFF) << at;
    }
    EXPECT_EQ(back[before.size()], 0xFF);
  }
  EXPECT_EQ(InChild(
                [&] {
                  SimulatedDevice d = MakeSimulatedDevice(654, clock, dir);
                  _exit(SetMassStorageIdentity(d, "nrvVduring00000") == 0 ? 0 : 1);
                  return 1;
                },
                64),
            1);
  // A state folder under a plain file can never be made.
  std::ofstream(fs::path(dir) / "plain") << "x";
  const std::string nowhere = (fs::path(dir) / "plain" / "sim").string();
  SimulatedDevice d = MakeSimulatedDevice(504, clock, nowhere);
  EXPECT_NE(WriteRawDiskAndAsk(d, before), 0);
  EXPECT_FALSE(d.SaveMemory());
  EXPECT_FALSE(d.SaveState());
  EXPECT_FALSE(Leftovers(dir));
}

}  // namespace
}  // namespace qlm::sim
