/*
 * Parses any bytes as a raw-disk information block and a download header. It traps when a parsed
 * block fails validation or yields an identity that is too long or does not begin with "nrvV".
 */
#include <cstddef>
#include <cstdint>
#include <string>

#include "links/RawDiskFormats.h"

// The information block and the download header come from the device.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qlm::links::rawdisk;
  const qlm::core::ByteSpan bytes(data, size);
  qlm::core::DeviceInfo info;
  std::string identity;
  const bool parsed = ParseInfoBlock(bytes, info, identity);
  if (parsed && !InfoBlockValid(bytes)) __builtin_trap();
  if (identity.size() > kInfoIdLength) __builtin_trap();
  if (!identity.empty() && identity.compare(0, 4, "nrvV") != 0) __builtin_trap();
  CheckDownloadHeader(bytes);
  return 0;
}
