// The information packet a two-pipe device sends in answer to "I".
#include <cstddef>
#include <cstdint>

#include "links/UsbPipeLink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qlm::links::QLInfoBlock block;
  qlm::core::DeviceInfo info;
  if (qlm::links::ParseQLInfo(qlm::core::ByteSpan(data, size), block, info) == 0) {
    // A parsed descriptor always came from inside the packet.
    if (size < 64 || 2u + data[62] + 8u > 64u) __builtin_trap();
  }
  return 0;
}
