#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/Context.h"
#include "core/Log.h"
#include "core/ProgressBar.h"
#include "links/SerialLink.h"
#include "platform/MessagePump.h"
#include "platform/linux/TermiosSerialPorts.h"
#include "platform/sim/FastClock.h"
#include "platform/sim/MemoryFileSystem.h"
#include "platform/sim/VirtualClock.h"
#include "sim/SerialDevice.h"

using namespace qlm;
using core::Bytes;
using links::SerialLink;

namespace {

using platform::FastClock;

class RecordingPortList final : public links::PortList {
 public:
  void Clear() override { items.clear(); }
  void Add(const std::string& text) override { items.push_back(text); }
  void Select(int index) override { selected = index; }
  int Selection() const override { return selected; }
  std::vector<std::string> items;
  int selected = -1;
};

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 31 + i / 977);
  return b;
}

class SerialLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(device.Started()); }

  sim::SerialDevice device;
  core::CapturingSink sink;
  core::Log log{&sink};
  FastClock clock;
  platform::NoMessagePump pump;
  platform::MemoryFileSystem fs;
  core::Context ctx{log, clock, pump, fs};
  platform::TermiosSerialPorts ports{{device.PortPath()}};
  SerialLink link{ctx, ports};

  // Writes `image` at `address`, then reads the course query's answer back
  // as the verification after a write does; the bar's positions are checked
  // where one is attached.
  void ExpectImageComesBack(const Bytes& image, uint32_t address) {
    ASSERT_EQ(link.Download(image.data(), address, image.size()), 0);
    if (link.Progress().bar != nullptr) {
      EXPECT_NEAR(link.Progress().position, 100.0, 1e-6);
    }
    EXPECT_EQ(device.Memory(address), image);
    device.SetCourseData(address, image);

    uint32_t at = 0, length = 0;
    ASSERT_EQ(link.SendCommand(links::kCommandCourseQuery, at, length, 3000), 0);
    EXPECT_EQ(at, address);
    ASSERT_EQ(length, image.size());
    Bytes back(length);
    link.SetUpBar(0, 99, 1.0);
    ASSERT_EQ(link.Upload(back.data(), back.size(), 3000), 0);
    EXPECT_EQ(back, image);
    if (link.Progress().bar != nullptr) {
      EXPECT_NEAR(link.Progress().position, 100.0, 1e-6);
    }
  }
};

TEST(SerialDeviceOrderTest, UsbAdaptersFirstThenModemsThenBuiltInPorts) {
  std::vector<platform::TtyEntry> entries = {
      {"ttyS1", true},  {"ttyACM0", true}, {"tty0", true},   {"ttyUSB10", true},
      {"ttyS0", false}, {"ttyUSB2", true}, {"ttyS4x", true}, {"console", true},
  };
  EXPECT_EQ(platform::OrderSerialDevices(entries),
            (std::vector<std::string>{"ttyUSB2", "ttyUSB10", "ttyACM0", "ttyS1"}));
  std::vector<platform::TtyEntry> many;
  for (int i = 0; i < 40; ++i) many.push_back({"ttyUSB" + std::to_string(i), true});
  auto ordered = platform::OrderSerialDevices(many);
  ASSERT_EQ(ordered.size(), 31u);
  EXPECT_EQ(ordered.back(), "ttyUSB30");
}

TEST(SerialDeviceOrderTest, DiscoveryReadsTheTtyClass) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("qlm-tty-" + std::to_string(getpid()));
  auto port = [&](const std::string& name, const char* type) {
    fs::create_directories(root / "class/tty" / name / "device");
    if (type != nullptr) std::ofstream(root / "class/tty" / name / "type") << type << "\n";
  };
  port("ttyS0", "0");  // a legacy node with no chip behind it
  port("ttyS1", "4");
  port("ttyACM0", nullptr);
  fs::create_directories(root / "class/tty/ttyUSB1");  // no device: a stale node
  fs::create_directories(root / "class/tty/tty1");
  EXPECT_EQ(platform::DiscoverSerialDevices(root.string()),
            (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS1"}));
  fs::remove_all(root);
  EXPECT_TRUE(platform::DiscoverSerialDevices(root.string()).empty());
}

// The ports the environment names come first; with QLM_SERIAL_PORTS_ONLY
// they are all there is, so no probe reaches the machine's own ports.
TEST(SerialDeviceOrderTest, NamedPortsComeFirstOrAlone) {
  const std::vector<std::string> named = {"pts/71", "qlm-adapter"};
  const std::vector<std::string> first =
      platform::NamedSerialPorts("/dev/pts/71::/dev/qlm-adapter", nullptr)->Names();
  ASSERT_GE(first.size(), named.size());
  EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + 2), named);
  EXPECT_EQ(platform::NamedSerialPorts("/dev/pts/71:/dev/qlm-adapter", "1")->Names(), named);
  EXPECT_TRUE(platform::NamedSerialPorts(nullptr, "1")->Names().empty());
  // Anything but "1" leaves the system's ports in.
  EXPECT_EQ(platform::NamedSerialPorts("/dev/pts/71", "0")->Names(),
            platform::NamedSerialPorts("/dev/pts/71", nullptr)->Names());
}

TEST_F(SerialLinkTest, HungUpPortIsAnErrorNotInput) {
  // Opened first: once we hold the port, nobody else may open it.
  const int other = open(device.PortPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  auto port = platform::OpenTermiosPort(device.PortPath());
  ASSERT_NE(port, nullptr);
  // Hanging up the line is what the kernel does to a port whose adapter was
  // pulled out: poll then reports input, an error and a hang-up at once.
  const int hungUp = ioctl(other, TIOCVHANGUP);
  close(other);
  if (hungUp != 0) GTEST_SKIP() << "hanging up a line needs CAP_SYS_ADMIN";
  EXPECT_EQ(port->InputWaiting(), 0u);
  EXPECT_EQ(port->WaitEvent(100), platform::SerialEvent::kError);
}

// While we use the port no other program opens it, not only those that
// lock it the way we do; a port another program holds is reported as such.
TEST_F(SerialLinkTest, PortIsOursAloneWhileOpen) {
  const char* path = device.PortPath().c_str();
  // The exclusive mode of the terminal, as another program sees it: a
  // privileged program may still open the port, but sees the mode set.
  auto exclusiveSeenByOthers = [&]() -> int {
    const int other = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (other < 0) return errno == EBUSY ? 1 : -1;
    int exclusive = -1;
    if (ioctl(other, TIOCGEXCL, &exclusive) != 0) exclusive = -1;
    close(other);
    return exclusive;
  };
  ASSERT_EQ(link.Open(1, 115200), SerialLink::kOpened);
  EXPECT_EQ(exclusiveSeenByOthers(), 1);
  link.Close();
  EXPECT_EQ(exclusiveSeenByOthers(), 0) << "closing gives the port back";

  struct Case {
    const char* name;
    bool lock, exclusive;
  } cases[] = {{"exclusive mode", false, true}, {"lock", true, false}};
  for (const Case& c : cases) {
    const int other = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other, 0) << c.name;
    if (c.lock) {
      ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0) << c.name;
    }
    if (c.exclusive) {
      ASSERT_EQ(ioctl(other, TIOCEXCL), 0) << c.name;
    }
    sink.Clear();
    EXPECT_EQ(link.Open(1, 115200), SerialLink::kPortFailed) << c.name;
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(sink.Lines(), std::vector<std::string>{"*** Open(): ERR_PORT_IN_USE [COM1]\r\n"})
        << c.name;
    ioctl(other, TIOCNXCL);
    close(other);
  }
  // A port that is not there is no busy port.
  platform::TermiosSerialPorts none{{"/dev/null/none"}};
  SerialLink lonely{ctx, none};
  sink.Clear();
  EXPECT_EQ(lonely.Open(1, 115200), SerialLink::kPortFailed);
  EXPECT_TRUE(sink.Lines().empty());
  EXPECT_EQ(link.Open(1, 115200), SerialLink::kOpened);
}

TEST_F(SerialLinkTest, OpenRefusesBadPortsAndRates) {
  EXPECT_EQ(link.Open(2, 115200), SerialLink::kPortFailed);
  EXPECT_EQ(link.Open(0, 115200), SerialLink::kPortFailed);
  EXPECT_EQ(link.Open(1, 14400), SerialLink::kBadBaud);
  EXPECT_FALSE(link.IsOpen());
  // The refused opening let go of the port.
  ASSERT_EQ(link.Open(1, 115200), SerialLink::kOpened);
  EXPECT_TRUE(link.IsOpen());
  EXPECT_EQ(link.Port(), 1);
  link.Close();
  EXPECT_FALSE(link.IsOpen());
  link.Close();
}

TEST_F(SerialLinkTest, CheckPromptKnowsTheIdlePrompts) {
  struct Case {
    std::string prompt;
    bool none;
  } cases[] = {{">", false}, {"+/", false}, {"/+", false}, {"++", true}, {"", true}};
  for (const Case& c : cases) {
    sim::SerialDevice::Behaviour b;
    b.prompt = c.prompt;
    device.SetBehaviour(b);
    // Let a prompt of the old kind finish; opening drops what was queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(link.Open(1, 115200), 0);
    EXPECT_EQ(link.CheckPrompt(1000), c.none) << c.prompt;
  }
}

TEST_F(SerialLinkTest, ReceiveRingKeepsAtMost4095Bytes) {
  sim::SerialDevice::Behaviour b;
  b.prompt = std::string(700, '>');
  device.SetBehaviour(b);
  ASSERT_EQ(link.Open(1, 115200), 0);
  EXPECT_FALSE(link.WaitAvailable(4095, 3000));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(link.Available(), 4095u);
  Bytes all(4096);
  EXPECT_FALSE(link.ReadBytes(all.data(), 4096, 10));
  EXPECT_TRUE(link.ReadBytes(all.data(), 100, 10));
  EXPECT_EQ(all[0], '>');
  link.ClearReceive();
  EXPECT_LT(link.Available(), 4095u);
}

TEST_F(SerialLinkTest, FindPortTriesTheListedPortFirst) {
  sim::SerialDevice other;
  ASSERT_TRUE(other.Started());
  platform::TermiosSerialPorts three{{other.PortPath(), "/dev/null/none", device.PortPath()}};
  SerialLink l{ctx, three};
  RecordingPortList list;
  l.FillPortList(nullptr, &list);
  // Item n is COMn, by the name the system gives that port.
  EXPECT_EQ(list.items, (std::vector<std::string>{"N/C", other.PortPath().substr(5), "null/none",
                                                  device.PortPath().substr(5)}));
  EXPECT_EQ(list.selected, 0);

  // With nothing chosen the scan starts at COM1.
  int port = 255;
  EXPECT_FALSE(l.FindPort(port, true));
  EXPECT_EQ(port, 1);
  list.selected = 3;
  port = 255;
  EXPECT_FALSE(l.FindPort(port, true));
  EXPECT_EQ(port, 3);
  EXPECT_EQ(list.selected, 3);
  EXPECT_TRUE(l.IsOpen());
}

// Ports that come and go: the names a port scan sees, and no port behind
// any of them.
class ChangingPorts final : public platform::SerialPorts {
 public:
  std::unique_ptr<platform::SerialPort> Open(int, platform::SerialOpenError& error) override {
    error = platform::SerialOpenError::kFailed;
    return nullptr;
  }
  std::vector<std::string> Names() override { return names; }
  std::vector<std::string> names;
};

TEST(SerialPortNamesTest, TheListFollowsThePortsThatExist) {
  core::CapturingSink sink;
  core::Log log{&sink};
  FastClock clock;
  platform::NoMessagePump pump;
  platform::MemoryFileSystem fs;
  core::Context ctx{log, clock, pump, fs};
  ChangingPorts ports;
  SerialLink link{ctx, ports};
  RecordingPortList list;
  link.FillPortList(nullptr, &list);
  EXPECT_EQ(list.items, std::vector<std::string>{"N/C"});

  // An adapter plugged in while the window is open shows at the next scan.
  ports.names = {"ttyUSB0", "ttyS0"};
  int port = 0;
  EXPECT_TRUE(link.FindPort(port, true));
  EXPECT_EQ(list.items, (std::vector<std::string>{"N/C", "ttyUSB0", "ttyS0"}));
  EXPECT_EQ(list.selected, 0);
  list.items.clear();
  EXPECT_TRUE(link.FindPort(port, true));
  EXPECT_TRUE(list.items.empty()) << "an unchanged list is left as it is";

  // The names of the termios ports are their nodes under /dev.
  platform::TermiosSerialPorts fixed{{"/dev/ttyUSB0", "/dev/pts/7", "/tmp/port"}};
  EXPECT_EQ(fixed.Names(), (std::vector<std::string>{"ttyUSB0", "pts/7", "/tmp/port"}));
}

TEST_F(SerialLinkTest, FindPortWithoutADevice) {
  sim::SerialDevice::Behaviour quiet;
  quiet.prompt = "";
  device.SetBehaviour(quiet);
  RecordingPortList list;
  link.FillPortList(nullptr, &list);
  list.selected = 1;
  int port = 255;
  EXPECT_TRUE(link.FindPort(port, true));
  EXPECT_EQ(port, 0);
  EXPECT_EQ(list.selected, 0);
  EXPECT_FALSE(link.IsOpen());
  // Without the prompt check an open port is enough.
  port = 1;
  EXPECT_FALSE(link.FindPort(port, false));
  EXPECT_EQ(port, 1);

  platform::TermiosSerialPorts none{{"/dev/null/none"}};
  SerialLink lonely{ctx, none};
  uint32_t a = 0, b = 0;
  EXPECT_EQ(lonely.SendCommand(links::kCommandCourseQuery, a, b, 100), 1);
  EXPECT_TRUE(sink.Contains("*** SendCommand(): NOT_CONNECTED\r\n"));
}

TEST_F(SerialLinkTest, SendCommandCodes) {
  uint32_t a = 0, b = 0;
  EXPECT_EQ(link.SendCommand(7, a, b, 100), 2);
  EXPECT_TRUE(sink.Contains("*** SendCommand(): ERR_SEND_COMMAND [CMD=0x07]\r\n"));
  EXPECT_TRUE(link.IsOpen());  // it found the device first

  sim::SerialDevice::Behaviour b1;
  b1.badReplyChecksum = true;
  device.SetBehaviour(b1);
  sink.Clear();
  a = b = 0;
  EXPECT_EQ(link.SendCommand(links::kCommandCourseQuery, a, b, 3000), 3);
  EXPECT_EQ(sink.Lines(), std::vector<std::string>{"*** ReadACK(): ERR_CHECKSUM\r\n"});
  EXPECT_EQ(device.Commands().back(),
            (Bytes{0xCA, 0xC3, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xCA ^ 0xC3 ^ 0xFF}));

  sim::SerialDevice::Behaviour b2;
  b2.nacCommands = true;
  device.SetBehaviour(b2);
  sink.Clear();
  EXPECT_EQ(link.SendCommand(links::kCommandDownload, a, b, 3000), 3);
  EXPECT_EQ(sink.Lines(), std::vector<std::string>{"*** ReadACK(): ERR_CHECKSUM\r\n"});
}

TEST_F(SerialLinkTest, FirmwareVersion) {
  struct Case {
    std::string answer;
    int32_t version;
    char language;
  } cases[] = {{"1E52", 152, 'E'}, {"1.05", 105, 'K'}, {"", 150, 'K'}};
  for (const Case& c : cases) {
    sim::SerialDevice::Behaviour b;
    b.firmwareVersion = c.answer;
    device.SetBehaviour(b);
    sink.Clear();
    int32_t version = 0;
    char language = 0;
    EXPECT_EQ(link.GetFWVersion(version, language, true), 0) << c.answer;
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(language, c.language);
    EXPECT_TRUE(sink.Contains(
        core::Format("--- FW Version=%.2lf (Language='%c')\r\n", c.version / 100.0, c.language)));
    EXPECT_TRUE(sink.Contains("+++ GetFWVersion(): Done!\r\n"));
  }
  platform::TermiosSerialPorts none{{"/dev/null/none"}};
  SerialLink lonely{ctx, none};
  int32_t version = 0;
  char language = 0;
  EXPECT_EQ(lonely.GetFWVersion(version, language, false), 1);
  EXPECT_TRUE(sink.Contains("*** GetFWVersion(): ERR_READ_DATA\r\n"));
  EXPECT_EQ(version, 150);
}

TEST_F(SerialLinkTest, SizesThatAreNotWholeBlocksAreRefusedBeforeSending) {
  Bytes data(1000);
  EXPECT_EQ(link.Download(data.data(), 0x1000, 1000), 4);
  EXPECT_EQ(link.Upload(data.data(), 1000, 100), 1);
  EXPECT_EQ(link.DownloadFW(data.data(), 300), 1);
  EXPECT_EQ(sink.Lines(), (std::vector<std::string>{"*** Download(): ERR_SIZE [1000]\r\n",
                                                    "*** Upload(): ERR_SIZE [1000]\r\n",
                                                    "*** DownloadFW(): ERR_SIZE [300]\r\n"}));
  EXPECT_FALSE(link.IsOpen());
  EXPECT_TRUE(device.Commands().empty());
}

// Pages are numbered 0..FF FE, since FF FF ends the transfer: an image of
// 65,535 pages goes on to wait for the loader, one page more is refused.
TEST_F(SerialLinkTest, EveryPageBelowTheEndMarkMayBeSent) {
  // No loader answers; on virtual time its 3 s wait costs nothing.
  platform::VirtualClock virtualClock;
  core::Context virtualCtx{log, virtualClock, pump, fs};
  platform::TermiosSerialPorts none{{"/dev/null/none"}};
  SerialLink lonely{virtualCtx, none};
  const Bytes firmware(65536 * 256);
  struct Case {
    size_t pages;
    int result;
    std::string line;
  } cases[] = {
      {65535, 2, "*** DownloadFW(): ERR_DOWNLOAD_FW (TIMEOUT @ FIRST)\r\n"},
      {65536, 1, "*** DownloadFW(): ERR_SIZE [16777216]\r\n"},
  };
  for (const Case& c : cases) {
    sink.Clear();
    EXPECT_EQ(lonely.DownloadFW(firmware.data(), c.pages * 256), c.result) << c.pages;
    EXPECT_EQ(sink.Lines(), std::vector<std::string>{c.line}) << c.pages;
  }
}

TEST_F(SerialLinkTest, CourseImageComesBackUnchanged) {
  const Bytes image = Pattern(8 * 1024, 3);
  core::RecordingProgressBar bar;
  link.FillPortList(&bar, nullptr);
  ExpectImageComesBack(image, 0x30000);
  EXPECT_TRUE(sink.Lines().empty());
}

TEST_F(SerialLinkTest, BlockTransferFailures) {
  const Bytes image = Pattern(3 * 1024, 5);
  struct Case {
    long nacBlock, flashFailBlock;
    const char* line;
  } cases[] = {
      {1, -1, "*** Download(): ERR_DOWNLOAD_DATA (NACK) [CODE=2,BLK=1]\r\n"},
      {-1, 0, "*** Download(): ERR_DOWNLOAD_DATA (NACK) [CODE=3,BLK=0]\r\n"},
  };
  for (const Case& c : cases) {
    sim::SerialDevice::Behaviour b;
    b.nacBlock = c.nacBlock;
    b.flashFailBlock = c.flashFailBlock;
    device.SetBehaviour(b);
    sink.Clear();
    EXPECT_EQ(link.Download(image.data(), 0x8000, image.size()), 5);
    EXPECT_TRUE(sink.Contains(c.line)) << sink.Text();
  }

  // A device that stops answering mid-upload.
  sim::SerialDevice::Behaviour silent;
  silent.silent = true;
  device.SetBehaviour(silent);
  sink.Clear();
  Bytes back(2048);
  EXPECT_EQ(link.Upload(back.data(), back.size(), 300), 2);
  EXPECT_EQ(sink.Lines(), (std::vector<std::string>{"*** ReadBLK(): TIME_OUT\r\n",
                                                    "*** Upload(): ERR_UPLOAD_DATA [BLK0/2]\r\n"}));
}

// A device that says more than it was asked for leaves bytes behind after
// its reply; every block and every command reads the answer to itself, so an
// acknowledgement too many never passes for the next block's.
TEST_F(SerialLinkTest, EachRequestReadsItsOwnAnswer) {
  const Bytes image = Pattern(3 * 1024, 7);
  sim::SerialDevice::Behaviour b;
  b.trailing = {0xCA, 0x66};
  b.nacBlock = 2;
  device.SetBehaviour(b);
  EXPECT_EQ(link.Download(image.data(), 0x8000, image.size()), 5);
  EXPECT_EQ(sink.Lines(), (std::vector<std::string>{
                              "*** ReadACK(): ERR_CHECKSUM\r\n",
                              "*** Download(): ERR_DOWNLOAD_DATA (NACK) [CODE=2,BLK=2]\r\n"}));

  // A refusal with more after it, then the whole round trip with a spare
  // acknowledgement after every reply and block.
  b.nacBlock = -1;
  b.nacCommands = true;
  device.SetBehaviour(b);
  uint32_t a1 = 0, a2 = 0;
  EXPECT_EQ(link.SendCommand(links::kCommandDownload, a1, a2, 3000), 3);
  b.nacCommands = false;
  device.SetBehaviour(b);
  sink.Clear();
  ExpectImageComesBack(image, 0x8000);
  EXPECT_TRUE(sink.Lines().empty());
}

TEST_F(SerialLinkTest, FirmwareArrivesWholeDespiteRejectedPages) {
  const Bytes firmware = Pattern(8 * 256, 11);
  auto nack = [](long page) {
    return core::Format("*** DownloadFW(): ERR_DOWNLOAD_FW (NACK) [page=%ld, i=%ld, size=2048]\r\n",
                        page, page * 256);
  };
  struct Case {
    long page;
    int rejections;  // "@" answers to the page's first arrival
    std::vector<uint16_t> pages;
    std::vector<std::string> lines;
  } cases[] = {
      {5, 1, {0, 1, 2, 3, 4, 5, 5, 6, 7}, {nack(5)}},
      {0, 1, {0, 0, 1, 2, 3, 4, 5, 6, 7}, {nack(0)}},
      // Each rejection in the same wait takes the transfer back one more page.
      {5, 2, {0, 1, 2, 3, 4, 5, 4, 5, 6, 7}, {nack(5), nack(4)}},
  };
  for (const Case& c : cases) {
    sim::SerialDevice::Behaviour b;
    b.rejectPageOnce = c.page;
    b.rejections = c.rejections;
    device.SetBehaviour(b);
    core::RecordingProgressBar bar;
    link.FillPortList(&bar, nullptr);
    sink.Clear();
    ASSERT_EQ(link.Upgrade(firmware.data(), firmware.size(), 3000), 0) << sink.Text();
    EXPECT_EQ(device.Firmware(), firmware);
    EXPECT_TRUE(device.FirmwareComplete());
    EXPECT_EQ(device.PagesReceived(), c.pages);
    EXPECT_EQ(sink.Lines(), c.lines);
    // The pages fill 100 of the 0..150 bar and the settling the other 50;
    // then the bar is set back.
    const std::vector<int> history = bar.History();
    EXPECT_NE(std::find(history.begin(), history.end(), 150), history.end());
    EXPECT_EQ(bar.High(), 99);
    EXPECT_EQ(bar.Position(), 0);
  }
}

TEST_F(SerialLinkTest, FirmwareTransferGivesUpAfter51Rejections) {
  const Bytes firmware = Pattern(8 * 256, 11);
  sim::SerialDevice::Behaviour b;
  b.rejectPageOnce = 3;
  b.rejections = 52;
  device.SetBehaviour(b);
  ASSERT_EQ(link.Upgrade(firmware.data(), firmware.size(), 3000), 5);
  std::vector<std::string> lines;
  for (long page : {3L, 2L, 1L})
    lines.push_back(
        core::Format("*** DownloadFW(): ERR_DOWNLOAD_FW (NACK) [page=%ld, i=%ld, size=2048]\r\n",
                     page, page * 256));
  lines.insert(lines.end(), 48,
               "*** DownloadFW(): ERR_DOWNLOAD_FW (NACK) [page=0, i=0, size=2048]\r\n");
  lines.push_back("*** DownloadFW(): ERR_DOWNLOAD_FW (TIMEOUT) [page=0, i=0, size=2048]\r\n");
  EXPECT_EQ(sink.Lines(), lines);
  EXPECT_FALSE(device.FirmwareComplete());
}

TEST_F(SerialLinkTest, UpgradeWithoutALoader) {
  sim::SerialDevice::Behaviour b;
  b.prompt = "";
  b.noLoaderPrompt = true;
  device.SetBehaviour(b);
  Bytes firmware(512);
  ASSERT_EQ(link.Open(1, 115200), 0);
  EXPECT_EQ(link.Upgrade(firmware.data(), firmware.size(), 1000), 4);
  EXPECT_EQ(sink.Lines(),
            std::vector<std::string>{"*** Upgrade(): ERR_RESPONSE (TIMEOUT @ FIRST) [0x58,X]\r\n"});
}

TEST_F(SerialLinkTest, ProgressBarRange) {
  core::RecordingProgressBar bar;
  link.SetUpBar(10, 5, 2.0);  // no bar yet: nothing happens
  EXPECT_TRUE(sink.Lines().empty());
  link.FillPortList(&bar, nullptr);
  link.SetUpBar(20, 60, 2.0);
  link.StepBar(3, 1);
  EXPECT_EQ(bar.Low(), 20);
  EXPECT_EQ(bar.Position(), 26);
  link.StepBar(40.7, 0);
  EXPECT_EQ(bar.Position(), 40);
  link.SetUpBar(0, 0, 3.0);  // keeps range and position, takes the scale
  link.StepBar(1, 1);
  EXPECT_EQ(bar.Position(), 43);
  link.SetUpBar(10, 5, 1.5);
  EXPECT_EQ(sink.Lines(), std::vector<std::string>{"*** SetUpBar(): ERR_RANGE (FROM 10 TO 5)\r\n"});
  EXPECT_EQ(bar.Low(), 0);
  EXPECT_EQ(bar.High(), 99);
  EXPECT_EQ(bar.Position(), 0);
}

}  // namespace
