#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/Bytes.h"
#include "platform/linux/TermiosSerialPorts.h"
#include "sim/SerialDevice.h"
#include "tests/tools/ProgramRun.h"
#include "tests/tools/ServedFolderTest.h"

namespace qlm::kernel {
namespace {

using tools::testing::ProgramRun;
using tools::testing::RunCommand;

namespace fs = std::filesystem;

// A serial device on the master side of a pseudo-terminal, and qlm-device in
// a process of its own that finds the slave side through QLM_SERIAL_PORTS
// and talks to it through termios, as to a USB serial adapter. The serial
// models are probed only in Korean.
class PtySerialTest : public tools::testing::ServedFolderTest {
 protected:
  PtySerialTest() : ServedFolderTest("qlm-kernel-pty-") {}

  void SetUp() override {
    ServedFolderTest::SetUp();
    if (HasFatalFailure()) return;
    device_ = std::make_unique<sim::SerialDevice>();
    if (!device_->Started())
      GTEST_SKIP() << "kernel tests: serial part skipped: no pseudo-terminal (/dev/ptmx)";
    // A QL124 with the firmware the server offers (2.15), so that a connect
    // goes straight to the courses.
    sim::SerialDevice::Behaviour b = device_->GetBehaviour();
    b.firmwareVersion = "2E15";
    device_->SetBehaviour(b);
    // Holding one club, in the image the catalogue's own encoder makes.
    const std::string image = (folder_ / "image.bin").string();
    const ProgramRun made =
        RunCommand(std::string(QLM_DBTOOL_PROGRAM) + " image --version 15 --select 1001009 " +
                   (folder_ / "data" / "QLDB20.bin").string() + " -o " + image);
    ASSERT_EQ(made.exit, 0) << made.All();
    std::ifstream in(image, std::ios::binary);
    device_->UseImageMemory(core::Bytes(std::istreambuf_iterator<char>(in), {}));
  }

  ProgramRun Device(const std::string& arguments) {
    const std::string url = server_->Url();
    const std::string f = folder_.string();
    // No drive, port or state of the machine takes part: the drive roots
    // are empty folders, the only port the device's, the state and lock
    // folders the test's own.
    const std::string command =
        "env -u LC_ALL -u LC_MESSAGES -u LANG XDG_CONFIG_HOME=" + f +
        "/config XDG_STATE_HOME=" + f + "/state XDG_RUNTIME_DIR=" + f + " QLM_DRIVE_ROOTS=" + f +
        "/none:" + f + "/none:" + f + "/none QLM_SERVER_PRIMARY=" + url +
        " QLM_SERVER_SECONDARY=" + url + " QLM_SERVER_TEST=" + url + " QLM_LOG_FILE=" + f +
        "/log.txt QLM_SERIAL_PORTS_ONLY=1 QLM_SERIAL_PORTS=" + device_->PortPath() + " " +
        QLM_DEVICE_PROGRAM + " --lang K --no-reports " + arguments;
    return RunCommand(command);
  }

  std::string Log() const {
    std::ifstream in(folder_ / "log.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  core::Bytes ServerFile(const std::string& name) const {
    std::ifstream in(folder_ / "data" / name, std::ios::binary);
    return core::Bytes(std::istreambuf_iterator<char>(in), {});
  }

  std::unique_ptr<sim::SerialDevice> device_;
};

TEST_F(PtySerialTest, WritesCoursesAndVerifiesThroughTheOverriddenPort) {
  const ProgramRun detect = Device("detect");
  EXPECT_EQ(detect.exit, 0) << detect.All();
  EXPECT_EQ(detect.Starting("link=").rfind("link=A model=124 ", 0), 0u) << detect.All();

  const ProgramRun add = Device("--yes add 1001010");
  EXPECT_EQ(add.exit, 0) << add.All();
  EXPECT_EQ(add.Starting("result="), "result=0") << add.All();
  // The device list read back after the write holds the club.
  EXPECT_NE(add.All().find("1001010\t"), std::string::npos) << add.All();
  EXPECT_NE(add.All().find("1001009\t"), std::string::npos) << add.All();
}

TEST_F(PtySerialTest, FirmwareLoaderTakesEveryPage) {
  const ProgramRun run = Device("--yes firmware");
  EXPECT_EQ(run.exit, 0) << run.All();
  EXPECT_TRUE(device_->FirmwareComplete()) << run.All();
  const core::Bytes sent = ServerFile("FW124_215.bin");
  ASSERT_FALSE(sent.empty());
  const core::Bytes taken = device_->Firmware();
  ASSERT_GE(sent.size(), taken.size());
  EXPECT_FALSE(taken.empty());
  // What the loader took is the file's image, byte for byte.
  EXPECT_TRUE(std::equal(taken.begin(), taken.end(), sent.end() - static_cast<long>(taken.size())))
      << taken.size() << " of " << sent.size();
}

// A terminal program holding the port keeps the device from us: the open is
// refused rather than shared, and the user is told which port it is.
TEST_F(PtySerialTest, HeldPortIsRefusedAndNamed) {
  platform::SerialOpenError why = platform::SerialOpenError::kNone;
  auto held = platform::OpenTermiosPort(device_->PortPath(), &why);
  ASSERT_NE(held, nullptr);
  // A second open in this very process is refused too.
  EXPECT_EQ(platform::OpenTermiosPort(device_->PortPath(), &why), nullptr);
  EXPECT_EQ(why, platform::SerialOpenError::kInUse);

  const ProgramRun run = Device("detect");
  EXPECT_EQ(run.exit, 1) << run.All();
  EXPECT_EQ(run.Starting("link="), "link=0" + run.Starting("link=").substr(6)) << run.All();
  const std::string name = device_->PortPath().substr(5);  // "pts/N"
  EXPECT_NE(run.All().find("warning: 다른 프로그램이 시리얼 포트 " + name + "을(를)"),
            std::string::npos)
      << run.All();
  EXPECT_TRUE(device_->Commands().empty());

  held.reset();
  EXPECT_EQ(Device("detect").exit, 0);
}

// The cable pulled in the middle of a course write: the master side closes,
// the slave hangs up, and the write ends with the link's failure instead of
// waiting on a port that will never answer.
TEST_F(PtySerialTest, DeviceGoneMidWriteFailsTheWrite) {
  sim::SerialDevice::Behaviour b = device_->GetBehaviour();
  b.vanishAtBlock = 2;
  device_->SetBehaviour(b);
  const ProgramRun run = Device("--yes add 1001010");
  EXPECT_TRUE(device_->Vanished()) << run.All();
  EXPECT_EQ(run.exit, 2) << run.All();
  // The course step's failure, with its message, as for any broken line.
  EXPECT_EQ(run.Starting("result="), "result=2025") << run.All();
  EXPECT_NE(run.All().find("오류(2025)"), std::string::npos) << run.All();
  // The block the device took with it is never acknowledged; nothing is
  // sent after it.
  EXPECT_NE(Log().find("*** Download(): ERR_DOWNLOAD_DATA (NACK) [CODE=1,BLK=2]\r\n"),
            std::string::npos)
      << Log();
}

}  // namespace
}  // namespace qlm::kernel
