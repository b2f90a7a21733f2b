#include "tools/device/StopGuard.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "sim/SimulatedDevice.h"

namespace qlm::tools {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kExitInterrupted = 130;

// What the handler reads. The texts are laid out before a transfer starts,
// so the handler never formats or allocates.
struct Prepared {
  char text[1024];
  size_t length;
};
Prepared g_warning;
Prepared g_after;  // the write ended, and a stop asked for during it is done now
Prepared g_last[3];  // course data, firmware, voice data
// Transfers running now: the steps of a firmware upgrade run inside it.
volatile sig_atomic_t g_inTransfer = 0;
volatile sig_atomic_t g_kind = 0;
volatile sig_atomic_t g_signals = 0;

void Prepare(Prepared& out, const char* lead, const char* text) {
  out.length = 0;
  for (const char* part : {lead, text, "\n"}) {
    const size_t n = std::min(std::strlen(part), sizeof out.text - out.length);
    std::memcpy(out.text + out.length, part, n);
    out.length += n;
  }
}

void WriteAll(const Prepared& p) {
  size_t done = 0;
  while (done < p.length) {
    const ssize_t n = ::write(STDERR_FILENO, p.text + done, p.length - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void OnStopSignal(int signal) {
  if (!g_inTransfer) {
    // Nothing is being written: end the way the signal always ends us.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return;
  }
  g_signals = g_signals + 1;
  if (g_signals < 2) {
    WriteAll(g_warning);
    return;
  }
  WriteAll(g_last[g_kind]);
  ::_exit(kExitInterrupted);
}

}  // namespace

StopGuard::StopGuard(device::InterruptedWrites& record, int regionCode) : RecordedWatch(record) {
  // A progress bar may be half a line on the terminal.
  const char* lead = ::isatty(STDERR_FILENO) ? "\n" : "";
  using device::InterruptText;
  Prepare(g_warning, lead, device::InterruptMessage(InterruptText::kBeingWritten, regionCode));
  Prepare(g_after, lead, device::InterruptMessage(InterruptText::kStoppedAfterWrite, regionCode));
  Prepare(g_last[0], lead, device::InterruptMessage(InterruptText::kStoppedCourseData, regionCode));
  Prepare(g_last[1], lead, device::InterruptMessage(InterruptText::kStoppedFirmware, regionCode));
  Prepare(g_last[2], lead, device::InterruptMessage(InterruptText::kStoppedVoiceData, regionCode));
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (int s : kStopSignals) sigaddset(&action.sa_mask, s);
  action.sa_flags = SA_RESTART;
  for (int s : kStopSignals) sigaction(s, &action, nullptr);
}

StopGuard::~StopGuard() {
  g_inTransfer = 0;
  RestoreBrokenPipe();
  for (int s : kStopSignals) std::signal(s, SIG_DFL);
}

void StopGuard::RestoreBrokenPipe() {
  if (!pipeIgnored_) return;
  sigaction(SIGPIPE, &brokenPipe_, nullptr);
  pipeIgnored_ = false;
}

void StopGuard::TransferStarts(device::TransferKind kind, int32_t model,
                               const std::vector<uint32_t>& clubs) {
  // The record first: a second signal may come at any moment after this.
  record_.TransferStarts(kind, model, clubs);
  // The last line speaks of the outermost transfer: a step cut off inside
  // a firmware upgrade leaves an upgrade to run again. A signal that came
  // during an earlier step of it still counts.
  if (g_inTransfer == 0) {
    g_kind = kind == device::TransferKind::kFirmware    ? 1
             : kind == device::TransferKind::kVoiceData ? 2
                                                        : 0;
    g_signals = 0;
  }
  if (!pipeIgnored_) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    pipeIgnored_ = sigaction(SIGPIPE, &ignore, &brokenPipe_) == 0;
  }
  g_inTransfer = g_inTransfer + 1;
}

void StopGuard::TransferEnds(bool whole) {
  if (g_inTransfer > 0) g_inTransfer = g_inTransfer - 1;
  if (g_inTransfer == 0) RestoreBrokenPipe();
  record_.TransferEnds(whole);
  // The user asked to stop and was told the write goes on first; now that
  // it has ended, going on to another step (the courses after a format, a
  // second device write) would be a write the user did not want. A write
  // that did not end whole leaves the device as a second signal would, and
  // the last line says so.
  if (g_inTransfer == 0 && g_signals > 0) {
    std::fflush(nullptr);
    WriteAll(whole ? g_after : g_last[g_kind]);
    ::_exit(kExitInterrupted);
  }
}

bool StopGuard::InTransfer() {
  return g_inTransfer != 0;
}

int StopGuard::SignalsSeen() {
  return g_signals;
}

void HoldSimulatedTransfer(device::App& app) {
  const char* value = std::getenv("QLM_SIM_HOLD");
  sim::SimulatedDevice* device = app.simulatedDrive();
  if (value == nullptr || device == nullptr) return;
  unsigned long piece = 0, signals = 0;
  int used = 0;
  if (std::sscanf(value, "%lu,%lu,%n", &piece, &signals, &used) != 2 || used == 0) return;
  std::string file = value + used;
  constexpr char kGone[] = "gone,";
  const bool gone = file.rfind(kGone, 0) == 0 && device->rawDisk != nullptr;
  if (gone) file.erase(0, sizeof kGone - 1);
  auto count = std::make_shared<unsigned long>(0);
  sim::RawDiskDevice* rawDisk = device->rawDisk;
  device->WatchWrites([=] {
    if (!StopGuard::InTransfer() || ++*count != piece) return;
    std::ofstream(file) << "held\n";
    // Real time: the signals come from another process. The bound only
    // keeps a broken test from hanging.
    for (int i = 0; i < 6000 && static_cast<unsigned long>(StopGuard::SignalsSeen()) < signals;
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The device is pulled out right there, before it takes this piece.
    if (gone) rawDisk->vanishAfterStreamPages = 0;
  });
}

}  // namespace qlm::tools
