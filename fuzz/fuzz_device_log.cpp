#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "core/Log.h"
#include "device/DeviceLog.h"

namespace {

// Formats every line, so the log formats see what the device sent, and
// keeps nothing.
class DiscardingSink final : public qlm::core::LogSink {
 public:
  void Append(const std::string&) override {}
};

void CheckRecord(const qlm::device::DeviceLogRecord& r, const std::string& identity) {
  if (r.DTYPE < -48 || r.DTYPE > 255 - 48) __builtin_trap();
  if (r.BATLV < 0 || r.BATLV > 255) __builtin_trap();
  const std::string form = qlm::device::DevLogForm(identity, r);
  if (form.compare(0, 6 + identity.size(), "DEVID=" + identity) != 0) __builtin_trap();
  if (form.find("&LVAL9=") == std::string::npos) __builtin_trap();
}

// Walks `length` bytes as the upload does and checks what it hands on.
long Walk(qlm::core::Log& log, const uint8_t* bytes, size_t length, const std::string& identity) {
  size_t next = 0;
  const long count = qlm::device::WalkDevLog(
      log, bytes, length, [&](size_t offset, const qlm::device::DeviceLogRecord& record) {
        if (offset % qlm::device::DeviceLogRecord::kSize != 0 || offset < next) __builtin_trap();
        if (offset + qlm::device::DeviceLogRecord::kSize > length) __builtin_trap();
        if (bytes[offset] != 'B') __builtin_trap();
        next = offset + qlm::device::DeviceLogRecord::kSize;
        CheckRecord(record, identity);
      });
  if (count < -1 || (count > 0 && static_cast<size_t>(count) > length / 64)) __builtin_trap();
  return count;
}

}  // namespace

// The identity/log area comes from the device: the first bytes of the input
// stand for the identity the link kept, the input as a whole for the area,
// both as read (any length) and placed in the 65,536 bytes the step reads.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static DiscardingSink sink;
  qlm::core::Log log(&sink);
  // The link keeps an identity as shown: never a zero byte.
  const std::string identity =
      qlm::core::PrintableText(qlm::core::ByteSpan(data, size < 15 ? size : 15));

  qlm::device::DeviceLogRecord record;
  qlm::device::ReadDevLog(log, size, size > 0 ? data : nullptr, record);

  Walk(log, data, size, identity);

  std::vector<uint8_t> area(65536, 0);
  std::memcpy(area.data(), data, size < area.size() ? size : area.size());
  // Whole slots only: the full area never fails the walk.
  if (Walk(log, area.data(), area.size(), identity) < 0) __builtin_trap();
  return 0;
}
