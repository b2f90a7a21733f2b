/*
 * Builds the frames the host sends and reads the frames the device answers with, from any
 * SerialByteSource. Commands map through a fixed table to two bytes, followed by two big-endian
 * arguments, 0xFF and the XOR of every earlier byte; data blocks use the same ending. Firmware
 * pages instead end with an additive sum. Every reader resynchronises on the CA mark, and the
 * value, two-value and block readers share ReadDeviceFrame. BufferByteSource replays fixed bytes
 * with one tick per call so the readers can be run without a port.
 */
#include "links/SerialLinkFrames.h"

#include <cstring>

#include "core/Bytes.h"

namespace qlm::links {

namespace {

struct CommandEntry {
  int code;
  uint8_t first;
  uint8_t second;
};
constexpr CommandEntry kCommands[] = {
    {kCommandDownload, 0xCA, 0x33},
    {kCommandCourseQuery, 0xCA, 0xC3},
    {kCommandLoader, 0xCC, 0xBB},
    {kCommandFirmwareVersion, 'F', 'W'},
};

// Finds CA 55 and reads the rest of a frame of `size` bytes into `frame`.
// Returns kReplyOk, kReplyTimeout or kReplyNac (checksum).
int ReadDeviceFrame(SerialByteSource& source, uint32_t ms, uint8_t* frame, size_t size) {
  // The overall window is checked between bytes, and each read may wait the full `ms` again, so a
  // slow trickle can take longer than `ms`.
  const uint32_t start = source.Ticks();
  bool marked = false;
  while (source.Ticks() - start < ms) {
    std::optional<uint8_t> b = source.ReadByte(ms);
    if (!b) return kReplyTimeout;
    // Only CA followed directly by 55 starts a frame; CA CA 55 also starts one.
    if (marked && *b == kDeviceDataCode) {
      frame[0] = kFrameMark;
      frame[1] = kDeviceDataCode;
      // Reads the remaining size - 2 bytes, then checks the XOR of the first size - 1 bytes
      // against the last byte.
      if (!source.ReadBytes(frame + 2, size - 2, ms)) return kReplyTimeout;
      return XorOf(frame, size - 1) == frame[size - 1] ? kReplyOk : kReplyNac;
    }
    // A mark may follow a mark; anything else starts the search again.
    marked = *b == kFrameMark;
  }
  return kReplyTimeout;
}

}  // namespace

std::optional<uint8_t> BufferByteSource::ReadByte(uint32_t) {
  // The tick advances even when nothing is left, so readers that loop on Ticks still end.
  ++ticks_;
  if (at_ >= size_) return std::nullopt;
  return data_[at_++];
}

bool BufferByteSource::ReadBytes(uint8_t* out, size_t count, uint32_t) {
  ++ticks_;
  // at_ never passes size_, so the subtraction cannot wrap.
  if (count > size_ - at_) return false;
  if (count == 0) return true;
  std::memcpy(out, data_ + at_, count);
  at_ += count;
  return true;
}

uint8_t XorOf(const uint8_t* bytes, size_t count) {
  uint8_t x = 0;
  // For example, CA XOR 55 gives 9F.
  for (size_t i = 0; i < count; ++i) x ^= bytes[i];
  return x;
}

bool CommandBytes(int code, uint8_t& first, uint8_t& second) {
  for (const CommandEntry& e : kCommands) {
    if (e.code == code) {
      first = e.first;
      second = e.second;
      return true;
    }
  }
  return false;
}

bool BuildCommandFrame(int code, uint32_t argument1, uint32_t argument2,
                       std::array<uint8_t, kCommandFrameSize>& frame) {
  if (!CommandBytes(code, frame[0], frame[1])) return false;
  // The arguments go big-endian into bytes 2 to 5 and 6 to 9.
  core::PutU32BE(frame.data() + 2, argument1);
  core::PutU32BE(frame.data() + 6, argument2);
  frame[10] = 0xFF;
  // The checksum covers bytes 0 to 10, including the 0xFF.
  frame[11] = XorOf(frame.data(), 11);
  return true;
}

void BuildDataBlock(const uint8_t* data, std::array<uint8_t, kBlockFrameSize>& frame) {
  frame[0] = kFrameMark;
  frame[1] = kHostDataCode;
  std::memcpy(frame.data() + 2, data, kBlockSize);
  frame[kBlockSize + 2] = 0xFF;
  // As with commands, the XOR covers every byte before it, including the 0xFF at 1026.
  frame[kBlockSize + 3] = XorOf(frame.data(), kBlockSize + 3);
}

void BuildFirmwarePage(uint16_t page, const uint8_t* data,
                       std::array<uint8_t, kPageFrameSize>& frame) {
  // The page number goes big-endian first; the final byte is the sum modulo 256 of the 256 data
  // bytes only.
  core::PutU16BE(frame.data(), page);
  std::memcpy(frame.data() + 2, data, kPageSize);
  uint8_t sum = 0;
  for (size_t i = 0; i < kPageSize; ++i) sum = static_cast<uint8_t>(sum + data[i]);
  frame[kPageSize + 2] = sum;
}

int ReadAckFrom(SerialByteSource& source, core::Log& log, uint32_t ms) {
  const uint32_t start = source.Ticks();
  std::optional<uint8_t> b;
  while (source.Ticks() - start < ms) {
    // A mark left over from the previous round is reused instead of reading a new byte, so CA CA
    // 66 is still accepted.
    if (!b || *b != kFrameMark) b = source.ReadByte(ms);
    if (!b) break;
    if (*b == kFrameMark) {
      b = source.ReadByte(ms);
      if (!b) break;
      if (*b == kAckCode) return kReplyOk;
      if (*b == kNacCode) {
        log.LogLine("*** ReadACK(): ERR_CHECKSUM\r\n");
        return kReplyNac;
      }
      if (*b == kFlashFailCode) {
        log.LogLine("*** ReadACK(): ERR_FLASH_FAIL\r\n");
        return kReplyFlashFail;
      }
      // A mark after a mark is read as the start of the reply again.
    }
    // Window messages are dispatched after each byte that is not a reply.
    source.DispatchMessages();
  }
  log.LogLine("*** ReadACK(): TIME_OUT\r\n");
  return kReplyTimeout;
}

int ReadValueFrom(SerialByteSource& source, core::Log& log, uint32_t ms, uint32_t& value) {
  std::array<uint8_t, 8> frame{};
  int c = ReadDeviceFrame(source, ms, frame.data(), frame.size());
  if (c == kReplyOk) {
    // The value is taken from bytes 2 to 5.
    core::ReadU32BE(frame, 2, value);
  } else {
    log.LogLine(c == kReplyNac ? "*** ReadACK(): ERR_CHECKSUM\r\n" : "*** ReadACK(): TIME_OUT\r\n");
  }
  return c;
}

int ReadValuesFrom(SerialByteSource& source, core::Log& log, uint32_t ms, uint32_t& value1,
                   uint32_t& value2) {
  std::array<uint8_t, 12> frame{};
  int c = ReadDeviceFrame(source, ms, frame.data(), frame.size());
  if (c == kReplyOk) {
    core::ReadU32BE(frame, 2, value1);
    // The two values are taken from bytes 2 to 5 and 6 to 9.
    core::ReadU32BE(frame, 6, value2);
  } else {
    log.LogLine(c == kReplyNac ? "*** ReadACK(): ERR_CHECKSUM\r\n" : "*** ReadACK(): TIME_OUT\r\n");
  }
  return c;
}

int ReadBlockFrom(SerialByteSource& source, core::Log& log, uint32_t ms, uint8_t* block) {
  std::array<uint8_t, kBlockFrameSize> frame{};
  int c = ReadDeviceFrame(source, ms, frame.data(), frame.size());
  if (c == kReplyOk) {
    // Only the 1024 data bytes are copied, without the mark, code, 0xFF or checksum.
    std::memcpy(block, frame.data() + 2, kBlockSize);
  } else {
    log.LogLine(c == kReplyNac ? "*** ReadBLK(): ERR_CHECKSUM\r\n" : "*** ReadBLK(): TIME_OUT\r\n");
  }
  return c;
}

}  // namespace qlm::links
