// Every program answers --help with its usage on standard output and
// success, so that `qlm-xxx --help | less` shows it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace qlm::tools {
namespace {

struct Output {
  int exit = -1;
  std::string out;
};

// Standard output only; standard error is dropped.
Output Standard(const std::string& command) {
  Output o;
  FILE* pipe = ::popen((command + " </dev/null 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return o;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) o.out.append(buffer, n);
  const int status = ::pclose(pipe);
  o.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

TEST(ProgramHelp, EveryToolPrintsItsUsageOnStandardOutput) {
  const struct {
    const char* program;
    const char* shows;  // a line of its usage
  } programs[] = {
      {QLM_DEVICE_PROGRAM, "  manual-upgrade QLnnn"},
      {QLM_DBTOOL_PROGRAM, "  qlm-dbtool build"},
      {QLM_SERVER_PROGRAM, "usage: qlm-server --data FOLDER"},
  };
  for (const auto& p : programs) {
    for (const char* option : {"--help", "-h"}) {
      const Output o = Standard(std::string(p.program) + " " + option);
      EXPECT_EQ(o.exit, 0) << p.program << " " << option;
      EXPECT_NE(o.out.find(p.shows), std::string::npos) << p.program << " " << option << "\n"
                                                        << o.out;
    }
  }
}

// A dump or a list redirected to a file on a full disk must not end as a
// success with the file cut short.
TEST(ProgramHelp, DataToolFailsWhenItsOutputCannotBeWritten) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no writable /dev/full on this system";
  const std::string tool = QLM_DBTOOL_PROGRAM;
  const std::string catalogue = std::string(QLM_SAMPLE_SERVER_DIR) + "/QLDB20.bin";
  for (const std::string& arguments :
       std::vector<std::string>{"dump " + catalogue, "list " + catalogue, "--help"}) {
    // Its standard error is what the pipe reads.
    const Output o = Standard("{ " + tool + " " + arguments + " 2>&1 >/dev/full; }");
    EXPECT_EQ(o.exit, 1) << arguments;
    EXPECT_EQ(o.out, "qlm-dbtool: cannot write standard output\n") << arguments;
  }
}

}  // namespace
}  // namespace qlm::tools
