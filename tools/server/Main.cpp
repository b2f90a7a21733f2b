// qlm-server: the maker's server for tests, the demo and anyone staging data.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/server/ReferenceServer.h"

namespace {

void Usage(FILE* out = stderr) {
  std::fprintf(out,
               "usage: qlm-server --data FOLDER [--record FILE] [--host ADDRESS] [--port N]\n"
               "                  [--no-length] [--short BYTES] [--post-404] [--refuse-ids]\n"
               "                  [--delay MS] [--damaged-catalogue] [--rate BYTES_PER_SECOND]\n"
               "                  [--ignore-conditions]\n"
               "Serves FOLDER under /QLMData/ and /QLMTest/, answers the /QLM/ scripts and\n"
               "appends every post to FILE (default: posts.jsonl). Prints the address it\n"
               "listens on; stops on SIGINT or SIGTERM. Files carry ETag and Last-Modified;\n"
               "a conditional GET of an unchanged file is answered 304 (--ignore-conditions:\n"
               "never). --rate sends every file's body at that many bytes per second.\n"
               "GET /QLM/sent lists the body bytes sent per file and in total.\n");
}

// The whole of `text` as a decimal number within low..high; otherwise the
// problem is named and the program ends as a usage error.
long long Number(const std::string& option, const char* text, long long low, long long high) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (*text == '\0' || *end != '\0' || errno != 0 || v < low || v > high) {
    std::fprintf(stderr, "qlm-server: %s takes a number from %lld to %lld, not \"%s\"\n",
                 option.c_str(), low, high, text);
    Usage();
    std::exit(2);
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  qlm::tools::ServerOptions options;
  options.recordFile = "posts.jsonl";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "qlm-server: %s needs a value\n", arg.c_str());
        Usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      // Asked for, the usage is the answer: standard output and success.
      Usage(stdout);
      return 0;
    } else if (arg == "--data")
      options.dataFolder = value();
    else if (arg == "--record")
      options.recordFile = value();
    else if (arg == "--host")
      options.host = value();
    else if (arg == "--port")
      options.port = static_cast<int>(Number(arg, value(), 0, 65535));
    else if (arg == "--no-length")
      options.misbehaviour.omitContentLength = true;
    else if (arg == "--short")
      options.misbehaviour.shortBody = Number(arg, value(), 0, INT64_MAX);
    else if (arg == "--post-404")
      options.misbehaviour.postsAnswer404 = true;
    else if (arg == "--refuse-ids")
      options.misbehaviour.refuseIdentities = true;
    else if (arg == "--delay")
      options.misbehaviour.delayMs = static_cast<int>(Number(arg, value(), 0, INT_MAX));
    else if (arg == "--damaged-catalogue")
      options.misbehaviour.damagedCatalogue = true;
    else if (arg == "--ignore-conditions")
      options.misbehaviour.ignoreConditions = true;
    else if (arg == "--rate")
      options.rate = Number(arg, value(), 1, INT64_MAX);
    else {
      std::fprintf(stderr, "qlm-server: unknown option %s\n", arg.c_str());
      Usage();
      return 2;
    }
  }
  // A folder that is not there would have every file answered 404 behind
  // an address that looks fine: a mistyped path is said at once instead.
  struct stat folder {};
  if (options.dataFolder.empty() || ::stat(options.dataFolder.c_str(), &folder) != 0 ||
      !S_ISDIR(folder.st_mode)) {
    std::fprintf(stderr, "qlm-server: --data %s\n",
                 options.dataFolder.empty() ? "FOLDER is needed"
                                            : (options.dataFolder + ": no such folder").c_str());
    Usage();
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // Blocked before the server's threads start, so that only sigwait sees them.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  qlm::tools::ReferenceServer server(options);
  if (!server.Start()) {
    std::fprintf(stderr, "qlm-server: cannot listen on %s:%d\n", options.host.c_str(),
                 options.port);
    return 1;
  }
  std::printf("%s\n", server.Url().c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  server.Stop();
  return 0;
}
