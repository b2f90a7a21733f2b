#include <cstdio>
#include <cstring>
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

}  // namespace

int main(int argc, char** argv) {
  using qlm::tools::Commands;
  if (argc >= 2) {
    // Asked for, the usage is the answer: standard output and success.
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
      Usage(stdout);
      return 0;
    }
    for (const auto* c : Commands()) {
      if (std::strcmp(c->name, argv[1]) == 0)
        return c->run(std::vector<std::string>(argv + 2, argv + argc));
    }
  }
  Usage(stderr);
  return 2;
}
