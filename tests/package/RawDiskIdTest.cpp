// The udev helper run on image files of volumes: the start of a simulated
// raw-disk device's volume, of a simulated mass-storage drive, and sectors
// that come close to the signature without being it.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/VirtualClock.h"
#include "sim/SimulatedDevice.h"

namespace {

namespace fs = std::filesystem;
using qlm::sim::kSimulatedDriveLetter;

constexpr size_t kSector = 512;

struct HelperRun {
  int status = -1;
  std::string out;
};

HelperRun RunHelper(const std::string& args) {
  HelperRun run;
  const std::string command = std::string("'") + QLM_RAWDISK_ID_PROGRAM + "' " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) run.out += buffer;
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class RawDiskId : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qlm-rawdisk-id-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  // The first `sectors` sectors of a simulated device's volume, as the
  // block device would give them.
  std::vector<uint8_t> VolumeStart(int32_t model, size_t sectors) {
    qlm::platform::VirtualClock clock;
    qlm::sim::SimulatedDevice device = qlm::sim::MakeSimulatedDevice(model, clock, "");
    std::unique_ptr<qlm::platform::RawSectors> raw;
    EXPECT_TRUE(device.drives->OpenRaw(kSimulatedDriveLetter, raw));
    std::vector<uint8_t> bytes(sectors * kSector);
    for (size_t s = 0; raw && s < sectors; ++s) {
      EXPECT_TRUE(raw->ReadSector(s, bytes.data() + s * kSector)) << "sector " << s;
    }
    return bytes;
  }

  fs::path dir_;
};

TEST_F(RawDiskId, TellsRawDiskVolumesFromOtherVolumes) {
  std::vector<uint8_t> nearMiss(4 * kSector, 0);
  std::memcpy(&nearMiss[kSector], "BRMSCX", 6);  // the text must end after "BRMSC"
  std::vector<uint8_t> inSectorZero(4 * kSector, 0);
  std::memcpy(&inSectorZero[0], "BRMSC", 6);  // only sector 1 carries it
  std::vector<uint8_t> cutShort(kSector + 100, 0);
  std::memcpy(&cutShort[kSector], "BRMSC", 6);  // sector 1 not whole
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* out;
  } cases[] = {
      {"QL174.img", VolumeStart(174, 64), "QLM_RAWDISK=1\n"},
      {"QL534.img", VolumeStart(534, 64), "QLM_RAWDISK=1\n"},
      {"QL604.img", VolumeStart(604, 64), ""},
      {"QL724.img", VolumeStart(724, 64), ""},
      {"near-miss.img", nearMiss, ""},
      {"sector-zero.img", inSectorZero, ""},
      {"cut-short.img", cutShort, ""},
      {"empty.img", {}, ""},
  };
  for (const auto& c : cases) {
    const HelperRun run = RunHelper("'" + Write(c.name, c.bytes) + "'");
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(run.out, c.out) << c.name;
  }
}

// udev logs what a failing program says: it must name the volume and why.
TEST_F(RawDiskId, UnreadableVolumesAndUsage) {
  const std::string missing = (dir_ / "gone").string();
  HelperRun run = RunHelper("'" + missing + "'");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "qlm-rawdisk-id: cannot open " + missing + ": No such file or directory\n");

  run = RunHelper("'" + dir_.string() + "'");  // a folder reads as an error
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("cannot read " + dir_.string()), std::string::npos) << run.out;

  run = RunHelper("");
  EXPECT_EQ(run.status, 64);
  EXPECT_EQ(run.out.rfind("usage: qlm-rawdisk-id DEVICE", 0), 0u) << run.out;
  run = RunHelper("a b");
  EXPECT_EQ(run.status, 64);

  run = RunHelper("--help");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("usage: qlm-rawdisk-id DEVICE", 0), 0u) << run.out;
}

}  // namespace
