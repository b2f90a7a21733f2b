// The host's processor time per megabyte moved over each device link, for
// a course image written the way the write operations send it and read back
// the way the readers fetch it, against the simulated device of the link.
//
// Each figure is set against the link's wire time at its nominal speed: USB
// 2.0 full speed (12 Mbit/s) for the USB pipes and both drive links, 115,200
// baud 8N1 (10 bits a byte) for the serial port. The aim is a host cost
// under 1 % of the wire time.
//
// The simulated devices run in this process. The serial device runs on a
// thread of its own, whose time is taken out of the host's figure. The
// others answer on the calling thread, so their figures are the host and
// the device together: an upper bound on the host's own share.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <time.h>

#include <QApplication>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/Baseline.h"
#include "core/Bytes.h"
#include "core/Context.h"
#include "core/DeviceInfo.h"
#include "core/FileHelpers.h"
#include "core/Log.h"
#include "core/ProgressBar.h"
#include "links/DeviceDrives.h"
#include "links/K2USB.h"
#include "links/Q2USB.h"
#include "links/SerialLink.h"
#include "links/UsbPipeLink.h"
#include "platform/MessagePump.h"
#include "platform/linux/TermiosSerialPorts.h"
#include "platform/sim/FastClock.h"
#include "platform/sim/VirtualClock.h"
#include "sim/MassStorageDevice.h"
#include "sim/RawDiskDevice.h"
#include "sim/SerialDevice.h"
#include "sim/SimulatedDrives.h"
#include "sim/UsbPipeDevice.h"
#include "tests/ui/VirtualTimePump.h"

namespace {

using namespace qlm;

constexpr double kMegabyte = 1e6;
// Wire seconds per megabyte.
constexpr double kUsbFullSpeedWire = kMegabyte * 8 / 12e6;
constexpr double kSerialWire = kMegabyte * 10 / 115200;

// The image: 2 MiB on the full load (about what the two-pipe and serial
// devices hold), 64 KiB when CI asks for a small catalogue.
size_t ImageBytes() {
  const size_t clubs = static_cast<size_t>(bench::CatalogueClubs());
  const size_t bytes = clubs * 32;
  return (bytes + 0xFFFF) / 0x10000 * 0x10000;
}

core::Bytes Image(size_t length) {
  core::Bytes b(length);
  for (size_t i = 0; i < length; ++i) b[i] = static_cast<uint8_t>(i * 13 + i / 509 + 7);
  return b;
}

// CPU seconds of a clock.
double Seconds(clockid_t clock) {
  timespec t{};
  if (clock_gettime(clock, &t) != 0) return 0;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU seconds spent so far by the threads of this process named `name`: the
// kernel's per-thread CPU clock of each, found by its thread id.
double ThreadsNamed(const char* name) {
  double total = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  while (dirent* e = readdir(tasks)) {
    const long tid = std::strtol(e->d_name, nullptr, 10);
    if (tid <= 0) continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string text;
    std::getline(comm, text);
    if (text != name) continue;
    // The clock id glibc's pthread_getcpuclockid makes for a thread.
    const clockid_t clock = static_cast<clockid_t>((~tid) << 3) | 6;
    total += Seconds(clock);
  }
  closedir(tasks);
  return total;
}

// A bar that keeps its position, as a window's does.
class Bar final : public core::ProgressBar {
 public:
  void SetRange(int, int) override {}
  void SetPosition(int position) override { position_ = position; }
  int Position() const override { return position_; }

 private:
  int position_ = 0;
};

// The pump a link's transfer loops call between packets: none (a terminal
// tool), or the windows' Qt event loop, offscreen, as the manager runs an
// operation on its window thread.
enum PumpKind : int { kNoPump = 0, kWindowPump = 1 };

platform::MessagePump& PumpOf(int kind) {
  static platform::NoMessagePump none;
  if (kind != kWindowPump) return none;
  // Waits pass on the link's own clock, so that a device wait on the
  // virtual clock takes no real time.
  static ui::testing::VirtualTimePump windows;
  // Made once and never destroyed: taking Qt down among the program's
  // static objects at exit is not safe.
  static QApplication* application = [] {
    static int argc = 1;
    static char name[] = "bench_transfer";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  (void)application;
  return windows;
}

struct Services {
  explicit Services(int pumpKind) : pump(PumpOf(pumpKind)) {}
  core::Log log{nullptr};
  platform::MessagePump& pump;
};

// One link and its device, made afresh for every transfer so that what a
// device records does not pile up over the run.
class Rig {
 public:
  virtual ~Rig() = default;
  // Everything a write operation does before its transfer (finding the
  // device, reading its information).
  virtual bool Prepare() { return true; }
  virtual bool Write(const core::Bytes& image) = 0;
  virtual bool ReadBack(core::Bytes& out) = 0;
};

class SerialRig final : public Rig {
 public:
  explicit SerialRig(int pump) : s(pump) {
    device.SetCourseData(0, {});
    ports =
        std::make_unique<platform::TermiosSerialPorts>(std::vector<std::string>{device.PortPath()});
    link = std::make_unique<links::SerialLink>(ctx, *ports);
    link->FillPortList(&bar, nullptr);
  }
  bool Prepare() override { return device.Started(); }
  bool Write(const core::Bytes& image) override {
    link->SetUpBar(0, 99, 1.0);
    const int r = link->Download(image.data(), 0, image.size());
    link->Close();
    return r == 0;
  }
  bool ReadBack(core::Bytes& out) override {
    uint32_t address = 0, size = 0;
    if (link->SendCommand(2, address, size, 3000) != 0 || address != 0) return false;
    out.assign((size + 1023) / 1024 * 1024, 0);
    const int r = link->Upload(out.data(), out.size(), 3000);
    link->Close();
    out.resize(size);
    return r == 0;
  }

  Services s;
  platform::FastClock clock;
  sim::SimulatedDrives fs;
  core::Context ctx{s.log, clock, s.pump, fs};
  sim::SerialDevice device;
  std::unique_ptr<platform::TermiosSerialPorts> ports;
  std::unique_ptr<links::SerialLink> link;
  Bar bar;
};

class UsbPipeRig final : public Rig {
 public:
  explicit UsbPipeRig(int pump) : s(pump) { link.Progress().Attach(&bar); }
  bool Write(const core::Bytes& image) override {
    link.Progress().Reset(0, 119);
    return link.Download('S', image.data(), image.size()) == 0;
  }
  bool ReadBack(core::Bytes& out) override {
    uint32_t address = 0, size = 0;
    if (link.SendCommand('C', 0) != 0 || link.ReadResponse(address, size) != 0) return false;
    out.assign((size + 63) / 64 * 64, 0);
    if (link.Read(out.data(), out.size()) != 0) return false;
    out.resize(size);
    return true;
  }

  Services s;
  platform::VirtualClock clock;
  sim::SimulatedDrives fs;
  core::Context ctx{s.log, clock, s.pump, fs};
  sim::UsbPipeDevice device;
  links::UsbPipeLink link{ctx, device};
  Bar bar;
};

class RawDiskRig final : public Rig {
 public:
  RawDiskRig(int pump, bool fileExchange) : s(pump) {
    sim::RawDiskOptions options;
    options.fileExchange = fileExchange;
    device = std::make_unique<sim::RawDiskDevice>(clock, options);
    drives.Attach('E', *device);
    link.progress.Attach(&bar);
  }
  bool Prepare() override {
    core::DeviceInfo info;
    return link.GetQLInfo(info) == links::Q2USB::kInfoOk;
  }
  bool Write(const core::Bytes& image) override {
    link.ResetProgress();
    return link.DownloadData(0, image.data(), link.CourseAreaBase(),
                             static_cast<uint32_t>(image.size()), 5000) == 0;
  }
  // As many requests as the answers need, each counted as the readers do.
  bool ReadBack(core::Bytes& out) override {
    const uint32_t most =
        link.exchangeMethod() == links::Q2USB::kSectorExchange ? 0xFFFFu * 512 : 819200u;
    for (size_t at = 0; at < out.size();) {
      const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(most, out.size() - at));
      link.ResetProgress();
      const int r = link.Read(0, out.data() + at, link.CourseAreaBase() + static_cast<uint32_t>(at),
                              piece, true);
      link.CountLargeRead();
      if (r != 0) return false;
      at += piece;
    }
    return true;
  }

  Services s;
  platform::VirtualClock clock;
  sim::SimulatedDrives drives;
  core::Context ctx{s.log, clock, s.pump, drives};
  std::unique_ptr<sim::RawDiskDevice> device;
  links::Q2USB link{ctx, drives};
  Bar bar;
};

class MassStorageRig final : public Rig {
 public:
  explicit MassStorageRig(int pump) : s(pump) {
    device = std::make_unique<sim::MassStorageDevice>(clock, sim::MassStorageOptions{});
    drives.Attach('E', *device);
    link.progress.Attach(&bar);
  }
  bool Write(const core::Bytes& image) override {
    link.ResetProgress();
    return link.SaveFile("qldb.bin", image.data(), image.size(), true) == 0;
  }
  bool ReadBack(core::Bytes& out) override {
    out = core::ReadFileNewByte(ctx, 0, sim::SimulatedDrives::Root('E') + "/qldb.bin");
    return !out.empty();
  }

  Services s;
  platform::VirtualClock clock;
  sim::SimulatedDrives drives;
  core::Context ctx{s.log, clock, s.pump, drives};
  std::unique_ptr<sim::MassStorageDevice> device;
  links::DeviceDrives deviceDrives{drives};
  links::K2USB link{ctx, deviceDrives, "/nonexistent"};
  Bar bar;
};

// Runs write and read-back once per iteration and reports, per megabyte
// moved (both directions counted): the host's CPU milliseconds, the wire's
// milliseconds, and the first as a percentage of the second.
template <typename MakeRig>
void Transfer(benchmark::State& state, MakeRig make, double wirePerMB) {
  const core::Bytes image = Image(ImageBytes());
  double process = 0, device = 0, moved = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto rig = make();
    if (!rig->Prepare()) {
      state.SkipWithError("no device");
      break;
    }
    core::Bytes back(image.size());
    state.ResumeTiming();
    // The device's threads are read outside the process's window, so that
    // reading them is not counted.
    const double d0 = ThreadsNamed(sim::kSerialThreadName);
    const double p0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    const bool ok = rig->Write(image) && rig->ReadBack(back);
    const double p1 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    const double d1 = ThreadsNamed(sim::kSerialThreadName);
    state.PauseTiming();
    if (!ok || back != image) {
      state.SkipWithError(ok ? "read back differs" : "transfer failed");
      break;
    }
    process += p1 - p0;
    device += d1 - d0;
    moved += 2.0 * static_cast<double>(image.size()) / kMegabyte;
    rig.reset();
    state.ResumeTiming();
  }
  if (moved == 0) return;
  const double host = process - device;
  state.counters["MB"] = moved;
  state.counters["host_cpu_s"] = host;
  state.counters["device_cpu_s"] = device;
  state.counters["host_ms_per_MB"] = 1e3 * host / moved;
  state.counters["wire_ms_per_MB"] = 1e3 * wirePerMB;
  state.counters["host_pct_of_wire"] = 100.0 * host / moved / wirePerMB;
}

// Argument: the pump (0 none, 1 the windows').
void BM_Transfer_Serial(benchmark::State& state) {
  const int pump = static_cast<int>(state.range(0));
  Transfer(
      state, [pump] { return std::make_unique<SerialRig>(pump); }, kSerialWire);
}
BENCHMARK(BM_Transfer_Serial)
    ->Arg(kNoPump)
    ->Arg(kWindowPump)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_Transfer_UsbPipe(benchmark::State& state) {
  const int pump = static_cast<int>(state.range(0));
  Transfer(
      state, [pump] { return std::make_unique<UsbPipeRig>(pump); }, kUsbFullSpeedWire);
}
BENCHMARK(BM_Transfer_UsbPipe)->Arg(kNoPump)->Arg(kWindowPump)->Unit(benchmark::kMillisecond);

// Arguments: the pump; 1 when the device answers through files, 0 through
// sectors.
void BM_Transfer_RawDisk(benchmark::State& state) {
  const int pump = static_cast<int>(state.range(0));
  const bool files = state.range(1) != 0;
  Transfer(
      state, [pump, files] { return std::make_unique<RawDiskRig>(pump, files); },
      kUsbFullSpeedWire);
}
BENCHMARK(BM_Transfer_RawDisk)
    ->ArgsProduct({{kNoPump, kWindowPump}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

void BM_Transfer_MassStorage(benchmark::State& state) {
  const int pump = static_cast<int>(state.range(0));
  Transfer(
      state, [pump] { return std::make_unique<MassStorageRig>(pump); }, kUsbFullSpeedWire);
}
BENCHMARK(BM_Transfer_MassStorage)->Arg(kNoPump)->Arg(kWindowPump)->Unit(benchmark::kMillisecond);

}  // namespace

int KernelTransfer();

// `bench_transfer kernel` measures the real paths instead (TransferKernel.cpp).
int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "kernel") == 0) return KernelTransfer();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
