#include "tools/lib/ToolFiles.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace qlm::tools {

bool ReadWholeFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool ReadWholeFile(const std::string& path, core::Bytes& out) {
  std::string text;
  if (!ReadWholeFile(path, text)) return false;
  out.assign(text.begin(), text.end());
  return true;
}

bool WriteWholeFile(const std::string& path, core::ByteSpan bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool ParseNumber(const std::string& text, long min, long max, long& out) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0' || v < min || v > max) return false;
  out = v;
  return true;
}

}  // namespace qlm::tools
