#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/Log.h"
#include "coursedb/CatalogueFile.h"
#include "coursedb/LoadBDB.h"
#include "tests/tools/ProgramRun.h"
#include "tests/tools/ServedFolderTest.h"
#include "tools/lib/SampleServerFiles.h"
#include "tools/server/ReferenceServer.h"

namespace qlm::tools {
namespace {

namespace fs = std::filesystem;

using testing::ProgramRun;

// Runs `command` through the shell on a pseudo-terminal of its own, with
// `typed` waiting in the terminal's line: what the terminal showed, and the
// exit status (-1 when a signal ended it).
struct TerminalRun {
  std::string shown;
  int exit = -1;
};
TerminalRun RunOnTerminal(const std::string& command, const std::string& typed = "") {
  TerminalRun run;
  int terminal = -1;
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid < 0) return run;
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (!typed.empty() && ::write(terminal, typed.data(), typed.size()) < 0)
    run.shown = "(typing failed)";
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(terminal, buffer, sizeof buffer);
    if (n > 0) {
      run.shown.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the program and its terminal are gone
    }
  }
  ::close(terminal);
  int status = 0;
  if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exit = WEXITSTATUS(status);
  return run;
}

// qlm-device against a reference server on 127.0.0.1 serving a copy of the
// sample server folder, with a simulated device kept in a folder of the test.
class DeviceProgramTest : public testing::ServedFolderTest {
 protected:
  DeviceProgramTest() : ServedFolderTest("qlm-device-program-") {}

  void SetUp() override {
    ServedFolderTest::SetUp();
    // The user's own settings file and kept server files must not change
    // what the tests see.
    environment_ = "XDG_CONFIG_HOME=" + (folder_ / "config").string() +
                   " XDG_CACHE_HOME=" + (folder_ / "cache").string() + " ";
  }

  ProgramRun Device(const std::string& arguments, const std::string& model = "QL354") {
    return Program("--simulate " + model + " " + arguments);
  }
  // The variables every run gets, with the locale's cleared so that the
  // interface language is English unless a test says otherwise.
  std::string Environment() const {
    const std::string url = server_->Url();
    return "env -u LC_ALL -u LC_MESSAGES -u LANG " + environment_ + "QLM_SERVER_PRIMARY=" + url +
           " QLM_SERVER_SECONDARY=" + url + " QLM_SERVER_TEST=" + url +
           " QLM_SIM_CLOCK=virtual QLM_LOG_FILE=" + (folder_ / "log.txt").string();
  }
  // qlm-device with `arguments` after the simulated device's folder.
  ProgramRun Program(const std::string& arguments) {
    const std::string command = Environment() + " " + QLM_DEVICE_PROGRAM + " --sim-dir " +
                                (folder_ / "sim").string() + " " + arguments;
    return testing::RunCommand(command);
  }
  std::vector<std::string> Events() {
    std::vector<std::string> events;
    for (const auto& post : ReferenceServer::ReadRecords((folder_ / "posts.jsonl").string())) {
      const auto at = post.form.find("&EVENT=");
      if (post.script == "VLUpload.php" && at != std::string::npos) {
        events.push_back(post.form.substr(at + 7, 1));
      }
    }
    return events;
  }
  // The events of consecutive runs of `sizes` events each, every run's in
  // sorted order: a run sends each event on a thread of its own, so they may
  // reach the server in any order, but it ends only once all are sent.
  std::vector<std::vector<std::string>> EventsByRun(const std::vector<size_t>& sizes) {
    const std::vector<std::string> events = Events();
    std::vector<std::vector<std::string>> runs;
    size_t at = 0;
    for (size_t n : sizes) {
      if (at + n > events.size()) break;
      runs.emplace_back(events.begin() + static_cast<long>(at),
                        events.begin() + static_cast<long>(at + n));
      std::sort(runs.back().begin(), runs.back().end());
      at += n;
    }
    if (at < events.size()) runs.emplace_back(events.begin() + static_cast<long>(at), events.end());
    return runs;
  }

  // The simulated device's state file, as the last run left it.
  nlohmann::json State(const std::string& model = "QL354") {
    std::ifstream in(folder_ / "sim" / (model + ".json"));
    return nlohmann::json::parse(in, nullptr, false);
  }
  // The listed clubs: code and revision.
  static std::vector<std::pair<std::string, std::string>> Clubs(const ProgramRun& run) {
    std::vector<std::pair<std::string, std::string>> clubs;
    for (const auto& line : run.lines) {
      const auto first = line.find('\t'), last = line.rfind('\t');
      if (first != std::string::npos && last != first) {
        clubs.emplace_back(line.substr(0, first), line.substr(last + 1));
      }
    }
    return clubs;
  }
  static std::string Field(const ProgramRun& run, const std::string& name) {
    const std::string line = run.Starting("link=");
    const auto at = line.find(" " + name + "=");
    if (at == std::string::npos) return {};
    const auto from = at + name.size() + 2;
    return line.substr(from, line.find(' ', from) - from);
  }

  // Writes a QL204 boot loader of the maker's shape (a firmware command
  // block and 8192 bytes) and names it to the next runs, the one way the
  // program learns of a loader that is not installed.
  void NameSampleBootLoader() {
    core::Bytes file = MakeDownloadHeader(1, 0, 8192);
    for (size_t i = 0; i < 8192; ++i) file.push_back(static_cast<uint8_t>(i * 13 + 5));
    const fs::path path = folder_ / "ql204-boot-loader.bin";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    environment_ += "QLM_BOOT_LOADER=" + path.string() + " ";
  }
  // Sets what a simulated device reports at its next start.
  void EditState(const std::string& model, const std::string& key, const nlohmann::json& value) {
    nlohmann::json state = State(model);
    state[key] = value;
    std::ofstream(folder_ / "sim" / (model + ".json")) << state.dump();
  }

  std::string environment_;  // variables put before the program
};

// A run with the server keeps its files; a run without it asks whether to
// work from them: --yes and --no answer, and without a terminal it is No.
TEST_F(DeviceProgramTest, WithoutTheServerTheKeptCopiesAreOffered) {
  ASSERT_EQ(Device("detect").exit, 0);
  EXPECT_TRUE(fs::exists(folder_ / "cache" / "qlmanager" / "QLDB20.bin.kept"));
  server_->Stop();
  for (const char* answer : {"--no", ""}) {
    const ProgramRun declined = Device(std::string(answer) + " connect");
    EXPECT_EQ(declined.exit, 3) << answer;
    EXPECT_TRUE(declined.Has("The server cannot be reached.")) << answer;
    EXPECT_EQ(declined.Starting("Working offline"), "") << answer;
  }
  const ProgramRun offline = Device("--yes connect");
  EXPECT_EQ(offline.exit, 0);
  EXPECT_NE(offline.Starting("Use the course catalogue of 20"), "");
  EXPECT_NE(offline.Starting("Working offline with the course catalogue of 20"), "");
  EXPECT_TRUE(offline.Has("result=0"));
}

TEST_F(DeviceProgramTest, UsageErrorsNameTheCommands) {
  for (const std::string args : {"", "frobnicate", "add", "connect extra", "--lang X detect"}) {
    const ProgramRun run = Device(args);
    EXPECT_EQ(run.exit, 64) << args;
    EXPECT_NE(run.Starting("  detect"), "") << args;
  }
  // A short option is no command: "-y" is told to be no option.
  const ProgramRun dash = Device("-y connect");
  EXPECT_EQ(dash.exit, 64);
  EXPECT_TRUE(dash.Has("qlm-device: -y: no such option")) << dash.All();
  const ProgramRun help = Device("--help");
  EXPECT_EQ(help.exit, 0);
  EXPECT_NE(help.Starting("  manual-upgrade QLnnn"), "");
}

// On a terminal the progress bar shares the screen with the messages: a
// message never continues the bar's line.
TEST_F(DeviceProgramTest, ProgressBarEndsItsLineBeforeMessages) {
  const std::string command = Environment() + " " + QLM_DEVICE_PROGRAM + " --sim-dir " +
                              (folder_ / "sim").string() + " --simulate QL354 --yes init";
  const TerminalRun run = RunOnTerminal(command);
  const std::string& out = run.shown;
  EXPECT_EQ(run.exit, 0) << out;
  EXPECT_NE(out.find("Golf course data initialization is complete."), std::string::npos) << out;
  size_t bars = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find("\r[") == std::string::npos && line.rfind("[", 0) != 0) continue;
    ++bars;
    // Only redraws of the bar on a bar's line: it ends with its percentage.
    EXPECT_EQ(line.back(), '%') << line;
  }
  EXPECT_GT(bars, 0u) << out;
}

// The prompt offers "ok": typed, it is the OK the window's button gives.
TEST_F(DeviceProgramTest, OkTypedAtTheOkCancelPromptIsOk) {
  const std::string command = Environment() + " " + QLM_DEVICE_PROGRAM + " --sim-dir " +
                              (folder_ / "sim").string() + " --simulate QL354 init";
  const TerminalRun run = RunOnTerminal(command, "ok\n");
  EXPECT_NE(run.shown.find("[ok/Cancel] "), std::string::npos) << run.shown;
  EXPECT_EQ(run.exit, 0) << run.shown;
  const std::vector<std::string> events = Events();
  EXPECT_NE(std::find(events.begin(), events.end(), "D"), events.end()) << "the device was written";
}

// Standard output sent to a file while the user answers at the terminal:
// the question and its prompt are where the user sees them, and what is
// answered there counts; the file keeps the lines scripts read.
TEST_F(DeviceProgramTest, QuestionIsAskedWhereTheUserSeesIt) {
  const fs::path saved = folder_ / "out.txt";
  const std::string command = Environment() + " " + QLM_DEVICE_PROGRAM + " --sim-dir " +
                              (folder_ / "sim").string() + " --simulate QL354 init > " +
                              saved.string();
  // The answer waits in the terminal's line until the program reads it.
  const TerminalRun run = RunOnTerminal(command, "n\n");
  const std::string& seen = run.shown;
  EXPECT_EQ(run.exit, 1) << seen;
  EXPECT_NE(
      seen.find(
          "Are you sure you want to initialize golf course data in the device?\r\n[ok/Cancel] "),
      std::string::npos)
      << seen;
  std::ifstream in(saved);
  const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(out.find("[ok/Cancel]"), std::string::npos) << out;
  EXPECT_NE(out.find("\nresult=0\n"), std::string::npos) << out;
  EXPECT_EQ(Events(), std::vector<std::string>{"A"}) << "nothing was written";
}

TEST_F(DeviceProgramTest, DetectPrintsTheDeviceRecordAndTheGate) {
  const ProgramRun run = Device("detect");
  EXPECT_EQ(run.exit, 0);
  const std::string line = run.Starting("link=");
  EXPECT_EQ(line.rfind("link=C model=354 ", 0), 0u) << line;
  EXPECT_NE(line.find(" memoryMB=8 "), std::string::npos) << line;
  EXPECT_NE(line.find(" capacityBytes=6029312 gate=0"), std::string::npos) << line;
  EXPECT_TRUE(run.Has("result=0"));
}

// A script reads the result and the device list from standard output; when
// those lines cannot be written (a full disk behind a redirection), the run
// must not end as a success with them cut short.
TEST_F(DeviceProgramTest, LinesThatCannotBeWrittenFailTheRun) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  const std::string program =
      Environment() + " " + QLM_DEVICE_PROGRAM + " --sim-dir " + (folder_ / "sim").string() + " ";
  for (const std::string arguments : {"--simulate QL354 connect", "--help"}) {
    const ProgramRun run = testing::RunCommand("{ " + program + arguments + " 2>&1 >/dev/full; }");
    EXPECT_EQ(run.exit, 2) << arguments;
    EXPECT_TRUE(
        run.Has("qlm-device: standard output could not be written: the lines above are "
                "incomplete"))
        << arguments << "\n"
        << run.All();
  }
}

TEST_F(DeviceProgramTest, MassStorageIsRefusedByTheGate) {
  const ProgramRun run = Device("--yes connect", "QL724");
  EXPECT_EQ(run.exit, 1);
  EXPECT_NE(run.Starting("link=D model=724 ").find("gate=35"), std::string::npos);
  EXPECT_TRUE(run.Has("The QL Manager is not the latest or does not support the device."));
  EXPECT_TRUE(run.Has("result=35"));
}

TEST_F(DeviceProgramTest, InitialiseThenReadBack) {
  ProgramRun run = Device("--yes init");
  ASSERT_EQ(run.exit, 0) << run.Starting("result=");
  EXPECT_TRUE(run.Has("Golf course data initialization is complete."));
  const std::string counters = run.Starting("NC=");
  ASSERT_NE(counters, "");
  EXPECT_TRUE(run.Has("result=0"));
  // Each club listed: code, name and revision, tab-separated.
  size_t clubs = 0;
  for (const auto& line : run.lines) {
    if (line.find('\t') != std::string::npos) {
      EXPECT_NE(line.find("\tcurrent"), std::string::npos) << line;
      ++clubs;
    }
  }
  EXPECT_GT(clubs, 0u);
  EXPECT_EQ(EventsByRun({2}), (std::vector<std::vector<std::string>>{{"A", "D"}}));
}

TEST_F(DeviceProgramTest, QuestionsAreDeclinedWithoutATerminal) {
  const ProgramRun run = Device("init");
  EXPECT_EQ(run.exit, 1);
  EXPECT_TRUE(run.Has("result=0"));
  EXPECT_EQ(Events(), std::vector<std::string>{"A"});
  // The question, then the line that says how it was answered.
  const auto assumed = std::find(run.lines.begin(), run.lines.end(),
                                 "No was assumed: standard input is not a terminal.");
  ASSERT_NE(assumed, run.lines.end());
  ASSERT_NE(assumed, run.lines.begin());
  EXPECT_EQ(*(assumed - 1), "Are you sure you want to initialize golf course data in the device?");
}

// Without --lang the interface language follows the locale, as the
// manager's launcher chooses it: the first of LC_ALL, LC_MESSAGES and LANG
// that is set and not empty.
TEST_F(DeviceProgramTest, LanguageFollowsTheLocale) {
  const std::string english = "No was assumed: standard input is not a terminal.";
  const std::string korean = "표준 입력이 터미널이 아니므로 '아니요'로 답했습니다.";
  const std::string japanese = "標準入力が端末ではないため、「いいえ」と見なしました。";
  const std::string chinese = "标准输入不是终端，已按“否”回答。";
  const struct {
    std::string environment;
    std::string options;
    std::string assumed;
  } cases[] = {
      {"LANG=ko_KR.UTF-8 ", "", korean},
      {"LANG=ko_KR.UTF-8 LC_MESSAGES=ja_JP.UTF-8 ", "", japanese},
      {"LANG=ko_KR.UTF-8 LC_MESSAGES=ja_JP.UTF-8 LC_ALL=zh_CN.UTF-8 ", "", chinese},
      {"LC_ALL=fr_FR.UTF-8 LANG=ko_KR.UTF-8 ", "", english},
      {"LC_ALL= LANG=zh_TW.UTF-8 ", "", chinese},
      {"LANG=C.UTF-8 ", "", english},
      {"LANG=ja_JP.UTF-8 ", "--lang E ", english},
      {"", "--lang K ", korean},
  };
  for (const auto& c : cases) {
    environment_ = c.environment;
    const ProgramRun run = Device(c.options + "init");
    EXPECT_EQ(run.exit, 1) << c.environment << c.options;
    EXPECT_TRUE(run.Has(c.assumed)) << c.environment << c.options;
  }
  // The program's own lines, a usage error among them.
  environment_ = "LANG=ko_KR.UTF-8 ";
  ProgramRun run = Device("remove 1,,2");
  EXPECT_EQ(run.exit, 64);
  EXPECT_TRUE(
      run.Has("qlm-device: remove 1,,2: 클럽 코드가 빠졌습니다 (쉼표가 연달아 있거나 끝에 "
              "있습니다)"));
  environment_ = "LANG=ja_JP.UTF-8 ";
  run = Device("--yes add 12345");
  EXPECT_EQ(run.exit, 1);
  EXPECT_TRUE(run.Has("qlm-device: クラブ 12345 はカタログにありません。"));
}

// Every argument is checked before the program goes online: a bad one is a
// usage error naming it once, and neither the server nor the log hears of
// the run.
TEST_F(DeviceProgramTest, BadArgumentsAreRefusedBeforeGoingOnline) {
  const struct {
    const char* arguments;  // after --sim-dir
    const char* named;      // what the error line must quote
  } cases[] = {
      {"--simulate QL354 remove 4295968306", "4295968306"},  // wrapped to 1001010
      {"--simulate QL354 add 4294967296", "4294967296"},
      {"--simulate QL354 add 1001010,,1001009", "1001010,,1001009"},
      {"--simulate QL354 add 1001010,", "1001010,"},
      {"--simulate QL354 remove ,1001010", ",1001010"},
      {"--simulate QL354 add +1001010", "+1001010"},
      {"--simulate QL354 add -1001010", "-1001010"},
      {"--simulate QL354 add '1001010, 1001009'", "1001010, 1001009"},
      {"--simulate QL354 add 10x1", "10x1"},
      {"--simulate QL999 detect", "QL999"},
      {"--simulate QL624 detect", "QL624"},  // only ever a firmware, never a device
      {"--simulate QL354 manual-upgrade QL999", "QL999"},
      {"--simulate QL354 manual-upgrade 12", "12"},
      {"--simulate QL354 voice XX", "XX"},
      {"--simulate QL354 --lang X detect", "X"},
      {"--simulate QL354 --server 7 detect", "7"},
  };
  for (const auto& c : cases) {
    fs::remove(folder_ / "log.txt");
    const ProgramRun run = Program(c.arguments);
    EXPECT_EQ(run.exit, 64) << c.arguments;
    size_t naming = 0;
    for (const auto& line : run.lines) {
      if (line.rfind("qlm-device: ", 0) == 0 && line.find(c.named) != std::string::npos) ++naming;
    }
    EXPECT_EQ(naming, 1u) << c.arguments;
    EXPECT_FALSE(fs::exists(folder_ / "log.txt") && fs::file_size(folder_ / "log.txt") > 0)
        << c.arguments;
  }
  // A model named by the environment is checked the same way.
  environment_ = "QLM_SIMULATE=QL998 ";
  const ProgramRun run = Program("detect");
  EXPECT_EQ(run.exit, 64);
  EXPECT_NE(run.Starting("qlm-device: QLM_SIMULATE=QL998"), "");
  EXPECT_FALSE(fs::exists(folder_ / "log.txt") && fs::file_size(folder_ / "log.txt") > 0);
  EXPECT_TRUE(Events().empty());
  EXPECT_FALSE(fs::exists(folder_ / "sim"));
}

// A club that is not in the list it is picked from refuses the whole
// command: the device keeps every club it had, and the club is named once.
TEST_F(DeviceProgramTest, PicksNotInTheirListWriteNothing) {
  const ProgramRun first = Device("connect");
  ASSERT_EQ(first.exit, 0);
  const auto seeded = Clubs(first);
  ASSERT_EQ(seeded.size(), 3u);
  std::string missing;  // a catalogue club the new device does not hold
  for (const char* code : {"1001010", "34095001", "82061001", "44020001"}) {
    bool onDevice = false;
    for (const auto& c : seeded) onDevice |= c.first == code;
    if (!onDevice && missing.empty()) missing = code;
  }
  ASSERT_NE(missing, "");
  const nlohmann::json before = State();
  const struct {
    std::string arguments;
    std::string refused;  // the code that is not in its list
  } cases[] = {
      {"--yes remove " + seeded[0].first + ",1", "1"},               // in no list at all
      {"--yes remove " + seeded[0].first + "," + missing, missing},  // not on the device
      {"--yes add " + missing + ",12345", "12345"},
      {"--yes add " + missing + "," + seeded[1].first, seeded[1].first},  // already there
      {"--yes add 999001", "999001"},  // a test club is never listed
  };
  for (const auto& c : cases) {
    const ProgramRun run = Device(c.arguments);
    EXPECT_EQ(run.exit, 1) << c.arguments;
    EXPECT_TRUE(run.Has("result=0")) << c.arguments;
    size_t naming = 0;
    for (const auto& line : run.lines) {
      if (line.rfind("qlm-device: ", 0) == 0 &&
          line.find(" " + c.refused + " ") != std::string::npos) {
        ++naming;
      }
    }
    EXPECT_EQ(naming, 1u) << c.arguments;
    EXPECT_EQ(State()["clubs"], before["clubs"]) << c.arguments;
  }
}

TEST_F(DeviceProgramTest, StartupFailureExitsThree) {
  fs::remove(folder_ / "data" / "QLMINF_1_0.bin");
  const ProgramRun run = Device("detect");
  EXPECT_EQ(run.exit, 3);
  EXPECT_EQ(run.Starting("link="), "");
}

// A catalogue that arrives whole but fails its checks is the server's
// fault; a server that cannot be reached is the connection's. Both end the
// start-up with exit status 3.
TEST_F(DeviceProgramTest, ADamagedCatalogueIsNotAConnectionProblem) {
  const std::string damaged = "warning: The golf course data received from the server is damaged.";
  const std::string connection = "Please check the Internet connection.";
  server_->SetMisbehaviour({.damagedCatalogue = true});
  ProgramRun run = Device("detect");
  EXPECT_EQ(run.exit, 3);
  EXPECT_TRUE(run.Has(damaged));
  EXPECT_FALSE(run.Has(connection));
  EXPECT_EQ(run.Starting("link="), "");
  run = Device("--lang K detect");
  EXPECT_EQ(run.exit, 3);
  EXPECT_TRUE(run.Has("warning: 서버에서 받은 골프장 정보가 손상되었습니다."));

  server_->Stop();
  run = Device("detect");
  EXPECT_EQ(run.exit, 3);
  EXPECT_TRUE(run.Has(connection));
  EXPECT_FALSE(run.Has(damaged));
}

// Usage reports and the device-log upload are on unless the user turns
// them off, by the settings file or for one run; off, the server hears
// nothing and the device keeps its log for a later run.
TEST_F(DeviceProgramTest, ReportsAndLogUploadsCanBeTurnedOff) {
  auto postsTo = [&](const std::string& script) {
    size_t n = 0;
    for (const auto& post : ReferenceServer::ReadRecords((folder_ / "posts.jsonl").string())) {
      n += post.script == script;
    }
    return n;
  };
  ProgramRun run = Device("--no-reports connect", "QL404");
  ASSERT_EQ(run.exit, 0) << run.Starting("result=");
  EXPECT_EQ(postsTo("VLUpload.php"), 0u);
  EXPECT_EQ(postsTo("DLUpload.php"), 0u);
  EXPECT_EQ(State("QL404")["deviceLog"].size(), 3u);

  fs::create_directories(folder_ / "config" / "qlmanager");
  std::ofstream(folder_ / "config" / "qlmanager" / "qlmanager.conf")
      << "# no reports, please\nsend-reports = no\nsend-reprots = no\n";
  run = Device("connect", "QL404");
  ASSERT_EQ(run.exit, 0) << run.Starting("result=");
  EXPECT_TRUE(run.Has((folder_ / "config" / "qlmanager" / "qlmanager.conf").string() +
                      ":3: unknown setting \"send-reprots\", ignored"));
  EXPECT_EQ(postsTo("VLUpload.php"), 0u);
  EXPECT_EQ(postsTo("DLUpload.php"), 0u);
  EXPECT_EQ(State("QL404")["deviceLog"].size(), 3u);

  fs::remove(folder_ / "config" / "qlmanager" / "qlmanager.conf");
  run = Device("connect", "QL404");
  ASSERT_EQ(run.exit, 0) << run.Starting("result=");
  EXPECT_EQ(EventsByRun({3}), (std::vector<std::vector<std::string>>{{"A", "B", "C"}}));
  EXPECT_EQ(postsTo("DLUpload.php"), 3u);
  EXPECT_EQ(State("QL404")["deviceLog"].size(), 0u);
}

TEST_F(DeviceProgramTest, NewDeviceIsSeededAndKeepsWhatIsWritten) {
  ProgramRun run = Device("connect");
  ASSERT_EQ(run.exit, 0) << run.Starting("result=");
  auto clubs = Clubs(run);
  ASSERT_EQ(clubs.size(), 3u);
  size_t older = 0;
  for (const auto& c : clubs) older += c.second == "older";
  EXPECT_EQ(older, 1u);
  nlohmann::json state = State();
  ASSERT_TRUE(state.is_object());
  EXPECT_EQ(state["model"], 354);
  EXPECT_EQ(state["clubs"].size(), 3u);
  EXPECT_EQ(state["identity"].get<std::string>().rfind("nrvV", 0), 0u);

  // The seeded clubs are the catalogue's first; add a club from further on.
  run = Device("--yes init");
  ASSERT_EQ(run.exit, 0);
  std::string added;
  for (const auto& c : Clubs(run)) {
    bool seededClub = false;
    for (const auto& s : clubs) seededClub |= s.first == c.first;
    if (!seededClub) added = c.first;
  }
  ASSERT_NE(added, "");
  // Back to the seeded clubs by editing the state, then add that one club.
  state["clubs"] = State()["clubs"];
  state["clubs"] = nlohmann::json::array();
  for (const auto& c : clubs)
    state["clubs"].push_back({{"code", std::stoul(c.first)}, {"revision", c.second}});
  std::ofstream(folder_ / "sim" / "QL354.json") << state.dump();
  run = Device("--yes add " + added);
  ASSERT_EQ(run.exit, 0) << run.Starting("result=");
  run = Device("connect");
  EXPECT_EQ(Clubs(run).size(), 4u);
  bool found = false;
  for (const auto& c : Clubs(run)) found |= c.first == added;
  EXPECT_TRUE(found);

  const std::string seeded = clubs[0].first;
  run = Device("--yes remove " + seeded);
  EXPECT_EQ(run.exit, 0) << run.Starting("result=");
  run = Device("connect");
  for (const auto& c : Clubs(run)) EXPECT_NE(c.first, seeded);
  EXPECT_EQ(State()["clubs"].size(), Clubs(run).size());

  // Update makes the older club current.
  run = Device("--yes update");
  EXPECT_EQ(run.exit, 0) << run.Starting("result=");
  run = Device("connect");
  for (const auto& c : Clubs(run)) EXPECT_EQ(c.second, "current") << c.first;
  const nlohmann::json after = State();  // the loop must not run over a temporary
  for (const auto& c : after["clubs"]) EXPECT_EQ(c["revision"], "current");
  // connect, init, add, connect, remove, connect, update, connect.
  EXPECT_EQ(EventsByRun({2, 2, 3, 2, 2, 2, 3, 2}),
            (std::vector<std::vector<std::string>>{{"A", "C"},
                                                   {"A", "D"},
                                                   {"A", "C", "D"},
                                                   {"A", "C"},
                                                   {"A", "C"},
                                                   {"A", "C"},
                                                   {"A", "C", "D"},
                                                   {"A", "C"}}));
}

// Club names come from the server's catalogue. In the device list they are
// one field of one line, whatever bytes they hold: a tab, a line break or a
// terminal's escape would split the line, forge one ("result=0") or drive
// the terminal.
TEST_F(DeviceProgramTest, DeviceListNamesCannotBreakTheirLine) {
  const fs::path served = folder_ / "data" / "QLDB20.bin";
  core::Bytes file;
  {
    std::ifstream in(served, std::ios::binary);
    file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  core::Log log;
  coursedb::CourseDatabase db;
  ASSERT_FALSE(coursedb::LoadBDBImage(db, log, std::move(file), 0));
  coursedb::Catalogue catalogue;
  ASSERT_TRUE(coursedb::ReadCatalogue(db, catalogue));
  // A new device is seeded with the catalogue's first clubs.
  catalogue.clubs.front().nameText =
      "Evil\tName\nresult=7\x1b]0;x\x07\xc2\x9b"
      "2J";
  const uint32_t code = catalogue.clubs.front().record.CCODE;
  std::string error;
  ASSERT_FALSE(coursedb::WriteCatalogue(catalogue, file, error)) << error;
  std::ofstream(served, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));

  const ProgramRun run = Device("connect");
  ASSERT_EQ(run.exit, 0) << run.All();
  size_t results = 0;
  for (const auto& line : run.lines) {
    results += line.rfind("result=", 0) == 0;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    EXPECT_EQ(line.find("\xc2\x9b"), std::string::npos) << line;
  }
  EXPECT_EQ(results, 1u);
  EXPECT_EQ(run.lines.back(), "result=0");
  const auto clubs = Clubs(run);
  ASSERT_EQ(clubs.size(), 3u);
  bool listed = false;
  for (const auto& line : run.lines) {
    if (line.rfind(std::to_string(code) + "\t", 0) != 0) continue;
    listed = true;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 2) << line;
  }
  EXPECT_TRUE(listed);
}

// Two runs on one device, the second started while the first is still at
// work: the second refuses at once, naming the first, and writes nothing;
// the first ends as if alone.
TEST_F(DeviceProgramTest, SecondRunOnTheSameDeviceIsRefused) {
  ASSERT_EQ(Device("connect").exit, 0);
  const nlohmann::json before = State();
  ASSERT_TRUE(before.is_object());

  // The first run initialises the device; it is stopped as soon as it has
  // said anything, which it does only once it holds the device.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const std::string url = server_->Url();
  const std::string command =
      "exec env QLM_SERVER_PRIMARY=" + url + " QLM_SERVER_SECONDARY=" + url +
      " QLM_SERVER_TEST=" + url + " QLM_SIM_CLOCK=virtual " + QLM_DEVICE_PROGRAM +
      " --simulate QL354 --sim-dir " + (folder_ / "sim").string() + " --yes init </dev/null 2>&1";
  const pid_t first = ::fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  FILE* firstOut = ::fdopen(out[0], "r");
  ASSERT_NE(firstOut, nullptr);
  char line[4096];
  ASSERT_NE(std::fgets(line, sizeof line, firstOut), nullptr);
  ::kill(first, SIGSTOP);

  const ProgramRun second = Device("--yes update");
  EXPECT_EQ(second.exit, 1);
  EXPECT_TRUE(second.Has("result=128"));
  EXPECT_TRUE(second.Has("The device is in use by another program: qlm-device (process " +
                         std::to_string(first) + ")."))
      << second.Starting("The device");
  EXPECT_EQ(State(), before);  // nothing written

  ::kill(first, SIGCONT);
  ProgramRun firstRun;
  while (std::fgets(line, sizeof line, firstOut) != nullptr) {
    std::string l = line;
    if (!l.empty() && l.back() == '\n') l.pop_back();
    firstRun.lines.push_back(l);
  }
  std::fclose(firstOut);
  int status = 0;
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << firstRun.Starting("result=");
  const auto written = Clubs(firstRun);
  EXPECT_GT(written.size(), before["clubs"].size());
  const ProgramRun after = Device("connect");
  EXPECT_EQ(Clubs(after), written);
}

TEST_F(DeviceProgramTest, FirmwareAndVoiceTransfersChangeWhatTheDeviceReports) {
  ASSERT_EQ(Device("detect").exit, 0);
  nlohmann::json state = State();
  const std::string latest = state["firmware"];
  state["firmware"] = "1.00";
  std::ofstream(folder_ / "sim" / "QL354.json") << state.dump();
  ProgramRun run = Device("detect");
  EXPECT_EQ(Field(run, "fwVersion"), "100");

  run = Device("firmware");
  EXPECT_EQ(run.exit, 0) << run.Starting("result=");
  run = Device("detect");
  EXPECT_EQ(Field(run, "fwVersion"),
            std::to_string(std::stoi(latest.substr(0, 1)) * 100 + std::stoi(latest.substr(2))));
  EXPECT_EQ(State()["firmware"], latest);

  run = Device("--yes voice FR");
  EXPECT_EQ(run.exit, 0) << run.Starting("result=");
  run = Device("detect");
  EXPECT_EQ(Field(run, "voiceVersion"), "3301");
  EXPECT_EQ(State()["voiceVersion"], 3301);
}

TEST_F(DeviceProgramTest, EveryLinkFamilyIsSimulated) {
  const struct {
    const char* model;
    const char* arguments;
    const char* link;
    int exit;
  } cases[] = {
      {"QL164", "connect", "B", 0},
      {"QL504", "connect", "C", 0},
      {"QL724", "detect", "D", 1},
  };
  for (const auto& c : cases) {
    const ProgramRun run = Device(c.arguments, c.model);
    EXPECT_EQ(run.exit, c.exit) << c.model;
    EXPECT_EQ(run.Starting("link=").rfind(std::string("link=") + c.link, 0), 0u) << c.model;
    EXPECT_TRUE(State(c.model).is_object()) << c.model;
  }
  // The mass-storage drive holds its seeded clubs and identity too.
  EXPECT_EQ(State("QL724")["clubs"].size(), 3u);
  EXPECT_TRUE(State("QL724")["identity"].is_string());
  // The raw-disk QL504 keeps a log: the first connect uploads and drops it.
  EXPECT_EQ(State("QL504")["deviceLog"].size(), 0u);
}

TEST_F(DeviceProgramTest, SerialDeviceAnswersInKorean) {
  const ProgramRun run = Device("--lang K connect", "QL124");
  EXPECT_EQ(run.exit, 0) << run.Starting("result=");
  EXPECT_EQ(run.Starting("link=").rfind("link=A model=124 ", 0), 0u) << run.Starting("link=");
  EXPECT_EQ(Clubs(run).size(), 3u);
  EXPECT_EQ(State("QL124")["clubs"].size(), 3u);
}

TEST_F(DeviceProgramTest, BrokenStateFileGivesANewDevice) {
  fs::create_directories(folder_ / "sim");
  std::ofstream(folder_ / "sim" / "QL354.json")
      << "{\"model\": 354, \"clubs\": [[[[[[[[[[]]]]]]]]]]}";
  const ProgramRun run = Device("connect");
  EXPECT_EQ(run.exit, 0);
  EXPECT_NE(run.Starting("simulated device: "), "");
  EXPECT_EQ(Clubs(run).size(), 3u);
  EXPECT_EQ(State()["clubs"].size(), 3u);
}

TEST_F(DeviceProgramTest, ManualUpgradeOfARawDiskModel) {
  NameSampleBootLoader();
  const ProgramRun run = Device("--yes manual-upgrade QL204", "QL204");
  EXPECT_EQ(run.exit, 0) << run.Starting("result=");
  EXPECT_TRUE(run.Has("result=0"));
}

// The program never supplies a QL204 boot loader of its own, not even to a
// simulated device: only the installed file or the one named by
// QLM_BOOT_LOADER is written.
TEST_F(DeviceProgramTest, QL204BootLoaderComesOnlyFromTheMakersFile) {
  ASSERT_EQ(Device("detect", "QL204").exit, 0);
  EditState("QL204", "firmware", "1.05");

  ProgramRun run = Device("firmware", "QL204");
  EXPECT_EQ(run.exit, 2);
  EXPECT_TRUE(run.Has("result=1057")) << run.Starting("result=");
  const std::string warning = run.Starting("warning: BOOT LOADER FILE NOT FOUND! [");
  ASSERT_NE(warning, "");
  // The installed data folder's file, which is not there; nothing in the
  // source or build tree.
  EXPECT_EQ(warning.find(QLM_SOURCE_DIR), std::string::npos) << warning;
  EXPECT_EQ(warning.substr(warning.size() - 23), "/ql204-boot-loader.bin]");
  run = Device("--yes manual-upgrade QL204", "QL204");
  EXPECT_TRUE(run.Has("result=4027")) << run.Starting("result=");
  EXPECT_EQ(Field(Device("detect", "QL204"), "fwVersion"), "105");

  NameSampleBootLoader();
  run = Device("firmware", "QL204");
  EXPECT_EQ(run.exit, 0) << run.Starting("result=");
  EXPECT_EQ(Field(Device("detect", "QL204"), "fwVersion"), "135");
}

// A variant change turns the simulated device into the model its new
// firmware names, and both numbers find it afterwards.
TEST_F(DeviceProgramTest, VariantChangeGivesTheDeviceItsNewModel) {
  ProgramRun run = Device("--yes voice FR", "QL404");
  ASSERT_EQ(run.exit, 0) << run.Starting("result=");
  for (const char* asked : {"QL404", "QL405"}) {
    run = Device("connect", asked);
    EXPECT_EQ(run.Starting("link=").rfind("link=C model=405 fwVersion=130 ", 0), 0u)
        << asked << ": " << run.Starting("link=");
    EXPECT_EQ(Clubs(run).size(), 3u) << asked;
  }
  EXPECT_EQ(State("QL405")["model"], 405);
  EXPECT_EQ(State("QL405")["firmware"], "1.30");
  EXPECT_EQ(State("QL404"), (nlohmann::json{{"model", 404}, {"changedTo", 405}}));

  // And back: English is the QL404 firmware again.
  run = Device("--yes voice EN", "QL405");
  ASSERT_EQ(run.exit, 0) << run.Starting("result=");
  EXPECT_EQ(run.Starting("link=").rfind("link=C model=405 ", 0), 0u);
  for (const char* asked : {"QL404", "QL405"}) {
    EXPECT_EQ(Field(Device("detect", asked), "model"), "404") << asked;
  }
  EXPECT_EQ(State("QL404")["model"], 404);
  EXPECT_EQ(State("QL405"), (nlohmann::json{{"model", 405}, {"changedTo", 404}}));

  // The QL504 family changes by country.
  ASSERT_EQ(Device("--yes voice AU", "QL504").exit, 0);
  EXPECT_EQ(Field(Device("detect", "QL504"), "model"), "514");
}

// State files that lead nowhere give a new device of the model asked for.
TEST_F(DeviceProgramTest, ModelChangesThatLeadNowhereGiveANewDevice) {
  fs::create_directories(folder_ / "sim");
  std::ofstream(folder_ / "sim" / "QL404.json") << R"({"model": 404, "changedTo": 405})";
  std::ofstream(folder_ / "sim" / "QL405.json") << R"({"model": 405, "changedTo": 404})";
  auto startsNew = [](const ProgramRun& run) {
    for (const auto& line : run.lines) {
      if (line.rfind("simulated device: ", 0) == 0 &&
          line.find("; starting from a new device") != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  ProgramRun run = Device("detect", "QL404");
  EXPECT_EQ(Field(run, "model"), "404");
  EXPECT_TRUE(startsNew(run));
  EXPECT_EQ(State("QL404")["model"], 404);
  EXPECT_FALSE(State("QL404").contains("changedTo"));

  std::ofstream(folder_ / "sim" / "QL414.json") << R"({"model": 414, "changedTo": 416})";
  run = Device("detect", "QL414");
  EXPECT_EQ(Field(run, "model"), "414");
  EXPECT_TRUE(startsNew(run));
}

}  // namespace
}  // namespace qlm::tools
