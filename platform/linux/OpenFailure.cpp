/*
 * Builds the log text for a failed open. Permission errors get a short form without the system's
 * text.
 */
#include "platform/linux/OpenFailure.h"

#include <cerrno>
#include <cstring>

namespace qlm::platform {

std::string OpenFailureText(const std::string& node, const char* access, int error) {
  if (error == EACCES || error == EPERM) {
    return "permission denied: " + node + " (" + access + ")";
  }
  return "cannot open " + node + " (" + access + "): " + std::strerror(error);
}

}  // namespace qlm::platform
