#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "tools/dbtool/Command.h"

namespace qlm::tools {

static std::vector<const Command*>& Registry() {
  static std::vector<const Command*> commands;
  return commands;
}

Command::Command(const char* n, const char* u, Run r) : name(n), usage(u), run(r) {
  Registry().push_back(this);
}

const std::vector<const Command*>& Commands() {
  return Registry();
}

}  // namespace qlm::tools

namespace {

void Usage(FILE* out) {
  std::fprintf(out, "usage:\n");
  for (const auto* c : qlm::tools::Commands()) std::fprintf(out, "  qlm-dbtool %s\n", c->usage);
}

// What a command prints is often its result: a dump redirected to the file
// that `build` reads back, a list. Lines that did not reach standard output
// (a full disk behind the redirection) leave that file cut short, so such a
// run does not end as a success.
int OutputWritten(int exit) {
  std::cout.flush();
  if (std::cout.good() && std::fflush(stdout) == 0 && !std::ferror(stdout)) return exit;
  std::fprintf(stderr, "qlm-dbtool: cannot write standard output\n");
  return exit == 0 ? 1 : exit;
}

}  // namespace

int main(int argc, char** argv) {
  using qlm::tools::Commands;
  if (argc >= 2) {
    // Asked for, the usage is the answer: standard output and success.
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
      Usage(stdout);
      return OutputWritten(0);
    }
    for (const auto* c : Commands()) {
      if (std::strcmp(c->name, argv[1]) == 0)
        return OutputWritten(c->run(std::vector<std::string>(argv + 2, argv + argc)));
    }
  }
  Usage(stderr);
  return 2;
}
