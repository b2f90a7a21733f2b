#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // First byte picks the capacity, so both overflow and success paths run.
  const size_t capacity = static_cast<size_t>(data[0]) * 4;
  std::vector<uint8_t> out(capacity);
  size_t written = 0;
  qlm::core::ExpandZeroRuns(data + 1, size - 1, out.data(), out.size(), written);
  if (written > capacity) __builtin_trap();
  return 0;
}
