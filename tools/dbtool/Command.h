#pragma once

#include <string>
#include <vector>

namespace qlm::tools {

// One qlm-dbtool command. Each command file registers its commands with a
// static Command object; main() dispatches on the first argument.
struct Command {
  using Run = int (*)(const std::vector<std::string>& args);  // args after the command name
  Command(const char* name, const char* usage, Run run);
  const char* name;
  const char* usage;
  Run run;
};

const std::vector<const Command*>& Commands();

}  // namespace qlm::tools
