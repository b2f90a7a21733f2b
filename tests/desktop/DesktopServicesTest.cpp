// logind, UPower and udisks2 through sd-bus, against python-dbusmock's fakes
// on a private bus.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/LogindSleepInhibitor.h"
#include "platform/linux/UdisksDriveEject.h"
#include "platform/linux/UpowerPowerSupply.h"
#include "tests/desktop/PrivateBus.h"

namespace qlm::platform {
namespace {

using qlm::testing::PrivateBus;

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kUpower = "org.freedesktop.UPower";
constexpr const char* kUdisks = "org.freedesktop.UDisks2";
constexpr const char* kDrive = "/org/freedesktop/UDisks2/drives/QUORVEL_GPS_0001";
constexpr const char* kVolume = "/org/freedesktop/UDisks2/block_devices/sdx1";

class DesktopBus : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (bus_.Start(why).empty()) GTEST_SKIP() << why;
  }
  void Service(const std::string& templateName, const char* name,
               const std::string& parameters = "{}") {
    ASSERT_TRUE(bus_.AddService(templateName, name, parameters)) << templateName;
  }
  static std::string Template(const char* file) {
    return std::string(QLM_DBUSMOCK_TEMPLATES) + "/" + file;
  }

  // An eject against a fake udisks2 set up with `parameters`, on a bus of
  // its own so that each case starts from the fake's first state; what it
  // answered and the calls the fake saw on the volume and the drive.
  struct EjectRun {
    EjectResult result = EjectResult::kRefused;
    std::string why;
    std::vector<std::string> volumeCalls, driveCalls;
  };
  EjectRun EjectOn(const char* parameters, const EjectRequest& request) {
    EjectRun run;
    PrivateBus bus;
    if (bus.Start(run.why).empty() ||
        !bus.AddService(Template("udisks2.py"), kUdisks, parameters)) {
      ADD_FAILURE() << "no fake udisks2: " << run.why;
      return run;
    }
    UdisksDriveEject eject(bus.address());
    run.result = eject.Eject(request, run.why);
    run.volumeCalls = bus.Calls(kUdisks, kVolume);
    run.driveCalls = bus.Calls(kUdisks, kDrive);
    return run;
  }

  // logind's inhibitors: "what who why mode" each.
  std::vector<std::string> Inhibitors() {
    std::vector<std::string> out;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus_.Connection(), kLogind, "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "ListInhibitors", &error, &reply,
                           "") >= 0 &&
        sd_bus_message_enter_container(reply, 'a', "(ssssuu)") > 0) {
      const char *what, *who, *why, *mode;
      uint32_t uid, pid;
      while (sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0) {
        out.push_back(std::string(what) + " " + who + " " + why + " " + mode);
      }
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return out;
  }

  PrivateBus bus_;
};

TEST_F(DesktopBus, SleepAndShutdownAreHeldUntilTheHoldGoes) {
  Service("logind", kLogind);
  LogindSleepInhibitor inhibitor(bus_.address());
  std::string why;
  auto hold = inhibitor.Hold("Writing to the QL device", why);
  ASSERT_NE(hold, nullptr) << why;
  EXPECT_EQ(Inhibitors(),
            std::vector<std::string>{"sleep:shutdown QL Manager Writing to the QL device block"});
  hold.reset();
  // logind sees the descriptor close on its own time.
  for (int i = 0; i < 250 && !Inhibitors().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(Inhibitors().empty());
}

TEST_F(DesktopBus, WithoutLogindThereIsNoHoldAndTheReason) {
  std::string why;
  LogindSleepInhibitor noService(bus_.address());
  EXPECT_EQ(noService.Hold("Writing to the QL device", why), nullptr);
  EXPECT_NE(why.find("logind"), std::string::npos) << why;
  why.clear();
  LogindSleepInhibitor noBus("unix:path=/nonexistent/bus");
  EXPECT_EQ(noBus.Hold("Writing to the QL device", why), nullptr);
  EXPECT_NE(why.find("no system bus"), std::string::npos) << why;
}

TEST_F(DesktopBus, UpowerSaysBatteryAndCharge) {
  UpowerPowerSupply without(bus_.address());
  PowerState state;
  std::string why;
  EXPECT_FALSE(without.Read(state, why));
  EXPECT_NE(why.find("UPower"), std::string::npos) << why;

  Service("upower", kUpower);
  sd_bus* test = bus_.Connection();
  auto set = [&](bool onBattery, double percent) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ASSERT_GE(sd_bus_set_property(test, kUpower, "/org/freedesktop/UPower", kUpower, "OnBattery",
                                  &error, "b", static_cast<int>(onBattery)),
              0);
    ASSERT_GE(
        sd_bus_set_property(test, kUpower, "/org/freedesktop/UPower/devices/DisplayDevice",
                            "org.freedesktop.UPower.Device", "Percentage", &error, "d", percent),
        0);
  };
  UpowerPowerSupply power(bus_.address());
  set(false, 5.0);
  ASSERT_TRUE(power.Read(state, why)) << why;
  EXPECT_FALSE(state.onBattery);
  set(true, 24.5);
  ASSERT_TRUE(power.Read(state, why)) << why;
  EXPECT_TRUE(state.onBattery);
  EXPECT_DOUBLE_EQ(state.percentage, 24.5);
}

TEST_F(DesktopBus, EjectUnmountsWhatIsMountedAndPowersOff) {
  struct Case {
    const char* parameters;
    bool powerOff;
    EjectResult result;
    std::vector<std::string> volumeCalls, driveCalls;
  } cases[] = {
      {R"({"mounted": true})", true, EjectResult::kSafe, {"Unmount"}, {"PowerOff"}},
      {R"({"mounted": false})", true, EjectResult::kSafe, {}, {"PowerOff"}},
      {R"({"mounted": true})", false, EjectResult::kSafe, {"Unmount"}, {}},
      // Unmounted and flushed, the drive is safe even where it may not be
      // powered off.
      {R"({"mounted": true, "refuse_power_off": true})",
       true,
       EjectResult::kSafe,
       {"Unmount"},
       {"PowerOff"}},
      // polkit said no: nothing more is tried, and the caller is told.
      {R"({"mounted": true, "refuse": true})", true, EjectResult::kRefused, {"Unmount"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.parameters) + (c.powerOff ? " power off" : ""));
    const EjectRun run = EjectOn(c.parameters, {"/dev/sdx", "/dev/sdx1", "", c.powerOff});
    EXPECT_EQ(run.result, c.result) << run.why;
    EXPECT_EQ(run.volumeCalls, c.volumeCalls);
    EXPECT_EQ(run.driveCalls, c.driveCalls);
  }
}

// Without a mounted volume to go by, the whole disk is all there is; it has
// no file system of its own, so only a drive that powers off is known safe.
TEST_F(DesktopBus, EjectOfAWholeDiskWithoutFileSystem) {
  struct Case {
    const char* parameters;
    bool powerOff;
    EjectResult result;
    std::vector<std::string> driveCalls;
  } cases[] = {
      {R"({"mounted": false})", true, EjectResult::kSafe, {"PowerOff"}},
      {R"({"mounted": false, "refuse_power_off": true})",
       true,
       EjectResult::kRefused,
       {"PowerOff"}},
      {R"({"mounted": false})", false, EjectResult::kRefused, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.parameters) + (c.powerOff ? " power off" : ""));
    const EjectRun run = EjectOn(c.parameters, {"/dev/sdx", "", "", c.powerOff});
    EXPECT_EQ(run.result, c.result) << run.why;
    EXPECT_EQ(run.driveCalls, c.driveCalls);
  }
}

TEST_F(DesktopBus, EjectWithoutUdisksIsRefused) {
  UdisksDriveEject eject(bus_.address());
  std::string why;
  EXPECT_EQ(eject.Eject({"/dev/sdx", "/dev/sdx1", "", true}, why), EjectResult::kRefused);
  EXPECT_NE(why.find("udisks2"), std::string::npos) << why;
}

TEST(DriveNames, BlockObjectsAndMountSources) {
  EXPECT_EQ(UdisksBlockObject("/dev/sdb1"), "/org/freedesktop/UDisks2/block_devices/sdb1");
  EXPECT_EQ(UdisksBlockObject("/dev/mmcblk0p1"),
            "/org/freedesktop/UDisks2/block_devices/mmcblk0p1");
  EXPECT_EQ(UdisksBlockObject("/dev/dm-0"), "/org/freedesktop/UDisks2/block_devices/dm_2d0");
  const std::string mounts =
      "/dev/sda2 / ext4 rw 0 0\n"
      "/dev/sdb1 /media/user/QL\\040GPS vfat rw 0 0\n"
      "/dev/sdc1 /media/user/OTHER vfat rw 0 0\n";
  EXPECT_EQ(MountSource(mounts, "/media/user/QL GPS"), "/dev/sdb1");
  EXPECT_EQ(MountSource(mounts, "/media/user/QL\\040GPS"), "");
  EXPECT_EQ(MountSource(mounts, "/media/user"), "");
}

}  // namespace
}  // namespace qlm::platform
