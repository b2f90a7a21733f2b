#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/Texts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qlm::core::TextTables tables;
  int badLine = 0;
  std::string_view resource(reinterpret_cast<const char*>(data), size);
  bool ok = qlm::core::ParseTextTables(resource, tables, badLine);
  // A rejected resource names its line, unless there was nothing to read.
  if (ok ? badLine != 0 : (badLine == 0 && size != 0)) __builtin_trap();
  return 0;
}
