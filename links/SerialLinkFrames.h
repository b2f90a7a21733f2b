#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/Log.h"

namespace qlm::links {

// Frame bytes of the serial protocol. Numbers on the wire are big-endian and
// frames end with the XOR of every byte before it.
inline constexpr uint8_t kFrameMark = 0xCA;
inline constexpr uint8_t kAckCode = 0x66;
inline constexpr uint8_t kNacCode = 0x99;
inline constexpr uint8_t kFlashFailCode = 0x69;
inline constexpr uint8_t kDeviceDataCode = 0x55;
inline constexpr uint8_t kHostDataCode = 0xAA;
inline constexpr size_t kCommandFrameSize = 12;
inline constexpr size_t kBlockSize = 1024;
inline constexpr size_t kBlockFrameSize = kBlockSize + 4;
inline constexpr size_t kPageSize = 256;
inline constexpr size_t kPageFrameSize = kPageSize + 3;
inline constexpr uint8_t kPageAccepted = '!';
inline constexpr uint8_t kPageRejected = 0x40;

// Command codes of SendCommand.
enum SerialCommand : int {
  kCommandDownload = 0,         // CA 33: receive length bytes at an address; ACK
  kCommandCourseQuery = 2,      // CA C3: start address and length of the course data
  kCommandLoader = 5,           // CC BB: switch to the firmware loader; no reply
  kCommandFirmwareVersion = 6,  // "FW": the version as one value
};

// Reply codes of the readers.
enum ReplyResult : int { kReplyOk = 0, kReplyTimeout = 1, kReplyNac = 2, kReplyFlashFail = 3 };

uint8_t XorOf(const uint8_t* bytes, size_t count);

// The 12-byte command frame; false for a code outside the table.
bool BuildCommandFrame(int code, uint32_t argument1, uint32_t argument2,
                       std::array<uint8_t, kCommandFrameSize>& frame);
// The two command bytes of a code; false for a code outside the table.
bool CommandBytes(int code, uint8_t& first, uint8_t& second);
void BuildDataBlock(const uint8_t* data, std::array<uint8_t, kBlockFrameSize>& frame);
void BuildFirmwarePage(uint16_t page, const uint8_t* data,
                       std::array<uint8_t, kPageFrameSize>& frame);

// Where the readers take the device's bytes from: the link's receive ring,
// or a fixed buffer when the readers are tested on their own.
class SerialByteSource {
 public:
  virtual ~SerialByteSource() = default;
  virtual std::optional<uint8_t> ReadByte(uint32_t ms) = 0;
  virtual bool ReadBytes(uint8_t* out, size_t count, uint32_t ms) = 0;
  virtual uint32_t Ticks() = 0;
  virtual void DispatchMessages() = 0;
};

// Bytes from a fixed buffer; time advances one tick per byte asked for, so
// every reader ends once the buffer is used up.
class BufferByteSource final : public SerialByteSource {
 public:
  BufferByteSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  std::optional<uint8_t> ReadByte(uint32_t) override;
  bool ReadBytes(uint8_t* out, size_t count, uint32_t) override;
  uint32_t Ticks() override { return ticks_; }
  void DispatchMessages() override {}
  size_t Consumed() const { return at_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  uint32_t ticks_ = 0;
};

// Waits for a two-byte short reply. Bytes that are no reply are skipped.
int ReadAckFrom(SerialByteSource& source, core::Log& log, uint32_t ms);
// The device's value, two-value and data block replies (CA 55 ...). The
// outputs are written only when the frame's checksum holds.
int ReadValueFrom(SerialByteSource& source, core::Log& log, uint32_t ms, uint32_t& value);
int ReadValuesFrom(SerialByteSource& source, core::Log& log, uint32_t ms, uint32_t& value1,
                   uint32_t& value2);
int ReadBlockFrom(SerialByteSource& source, core::Log& log, uint32_t ms, uint8_t* block);

}  // namespace qlm::links
