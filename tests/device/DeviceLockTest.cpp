#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "device/Detection.h"
#include "device/DeviceLocking.h"
#include "device/Simulation.h"
#include "platform/linux/FlockDeviceLock.h"
#include "tests/device/DeviceFixture.h"

namespace qlm::device {
namespace {

using testing::DeviceTest;

constexpr const char* kKey = "block:/dev/sdz";

// A lock held by a program that dies goes with it: the next program takes
// the device without anyone cleaning up.
TEST_F(DeviceTest, LockOfAKilledHolderIsReleasedBySystem) {
  const std::string folder = (folder_ / "held").string();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::FlockDeviceLocks locks(folder, "lock-holder");
    std::unique_ptr<platform::DeviceLock> lock;
    platform::DeviceHolder holder;
    const char taken = locks.TryLock(kKey, lock, holder) == platform::DeviceLockResult::kTaken;
    [[maybe_unused]] ssize_t n = ::write(ready[1], &taken, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char taken = 0;
  ASSERT_EQ(::read(ready[0], &taken, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(taken, 1);

  platform::FlockDeviceLocks locks(folder, "second");
  std::unique_ptr<platform::DeviceLock> lock;
  platform::DeviceHolder holder;
  EXPECT_EQ(locks.TryLock(kKey, lock, holder), platform::DeviceLockResult::kHeld);
  EXPECT_EQ(lock, nullptr);
  EXPECT_EQ(holder.program, "lock-holder");
  EXPECT_EQ(holder.pid, child);

  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(locks.TryLock(kKey, lock, holder), platform::DeviceLockResult::kTaken);
  EXPECT_NE(lock, nullptr);
  // The file now names the new holder.
  platform::FlockDeviceLocks third(folder, "third");
  std::unique_ptr<platform::DeviceLock> none;
  EXPECT_EQ(third.TryLock(kKey, none, holder), platform::DeviceLockResult::kHeld);
  EXPECT_EQ(holder.program, "second");
  EXPECT_EQ(holder.pid, ::getpid());
  // Another device is not held by it.
  EXPECT_EQ(third.TryLock("block:/dev/sdy", none, holder), platform::DeviceLockResult::kTaken);
}

TEST_F(DeviceTest, LockFolderIsPrivateToTheUser) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string savedValue = saved != nullptr ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
  EXPECT_EQ(platform::DefaultDeviceLockFolder(), (folder_ / "qlmanager").string());
  // Without a runtime folder (or with a relative one) the user's own folder
  // in /tmp stands in.
  const std::string fallback = "/tmp/qlmanager-" + std::to_string(::getuid());
  ::setenv("XDG_RUNTIME_DIR", "relative", 1);
  EXPECT_EQ(platform::DefaultDeviceLockFolder(), fallback);
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(platform::DefaultDeviceLockFolder(), fallback);
  if (saved != nullptr) ::setenv("XDG_RUNTIME_DIR", savedValue.c_str(), 1);

  const std::string folder = (folder_ / "private").string();
  platform::FlockDeviceLocks locks(folder, "me");
  std::unique_ptr<platform::DeviceLock> lock;
  platform::DeviceHolder holder;
  ASSERT_EQ(locks.TryLock(kKey, lock, holder), platform::DeviceLockResult::kTaken);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  lock.reset();
  // A folder others may write is not trusted with the locks.
  ::chmod(folder.c_str(), 0755);
  EXPECT_EQ(locks.TryLock(kKey, lock, holder), platform::DeviceLockResult::kFailed);
  EXPECT_NE(locks.LastFailure().find(folder), std::string::npos);
}

// Two managers on one simulated device: the second refuses at once with a
// message naming the first, in its interface language, and sends nothing;
// the first goes on as if alone, and the device is free once it has gone.
TEST_F(DeviceTest, SecondProgramOnTheDeviceIsRefusedInEachLanguage) {
  platform::FlockDeviceLocks locks((folder_ / "shared").string(), "first-manager");
  auto make = [&](uint8_t region) {
    AppOptions options;
    options.regionCode = region;
    options.simulate = "QL354";
    options.simDir = (folder_ / "sim").string();
    AppServices services = BaseServices();
    services.locks = &locks;
    auto app = std::make_unique<App>(options, services);
    EXPECT_TRUE(app->texts.LoadTexts(app->state, system_, ui_));
    EXPECT_EQ(app->LoadServerInformation(ui_), 0);
    EXPECT_EQ(app->LoadCourseDatabase(nullptr), 0);
    PrepareSimulatedDevice(*app);
    return app;
  };
  std::unique_ptr<App> first = make(0);
  const platform::DeviceHolder holder{"first-manager", ::getpid()};
  const std::pair<uint8_t, const char*> languages[] = {
      {0, "The device is in use by another program: first-manager (process "},
      {1, "다른 프로그램이 장치를 사용하고 있습니다: first-manager (프로세스 "},
      {2, "デバイスは別のプログラムが使用中です: first-manager (プロセス "},
      {3, "设备正被另一个程序使用：first-manager（进程 "},
  };
  for (const auto& [region, opening] : languages) {
    std::unique_ptr<App> second = make(region);
    ScriptedOperationUi ui;
    EXPECT_EQ(ConnectGate(second->devices, ui), kMsgDeviceInUse) << int{region};
    const std::string shown = ui.LastMessage();
    EXPECT_EQ(shown.rfind(opening + std::to_string(::getpid()), 0), 0u) << shown;
    EXPECT_EQ(shown, DeviceInUseText(region, holder));
    EXPECT_EQ(second->state.deviceInfo.model, 0);
    EXPECT_EQ(ui.Count(ScriptedOperationUi::Event::kForget), 0);
  }
  // Nothing of the refusals reached the device: the first finds it as it was.
  ScriptedOperationUi ui;
  EXPECT_EQ(ConnectGate(first->devices, ui), 0);
  EXPECT_EQ(first->state.deviceInfo.model, 354);
  first.reset();
  std::unique_ptr<App> later = make(0);
  EXPECT_EQ(ConnectGate(later->devices, ui), 0);
}

// Detection locks each device it probes, not every device: another
// program's drive does not stop it, its own drive does, before the first
// request; and a command keeps its drive until it ends.
TEST_F(DeviceTest, DetectionLocksTheDriveItProbesForTheCommand) {
  sim::RawDiskDevice& device = AttachRawDisk({});
  const std::string folder = (folder_ / "shared").string();
  platform::FlockDeviceLocks ours(folder, "manager");
  AppOptions options;
  AppServices services = BaseServices();
  services.fs = &drives_;
  services.drives = &namedDrives_;
  services.locks = &ours;
  App app(options, services);
  ASSERT_TRUE(app.texts.LoadTexts(app.state, system_, ui_));
  ASSERT_EQ(app.LoadServerInformation(ui_), 0);

  platform::FlockDeviceLocks others(folder, "other");
  std::unique_ptr<platform::DeviceLock> theirs;
  platform::DeviceHolder holder;
  ASSERT_EQ(others.TryLock("block:/dev/simE", theirs, holder), platform::DeviceLockResult::kTaken);
  {
    const DeviceSession session(app.deviceLocks);
    ASSERT_EQ(DetectDevice(app.devices), 'C');
    EXPECT_TRUE(app.deviceLocks.Holds("block:/dev/simD"));
    std::unique_ptr<platform::DeviceLock> lock;
    EXPECT_EQ(others.TryLock("block:/dev/simD", lock, holder), platform::DeviceLockResult::kHeld);
    EXPECT_EQ(holder.program, "manager");
  }
  EXPECT_FALSE(app.deviceLocks.Holds("block:/dev/simD"));

  ASSERT_EQ(others.TryLock("block:/dev/simD", theirs, holder), platform::DeviceLockResult::kTaken);
  const size_t answers = device.answerFiles.size();
  sink_.Clear();
  EXPECT_EQ(DetectDevice(app.devices), 0);
  EXPECT_TRUE(app.deviceLocks.refused());
  EXPECT_EQ(app.deviceLocks.holder().program, "other");
  EXPECT_EQ(device.answerFiles.size(), answers);
  EXPECT_FALSE(sink_.Contains("--- REV513 is detected!\r\n"));
  EXPECT_FALSE(sink_.Contains("*** Quorvel is not connected!\r\n"));
  EXPECT_EQ(app.state.deviceInfo.model, 354);  // the record stays as it was
}

// The two-pipe and serial links are locked by the USB port path and the
// port they probe: another program holding it stops detection there.
TEST_F(DeviceTest, UsbAndSerialProbesLockTheirDevice) {
  platform::FlockDeviceLocks others((folder_ / "locks").string(), "other");
  for (const char link : {'B', 'A'}) {
    std::string key = "sim:usb0";
    if (link == 'B') {
      AttachUsbPipe();
      MakeApp(core::kEnglish);
    } else {
      app_.reset();
      usb_.reset();
      key = "tty:" + AttachSerial().PortPath().substr(std::string("/dev/").size());
      MakeApp(core::kKorean);
    }
    std::unique_ptr<platform::DeviceLock> theirs;
    platform::DeviceHolder holder;
    ASSERT_EQ(others.TryLock(key, theirs, holder), platform::DeviceLockResult::kTaken) << key;
    EXPECT_EQ(DetectDevice(dc()), 0) << key;
    EXPECT_TRUE(dc().locks.refused()) << key;
    EXPECT_EQ(dc().locks.holder().program, "other");
    theirs.reset();
    EXPECT_EQ(DetectDevice(dc()), link) << key;
    EXPECT_TRUE(dc().locks.Holds(key)) << key;
  }
}

}  // namespace
}  // namespace qlm::device
