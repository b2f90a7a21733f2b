/*
 * Gives each test a private work folder, a folder for its pictures and an X server of its own,
 * then starts the reference server and the manager in them. Launch reads the server's address from
 * the first line of its standard output and passes it, with private XDG folders, to the manager
 * through an environment built from nothing. The helpers turn layout pixels into screen points by
 * options_.scale, wait for windows by title, and answer boxes or operation windows by looking at
 * the pixels. Results are read back from files under work_. SetUp must run before Launch, and
 * TearDown ends both programs.
 */
#include "tests/e2e/ManagerScenario.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QColor>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qlm::e2e {

namespace fs = std::filesystem;

namespace {

// The screen is large enough for the main window at scale 2.
constexpr int kScreenWidth = 2400, kScreenHeight = 1500;

// An unset variable gives `fallback`; one that is set but empty gives the empty string.
std::string Env(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v != nullptr ? v : fallback;
}

// A port of 127.0.0.1 on which nothing listens: one the system just handed
// out and that was closed again.
int ClosedPort() {
  // Binding to port 0 makes the system pick a free port, and getsockname reads which one. Closing
  // the socket leaves nothing listening there. When any step fails the result is 0.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

}  // namespace

// Each search starts one past the last match, so overlapping matches count: "aa" occurs twice in
// "aaa".
int Count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// GTEST_SKIP ends SetUp, so a machine without these programs skips the test instead of failing it.
void ManagerScenario::SetUp() {
  for (const char* program : {"Xvfb", "xdotool"}) {
    if (FindProgram(program).empty()) {
      GTEST_SKIP() << program << " is not installed (scripts/install-deps installs it)";
    }
  }
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  // The process id and the test's name keep parallel runs and different tests apart. remove_all
  // clears what an earlier run with the same name left.
  work_ =
      (fs::temp_directory_path() / ("qlm-e2e-" + std::to_string(::getpid()) + "-" + name)).string();
  fs::remove_all(work_);
  for (const char* dir : {"config", "state", "cache", "runtime", "home"}) {
    fs::create_directories(work_ + "/" + dir);
  }
  ::chmod((work_ + "/runtime").c_str(), 0700);
  // Cleared so that only this run's numbered pictures remain.
  shots_ = std::string(QLM_SCREENSHOT_DIR) + "/e2e/" + name;
  fs::remove_all(shots_);
  fs::create_directories(shots_);
  std::string error;
  ASSERT_TRUE(desktop_.Start(kScreenWidth, kScreenHeight, error)) << error;
}

// On failure the work folder stays, with its logs, state files and posts, for a look afterwards.
void ManagerScenario::TearDown() {
  manager_.Kill();
  server_.Kill();
  if (!HasFailure() && !work_.empty()) fs::remove_all(work_);
  if (HasFailure()) std::printf("The scenario's files are kept in %s\n", work_.c_str());
}

bool ManagerScenario::Launch(const ManagerOptions& options) {
  options_ = options;
  // A closed port makes every request of the manager fail at once, with nothing to wait for.
  if (options.serverDown) {
    address_ = "http://127.0.0.1:" + std::to_string(ClosedPort());
  } else {
    // The server works on a copy, so its writes never reach the sample data. With port 0 it picks
    // its own port, and its first output line is taken as the address.
    fs::copy(QLM_SAMPLE_SERVER_DIR, work_ + "/data", fs::copy_options::recursive);
    server_ = Process({QLM_SERVER_PROGRAM, "--data", work_ + "/data", "--record",
                       work_ + "/posts.jsonl", "--port", "0"},
                      {{"PATH", Env("PATH")}}, work_ + "/server.out", work_ + "/server.err");
    const bool up = WaitFor([&] {
      std::string first = ReadFile(work_ + "/server.out");
      // Output with no newline yet may be a partial address, so the wait goes on.
      if (first.find('\n') == std::string::npos) return false;
      address_ = first.substr(0, first.find('\n'));
      return true;
    });
    if (!up) return false;
  }

  // Only the variables listed here reach the manager. Nothing else of the test's own environment
  // does.
  std::map<std::string, std::string> env = {
      {"PATH", Env("PATH")},
      {"HOME", work_ + "/home"},
      {"LANG", "C.UTF-8"},
      {"DISPLAY", desktop_.DisplayName()},
      {"QT_QPA_PLATFORM", "xcb"},
      {"XDG_CONFIG_HOME", work_ + "/config"},
      {"XDG_STATE_HOME", work_ + "/state"},
      {"XDG_CACHE_HOME", work_ + "/cache"},
      {"XDG_RUNTIME_DIR", work_ + "/runtime"},
      {"QLM_SERVER_PRIMARY", address_},
      {"QLM_SERVER_SECONDARY", address_},
      {"QLM_SERVER_TEST", address_},
      {"QLM_LOG_FILE", work_ + "/diagnostics.log"},
      // No probe reaches the machine's own serial ports, which a test
      // running beside this one may hold.
      {"QLM_SERIAL_PORTS_ONLY", "1"},
      // Its line "qlm-startup ready" says the commands were enabled.
      {"QLM_STARTUP_TIMES", "1"},
      // The simulated device's waits (a write's settling, a format, the
      // firmware's restart) pass at once: a scenario costs its clicks.
      {"QLM_SIM_CLOCK", "virtual"},
  };
  // The sanitizer build's settings reach the manager too.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (!Env(name).empty()) env[name] = Env(name);
  }
  if (!options.simulate.empty()) {
    env["QLM_SIMULATE"] = options.simulate;
    env["QLM_SIM_DIR"] = work_ + "/state/devices";
  }
  // At scale 1 QT_SCALE_FACTOR is left unset. "%g" gives "1.5" for 1.5 and "2" for 2.
  if (options.scale != 1.0) {
    char scale[16];
    std::snprintf(scale, sizeof scale, "%g", options.scale);
    env["QT_SCALE_FACTOR"] = scale;
  }
  // Language 'E' gives ".../QLME1_manager".
  const std::string program =
      std::string(QLM_MANAGER_DIR) + "/QLM" + options.language + "1_manager";
  manager_ = Process({program}, env, work_ + "/manager.out", work_ + "/manager.err");
  const std::optional<Window> main = desktop_.WaitForWindow(manager_.Pid(), kMainTitle);
  if (!main) return false;
  main_ = *main;
  return true;
}

// The start-up has its own longer limit of 30 s, against the default 20 s.
bool ManagerScenario::WaitUntilReady() {
  return WaitFor([&] { return StartupReached("ready"); }, std::chrono::seconds(30));
}

// Each offset is rounded half away from zero. At scale 1.5, (640, 65) becomes the window's corner
// plus (960, 98), since 97.5 rounds to 98.
QPoint ManagerScenario::At(const Window& w, int x, int y) const {
  return w.rect.topLeft() + QPoint(static_cast<int>(std::lround(x * options_.scale)),
                                   static_cast<int>(std::lround(y * options_.scale)));
}

void ManagerScenario::ClickAt(const Window& w, int x, int y,
                              const std::vector<std::string>& modifiers) {
  const QPoint p = At(w, x, y);
  desktop_.Click(p.x(), p.y(), modifiers);
}

// step_ is counted up first, so the first picture is "01-<step>.png" and the pictures sort in the
// order they were taken.
std::string ManagerScenario::Shot(const Window& w, const std::string& step) {
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%02d-", ++step_);
  return desktop_.Screenshot(w, shots_ + "/" + prefix + step + ".png");
}

std::optional<Window> ManagerScenario::WaitForWindow(const std::string& title) {
  return WaitForAnyWindow({title});
}

// Windows are checked oldest first, and within each window the titles in the order given. nullopt
// means either the manager ended or the 20 s passed.
std::optional<Window> ManagerScenario::WaitForAnyWindow(const std::vector<std::string>& titles) {
  std::optional<Window> found;
  // A manager that ended shows nothing more: no need to wait on.
  WaitFor([&] {
    if (!manager_.Running()) return true;
    for (const Window& w : desktop_.Windows(manager_.Pid())) {
      for (const std::string& title : titles) {
        if (w.title.find(title) != std::string::npos) {
          found = w;
          return true;
        }
      }
    }
    return false;
  });
  return found;
}

std::string ManagerScenario::ManagerStatus() {
  if (manager_.Running()) return "the manager still runs";
  // A limit of 0 only collects the status that is already there. nullopt is shown as "?".
  const std::optional<int> status = manager_.Wait(std::chrono::milliseconds(0));
  std::string err = ManagerErrors();
  if (err.size() > 3000) err = "..." + err.substr(err.size() - 3000);
  return "the manager ended with status " + (status ? std::to_string(*status) : "?") +
         "; its standard error ends:\n" + err;
}

bool ManagerScenario::AnswerBox(const std::string& step, const std::string& key) {
  // kBoxTitle matches a box of either language. The picture is taken before the key, so it shows
  // the box as it came up.
  const std::optional<Window> box = WaitForWindow(kBoxTitle);
  if (!box) return false;
  Shot(*box, step);
  // A window manager would give the new box the keyboard; without one, Qt
  // asks for it itself, which may not have happened yet.
  desktop_.Focus(*box);
  desktop_.Keys({key});
  return desktop_.WaitUntilGone(*box) && BackToMain();
}

// Both corners go through At, so the area scales with the window. QRect(from, to) includes `to`,
// so one pixel is taken off. At scale 2, the area (225, 315, 110, 50) grabs 220 by 100 screen
// pixels. Any pixel that is not pure white counts, and an empty grab gives 0.
double ManagerScenario::Drawn(const Window& w, const QRect& area) {
  const QPoint from = At(w, area.left(), area.top());
  const QPoint to = At(w, area.left() + area.width(), area.top() + area.height());
  const QImage image = desktop_.Grab(QRect(from, to - QPoint(1, 1)));
  if (image.isNull() || image.width() * image.height() == 0) return 0;
  int drawn = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) != qRgb(255, 255, 255)) ++drawn;
    }
  }
  return static_cast<double>(drawn) / (image.width() * image.height());
}

// The measured area lies 5 px inside the button on every side, so the button's surroundings do not
// count.
bool ManagerScenario::DoneShown(const Window& operation) {
  // The Done button (220, 310, 120, 60) is drawn only once the operation
  // ended; until then the window is white there.
  return Drawn(operation, QRect(225, 315, 110, 50)) > 0.25;
}

// The space after `step` keeps a step from matching the start of a longer one. The whole standard
// error is read again on every call.
bool ManagerScenario::StartupReached(const std::string& step) const {
  return ManagerErrors().find("qlm-startup " + step + " ") != std::string::npos;
}

bool ManagerScenario::FinishOperation(const std::string& step) {
  const std::optional<Window> operation = WaitForWindow(kOperationTitle);
  if (!operation) return false;
  // A manager that ended counts as a failure even when Done had been drawn. Operations get 40 s.
  if (!WaitFor([&] { return !manager_.Running() || DoneShown(*operation); },
               std::chrono::seconds(40)) ||
      !manager_.Running()) {
    return false;
  }
  Shot(*operation, step);
  // (280, 340) is the middle of the Done button (220, 310, 120, 60).
  ClickAt(*operation, 280, 340);
  return desktop_.WaitUntilGone(*operation) && BackToMain();
}

bool ManagerScenario::BackToMain() {
  // The window manager's part: the keyboard goes back to the window under
  // the one that went (Qt cannot hand it back by itself without one).
  desktop_.Focus(main_);
  // Always true, so it can end a chain of && as in AnswerBox.
  return true;
}

std::optional<int> ManagerScenario::Quit() {
  desktop_.Close(main_);
  return manager_.Wait(std::chrono::seconds(20));
}

// A file that is missing or cannot be opened reads as the empty string.
std::string ManagerScenario::ReadFile(const std::string& path) const {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> ManagerScenario::Posts() const {
  std::vector<std::string> forms;
  std::istringstream lines(ReadFile(work_ + "/posts.jsonl"));
  // One form per line; none before the server recorded its first post.
  for (std::string line; std::getline(lines, line);) forms.push_back(line);
  return forms;
}

// Only usage reports count: posts to VLUpload.php that carry "&EVENT=". The one character after
// those 7 characters is taken, so "...&EVENT=C&..." gives "C".
std::vector<std::string> ManagerScenario::Events() const {
  std::vector<std::string> events;
  for (const std::string& post : Posts()) {
    const size_t at = post.find("&EVENT=");
    if (post.find("VLUpload.php") != std::string::npos && at != std::string::npos) {
      events.push_back(post.substr(at + 7, 1));
    }
  }
  return events;
}

std::string ManagerScenario::DeviceState(const std::string& model) const {
  // The path follows QLM_SIM_DIR as Launch sets it. Without a simulated device there is no file,
  // and the result is empty.
  return ReadFile(work_ + "/state/devices/" + model + ".json");
}

}  // namespace qlm::e2e
