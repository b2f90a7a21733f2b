// The catalogue commands: author, inspect and generate course database files.

#include <iostream>

#include "tools/dbtool/Command.h"
#include "tools/lib/CatalogueTool.h"

namespace qlm::tools {
namespace {

// Each wrapper binds a CatalogueTool runner to standard output and standard error, so it matches
// Command's Run signature.
int Build(const std::vector<std::string>& args) {
  return RunBuild(args, std::cout, std::cerr);
}
int Dump(const std::vector<std::string>& args) {
  return RunDump(args, std::cout, std::cerr);
}
int Check(const std::vector<std::string>& args) {
  return RunCheck(args, std::cout, std::cerr);
}
int List(const std::vector<std::string>& args) {
  return RunList(args, std::cout, std::cerr);
}
int Gen(const std::vector<std::string>& args) {
  return RunGen(args, std::cout, std::cerr);
}

// Each static Command registers itself when the program starts, so these five reach main() with no
// further code. Their usage strings are the lines that the help prints.
const Command kBuild("build", "build CLUBS.json -o FILE", Build);
const Command kDump("dump", "dump FILE", Dump);
const Command kCheck("check", "check FILE", Check);
const Command kList("list", "list FILE [--lang N]", List);
const Command kGen("gen", "gen --clubs N [--seed S] -o FILE", Gen);

}  // namespace
}  // namespace qlm::tools
