#pragma once

#include <string>

namespace qlm::platform {

// Facts about the computer for reports and font choice. Texts are "X" when
// unknown.
class SystemInfo {
 public:
  virtual ~SystemInfo() = default;
  // The operating system's name, e.g. "Debian GNU/Linux 12 (bookworm)".
  virtual std::string OsName() = 0;
  // The operating system's major version (on Linux the kernel's).
  virtual int OsMajorVersion() = 0;
  virtual std::string Processor() = 0;
  virtual std::string Manufacturer() = 0;
  virtual std::string Product() = 0;
};

// Fixed answers, for tests.
class FixedSystemInfo final : public SystemInfo {
 public:
  std::string osName = "Test OS", processor = "Test CPU", manufacturer = "Test Maker",
              product = "Test Box";
  int osMajorVersion = 6;
  std::string OsName() override { return osName; }
  int OsMajorVersion() override { return osMajorVersion; }
  std::string Processor() override { return processor; }
  std::string Manufacturer() override { return manufacturer; }
  std::string Product() override { return product; }
};

}  // namespace qlm::platform
