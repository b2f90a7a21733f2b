#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/OpenFailure.h"
#include "platform/linux/TermiosSerialPorts.h"

namespace qlm::platform {
namespace {

// A missing permission is named as such, with the node and the access, so
// the user knows which rule or group to look at; any other failure keeps the
// system's own words.
TEST(OpenFailure, TextNamesNodeAccessAndWhy) {
  struct Case {
    int error;
    const char* access;
    std::string text;
  };
  const std::vector<Case> cases = {
      {EACCES, "read/write", "permission denied: /dev/sdb1 (read/write)"},
      {EPERM, "read", "permission denied: /dev/sdb1 (read)"},
      {ENOENT, "read/write",
       std::string("cannot open /dev/sdb1 (read/write): ") + std::strerror(ENOENT)},
      {EBUSY, "read", std::string("cannot open /dev/sdb1 (read): ") + std::strerror(EBUSY)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OpenFailureText("/dev/sdb1", c.access, c.error), c.text) << c.error;
  }
}

TEST(OpenFailure, SerialPortThatWillNotOpenIsReported) {
  std::vector<std::string> reports;
  SerialOpenError error = SerialOpenError::kNone;
  const std::string node = "/dev/qlm-no-such-port";
  EXPECT_EQ(
      OpenTermiosPort(node, &error, [&](const std::string& text) { reports.push_back(text); }),
      nullptr);
  EXPECT_EQ(error, SerialOpenError::kFailed);
  EXPECT_EQ(reports, std::vector<std::string>{"cannot open " + node +
                                              " (read/write): " + std::strerror(ENOENT)});
}

}  // namespace
}  // namespace qlm::platform
