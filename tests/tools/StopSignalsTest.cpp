// Stop signals while qlm-device writes a device. The simulated device holds
// the transfer at a piece (QLM_SIM_HOLD) until the signals it waits for came,
// and the test sends each signal only once the program has answered the one
// before, so nothing here depends on timing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/ServedFolderTest.h"
#include "tools/server/ReferenceServer.h"

namespace qlm::tools {
namespace {

namespace fs = std::filesystem;
// The program's own lines, as the user reads them.
const char* const kBeingWritten[] = {
    "The device is being written; stopping now can leave it unusable. Press Ctrl-C again to "
    "stop anyway.",
    "장치에 쓰는 중입니다. 지금 멈추면 장치를 쓸 수 없게 될 수 있습니다. 그래도 멈추려면 "
    "Ctrl-C를 다시 누르십시오.",
};
const char* const kStoppedAfterWrite[] = {
    "The write to the device has ended. Stopping as asked.",
    "장치 쓰기가 끝났습니다. 요청에 따라 멈춥니다.",
};
const char kStoppedCourseData[] =
    "Stopped while writing the device: its course data may be incomplete. Run \"qlm-device "
    "update\" to write it again.";
const char kStoppedFirmware[] =
    "Stopped while upgrading the firmware: the device may not start. Run \"qlm-device firmware\" "
    "to write it again.";
const char kStoppedVoiceData[] =
    "Stopped while writing the voice data: the device's voice prompts may be incomplete. Run "
    "\"qlm-device voice\" with the language again to write them again.";
const char kWasVoiceData[] =
    "warning: The last voice data write to this device was interrupted. Changing the voice "
    "language writes it again.";
const char kWasCourseData[] =
    "warning: The last write to this device was interrupted. UPDATE writes its course data again.";
const char kWasFirmware[] =
    "warning: The last firmware upgrade of this device was interrupted. The firmware upgrade "
    "writes it again.";

struct Outcome {
  int exit = -1;  // -1: ended by a signal
  std::vector<std::string> lines;
  bool Has(const std::string& line) const {
    for (const auto& l : lines) {
      if (l == line) return true;
    }
    return false;
  }
  bool HasStarting(const std::string& prefix) const {
    for (const auto& l : lines) {
      if (l.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
};

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class StopSignalsTest : public testing::ServedFolderTest {
 protected:
  StopSignalsTest() : ServedFolderTest("qlm-stop-") {}

  // Starts qlm-device; with `hold`, the transfer waits at its 5th piece for
  // that many stop signals. Its output goes to `to` (output() when empty).
  pid_t Start(const std::string& arguments, const std::string& model, int hold,
              const fs::path& to = {}, const std::string& then = {}) {
    const std::string url = server_->Url();
    fs::remove(held());
    fs::remove(output());
    std::string command = "exec env XDG_STATE_HOME=" + (folder_ / "state").string() +
                          " QLM_SERVER_PRIMARY=" + url + " QLM_SERVER_SECONDARY=" + url +
                          " QLM_SERVER_TEST=" + url + " QLM_SIM_CLOCK=virtual";
    if (hold > 0) {
      command += " QLM_SIM_HOLD=5," + std::to_string(hold) + "," + then + held().string();
    }
    command += std::string(" ") + QLM_DEVICE_PROGRAM + " --simulate " + model + " --sim-dir " +
               (folder_ / "sim").string() + " " + arguments + " </dev/null >" +
               (to.empty() ? output() : to).string() + " 2>&1";
    const pid_t pid = ::fork();
    if (pid == 0) {
      // As a shell starts it: the test's server ignores SIGPIPE, and an
      // ignored signal would stay ignored through exec.
      std::signal(SIGPIPE, SIG_DFL);
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  }
  // Waits (in real time: another process does the work) until `ready`, or
  // until the program ended; false then.
  bool WaitFor(pid_t pid, const std::function<bool()>& ready) {
    for (int i = 0; i < 12000; ++i) {
      if (ready()) return true;
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        ended_ = status;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  Outcome Finish(pid_t pid) {
    Outcome run;
    int status = ended_;
    if (status < 0 && ::waitpid(pid, &status, 0) != pid) return run;
    ended_ = -1;
    run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream lines(ReadAll(output()));
    for (std::string line; std::getline(lines, line);) run.lines.push_back(line);
    return run;
  }
  Outcome Device(const std::string& arguments, const std::string& model) {
    return Finish(Start(arguments, model, 0));
  }
  // Runs a write held at its 5th piece and sends `signals` stop signals,
  // each once the program answered the one before.
  Outcome Interrupt(const std::string& arguments, const std::string& model,
                    const std::vector<int>& signals, int regionCode = 0,
                    const std::string& then = {}) {
    const pid_t pid = Start(arguments, model, static_cast<int>(signals.size()), {}, then);
    const std::string warning = kBeingWritten[regionCode];
    EXPECT_TRUE(WaitFor(pid, [&] { return fs::exists(held()); })) << "the transfer never began";
    for (size_t i = 0; i < signals.size(); ++i) {
      ::kill(pid, signals[i]);
      if (i + 1 < signals.size()) {
        EXPECT_TRUE(
            WaitFor(pid, [&] { return ReadAll(output()).find(warning) != std::string::npos; }));
      }
    }
    return Finish(pid);
  }

  fs::path held() const { return folder_ / "held"; }
  fs::path output() const { return folder_ / "out.txt"; }

  int ended_ = -1;
};

// One signal of any of the three is answered with one line, in the
// interface language; the write goes on to its end, and the program then
// stops as asked, with nothing left to write again.
TEST_F(StopSignalsTest, OneSignalIsAnsweredAndTheWriteGoesOn) {
  const struct {
    const char* model;
    const char* arguments;
    int signal;
    int regionCode;
  } cases[] = {
      {"QL354", "--yes update", SIGINT, 0},          {"QL164", "--yes update", SIGTERM, 0},
      {"QL354", "--lang K --yes update", SIGHUP, 1}, {"QL354", "firmware", SIGINT, 0},
      {"QL354", "--yes voice JP", SIGTERM, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + c.arguments);
    ASSERT_EQ(Device("connect", c.model).exit, 0);
    const Outcome run = Interrupt(c.arguments, c.model, {c.signal}, c.regionCode);
    EXPECT_EQ(run.exit, 130);
    EXPECT_TRUE(run.Has(kBeingWritten[c.regionCode]));
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(), kStoppedAfterWrite[c.regionCode]);
    const Outcome next = Device("connect", c.model);
    EXPECT_EQ(next.exit, 0);
    EXPECT_FALSE(next.HasStarting("warning: The last"));
    fs::remove_all(folder_ / "sim");
  }
}

// After one signal the program waits for the write; when that write then
// fails (the device is pulled out), the last line must not read as a write
// that ended well, but say what the device may hold, as after a second one.
TEST_F(StopSignalsTest, OneSignalThenAFailedWriteSaysTheDeviceMayBeIncomplete) {
  ASSERT_EQ(Device("connect", "QL354").exit, 0);
  const Outcome run = Interrupt("--yes update", "QL354", {SIGINT}, 0, "gone,");
  EXPECT_EQ(run.exit, 130);
  EXPECT_TRUE(run.Has(kBeingWritten[0]));
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.back(), kStoppedCourseData);
  EXPECT_FALSE(run.Has(kStoppedAfterWrite[0]));
  EXPECT_TRUE(Device("detect", "QL354").Has(kWasCourseData));
}

// A second signal stops the program with 130 and a last line that says
// what to do; the next run that finds the device says the write did not
// end, until a write of the same kind ends.
TEST_F(StopSignalsTest, SecondSignalStopsAndTheNextRunSaysSo) {
  const struct {
    const char* model;
    const char* arguments;
    const char* stopped;
    const char* next;
    const char* again;
  } cases[] = {
      {"QL354", "--yes update", kStoppedCourseData, kWasCourseData, "--yes update"},
      {"QL164", "--yes update", kStoppedCourseData, kWasCourseData, "--yes update"},
      {"QL354", "firmware", kStoppedFirmware, kWasFirmware, "firmware"},
      {"QL354", "--yes voice JP", kStoppedVoiceData, kWasVoiceData, "--yes voice JP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + c.arguments);
    ASSERT_EQ(Device("connect", c.model).exit, 0);
    const Outcome run = Interrupt(c.arguments, c.model, {SIGINT, SIGINT});
    EXPECT_EQ(run.exit, 130);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(), c.stopped);
    const std::string warning = c.next;
    EXPECT_TRUE(Device("detect", c.model).Has(warning));
    const Outcome again = Device(c.again, c.model);
    EXPECT_EQ(again.exit, 0);
    EXPECT_TRUE(again.Has(warning));  // said before the write
    EXPECT_FALSE(Device("connect", c.model).Has(warning));
    fs::remove_all(folder_ / "sim");
  }
}

// Output through a pipe whose reader is gone (Ctrl-C on
// "qlm-device update 2>&1 | tee log" stops tee too) must not end the program
// in the middle of a write: the answer to the signal, and every other line,
// then only fails to arrive.
TEST_F(StopSignalsTest, ClosedOutputPipeDoesNotCutTheWrite) {
  ASSERT_EQ(Device("connect", "QL354").exit, 0);
  const fs::path pipe = folder_ / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Open without waiting, so that the program's end of it opens at once.
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const pid_t pid = Start("--yes update", "QL354", 1, pipe);
  EXPECT_TRUE(WaitFor(pid, [&] { return fs::exists(held()); })) << "the transfer never began";
  ::close(reader);
  ::kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Whatever ended it, it was not before the device took the whole write.
  const Outcome next = Device("connect", "QL354");
  EXPECT_EQ(next.exit, 0);
  EXPECT_FALSE(next.Has(kWasCourseData)) << "the write was cut off";
}

}  // namespace
}  // namespace qlm::tools
