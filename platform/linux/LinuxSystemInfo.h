#pragma once

#include <string>

#include "platform/SystemInfo.h"

namespace qlm::platform {

// /etc/os-release, the kernel release, /proc/cpuinfo and the firmware's DMI
// texts. The root can be moved for tests.
class LinuxSystemInfo final : public SystemInfo {
 public:
  explicit LinuxSystemInfo(std::string root = "") : root_(std::move(root)) {}
  std::string OsName() override;
  int OsMajorVersion() override;
  std::string Processor() override;
  std::string Manufacturer() override;
  std::string Product() override;

 private:
  std::string root_;
};

// Pure parsers of the texts above, kept apart from the reading.
std::string ParseOsReleaseName(const std::string& osRelease);
int ParseKernelMajor(const std::string& release);
std::string ParseCpuModel(const std::string& cpuinfo);

}  // namespace qlm::platform
