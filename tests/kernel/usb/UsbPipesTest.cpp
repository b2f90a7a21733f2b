#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/Bytes.h"
#include "core/Context.h"
#include "core/Log.h"
#include "links/UsbPipeLink.h"
#include "platform/MessagePump.h"
#include "platform/linux/LibusbPipes.h"
#include "platform/sim/MemoryFileSystem.h"
#include "platform/sim/VirtualClock.h"
#include "sim/UsbPipeDevice.h"
#include "tests/kernel/usb/UmockdevUsb.h"

namespace qlm::kernel {
namespace {

using core::Bytes;

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return b;
}

// The two-pipe link through the real libusb, to a device that umockdev
// puts in sysfs and /dev/bus/usb and whose usbdevfs requests the simulated
// device answers.
class UsbPipesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = UmockdevUsb::Unavailable(); !why.empty()) {
      GTEST_SKIP() << "kernel tests: USB part skipped: " << why;
    }
    bench_ = std::make_unique<UmockdevUsb>(device_);
    std::string error;
    ASSERT_TRUE(bench_->Plug(0x0F1E, 0x0154, error)) << error;
    // libusb looks at the test bed from its start.
    pipes_ = std::make_unique<platform::LibusbPipes>();
    link_ = std::make_unique<links::UsbPipeLink>(ctx_, *pipes_);
  }
  void TearDown() override {
    link_.reset();
    pipes_.reset();
    bench_.reset();
  }

  int Info(core::DeviceInfo& info) {
    links::QLInfoBlock block;
    return link_->GetQLInfo(block, info);
  }

  core::CapturingSink sink_;
  core::Log log_{&sink_};
  platform::VirtualClock clock_;
  platform::NoMessagePump pump_;
  platform::MemoryFileSystem files_;
  core::Context ctx_{log_, clock_, pump_, files_};
  sim::UsbPipeDevice device_;
  std::unique_ptr<UmockdevUsb> bench_;
  std::unique_ptr<platform::LibusbPipes> pipes_;
  std::unique_ptr<links::UsbPipeLink> link_;
};

TEST_F(UsbPipesTest, FindsClaimsAndWritesWithVerification) {
  ASSERT_EQ(pipes_->DevicePaths().size(), 1u);
  core::DeviceInfo info;
  ASSERT_EQ(Info(info), links::UsbPipeLink::kOk) << sink_.Text();
  EXPECT_EQ(info.fwVersion, 105);

  const Bytes image = Pattern(64 * 151, 1);
  ASSERT_EQ(link_->Download('S', image.data(), image.size()), 0) << sink_.Text();
  ASSERT_EQ(link_->SendCommand('C', 0), 0);
  uint32_t address = 0, length = 0;
  ASSERT_EQ(link_->ReadResponse(address, length), 0) << sink_.Text();
  ASSERT_EQ(length, image.size());
  Bytes back(length);
  ASSERT_EQ(link_->Read(back.data(), back.size()), 0) << sink_.Text();
  EXPECT_EQ(back, image);
  EXPECT_GT(bench_->submittedIn(), 0);
}

// A transfer that ends early ends with a short packet, which libusb passes
// on as fewer bytes: that is no answer.
TEST_F(UsbPipesTest, ShortPacketIsNoAnswer) {
  device_.faults().readCut = 40;
  core::DeviceInfo info;
  EXPECT_EQ(Info(info), 4);
  EXPECT_TRUE(sink_.Contains("*** GetQLInfo(): ERR_READ_RESPONSE!\r\n")) << sink_.Text();
  EXPECT_EQ(info, core::DeviceInfo{});
}

// After its firmware the device leaves the bus and comes back under a new
// address: the link finds it again through the same port and talks to the
// new firmware, never through the handle of the old enumeration.
TEST_F(UsbPipesTest, FirmwareUpgradeReenumerates) {
  core::DeviceInfo info;
  ASSERT_EQ(Info(info), links::UsbPipeLink::kOk) << sink_.Text();
  Bytes image = Pattern(1024 + 64 * 40, 9);
  image[0] = '<';
  image[1] = '$';
  ASSERT_EQ(link_->Download('$', image.data(), image.size()), 0) << sink_.Text();
  EXPECT_EQ(device_.ReceivedFirmware(), Bytes(image.begin() + 1024, image.end()));

  const int before = bench_->address();
  device_.state().firmwareText = "V1.12";
  device_.Replug();
  std::string error;
  ASSERT_TRUE(bench_->Reenumerate(error)) << error;
  EXPECT_NE(bench_->address(), before);
  // libusb learns of the new address from the system's hotplug events, which
  // come on their own thread.
  int result = -1;
  for (int attempt = 0; attempt < 100 && result != links::UsbPipeLink::kOk; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    result = Info(info);
  }
  ASSERT_EQ(result, links::UsbPipeLink::kOk) << sink_.Text();
  EXPECT_EQ(info.fwVersion, 112);
}

// Pulled out in the middle of a course write: the write fails at once with
// the link's code instead of waiting out its time-outs, and the device is
// not found again.
TEST_F(UsbPipesTest, DeviceVanishingMidTransferFailsTheWrite) {
  core::DeviceInfo info;
  ASSERT_EQ(Info(info), links::UsbPipeLink::kOk) << sink_.Text();
  bench_->VanishAtWrite(3);
  const Bytes image = Pattern(64 * 2000, 4);
  EXPECT_EQ(link_->Download('S', image.data(), image.size()), 6) << sink_.Text();
  EXPECT_LT(device_.state().image.size(), image.size());
  bench_->Unplug();
  int result = -1;
  for (int attempt = 0; attempt < 100 && result != links::UsbPipeLink::kNotConnected; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    result = Info(info);
  }
  EXPECT_EQ(result, links::UsbPipeLink::kNotConnected) << sink_.Text();
}

}  // namespace
}  // namespace qlm::kernel
