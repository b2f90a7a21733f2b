#pragma once

#include <functional>
#include <string>

namespace qlm::platform {

// Where a Linux service tells which device node it could not open and why,
// so that the log points the user at the node and the access it lacked
// (a udev rule or group that did not apply) instead of a bare failure.
using OpenFailureReport = std::function<void(const std::string& text)>;

// The text of an open that failed with `error` (an errno value) on `node`,
// which was wanted for `access` ("read", "read/write"):
// "permission denied: /dev/sdb1 (read/write)" for EACCES and EPERM, else
// "cannot open /dev/sdb1 (read/write): <the system's text for the error>".
std::string OpenFailureText(const std::string& node, const char* access, int error);

}  // namespace qlm::platform
