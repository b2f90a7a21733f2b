#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qlm::tools {

// A club name as one field of one line of a tool's list: the names come
// from the server's catalogue, and a control byte in one (a tab, a line
// break, a terminal's escape, also the C1 controls as UTF-8 writes them)
// would split the line, forge another or drive the terminal. Each such byte
// or pair is a '_'. Header only: qlm-device does not link the tools library.
inline std::string FieldText(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<uint8_t>(name[i]);
    if (c == 0xC2 && i + 1 < name.size() && static_cast<uint8_t>(name[i + 1]) >= 0x80 &&
        static_cast<uint8_t>(name[i + 1]) <= 0x9F) {
      out += '_';
      ++i;
    } else {
      out += c < 0x20 || c == 0x7F ? '_' : name[i];
    }
  }
  return out;
}

}  // namespace qlm::tools
