#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "core/Bytes.h"
#include "core/Context.h"
#include "links/Q2USB.h"
#include "links/RawDiskFormats.h"
#include "platform/linux/LinuxDriveSystem.h"
#include "platform/linux/PosixFileSystem.h"
#include "platform/sim/VirtualClock.h"
#include "sim/RawDiskDevice.h"
#include "tests/kernel/LoopFatVolume.h"
#include "tests/kernel/LoopRawDisk.h"

namespace qlm::kernel {
namespace {

namespace fs = std::filesystem;
using core::Bytes;

// Virtual time in which the device's firmware acts whenever the host waits.
class StepClock final : public platform::Clock {
 public:
  explicit StepClock(std::function<void()> step) : step_(std::move(step)) {}
  uint32_t Ticks() override { return time_.Ticks(); }
  void Sleep(uint32_t ms) override {
    step_();
    time_.Advance(ms);
  }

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
      GTEST_SKIP() << "loop-device drives skipped: " << why;
    }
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

  fs::path folder_;
  LoopFatVolume volume_;
  platform::VirtualClock deviceClock_;
  std::unique_ptr<sim::RawDiskDevice> memory_;
  std::unique_ptr<LoopRawDisk> firmware_;
  std::unique_ptr<platform::LinuxDriveSystem> drives_;
  StepClock clock_{[this] {
    if (firmware_) firmware_->Step();
  }};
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

}  // namespace
}  // namespace qlm::kernel
