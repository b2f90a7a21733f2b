/*
 * Reads the OS name, the kernel major version, the CPU model, the manufacturer and the product
 * from files under root_, where an empty root means the running system. The parsing is done by
 * free functions that take the file text. A value that cannot be found becomes "X", and an
 * unreadable kernel version becomes 0.
 */
#include "platform/linux/LinuxSystemInfo.h"

#include <sys/utsname.h>

#include <fstream>
#include <sstream>

namespace qlm::platform {
namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Removes trailing newlines, spaces and tabs, but only spaces and tabs at the front.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

std::string OrX(std::string s) { return s.empty() ? "X" : s; }

}  // namespace

std::string ParseOsReleaseName(const std::string& osRelease) {
  std::istringstream in(osRelease);
  std::string line, name;
  while (std::getline(in, line)) {
    // PRETTY_NAME is returned as soon as it is seen, and the first NAME is kept as a fallback.
    // With NAME="Foo" and then PRETTY_NAME="Foo 1", the result is "Foo 1".
    for (const char* key : {"PRETTY_NAME=", "NAME="}) {
      if (line.rfind(key, 0) != 0) continue;
      std::string value = Trim(line.substr(std::string(key).size()));
      // The first and last characters are dropped without checking that they match, so "Foo"
      // becomes Foo.
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) {
        value = value.substr(1, value.size() - 2);
      }
      if (std::string(key) == "PRETTY_NAME=") return OrX(value);
      if (name.empty()) name = value;
    }
  }
  return OrX(name);
}

// Reads the leading digits, so "6.8.0-31" gives 6, and text that starts with a non-digit gives 0.
// Stopping past 100000 keeps a long run of digits from overflowing int.
int ParseKernelMajor(const std::string& release) {
  int major = 0;
  for (char c : release) {
    if (c < '0' || c > '9') break;
    major = major * 10 + (c - '0');
    if (major > 100000) break;
  }
  return major;
}

std::string ParseCpuModel(const std::string& cpuinfo) {
  std::istringstream in(cpuinfo);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) == 0 || line.rfind("Hardware", 0) == 0) {
      auto colon = line.find(':');
      if (colon != std::string::npos) return OrX(Trim(line.substr(colon + 1)));
    }
  }
  return "X";
}

std::string LinuxSystemInfo::OsName() { return ParseOsReleaseName(ReadText(root_ + "/etc/os-release")); }

int LinuxSystemInfo::OsMajorVersion() {
  // A set root reads the release from the file under it instead of asking uname.
  if (!root_.empty()) return ParseKernelMajor(ReadText(root_ + "/proc/sys/kernel/osrelease"));
  struct utsname u {};
  if (uname(&u) != 0) return 0;
  return ParseKernelMajor(u.release);
}

std::string LinuxSystemInfo::Processor() { return ParseCpuModel(ReadText(root_ + "/proc/cpuinfo")); }

std::string LinuxSystemInfo::Manufacturer() {
  return OrX(Trim(ReadText(root_ + "/sys/class/dmi/id/sys_vendor")));
}

std::string LinuxSystemInfo::Product() {
  return OrX(Trim(ReadText(root_ + "/sys/class/dmi/id/product_name")));
}

}  // namespace qlm::platform
