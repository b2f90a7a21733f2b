#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace qlm::tools {

// The catalogue commands of qlm-dbtool, with their output streams passed in
// so that tests run them as the program does. Each returns the exit code:
// 0 success, 1 the data was refused, 2 wrong arguments or unreadable files.
int RunBuild(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int RunDump(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int RunCheck(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int RunList(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int RunGen(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace qlm::tools
