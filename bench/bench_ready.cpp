// The manager's time to ready: from starting the program to its commands
// enabled, offscreen, against qlm-server on 127.0.0.1 serving the synthetic
// catalogue of 65,535 clubs (QLM_BENCH_CLUBS for fewer). Goal on the
// reference machine: under 1.0 s, download included.
//
// Both programs run as a user starts them; the manager reports its
// start-up steps on standard error (QLM_STARTUP_TIMES) and ends once ready
// (QLM_QUIT_WHEN_READY). Each run's time is the manager's own "ready" mark
// less the moment this program started it; the counters say where it went,
// in milliseconds (averaged over the iterations):
//
//   exec          process start until main() (loading the libraries)
//   qt            the QApplication
//   window        the main window built (layout, texts, lists) and shown
//   wait_open     the please-wait window's opening and its pause
//   server_info   the server information fetched and read
//   wait_close    the please-wait window's closing and its pause
//   popup         the server's pop-up page probed and fetched
//   db_open       the operation window, its message pause and the probe
//                 of the course database
//   download      the course database's transfer
//   bar_pause     the progress bar's pause after the transfer
//   load          the course database loaded (checks, arrays, name sort)
//                 and the operation window closed
//   language      the language information
//   tree          the start-up event posted and the region tree built
//   lists         both lists filled
//   device        the simulated device prepared, the raw-disk exchange reset
//   timer         until the start-up timer saw the start-up done
//
// Each run keeps the server files in a cache folder of its own, emptied
// first: the time is that of a first start. On a line of 20 Mbit/s
// (qlm-server --rate 2500000) two more figures: a first start with nothing
// kept, and a second start against the unchanged server, which only asks
// whether each file changed. Their counters add the body bytes the server
// sent in each start (sent_bytes, from its GET /QLM/sent) and
// beyond_pauses_ms: the time to ready less the start-up's own pauses (the
// please-wait window's two, the operation window's before the transfer,
// the progress bar's after it and the start-up timer's poll).
//
// Run a few times with --benchmark_repetitions=5.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/Baseline.h"
#include "coursedb/CatalogueFile.h"
#include "platform/linux/CurlHttpTransport.h"
#include "tools/lib/SyntheticCatalogue.h"

namespace qlm::bench {
namespace {

namespace fs = std::filesystem;

double NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// Starts `program` with `args` and `env` added to this process's
// environment; its standard output (or error) comes back through `out`.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& env, int outFd, int& out) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], outFd);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  out = pipeFds[0];
  if (pid < 0) close(out);
  return pid;
}

// One line from `fd`, waiting until `deadline` (monotonic ms); false at the
// end of the stream or the deadline.
bool ReadLine(int fd, std::string& pending, std::string& line, double deadline) {
  for (;;) {
    const size_t end = pending.find('\n');
    if (end != std::string::npos) {
      line = pending.substr(0, end);
      pending.erase(0, end + 1);
      return true;
    }
    const double left = deadline - NowMs();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left) + 1) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<size_t>(n));
  }
}

// The reference server over a copy of the sample folder whose course
// database is the synthetic catalogue; started once, stopped at exit. With
// a rate, it sends every file's body at that many bytes per second.
class Server {
 public:
  explicit Server(long long rate = 0) {
    folder_ = fs::temp_directory_path() /
              ("qlm-bench-ready-" + std::to_string(getpid()) + "-" + std::to_string(rate));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    fs::copy(QLM_SAMPLE_SERVER_DIR, folder_ / "data", fs::copy_options::recursive);
    core::Bytes file;
    std::string error;
    if (coursedb::WriteCatalogue(tools::SyntheticCatalogue(CatalogueClubs(), 1), file, error)) {
      std::fprintf(stderr, "cannot build the synthetic catalogue: %s\n", error.c_str());
      std::abort();
    }
    std::ofstream(folder_ / "data" / "QLDB20.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    int out = -1;
    std::vector<std::string> args = {"--data",   (folder_ / "data").string(),
                                     "--record", (folder_ / "posts.jsonl").string(),
                                     "--port",   "0"};
    if (rate > 0) args.insert(args.end(), {"--rate", std::to_string(rate)});
    pid_ = Spawn(QLM_SERVER_PROGRAM, args, {}, STDOUT_FILENO, out);
    std::string pending;
    if (pid_ < 0 || !ReadLine(out, pending, url_, NowMs() + 10000)) {
      std::fprintf(stderr, "the reference server did not start\n");
      std::abort();
    }
    close(out);
  }
  ~Server() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  const std::string& Url() const { return url_; }
  fs::path Folder() const { return folder_; }

  // The body bytes the server has sent so far, in all.
  double SentBytes() const {
    platform::CurlHttpTransport http;
    std::unique_ptr<platform::HttpResponse> response;
    if (http.OpenGet(url_ + "/QLM/sent", response) != platform::kHttpOpened) return -1;
    std::string text;
    char buffer[4096];
    for (size_t n; (n = response->Read(buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    const size_t at = text.rfind("total ");
    return at == std::string::npos ? -1 : std::strtod(text.c_str() + at + 6, nullptr);
  }

 private:
  fs::path folder_;
  pid_t pid_ = -1;
  std::string url_;
};

Server& TheServer() {
  static Server server;
  return server;
}

// 20 Mbit/s.
Server& SlowServer() {
  static Server server(2500000);
  return server;
}

std::string Format(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", ms);
  return text;
}

// The marks of one run, in ms from the moment the manager was started.
struct Run {
  std::map<std::string, double> first, last;
  bool Has(const std::string& step) const { return first.count(step) != 0; }
  double First(const std::string& step) const { return first.at(step); }
  double Last(const std::string& step) const { return last.at(step); }
};

// Starts the manager and reads its marks until it ends (or a minute passed).
// The server files are kept in `cache`; the user's own settings are left
// out.
bool RunManager(Server& server, const fs::path& cache, const std::vector<std::string>& extraEnv,
                Run& run, std::string& error) {
  const std::string& url = server.Url();
  std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen",
                                  "QLM_STARTUP_TIMES=1",
                                  "QLM_QUIT_WHEN_READY=1",
                                  "QLM_SERVER_PRIMARY=" + url,
                                  "QLM_SERVER_SECONDARY=" + url,
                                  "QLM_SERVER_TEST=" + url,
                                  "XDG_CACHE_HOME=" + cache.string(),
                                  "XDG_CONFIG_HOME=" + (server.Folder() / "config").string()};
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  unsetenv("QLM_SCREENSHOT_DIR");
  unsetenv("QLM_LOG_FILE");
  int err = -1;
  const double start = NowMs();
  const pid_t pid = Spawn(QLM_MANAGER_PROGRAM, {}, env, STDERR_FILENO, err);
  if (pid < 0) {
    error = "cannot start the manager";
    return false;
  }
  std::string pending, line, others;
  const double deadline = start + 60000;
  while (ReadLine(err, pending, line, deadline)) {
    char step[128];
    double at = 0;
    if (std::sscanf(line.c_str(), "qlm-startup %127s %lf", step, &at) == 2) {
      run.first.emplace(step, at - start);
      run.last[step] = at - start;
    } else if (others.size() < 2000) {
      others += line + "\n";
    }
  }
  close(err);
  if (waitpid(pid, nullptr, WNOHANG) == 0) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!run.Has("ready")) {
    error = "the manager did not become ready; it said:\n" + others;
    return false;
  }
  return true;
}

// How a start finds the cache: emptied before every run, or kept from a
// start made before the first timed one.
enum class Start { kFirst, kSecond };

void TimeToReady(benchmark::State& state, Server& server, Start start,
                 std::vector<std::string> extraEnv) {
  const fs::path cache =
      server.Folder() / (start == Start::kFirst ? "cache-first" : "cache-second");
  if (start == Start::kSecond) {
    fs::remove_all(cache);
    Run primer;
    std::string error;
    if (!RunManager(server, cache, extraEnv, primer, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::exit(1);
    }
  }
  // Stage name, the mark it starts at and the one it ends at; "first:" or
  // "last:" picks which of a repeated mark (a file fetched twice).
  struct Stage {
    const char* name;
    const char* from;
    const char* to;
  };
  static const Stage kStages[] = {
      {"exec", nullptr, "main"},
      {"qt", "main", "qt"},
      {"window", "qt", "started"},
      {"wait_open", "wait-open", "wait-opened"},
      {"server_info", "wait-opened", "wait-close"},
      {"wait_close", "wait-close", "wait-closed"},
      {"popup", "wait-closed", "database-load"},
      {"db_open", "database-load", "first:get:QLDB20.bin"},
      {"download", "first:get:QLDB20.bin", "last:got:QLDB20.bin"},
      {"bar_pause", "last:got:QLDB20.bin", "last:closed:QLDB20.bin"},
      {"load", "last:closed:QLDB20.bin", "database-loaded"},
      {"language", "database-loaded", "last:closed:LINF.bin"},
      {"tree", "last:closed:LINF.bin", "tree"},
      {"lists", "tree", "lists"},
      {"device", "lists", "startup-done"},
      {"timer", "startup-done", "ready"},
  };
  auto at = [](const Run& run, const char* mark, double& ms) {
    if (mark == nullptr) return ms = 0, true;
    std::string m = mark;
    bool last = false;
    if (m.rfind("first:", 0) == 0) {
      m = m.substr(6);
    } else if (m.rfind("last:", 0) == 0) {
      m = m.substr(5);
      last = true;
    }
    if (!run.Has(m)) return false;
    ms = last ? run.Last(m) : run.First(m);
    return true;
  };
  std::map<std::string, double> sums;
  for (auto _ : state) {
    Run run;
    std::string error;
    if (start == Start::kFirst) fs::remove_all(cache);
    const double sentBefore = server.SentBytes();
    if (!RunManager(server, cache, extraEnv, run, error)) {
      // Loudly, so that CI sees a start-up that broke.
      std::fprintf(stderr, "%s\n", error.c_str());
      std::exit(1);
    }
    state.SetIterationTime(run.First("ready") / 1e3);
    sums["total"] += run.First("ready");
    sums["sent_bytes"] += server.SentBytes() - sentBefore;
    for (const Stage& s : kStages) {
      double from = 0, to = 0;
      if (!at(run, s.from, from) || !at(run, s.to, to)) {
        // A step the manager no longer marks would leave its time unexplained.
        std::fprintf(stderr, "the manager did not mark the steps of %s\n", s.name);
        std::exit(1);
      }
      sums[s.name] += to - from;
    }
  }
  double pauses = 0;
  for (const char* pause : {"wait_open", "wait_close", "db_open", "bar_pause", "timer"}) {
    pauses += sums[pause];
  }
  sums["beyond_pauses"] = sums["total"] - pauses;
  for (const auto& [name, sum] : sums) {
    const std::string counter = name == "sent_bytes" ? name : name + "_ms";
    state.counters[counter] = benchmark::Counter(sum, benchmark::Counter::kAvgIterations);
  }
  state.counters["clubs"] = CatalogueClubs();
  // The counters come out in name order; this line keeps the start-up's.
  const double n = static_cast<double>(state.iterations());
  std::string line = std::string(start == Start::kFirst ? "first" : "second") +
                     " start, time to ready (ms, mean of " + std::to_string(state.iterations()) +
                     "):";
  for (const Stage& s : kStages) {
    if (sums.count(s.name) != 0) line += " " + std::string(s.name) + " " + Format(sums[s.name] / n);
  }
  line += " = total " + Format(sums["total"] / n) + ", beyond the pauses " +
          Format(sums["beyond_pauses"] / n) + "; server sent " +
          std::to_string(static_cast<long long>(sums["sent_bytes"] / n)) + " bytes";
  std::fprintf(stderr, "%s\n", line.c_str());
}

void BM_TimeToReady(benchmark::State& state) {
  TimeToReady(state, TheServer(), Start::kFirst, {});
}
BENCHMARK(BM_TimeToReady)->Unit(benchmark::kMillisecond)->UseManualTime();

// On a home line of 20 Mbit/s, nothing kept: every file comes whole.
void BM_TimeToReady20MbitFirstStart(benchmark::State& state) {
  TimeToReady(state, SlowServer(), Start::kFirst, {});
}
BENCHMARK(BM_TimeToReady20MbitFirstStart)->Unit(benchmark::kMillisecond)->UseManualTime();

// The same line, the server unchanged since a start that kept its files.
void BM_TimeToReady20MbitSecondStart(benchmark::State& state) {
  TimeToReady(state, SlowServer(), Start::kSecond, {});
}
BENCHMARK(BM_TimeToReady20MbitSecondStart)->Unit(benchmark::kMillisecond)->UseManualTime();

// With a simulated QL354 attached, as ./run starts the manager: the
// start-up builds the device's image from the catalogue and resets its
// raw-disk exchange.
void BM_TimeToReadySimulatedQL354(benchmark::State& state) {
  const fs::path devices = TheServer().Folder() / "devices";
  TimeToReady(state, TheServer(), Start::kFirst,
              {"QLM_SIMULATE=QL354", "QLM_SIM_DIR=" + devices.string()});
}
BENCHMARK(BM_TimeToReadySimulatedQL354)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
}  // namespace qlm::bench
