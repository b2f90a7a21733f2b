#pragma once

#include <string>

namespace qlm::platform {

// A field of /proc/mounts with its octal escapes undone ("\040" is a blank),
// as the kernel writes paths that hold blanks, tabs or backslashes.
std::string UnescapeMountField(const std::string& field);

}  // namespace qlm::platform
