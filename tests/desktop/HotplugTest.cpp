// Arrivals and removals of our devices, from emulated udev events: the
// libudev monitor, the classification by the links' ids, and the
// `qlm-device watch` lines. The test program runs with umockdev's preload
// library, which stands a test bed in for /sys and udev's event socket.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <umockdev.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/Log.h"
#include "device/DeviceArrivals.h"
#include "platform/linux/UdevDeviceEvents.h"

extern char** environ;

namespace qlm::device {
namespace {

// Waits for an event this long at most; they come within milliseconds.
constexpr int kEventWaitMs = 10000;

class Hotplug : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload == nullptr || std::strstr(preload, "libumockdev-preload") == nullptr) {
      GTEST_SKIP() << "needs umockdev's preload library (LD_PRELOAD=libumockdev-preload.so.0)";
    }
    bed_ = umockdev_testbed_new();
  }
  void TearDown() override {
    if (bed_ != nullptr) g_object_unref(bed_);
  }

  // A USB device; its syspath.
  std::string Usb(const char* name, const char* vendor, const char* product) {
    const std::string productProperty =
        std::to_string(std::stoul(vendor, nullptr, 16)) + "/" + product + "/100";
    return Add("usb", name, nullptr, {"idVendor", vendor, "idProduct", product},
               {"DEVTYPE", "usb_device", "PRODUCT", productProperty.c_str()});
  }
  // A USB disk: the USB device, its SCSI device with the storage ids and
  // the block device; the block device's syspath.
  std::string Disk(const char* usbName, const char* disk, const char* vendor, const char* model,
                   std::vector<const char*> properties = {}) {
    const std::string usb = Usb(usbName, "0781", "5567");
    const std::string scsi = Add("scsi", (std::string(usbName) + ":0:0:0").c_str(), usb.c_str(),
                                 {"vendor", vendor, "model", model}, {"DEVTYPE", "scsi_device"});
    const std::string node = std::string("/dev/") + disk;
    properties.insert(properties.end(),
                      {"DEVTYPE", "disk", "DEVNAME", node.c_str(), "ID_BUS", "usb"});
    return Add("block", disk, scsi.c_str(), {"size", "16384"}, properties);
  }
  std::string Add(const char* subsystem, const char* name, const char* parent,
                  std::vector<const char*> attributes, std::vector<const char*> properties) {
    attributes.push_back(nullptr);
    properties.push_back(nullptr);
    gchar* path = umockdev_testbed_add_devicev(bed_, subsystem, name, parent,
                                               const_cast<gchar**>(attributes.data()),
                                               const_cast<gchar**>(properties.data()));
    std::string out = path != nullptr ? path : "";
    g_free(path);
    return out;
  }
  void Event(const std::string& syspath, const char* action) {
    umockdev_testbed_uevent(bed_, syspath.c_str(), action);
  }
  // Announces the removal, then takes the device out of /sys, the order in
  // which a real removal reaches a listener that looks too late.
  void Remove(const std::string& syspath) {
    Event(syspath, "remove");
    umockdev_testbed_remove_device(bed_, syspath.c_str());
  }

  UMockdevTestbed* bed_ = nullptr;
  core::Log log_{nullptr};
};

TEST_F(Hotplug, TellsOurDevicesOfEveryFamilyComingAndGoing) {
  const std::string present = Disk("2-1", "sdb", "K2-QL604", "Serial Flash    ");
  Usb("1-9", "046d", "c52b");  // a mouse: not ours
  platform::UdevDeviceEvents events;
  DeviceWatch watch(log_, &events);
  std::vector<KnownDevice> found;
  ASSERT_TRUE(watch.Start(&found));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(WatchLine({true, found[0]}), "arrived mass-storage QL604 /dev/sdb");
  ASSERT_GE(watch.WaitHandle(), 0);

  const std::string pipe = Usb("1-1", "0f1e", "0164");
  const std::string mouse = Usb("1-2", "046d", "c52b");
  const std::string stick = Disk("3-1", "sdc", "SanDisk", "Cruzer");
  const std::string raw = Disk("4-1", "sdd", "QUORVEL", "GPS", {"QLM_RAWDISK", "1"});
  const std::string usbSerial = Usb("5-1", "0403", "6001");
  const std::string tty = Add("tty", "ttyUSB0", usbSerial.c_str(), {},
                              {"DEVNAME", "/dev/ttyUSB0", "ID_USB_DRIVER", "ftdi_sio"});
  // Each event is read before the next is sent (the emulated socket holds
  // few); an event that is not ours gives no line and is passed over by
  // the next read.
  const struct {
    std::string path;
    bool add;
    const char* line;
  } steps[] = {
      {mouse, true, nullptr},
      {pipe, true, "arrived usb-pipe QL164 -"},
      {stick, true, nullptr},
      {raw, true, "arrived raw-disk - /dev/sdd"},
      {usbSerial, true, nullptr},
      {tty, true, "arrived serial - /dev/ttyUSB0"},
      {pipe, false, "removed usb-pipe QL164 -"},
      {mouse, false, nullptr},
      {raw, false, "removed raw-disk - /dev/sdd"},
      {present, false, "removed mass-storage QL604 /dev/sdb"},
      {tty, false, "removed serial - /dev/ttyUSB0"},
  };
  KnownDeviceEvent event;
  for (const auto& step : steps) {
    if (step.add) {
      Event(step.path, "add");
    } else {
      Remove(step.path);
    }
    if (step.line == nullptr) continue;
    ASSERT_TRUE(watch.Next(event, kEventWaitMs)) << step.line;
    EXPECT_EQ(WatchLine(event), step.line);
  }
  EXPECT_FALSE(watch.Next(event, 0)) << WatchLine(event);
}

// The removal of a device that was already there before the watch began,
// and whose facts are gone from /sys by the time the event is read.
TEST_F(Hotplug, ARemovalForgetsTheListsOnlyOfTheDeviceTheyShow) {
  const std::string pipe = Usb("1-1", "0f1e", "0154");
  platform::UdevDeviceEvents events;
  DeviceWatch watch(log_, &events);
  ASSERT_TRUE(watch.Start());
  Remove(pipe);
  KnownDeviceEvent event;
  ASSERT_TRUE(watch.Next(event, kEventWaitMs));
  EXPECT_FALSE(event.arrived);
  EXPECT_EQ(event.device.family, LinkKind::kUsbPipe);
  EXPECT_EQ(event.device.model, 154);
  // The lists showed a QL154: they forget it. A QL354 on a raw disk stays.
  EXPECT_TRUE(RemovedListedDevice(event.device, 154));
  EXPECT_FALSE(RemovedListedDevice(event.device, 354));
  EXPECT_FALSE(RemovedListedDevice(event.device, 0));
}

#ifdef QLM_DEVICE_PROGRAM
// A line read from a child's output within the event wait; empty at its end.
std::string ReadLine(int fd, std::string& pending) {
  for (;;) {
    const size_t end = pending.find('\n');
    if (end != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      return line;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kEventWaitMs) <= 0) return {};
    char buffer[256];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) return {};
    pending.append(buffer, static_cast<size_t>(got));
  }
}

TEST_F(Hotplug, DeviceProgramWatchPrintsALinePerArrivalAndRemoval) {
  const std::string present = Usb("1-1", "0f1e", "0154");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char program[] = QLM_DEVICE_PROGRAM;
  char command[] = "watch";
  char* argv[] = {program, command, nullptr};
  pid_t child = 0;
  // The child inherits the preload library and the test bed's folder.
  ASSERT_EQ(posix_spawn(&child, program, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);

  std::string pending;
  EXPECT_EQ(ReadLine(out[0], pending), "present usb-pipe QL154 -");
  EXPECT_EQ(ReadLine(out[0], pending), "watching");
  const std::string disk = Disk("2-1", "sdb", "K4-QL724", "Nand Flash      ");
  Event(disk, "add");
  EXPECT_EQ(ReadLine(out[0], pending), "arrived mass-storage QL724 /dev/sdb");
  Remove(present);
  EXPECT_EQ(ReadLine(out[0], pending), "removed usb-pipe QL154 -");

  kill(child, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ReadLine(out[0], pending), "");
  close(out[0]);
}
#endif

}  // namespace
}  // namespace qlm::device
