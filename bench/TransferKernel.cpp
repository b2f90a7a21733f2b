// `bench_transfer kernel`: the host's system calls and processor time per
// megabyte on the real paths of the drive links, a loop device holding a FAT
// volume that is mounted through fusefat, with the simulated device's
// firmware on the image underneath (the bench of the kernel tests). The
// device answers on the host's thread during its waits; its own system calls
// and processor time are counted apart and left out of the figures.
//
// A raw-disk answer is read from the medium itself; on a USB drive each
// request costs about a millisecond, so the read calls per megabyte are the
// figure that matters there.

#include <time.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#if QLM_KERNEL_BENCH

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "core/Bytes.h"
#include "core/Context.h"
#include "core/DeviceInfo.h"
#include "core/Log.h"
#include "links/DeviceDrives.h"
#include "links/K2USB.h"
#include "links/Q2USB.h"
#include "links/SerialLink.h"
#include "platform/MessagePump.h"
#include "platform/linux/LinuxDriveSystem.h"
#include "platform/linux/PosixFileSystem.h"
#include "platform/linux/TermiosSerialPorts.h"
#include "platform/sim/FastClock.h"
#include "platform/sim/VirtualClock.h"
#include "sim/RawDiskDevice.h"
#include "sim/SerialDevice.h"
#include "tests/kernel/LoopFatVolume.h"
#include "tests/kernel/LoopRawDisk.h"

namespace {

using namespace qlm;
namespace fs = std::filesystem;

constexpr double kMegabyte = 1e6;

// This thread's read and write system calls and processor seconds.
struct Usage {
  uint64_t reads = 0, writes = 0;
  double cpu = 0;
};

Usage Now() {
  Usage u;
  std::ifstream io("/proc/thread-self/io");
  for (std::string key; io >> key;) {
    uint64_t value = 0;
    io >> value;
    if (key == "syscr:") u.reads = value;
    if (key == "syscw:") u.writes = value;
  }
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  u.cpu = static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  return u;
}

// The whole process's read and write system calls and processor seconds,
// less those of its threads named `name` (a simulated device's).
Usage ProcessLess(const char* name) {
  auto io = [](const std::string& path, Usage& u) {
    std::ifstream in(path);
    for (std::string key; in >> key;) {
      uint64_t value = 0;
      in >> value;
      if (key == "syscr:") u.reads = value;
      if (key == "syscw:") u.writes = value;
    }
  };
  Usage total;
  io("/proc/self/io", total);
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  total.cpu = static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return total;
  while (dirent* e = readdir(tasks)) {
    const long tid = std::strtol(e->d_name, nullptr, 10);
    if (tid <= 0) continue;
    const std::string dir = std::string("/proc/self/task/") + e->d_name;
    std::ifstream comm(dir + "/comm");
    std::string text;
    std::getline(comm, text);
    if (text != name) continue;
    Usage device;
    io(dir + "/io", device);
    // The clock id glibc's pthread_getcpuclockid makes for a thread.
    timespec d{};
    clock_gettime(static_cast<clockid_t>((~tid) << 3) | 6, &d);
    total.reads -= device.reads;
    total.writes -= device.writes;
    total.cpu -= static_cast<double>(d.tv_sec) + static_cast<double>(d.tv_nsec) * 1e-9;
  }
  closedir(tasks);
  return total;
}

// Virtual time in which the device acts during the host's waits; what the
// device spends is summed in `device`.
class StepClock final : public platform::Clock {
 public:
  StepClock(std::function<void()> step, kernel::LoopFatVolume& volume)
      : step_(std::move(step)), volume_(volume) {}
  uint32_t Ticks() override { return time_.Ticks(); }
  void Sleep(uint32_t ms) override {
    const Usage before = Now();
    const uint64_t reads = volume_.mediumReads, writes = volume_.mediumWrites;
    step_();
    const Usage after = Now();
    device.cpu += after.cpu - before.cpu;
    // The device's own medium calls are taken out with the volume's counts;
    // whatever else the step called counts as the device's too.
    device.reads += (after.reads - before.reads) - (volume_.mediumReads - reads);
    device.writes += (after.writes - before.writes) - (volume_.mediumWrites - writes);
    time_.Advance(ms);
  }
  Usage device;

 private:
  std::function<void()> step_;
  kernel::LoopFatVolume& volume_;
  platform::VirtualClock time_;
};

void Report(const char* what, const Usage& host, double megabytes) {
  std::printf("%s: %.1f read calls/MB, %.1f write calls/MB, %.2f ms processor/MB\n", what,
              static_cast<double>(host.reads) / megabytes,
              static_cast<double>(host.writes) / megabytes, host.cpu * 1000 / megabytes);
}

// The host's usage between two readings, less the device's and its medium's.
Usage HostPart(const Usage& a, const Usage& b, const StepClock& clock, const Usage& deviceBefore,
               uint64_t mediumReads, uint64_t mediumWrites) {
  Usage host;
  host.reads = (b.reads - a.reads) - (clock.device.reads - deviceBefore.reads) - mediumReads;
  host.writes = (b.writes - a.writes) - (clock.device.writes - deviceBefore.writes) - mediumWrites;
  host.cpu = (b.cpu - a.cpu) - (clock.device.cpu - deviceBefore.cpu);
  return host;
}

bool RawDisk(const fs::path& folder) {
  constexpr int kReads = 8;
  kernel::LoopFatVolume volume;
  std::string error;
  if (!volume.Create(folder, 16, {"-F", "16", "-R", "16", "-n", "QL DISK"}, "Generic ",
                     "Flash Disk      ", error) ||
      !volume.Mount(error)) {
    std::printf("raw disk: no volume: %s\n", error.c_str());
    return false;
  }
  platform::VirtualClock deviceClock;
  sim::RawDiskDevice memory(deviceClock, sim::RawDiskOptions{});
  kernel::LoopRawDisk firmware(volume, memory);
  if (!firmware.Prepare(error)) {
    std::printf("raw disk: %s\n", error.c_str());
    return false;
  }
  StepClock clock([&] { firmware.Step(); }, volume);
  core::CapturingSink sink;
  core::Log log{&sink};
  platform::NoMessagePump pump;
  platform::PosixFileSystem files;
  core::Context ctx{log, clock, pump, files};
  platform::LinuxDriveSystem drives(volume.sysRoot(), "/proc/self/mounts", "/dev");
  links::Q2USB link(ctx, drives);
  core::DeviceInfo info;
  if (link.GetQLInfo(info) != links::Q2USB::kInfoOk) {
    std::printf("raw disk: the device was not found\n%s", sink.Text().c_str());
    return false;
  }
  const uint32_t area = memory.CourseArea();
  core::Bytes answer(819200);
  for (size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<uint8_t>(i * 7 + i / 512);
  memory.WriteMemory(area, answer);

  core::Bytes buffer(answer.size());
  const Usage deviceBefore = clock.device;
  const uint64_t reads = volume.mediumReads, writes = volume.mediumWrites;
  const Usage a = Now();
  for (int i = 0; i < kReads; ++i) {
    if (link.Read('D', buffer.data(), area, static_cast<uint32_t>(buffer.size()), false) !=
            links::Q2USB::kReadOk ||
        buffer != answer) {
      std::printf("raw disk: a read failed\n%s", sink.Text().c_str());
      return false;
    }
  }
  const Usage b = Now();
  const Usage host =
      HostPart(a, b, clock, deviceBefore, volume.mediumReads - reads, volume.mediumWrites - writes);
  Report("raw disk, large answers read through the link", host,
         kReads * static_cast<double>(answer.size()) / kMegabyte);
  return true;
}

bool MassStorage(const fs::path& folder) {
  constexpr int kWrites = 4;
  kernel::LoopFatVolume volume;
  std::string error;
  if (!volume.Create(folder, 32, {"-F", "16", "-n", "QL604_K2"}, "K2-QL604", "Serial Flash    ",
                     error) ||
      !volume.Mount(error)) {
    std::printf("mass storage: no volume: %s\n", error.c_str());
    return false;
  }
  StepClock clock([] {}, volume);
  core::CapturingSink sink;
  core::Log log{&sink};
  platform::NoMessagePump pump;
  platform::PosixFileSystem files;
  core::Context ctx{log, clock, pump, files};
  platform::LinuxDriveSystem drives(volume.sysRoot(), "/proc/self/mounts", "/dev");
  links::DeviceDrives deviceDrives(drives);
  links::K2USB link(ctx, deviceDrives, (folder / "state").string());
  core::Bytes image(2 << 20);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + i / 4096);
  const Usage deviceBefore = clock.device;
  const Usage a = Now();
  for (int i = 0; i < kWrites; ++i) {
    if (link.SaveFile("qldb.bin", image.data(), image.size(), false) != links::K2USB::kSaveOk) {
      std::printf("mass storage: a write failed\n%s", sink.Text().c_str());
      return false;
    }
  }
  const Usage b = Now();
  Report("mass storage, database files written through the mount",
         HostPart(a, b, clock, deviceBefore, 0, 0),
         kWrites * static_cast<double>(image.size()) / kMegabyte);
  return true;
}

// Course data written to a serial device on a pseudo-terminal and its index
// read back, as the serial operations do; the device's thread is left out.
bool Serial() {
  // 256 KiB, 32 KiB for the suite's short run (QLM_BENCH_CLUBS set). The
  // link's waits run five times faster, as in the simulated benchmark; the
  // flash-settling wait after the last block is part of the figure.
  const uint32_t kBytes = std::getenv("QLM_BENCH_CLUBS") != nullptr ? 32 * 1024 : 256 * 1024;
  sim::SerialDevice device;
  if (!device.Started()) {
    std::printf("serial: no pseudo-terminal\n");
    return false;
  }
  device.UseImageMemory({});
  platform::TermiosSerialPorts ports({device.PortPath()});
  platform::FastClock clock;
  core::CapturingSink sink;
  core::Log log{&sink};
  platform::NoMessagePump pump;
  platform::PosixFileSystem files;
  core::Context ctx{log, clock, pump, files};
  links::SerialLink link(ctx, ports);
  core::Bytes image(kBytes);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 11 + i / 1024);
  if (link.Open(1, links::SerialLink::kBaud) != links::SerialLink::kOpened) {
    std::printf("serial: the port did not open\n");
    return false;
  }
  const Usage a = ProcessLess(sim::kSerialThreadName);
  const int written = link.Download(image.data(), 0, image.size());
  const Usage b = ProcessLess(sim::kSerialThreadName);
  link.Close();
  if (written != 0) {
    std::printf("serial: the write failed (%d)\n%s", written, sink.Text().c_str());
    return false;
  }
  Usage host;
  host.reads = b.reads - a.reads;
  host.writes = b.writes - a.writes;
  host.cpu = b.cpu - a.cpu;
  Report("serial, course data written to a pseudo-terminal", host,
         static_cast<double>(kBytes) / kMegabyte);
  return true;
}

}  // namespace

int KernelTransfer() {
  if (const std::string why = kernel::LoopFatVolume::Unavailable(); !why.empty()) {
    std::printf("kernel: drive links skipped: %s\n", why.c_str());
    return Serial() ? 0 : 1;
  }
  const fs::path folder =
      fs::temp_directory_path() / ("qlm-bench-kernel-" + std::to_string(getpid()));
  bool ok = RawDisk(folder / "raw");
  ok = MassStorage(folder / "mass") && ok;
  ok = Serial() && ok;
  std::printf(
      "USB pipes: not measured here; libusb reaches the emulated device only under "
      "umockdev's preload library (the kernel tests' USB part)\n");
  std::error_code ec;
  fs::remove_all(folder, ec);
  return ok ? 0 : 1;
}

#else

int KernelTransfer() {
  std::printf("kernel: not built: the loop-device bench comes with the tests (QLM_TESTS)\n");
  return 0;
}

#endif
