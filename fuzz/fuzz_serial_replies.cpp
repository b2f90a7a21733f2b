// Whatever a serial device sends, fed to each reply and block reader in turn.
#include <array>
#include <cstddef>
#include <cstdint>

#include "core/Log.h"
#include "links/SerialLinkFrames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qlm::core::CapturingSink sink;
  qlm::core::Log log(&sink);
  uint32_t a = 0, b = 0;
  // Zero-filled and full-sized, so the block reader always has a whole block to write into.
  std::array<uint8_t, qlm::links::kBlockSize> block{};
  {
    // Each reader gets a fresh source over the same bytes, so what one reader consumed does not
    // move where the next one starts.
    qlm::links::BufferByteSource source(data, size);
    qlm::links::ReadAckFrom(source, log, 100000);
  }
  {
    qlm::links::BufferByteSource source(data, size);
    qlm::links::ReadValueFrom(source, log, 100000, a);
  }
  {
    qlm::links::BufferByteSource source(data, size);
    qlm::links::ReadValuesFrom(source, log, 100000, a, b);
  }
  {
    qlm::links::BufferByteSource source(data, size);
    qlm::links::ReadBlockFrom(source, log, 100000, block.data());
    // The block reader must never count more bytes consumed than the input holds.
    if (source.Consumed() > size) __builtin_trap();
  }
  return 0;
}
