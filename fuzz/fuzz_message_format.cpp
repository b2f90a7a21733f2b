#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/MessageFormat.h"

// Any format with up to three arguments of either kind: the formatter must
// never read an argument it was not given, whatever the placeholders say.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned pick = data[0];
  std::string_view format(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<qlm::core::MessageArg> args;
  for (unsigned i = 0; i < (pick & 3); ++i) {
    if (pick & (4u << i)) {
      args.emplace_back("텍스트");
    } else {
      args.emplace_back(static_cast<long>(pick) * -12345L);
    }
  }
  std::string out = qlm::core::FormatMessage(format, args);
  // Every placeholder is bounded, so the text cannot grow without limit.
  if (out.size() > (format.size() + 1) * (4096 + 16)) __builtin_trap();
  qlm::core::Placeholders(format);
  return 0;
}
