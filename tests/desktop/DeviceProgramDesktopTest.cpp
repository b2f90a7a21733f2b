// qlm-device with the desktop's services: the same battery check, sleep
// lock and drive hand-back as the windows, here against fakes on a private
// bus that QLM_DESKTOP_BUS names (a simulated device gets the desktop's
// services only when asked, so that no test reaches the machine's own).

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/desktop/PrivateBus.h"
#include "tests/tools/ProgramRun.h"
#include "tests/tools/ServedFolderTest.h"

namespace qlm::tools {
namespace {

using testing::ProgramRun;

class DeviceProgramDesktopTest : public testing::ServedFolderTest {
 protected:
  DeviceProgramDesktopTest() : ServedFolderTest("qlm-device-desktop-") {}
  void SetUp() override {
    ServedFolderTest::SetUp();
    std::string why;
    if (bus_.Start(why).empty()) GTEST_SKIP() << why;
  }
  ProgramRun Device(const std::string& arguments) {
    const std::string url = server_->Url();
    const std::string command =
        "env -u LC_ALL -u LC_MESSAGES -u LANG XDG_CONFIG_HOME=" + (folder_ / "config").string() +
        " QLM_SERVER_PRIMARY=" + url + " QLM_SERVER_SECONDARY=" + url + " QLM_SERVER_TEST=" + url +
        " QLM_SIM_CLOCK=virtual QLM_LOG_FILE=" + (folder_ / "log.txt").string() +
        " QLM_DESKTOP_BUS='" + bus_.address() + "' " + QLM_DEVICE_PROGRAM + " --sim-dir " +
        (folder_ / "sim").string() + " --simulate QL354 --yes " + arguments;
    return testing::RunCommand(command);
  }
  void Battery(bool onBattery, double percent) {
    sd_bus* test = bus_.Connection();
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ASSERT_GE(sd_bus_set_property(test, "org.freedesktop.UPower", "/org/freedesktop/UPower",
                                  "org.freedesktop.UPower", "OnBattery", &error, "b",
                                  static_cast<int>(onBattery)),
              0);
    ASSERT_GE(sd_bus_set_property(
                  test, "org.freedesktop.UPower", "/org/freedesktop/UPower/devices/DisplayDevice",
                  "org.freedesktop.UPower.Device", "Percentage", &error, "d", percent),
              0);
  }
  int Inhibits() {
    const auto calls = bus_.Calls("org.freedesktop.login1", "/org/freedesktop/login1");
    return static_cast<int>(std::count(calls.begin(), calls.end(), "Inhibit"));
  }

  qlm::testing::PrivateBus bus_;
};

TEST_F(DeviceProgramDesktopTest, VoiceDataWaitsForTheChargerThenGoesUnderTheSleepLock) {
  ASSERT_TRUE(bus_.AddService("logind", "org.freedesktop.login1"));
  ASSERT_TRUE(bus_.AddService("upower", "org.freedesktop.UPower"));
  Battery(true, 12.0);
  ProgramRun low = Device("voice JP");
  EXPECT_EQ(low.exit, 2) << low.All();
  EXPECT_NE(low.All().find("The computer is running on its battery (12%)."), std::string::npos)
      << low.All();
  EXPECT_NE(low.All().find("result=3090"), std::string::npos) << low.All();
  EXPECT_EQ(Inhibits(), 0);

  Battery(false, 12.0);
  ProgramRun charged = Device("voice JP");
  EXPECT_EQ(charged.exit, 0) << charged.All();
  EXPECT_NE(charged.All().find("result=0"), std::string::npos) << charged.All();
  EXPECT_EQ(Inhibits(), 1);
  // No udisks on this bus: the user is sent to the desktop's eject.
  EXPECT_NE(charged.All().find("Please use the desktop's eject before unplugging the device."),
            std::string::npos)
      << charged.All();
}

}  // namespace
}  // namespace qlm::tools
