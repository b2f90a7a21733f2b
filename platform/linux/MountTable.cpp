/*
 * Reads mount-table lines into entries and undoes the kernel's octal escapes in the device and
 * mount-point fields.
 */
#include "platform/linux/MountTable.h"

#include <sstream>

namespace qlm::platform {
namespace {

std::string UnescapeMountField(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    auto octal = [&](size_t k) { return k < field.size() && field[k] >= '0' && field[k] <= '7'; };
    // An escape is a backslash and three octal digits, with the first at most 3 so the value fits
    // a byte: "\040" gives 4*8 = 32, a blank. Any other backslash stays.
    if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3) && field[i + 1] <= '3') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

}  // namespace

std::vector<MountEntry> ParseMounts(const std::string& text) {
  std::vector<MountEntry> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    MountEntry e;
    // Lines with fewer than three fields are skipped, and the options after them are ignored.
    if (!(fields >> e.device >> e.mountPoint >> e.fsType)) continue;
    e.device = UnescapeMountField(e.device);
    e.mountPoint = UnescapeMountField(e.mountPoint);
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace qlm::platform
