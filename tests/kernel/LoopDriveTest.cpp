#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/Bytes.h"
#include "core/Context.h"
#include "links/DeviceDrives.h"
#include "links/K2USB.h"
#include "links/Q2USB.h"
#include "links/RawDiskFormats.h"
#include "platform/linux/LinuxDriveSystem.h"
#include "platform/linux/PosixFileSystem.h"
#include "platform/sim/VirtualClock.h"
#include "sim/DeviceImages.h"
#include "sim/RawDiskDevice.h"
#include "tests/kernel/DeviceMedium.h"
#include "tests/kernel/LoopFatVolume.h"
#include "tests/kernel/LoopRawDisk.h"
#include "tests/tools/ProgramRun.h"
#include "tools/server/ReferenceServer.h"

namespace qlm::kernel {
namespace {

using tools::testing::ProgramRun;
using tools::testing::RunCommand;

namespace fs = std::filesystem;
using core::Bytes;

// Virtual time in which the device acts whenever the host waits. Programs
// the host runs (a format) take real time: each wait also lets up to
// `realMs` of it pass.
class StepClock final : public platform::Clock {
 public:
  explicit StepClock(std::function<void()> step) : step_(std::move(step)) {}
  uint32_t Ticks() override { return time_.Ticks(); }
  void Sleep(uint32_t ms) override {
    step_();
    if (realMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, realMs)));
    time_.Advance(ms);
  }
  uint32_t realMs = 0;

 private:
  std::function<void()> step_;
  platform::VirtualClock time_;
};

Bytes Pattern(size_t length, uint8_t seed) {
  Bytes b(length);
  for (size_t i = 0; i < length; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + i / 512);
  return b;
}

Bytes FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A drive on a loop device: a FAT volume in an image file, mounted through
// fusefat, found by LinuxDriveSystem through a sysfs tree of the test's own,
// the real mount table and the real block node.
class LoopDriveTest : public ::testing::Test {
 protected:
  static constexpr char kLetter = 'D';

  void SetUp() override {
    if (const std::string why = LoopFatVolume::Unavailable(); !why.empty()) {
      GTEST_SKIP() << "kernel tests: loop-device part skipped: " << why;
    }
    LoopFatVolume::RemoveLeftovers(fs::temp_directory_path(), "qlm-kernel-loop-");
    folder_ = fs::temp_directory_path() /
              ("qlm-kernel-loop-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  // A raw-disk device: 16 reserved sectors, FAT16, the generic inquiry ids
  // of its controller.
  void MakeRawDisk() {
    std::string error;
    ASSERT_TRUE(volume_.Create(folder_, 16, {"-F", "16", "-R", "16", "-n", "QL DISK"}, "Generic ",
                               "Flash Disk      ", error))
        << error;
    ASSERT_TRUE(volume_.Mount(error)) << error;
    memory_ = std::make_unique<sim::RawDiskDevice>(deviceClock_, sim::RawDiskOptions{});
    firmware_ = std::make_unique<LoopRawDisk>(volume_, *memory_);
    ASSERT_TRUE(firmware_->Prepare(error)) << error;
    drives_ = std::make_unique<platform::LinuxDriveSystem>(volume_.sysRoot(), "/proc/self/mounts",
                                                           "/dev");
  }

  // A mass-storage device: a plain FAT16 drive with the inquiry ids of a
  // QL604 and its own files. The format is the real mkfs.fat on the loop
  // device; udisks, which would unmount and mount the drive around it, is
  // stood in for by a script that unmounts, and asks the test to mount.
  void MakeMassStorage() {
    std::string error;
    ASSERT_TRUE(volume_.Create(folder_, 32, {"-F", "16", "-n", "QL604_K2"}, "K2-QL604",
                               "Serial Flash    ", error))
        << error;
    ASSERT_TRUE(volume_.Mount(error)) << error;
    const fs::path tools = folder_ / "tools";
    fs::create_directories(tools);
    const std::string request = (folder_ / "mount-request").string();
    std::ofstream(tools / "udisksctl") << "#!/bin/sh\n"
                                          "case \"$1\" in\n"
                                          "  unmount) exec umount \"$4\" ;;\n"
                                          "  mount)\n"
                                          "    touch "
                                       << request
                                       << "\n"
                                          "    i=0\n"
                                          "    while [ -e "
                                       << request
                                       << " ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i+1)); done\n"
                                          "    [ ! -e "
                                       << request
                                       << " ] ;;\n"
                                          "  *) exit 1 ;;\n"
                                          "esac\n";
    fs::permissions(tools / "udisksctl", fs::perms::owner_all);
    mountRequest_ = request;
    drives_ = std::make_unique<platform::LinuxDriveSystem>(volume_.sysRoot(), "/proc/self/mounts",
                                                           "/dev");
    drives_->SearchToolsIn(tools.string() + ":/usr/sbin:/sbin:/usr/bin:/bin");
    clock_.realMs = 20;
  }

  // Puts a drive's write-back cache in front of the mounted volume; the
  // drive system then finds the volume at the cache's mount point. False
  // (with the test skipped) where the cache was not built.
  bool UseWriteCache() {
#ifdef QLM_WRITECACHE_FS_PROGRAM
    std::string error;
    EXPECT_TRUE(volume_.MountWriteCache(QLM_WRITECACHE_FS_PROGRAM, error)) << error;
    const fs::path mounts = folder_ / "mounts";
    std::ofstream(mounts) << volume_.node() << ' ' << volume_.cachedPoint() << " fuse rw 0 0\n";
    drives_ = std::make_unique<platform::LinuxDriveSystem>(volume_.sysRoot(), mounts.string(),
                                                           "/dev");
    // The bench shows something only while the cache really keeps bytes
    // back from the medium.
    const Bytes unsynced = Pattern(5000, 21);
    const fs::path plain = fs::path(volume_.cachedPoint()) / "plain.bin";
    std::ofstream(plain, std::ios::binary)
        .write(reinterpret_cast<const char*>(unsynced.data()),
               static_cast<std::streamsize>(unsynced.size()));
    EXPECT_EQ(FileBytes(plain), unsynced);
    EXPECT_TRUE(OnMedium("plain.bin").empty()) << "the cache let unsynced bytes through";
    return !HasFailure();
#else
    return false;
#endif
  }

  void PutFile(const std::string& name, const Bytes& bytes) {
    const fs::path path = fs::path(volume_.mountPoint()) / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }

  // What the device finds on its medium under `name`; empty when nothing.
  Bytes OnMedium(const std::string& name) {
    DeviceMedium medium(volume_);
    DeviceMedium::Entry entry;
    Bytes bytes;
    EXPECT_TRUE(medium.Open()) << "the medium holds no FAT16 volume";
    if (!medium.Find(name, entry)) return bytes;
    if (!medium.ReadFile(entry, entry.size, bytes)) bytes.clear();
    return bytes;
  }

  // The device's side between the host's steps: a mount asked for by the
  // stand-in for udisks.
  void DeviceStep() {
    if (firmware_) firmware_->Step();
    if (!mountRequest_.empty() && fs::exists(mountRequest_)) {
      std::string error;
      volume_.Unmount();
      if (!refuseMount_) {
        EXPECT_TRUE(volume_.Mount(error)) << error;
      }
      fs::remove(mountRequest_);
    }
  }
  // The drive is not mounted again after its format.
  bool refuseMount_ = false;

  fs::path folder_;
  LoopFatVolume volume_;
  std::string mountRequest_;
  platform::VirtualClock deviceClock_;
  std::unique_ptr<sim::RawDiskDevice> memory_;
  std::unique_ptr<LoopRawDisk> firmware_;
  std::unique_ptr<platform::LinuxDriveSystem> drives_;
  StepClock clock_{[this] { DeviceStep(); }};
  core::CapturingSink sink_;
  core::Log log_{&sink_};
  platform::NoMessagePump pump_;
  platform::PosixFileSystem files_;
  core::Context ctx_{log_, clock_, pump_, files_};
};

// The device rewrites the same answer file for every request, behind the
// host's file system, which still holds the first answer: only reading the
// medium itself (direct I/O on the block node) gives the new bytes.
TEST_F(LoopDriveTest, RawDiskAnswersAreReadFreshPastTheMount) {
  MakeRawDisk();
  links::Q2USB link(ctx_, *drives_);
  core::DeviceInfo info;
  ASSERT_EQ(link.GetQLInfo(info), links::Q2USB::kInfoOk) << sink_.Text();
  EXPECT_EQ(info.model, 354);
  EXPECT_EQ(link.exchangeMethod(), links::Q2USB::kFileExchange);

  const uint32_t area = memory_->CourseArea();
  memory_->WriteMemory(area, Pattern(2048, 1));
  Bytes first(2048);
  ASSERT_EQ(link.Read(kLetter, first.data(), area, 2048, false), links::Q2USB::kReadOk)
      << sink_.Text();
  EXPECT_EQ(first, Pattern(2048, 1));
  // What the host's file system shows of the answer now.
  const Bytes shownBefore = FileBytes(volume_.mountPoint() + "/file1_1.bin");

  const Bytes written = Pattern(2048, 99);
  ASSERT_EQ(link.DownloadData(kLetter, written.data(), area, 2048, 0), links::Q2USB::kDownloadOk)
      << sink_.Text();
  EXPECT_EQ(firmware_->streams, 1);
  EXPECT_EQ(memory_->ReadMemory(area, 2048), written);

  Bytes second(2048);
  ASSERT_EQ(link.Read(kLetter, second.data(), area, 2048, false), links::Q2USB::kReadOk)
      << sink_.Text();
  EXPECT_EQ(second, written);
  // The bench shows something only while the mount really is stale.
  EXPECT_NE(FileBytes(volume_.mountPoint() + "/file1_1.bin"), written)
      << "the mount shows the device's new answer; the cache this test is about is gone";
  EXPECT_EQ(FileBytes(volume_.mountPoint() + "/file1_1.bin"), shownBefore);
  EXPECT_GE(firmware_->answers, 2);
}

// qlm-device, in a process of its own, finds the loop device through the
// drive roots of QLM_DRIVE_ROOTS and detects the raw-disk device on it; the
// device's firmware answers from this process meanwhile, as a device on the
// bus answers whatever program asks.
TEST_F(LoopDriveTest, QlmDeviceFindsTheRawDiskThroughTheRootsOverride) {
  MakeRawDisk();
  fs::copy(QLM_SAMPLE_SERVER_DIR, folder_ / "data", fs::copy_options::recursive);
  tools::ServerOptions options;
  options.dataFolder = (folder_ / "data").string();
  options.recordFile = (folder_ / "posts.jsonl").string();
  tools::ReferenceServer server(options);
  ASSERT_TRUE(server.Start());

  std::atomic<bool> running{true};
  std::thread device([&] {
    while (running.load()) {
      firmware_->Step();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const std::string url = server.Url();
  const std::string f = folder_.string();
  const ProgramRun run =
      RunCommand("env -u LC_ALL -u LC_MESSAGES -u LANG XDG_CONFIG_HOME=" + f +
                 "/config XDG_STATE_HOME=" + f + "/state XDG_RUNTIME_DIR=" + f +
                 " QLM_SERIAL_PORTS_ONLY=1 QLM_DRIVE_ROOTS=" + volume_.sysRoot() +
                 "::" + " QLM_SERVER_PRIMARY=" + url + " QLM_SERVER_SECONDARY=" + url +
                 " QLM_SERVER_TEST=" + url + " " + QLM_DEVICE_PROGRAM + " --no-reports detect");
  running.store(false);
  device.join();
  EXPECT_EQ(run.exit, 0) << run.All();
  EXPECT_EQ(run.Starting("link=").rfind("link=C model=354 ", 0), 0u) << run.All();
  // The device had no identity: the one the server gave went to it as a
  // stream through the mount.
  EXPECT_EQ(firmware_->streams, 1);
  const Bytes stored = memory_->ReadMemory(memory_->IdentityArea(), 2);
  EXPECT_EQ(std::string(stored.begin(), stored.end()), "ID");
}

// The bytes reach the medium before the name, and the name replaces the old
// file in one step, through a real FAT driver: the device finds the new
// file whole and no temporary file.
TEST_F(LoopDriveTest, MassStorageFilesReachTheMediumWhole) {
  MakeMassStorage();
  links::DeviceDrives deviceDrives(*drives_);
  links::K2USB link(ctx_, deviceDrives, (folder_ / "state").string());
  const Bytes first = Pattern(300000, 3), second = Pattern(70000, 5);
  ASSERT_EQ(link.SaveFile("qldb.bin", first.data(), first.size(), false), links::K2USB::kSaveOk)
      << sink_.Text();
  EXPECT_EQ(OnMedium("qldb.bin"), first);
  ASSERT_EQ(link.SaveFile("qldb.bin", second.data(), second.size(), false), links::K2USB::kSaveOk)
      << sink_.Text();
  EXPECT_EQ(OnMedium("qldb.bin"), second);
  EXPECT_TRUE(OnMedium("file.tmp").empty());
}

// Behind a drive's write-back cache, a saved file's bytes are on the medium
// when the save says so: the user may pull the drive out right then.
TEST_F(LoopDriveTest, MassStorageFilesAreSyncedBeforeTheyCount) {
  MakeMassStorage();
  if (!UseWriteCache()) {
    if (!HasFailure()) GTEST_SKIP() << "kernel tests: write cache skipped: libfuse-dev missing";
    return;
  }
  links::DeviceDrives deviceDrives(*drives_);
  links::K2USB link(ctx_, deviceDrives, (folder_ / "state").string());
  const Bytes image = Pattern(300000, 3);
  ASSERT_EQ(link.SaveFile("qldb.bin", image.data(), image.size(), false), links::K2USB::kSaveOk)
      << sink_.Text();
  EXPECT_EQ(OnMedium("qldb.bin"), image);
}

// A root whose listing fails (a medium that gives read errors) is no root
// without history files: a reset would format away what it never saw.
TEST_F(LoopDriveTest, MassStorageRootThatCannotBeListedIsNotFormatted) {
  MakeMassStorage();
  PutFile("a.his", Pattern(700, 11));
  const fs::path failing = folder_ / "fail-listing";
  setenv("QLM_WRITECACHE_FAIL_LISTING", failing.c_str(), 1);
  const bool cached = UseWriteCache();
  unsetenv("QLM_WRITECACHE_FAIL_LISTING");
  if (!cached) {
    if (!HasFailure()) GTEST_SKIP() << "kernel tests: write cache skipped: libfuse-dev missing";
    return;
  }
  std::vector<platform::DirEntry> entries;
  ASSERT_EQ(files_.List(volume_.cachedPoint(), entries), 0);
  std::ofstream(failing).put('1');
  EXPECT_NE(files_.List(volume_.cachedPoint(), entries), 0);

  links::DeviceDrives deviceDrives(*drives_);
  links::K2USB link(ctx_, deviceDrives, (folder_ / "state").string());
  EXPECT_TRUE(link.PreserveDeviceFiles(kLetter)) << sink_.Text();
}

// Behind the same cache, the raw-disk device reads each request the host
// writes from its medium: one kept in the cache would never be answered.
TEST_F(LoopDriveTest, RawDiskRequestsReachTheMediumThroughAWriteCache) {
  MakeRawDisk();
  if (!UseWriteCache()) {
    if (!HasFailure()) GTEST_SKIP() << "kernel tests: write cache skipped: libfuse-dev missing";
    return;
  }
  links::Q2USB link(ctx_, *drives_);
  core::DeviceInfo info;
  ASSERT_EQ(link.GetQLInfo(info), links::Q2USB::kInfoOk) << sink_.Text();
  const uint32_t area = memory_->CourseArea();
  const Bytes written = Pattern(4096, 77);
  ASSERT_EQ(link.DownloadData(kLetter, written.data(), area, 4096, 0), links::Q2USB::kDownloadOk)
      << sink_.Text();
  EXPECT_EQ(memory_->ReadMemory(area, 4096), written);
}

// The reset formats the drive with the real mkfs.fat on the loop device
// while it is unmounted, waits for it to come back mounted with its new
// label, and writes the device's own files back through the new mount.
TEST_F(LoopDriveTest, MassStorageResetFormatsTheNodeAndBringsTheDeviceFilesBack) {
  MakeMassStorage();
  const Bytes config = sim::MakeConfigSys(604, "1.05", "nrvV0123456789A", 300);
  const Bytes log = Pattern(5000, 9), history = Pattern(700, 11), run = Pattern(1200, 13);
  PutFile("config.sys", config);
  PutFile("blog.bin", log);
  PutFile("a.his", history);
  PutFile("fitness/run1.fit", run);
  PutFile("old.bin", Pattern(4096, 17));

  links::DeviceDrives deviceDrives(*drives_);
  links::K2USB link(ctx_, deviceDrives, (folder_ / "state").string());
  ASSERT_FALSE(link.PreserveDeviceFiles(kLetter)) << sink_.Text();
  ASSERT_EQ(link.Format(), links::K2USB::kFormatOk) << sink_.Text();
  std::string label;
  EXPECT_TRUE(drives_->VolumeLabel(kLetter, label));
  EXPECT_EQ(label, "QL604_K2");
  // A new file system: what the device did not keep is gone.
  EXPECT_TRUE(OnMedium("old.bin").empty());
  EXPECT_TRUE(OnMedium("config.sys").empty());

  ASSERT_EQ(link.RestoreDeviceFiles(kLetter), links::K2USB::kRestoreOk) << sink_.Text();
  EXPECT_EQ(OnMedium("config.sys"), config);
  EXPECT_EQ(OnMedium("blog.bin"), log);
  EXPECT_EQ(OnMedium("a.his"), history);
  EXPECT_EQ(FileBytes(fs::path(volume_.mountPoint()) / "fitness" / "run1.fit"), run);
}

// A drive that is not mounted again after its format shows its new label on
// the medium all the same; the reset must not take that for done, and the
// device's files it holds go to the state folder instead of nowhere.
TEST_F(LoopDriveTest, MassStorageResetWithoutRemountKeepsTheDeviceFiles) {
  MakeMassStorage();
  const Bytes config = sim::MakeConfigSys(604, "1.05", "nrvV0123456789A", 300);
  PutFile("config.sys", config);
  refuseMount_ = true;

  links::DeviceDrives deviceDrives(*drives_);
  links::K2USB link(ctx_, deviceDrives, (folder_ / "state").string());
  ASSERT_FALSE(link.PreserveDeviceFiles(kLetter)) << sink_.Text();
  EXPECT_EQ(link.Format(), links::K2USB::kFormatTimeout) << sink_.Text();
  EXPECT_TRUE(drives_->RootPath(kLetter).empty());
  std::string keptIn;
  EXPECT_EQ(link.RestoreDeviceFiles(kLetter, &keptIn), links::K2USB::kRestoreKept);
  EXPECT_EQ(FileBytes(fs::path(keptIn) / "config.sys"), config) << keptIn;
}

}  // namespace
}  // namespace qlm::kernel
