/*
 * Tests how the device reads its settings. ReadSettingsText turns "key = value" text into a
 * Settings value and appends one located line for each thing it cannot use. SettingsFilePath
 * chooses the file from XDG_CONFIG_HOME or HOME. AppOptions::ReadEnvironment takes in that file,
 * the cache folder and the problem lines, written in the language picked by regionCode.
 * ReadSettingsFile must refuse FIFOs, folders and oversized files without blocking. The fixture
 * gives each test its own temporary folder and restores the environment variables it changes.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "device/App.h"
#include "device/Settings.h"

namespace qlm::device {
namespace {

// Key names must match exactly, so "Send-Reports" is unknown and the switch keeps its default of
// on. Values are matched without regard to case, so "False" turns reports off.
TEST(Settings, ReadsTheReportSwitchAndReportsWhatItCannotUse) {
  // Each expected problem starts with the name passed in ("f") and the 1-based line number, then
  // says what was wrong.
  struct Case {
    const char* name;
    const char* text;
    bool sendReports;
    std::vector<std::string> problems;
  } cases[] = {
      {"empty", "", true, {}},
      {"off", "send-reports = no\n", false, {}},
      {"keys keep their case",
       "  Send-Reports=OFF\r\n",
       true,
       {"f:1: unknown setting \"Send-Reports\", ignored"}},
      {"value case", "send-reports\t=\tFalse\r\n", false, {}},
      {"comments and blanks", "# send-reports = no\n\n; also\nsend-reports = yes\n", true, {}},
      {"last wins", "send-reports = no\nsend-reports = 1\nsend-reports = off\n", false, {}},
      {"bad value keeps the default",
       "send-reports = maybe\n",
       true,
       {"f:1: send-reports takes yes or no, not \"maybe\"; ignored"}},
      {"unknown key and a line without '='",
       "colour = blue\nsend-reports = no\njust words\n",
       false,
       {"f:1: unknown setting \"colour\", ignored", "f:3: not a \"key = value\" line, ignored"}},
      {"empty value",
       "send-reports =\n",
       true,
       {"f:1: send-reports takes yes or no, not \"\"; ignored"}},
  };
  // A fresh Settings for each case makes a rejected value show up as the default, which is reports
  // on.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings;
    std::vector<std::string> problems;
    ReadSettingsText(c.text, "f", settings, problems);
    EXPECT_EQ(settings.sendReports, c.sendReports);
    EXPECT_EQ(problems, c.problems);
  }
}

// The value is in megabytes and is stored in keptBytes shifted left by 20. For example, 100
// becomes 104857600 bytes, and an empty file gives the default of 512 MB. Zero is accepted, and
// 9999999 is the largest value shown to be taken.
TEST(Settings, ReadsTheCacheSizeInMegabytes) {
  struct Case {
    const char* text;
    uint64_t bytes;
    // Only the count of problems is checked here, not their wording.
    size_t problems;
  } cases[] = {
      {"", uint64_t{512} << 20, 0},
      {"cache-size = 100\n", uint64_t{100} << 20, 0},
      {"cache-size = 0\n", 0, 0},
      {"cache-size = 9999999\n", uint64_t{9999999} << 20, 0},
      // Nothing that would wrap or mean something else is taken.
      {"cache-size = 99999999\n", uint64_t{512} << 20, 1},
      {"cache-size = -5\n", uint64_t{512} << 20, 1},
      {"cache-size = 1e3\n", uint64_t{512} << 20, 1},
      {"cache-size =\n", uint64_t{512} << 20, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Settings settings;
    std::vector<std::string> problems;
    ReadSettingsText(c.text, "f", settings, problems);
    EXPECT_EQ(settings.keptBytes, c.bytes);
    EXPECT_EQ(problems.size(), c.problems);
  }
}

// The battery minimum accepts 0 to 100, both ends included, with a default of 25. The power-off
// switch defaults to on. A sign, a "%" or an empty value is rejected, and each bad line gives its
// own problem with its own line number.
TEST(Settings, ReadsTheBatteryMinimumAndThePowerOffSwitch) {
  struct Case {
    const char* text;
    int minBatteryPercent;
    bool powerOff;
    std::vector<std::string> problems;
  } cases[] = {
      {"", 25, true, {}},
      {"min-battery-percent = 40\npower-off-after-write = no\n", 40, false, {}},
      {"min-battery-percent = 0\n", 0, true, {}},
      {"min-battery-percent = 100\n", 100, true, {}},
      {"min-battery-percent = 101\n",
       25,
       true,
       {"f:1: min-battery-percent takes a number from 0 to 100, not \"101\"; ignored"}},
      {"min-battery-percent = -1\nmin-battery-percent = 30%\nmin-battery-percent =\n",
       25,
       true,
       {"f:1: min-battery-percent takes a number from 0 to 100, not \"-1\"; ignored",
        "f:2: min-battery-percent takes a number from 0 to 100, not \"30%\"; ignored",
        "f:3: min-battery-percent takes a number from 0 to 100, not \"\"; ignored"}},
      {"power-off-after-write = later\n",
       25,
       true,
       {"f:1: power-off-after-write takes yes or no, not \"later\"; ignored"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Settings settings;
    std::vector<std::string> problems;
    ReadSettingsText(c.text, "f", settings, problems);
    EXPECT_EQ(settings.minBatteryPercent, c.minBatteryPercent);
    EXPECT_EQ(settings.powerOffAfterWrite, c.powerOff);
    EXPECT_EQ(problems, c.problems);
  }
}

// Users copy the settings the README shows into their file: every block of
// it that sets a key must read without a problem, or the copy is ignored
// line by line at the next start.
TEST(Settings, TheReadmeExamplesReadWithoutAProblem) {
  // README.md is looked for at the top of the source tree named by QLM_SOURCE_DIR.
  std::ifstream readme(std::string(QLM_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(readme) << "no README.md in " << QLM_SOURCE_DIR;
  std::vector<std::string> blocks;
  std::string line;
  bool inBlock = false;
  while (std::getline(readme, line)) {
    // A line that begins with ``` opens or closes a block, whatever language tag follows it. The
    // fence lines themselves are not kept, and text outside blocks is dropped.
    if (line.rfind("```", 0) == 0) {
      if (!inBlock) blocks.emplace_back();
      inBlock = !inBlock;
    } else if (inBlock) {
      blocks.back() += line + "\n";
    }
  }
  int examples = 0;
  for (const std::string& block : blocks) {
    // A settings block: its first line that is no comment sets a key.
    std::istringstream lines(block);
    std::string first;
    // Blank lines and lines starting with '#' are skipped. A block made only of such lines ends
    // with an empty first line, which has no " = " and is passed over.
    while (std::getline(lines, first) && (first.empty() || first[0] == '#')) {
    }
    // A settings block begins with lowercase letters and hyphens followed directly by " = ". In
    // "send-reports = no", both the " = " and the first other character are at index 12, so the
    // block counts.
    const size_t equals = first.find(" = ");
    if (equals == std::string::npos || equals == 0 ||
        first.find_first_not_of("abcdefghijklmnopqrstuvwxyz-") != equals) {
      continue;
    }
    ++examples;
    Settings settings;
    std::vector<std::string> problems;
    ReadSettingsText(block, "README", settings, problems);
    EXPECT_TRUE(problems.empty()) << block << "gives\n" << ::testing::PrintToString(problems);
  }
  // Requiring at least two settings blocks keeps the test from passing on a README that has no
  // settings examples at all.
  EXPECT_GE(examples, 2) << "the README shows no settings";
}

// The file lives in the user's configuration folder; the application's
// options take it in with the rest of the environment.
class SettingsFileTest : public ::testing::Test {
 protected:
  // The process id and test name keep parallel runs apart. The folder is cleared first in case an
  // earlier run left it behind.
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("qlm-settings-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "config" / "qlmanager");
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "HOME"}) {
      const char* v = std::getenv(name);
      // An empty optional records that a variable was unset, unlike a variable set to an empty
      // value, so TearDown can restore each one exactly.
      saved_.emplace_back(name, v == nullptr ? std::optional<std::string>() : v);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    std::filesystem::remove_all(folder_);
  }
  void Write(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream flushes and closes at the end of this statement, so the file is
    // complete before anything reads it.
    std::ofstream(file) << text;
  }

  std::filesystem::path folder_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// XDG_CONFIG_HOME wins when it is an absolute path. Otherwise HOME/.config is used, and with
// neither the path is empty.
TEST_F(SettingsFileTest, FoundUnderTheConfigurationFolderOrHome) {
  const std::string config = (folder_ / "config").string();
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  EXPECT_EQ(SettingsFilePath(), config + "/qlmanager/qlmanager.conf");
  // A relative XDG_CONFIG_HOME is not to be used; ~/.config stands in.
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  ::setenv("HOME", folder_.c_str(), 1);
  EXPECT_EQ(SettingsFilePath(), folder_.string() + "/.config/qlmanager/qlmanager.conf");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(SettingsFilePath(), folder_.string() + "/.config/qlmanager/qlmanager.conf");
  ::unsetenv("HOME");
  EXPECT_EQ(SettingsFilePath(), "");
}

// After reading, the cache folder is XDG_CACHE_HOME/qlmanager and the limit comes from the file:
// 64 << 20 = 67108864 bytes.
TEST_F(SettingsFileTest, TheOptionsKeepServerFilesInTheCacheFolderUpToTheFilesSize) {
  ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (folder_ / "cache").c_str(), 1);
  Write(folder_ / "config" / "qlmanager" / "qlmanager.conf", "cache-size = 64\n");
  AppOptions options;
  EXPECT_EQ(options.keptFolder, "");  // nothing kept unless asked for
  options.ReadEnvironment();
  EXPECT_EQ(options.keptFolder, (folder_ / "cache" / "qlmanager").string());
  EXPECT_EQ(options.keptLimit, uint64_t{64} << 20);
}

TEST_F(SettingsFileTest, TheOptionsTakeTheSwitchFromTheFile) {
  ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
  {
    // A missing file is not a problem, and the defaults stand.
    AppOptions options;  // no file: reports stay on, nothing to say
    options.ReadEnvironment();
    EXPECT_TRUE(options.sendReports);
    EXPECT_TRUE(options.settingsProblems.empty());
  }
  const std::filesystem::path file = folder_ / "config" / "qlmanager" / "qlmanager.conf";
  Write(file,
        "send-reports = no\nvolume = 11\nmin-battery-percent = 40\npower-off-after-write = no\n");
  AppOptions options;
  options.ReadEnvironment();
  EXPECT_FALSE(options.sendReports);
  EXPECT_EQ(options.desktop.minBatteryPercent, 40);
  EXPECT_FALSE(options.desktop.powerOffAfterWrite);
  EXPECT_EQ(options.settingsProblems,
            std::vector<std::string>{file.string() + ":2: unknown setting \"volume\", ignored"});

  // A file that cannot be read is said, and changes nothing.
  std::filesystem::remove(file);
  // A folder put where the file should be cannot be read as a file. This yields one problem line
  // with no line number.
  std::filesystem::create_directories(file);
  AppOptions unreadable;
  unreadable.ReadEnvironment();
  EXPECT_TRUE(unreadable.sendReports);
  EXPECT_EQ(unreadable.settingsProblems,
            std::vector<std::string>{file.string() + ": cannot be read, ignored"});
}

// What stands at the settings path is the user's to put there: a FIFO, a
// folder or a huge file is reported and left, and the start-up goes on.
// The lines about the file are the program's own: in the interface
// language, naming the line, the key and the value as written.
TEST_F(SettingsFileTest, WhatCannotBeUsedIsSaidInTheInterfaceLanguage) {
  ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
  const std::filesystem::path file = folder_ / "config" / "qlmanager" / "qlmanager.conf";
  Write(file,
        "volume = 11\nsend-reports = maybe\ncache-size = lots\nmin-battery-percent = 200\n"
        "power-off-after-write = later\njust words\n");
  // The default regionCode gives the English lines, which the other languages are compared
  // against.
  AppOptions english;
  english.ReadEnvironment();
  ASSERT_EQ(english.settingsProblems.size(), 6u);
  // Region codes 1 to 3 each give a language other than English. Each line keeps the "path:N: "
  // prefix and names what was written, but differs from the English line and lacks the English
  // word "ignored".
  for (int language = 1; language < 4; ++language) {
    SCOPED_TRACE(language);
    AppOptions options;
    options.regionCode = static_cast<uint8_t>(language);
    options.ReadEnvironment();
    ASSERT_EQ(options.settingsProblems.size(), 6u);
    // The last entry is empty because "just words" has no key or value to name. find("") always
    // matches, so that check passes trivially for it.
    const std::vector<std::string> named = {"volume", "maybe", "lots", "200", "later", ""};
    for (size_t i = 0; i < named.size(); ++i) {
      const std::string& line = options.settingsProblems[i];
      EXPECT_NE(line, english.settingsProblems[i]);
      EXPECT_EQ(line.rfind(file.string() + ":" + std::to_string(i + 1) + ": ", 0), 0u) << line;
      EXPECT_NE(line.find(named[i]), std::string::npos) << line;
      EXPECT_EQ(line.find("ignored"), std::string::npos) << line;
    }
  }
  std::filesystem::remove(file);
  std::filesystem::create_directories(file);
  AppOptions unreadable;
  unreadable.regionCode = 1;
  unreadable.ReadEnvironment();
  ASSERT_EQ(unreadable.settingsProblems.size(), 1u);
  EXPECT_EQ(unreadable.settingsProblems[0].rfind(file.string() + ": ", 0), 0u);
  EXPECT_EQ(unreadable.settingsProblems[0].find("ignored"), std::string::npos);
}

// Opening a FIFO for reading can block until a writer appears, so the read runs where a hang can
// be detected. In the huge case, "send-reports = no" must not be applied, or "reports off" would
// show up in the child's output.
TEST_F(SettingsFileTest, WhatIsNoPlainSmallFileIsReportedAndNeverWaitedFor) {
  const std::filesystem::path conf = folder_ / "config" / "qlmanager" / "qlmanager.conf";
  const std::string name = conf.string();
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string problem;
  };
  const std::string unreadable = name + ": cannot be read, ignored";
  // An ASSERT inside a lambda only returns from the lambda. A failure is still recorded, and the
  // case then goes on.
  const Case cases[] = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0); }, unreadable},
      {"folder", [&] { std::filesystem::create_directory(conf); }, unreadable},
      {"huge", [&] { Write(conf, "send-reports = no\n" + std::string(70 * 1024, '#')); },
       name + ": larger than a settings file can be, ignored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // This clears whatever the previous case left at the path, whether a FIFO, a folder or a file.
    std::filesystem::remove_all(conf);
    c.make();
    // Read in a child, so that a read that waits for a writer fails the
    // test instead of holding it.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // The child reports its result through the pipe and leaves with _exit, which skips the exit
    // handlers and destructors it shares with the parent's test run.
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipeFds[0]);
      Settings settings;
      std::vector<std::string> problems;
      ReadSettingsFile(name, settings, problems);
      std::string said = settings.sendReports ? "" : "reports off\n";
      for (const auto& p : problems) said += p + "\n";
      (void)!::write(pipeFds[1], said.data(), said.size());
      ::_exit(0);
    }
    ::close(pipeFds[1]);
    int status = 0;
    bool ended = false;
    // The loop polls up to 500 times at 10 ms each, about five seconds in all. A child still
    // running after that is killed and then reaped.
    for (int i = 0; i < 500 && !ended; ++i) {
      ended = ::waitpid(child, &status, WNOHANG) == child;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
    std::string said;
    char chunk[512];
    // Reading stops at end of file, which comes once the child has exited and the parent has
    // closed its own write end.
    for (ssize_t n; (n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0;) said.append(chunk, n);
    ::close(pipeFds[0]);
    EXPECT_TRUE(ended) << "the read waited";
    // The exact output means no "reports off" line and exactly one problem for the case.
    EXPECT_EQ(said, c.problem + "\n");
  }
}

}  // namespace
}  // namespace qlm::device
