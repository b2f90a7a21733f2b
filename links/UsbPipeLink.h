#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/Bytes.h"
#include "core/Context.h"
#include "core/DeviceInfo.h"
#include "core/ProgressBar.h"
#include "links/UsbDeviceInterface.h"
#include "platform/UsbPipes.h"

namespace qlm::links {

// Host copy of the device's information block: packet bytes 2..51 and the
// database descriptor found through byte 62.
struct QLInfoBlock {
  std::array<uint8_t, 50> raw{};  // packet bytes 2..51
  uint32_t courseAddress = 0;
  uint32_t courseCount = 0;  // 16 bits on the wire
  uint32_t headerByte6 = 0;  // low nibble of the descriptor's byte 6
  uint32_t headerByte7 = 0;

  // Firmware version text "Vd.dd" (packet bytes 13..17).
  const uint8_t* FirmwareText() const { return raw.data() + 11; }
};

inline constexpr size_t kUsbPacketSize = 64;
// Descriptor offsets are counted from this packet byte.
inline constexpr size_t kUsbDescriptorBase = 2;

// Fills both records from a 64-byte "I" answer. Returns 0, or 5 when the
// header is not ">" "I" or the descriptor would lie outside the packet.
int ParseQLInfo(core::ByteSpan packet, QLInfoBlock& block, core::DeviceInfo& info);

// The link of the models that expose two bulk pipes: fixed 64-byte command
// and answer packets and data in multiples of 64 bytes, written and read
// synchronously on the caller's thread. Every operation connects anew.
class UsbPipeLink {
 public:
  enum ConnectResult { kConnected = 0, kNoDevice = 1, kNoSendPipe = 3, kNoReadPipe = 4 };
  // Codes shared by every operation that connects first.
  enum : int { kOk = 0, kNotConnected = 1, kPipesNotOpen = 2 };

  UsbPipeLink(core::Context& ctx, platform::UsbPipes& usb) : ctx_(ctx), interface_(usb) {}

  int Connect();
  // 3: length not a multiple of 64 (nothing written); 4: write failure.
  int Send(const uint8_t* data, size_t length, bool dispatch);
  // 3: length not a multiple of 64; 4: read failure.
  int Read(uint8_t* buffer, size_t length);
  // 3: the packet was not written whole.
  int SendCommand(uint8_t code, uint32_t argument);
  // 3: read failure; 4: not a "C" answer.
  int ReadResponse(uint32_t& value1, uint32_t& value2);
  // The SendCommand code, 4 no answer, 5 wrong answer.
  int GetQLInfo(QLInfoBlock& block, core::DeviceInfo& info);
  // 3 bad length, 4 firmware header not written, 5 command not written,
  // 6 data not sent.
  int Download(uint8_t code, const uint8_t* data, size_t length);
  void StepProgress(double amount);

  core::ProgressAttachment& Progress() { return progress_; }
  UsbDeviceInterface& Interface() { return interface_; }

 private:
  // Connect, with its result mapped to the operations' codes.
  int Reconnect();
  // Reads and drops what the device still has queued, so that a request
  // never reads the rest of an earlier answer as its own.
  void DrainReadPipe();
  // Whole 64-byte packets only, in either direction.
  bool WritePacket();
  bool ReadPacket();

  core::Context& ctx_;
  UsbDeviceInterface interface_;
  std::unique_ptr<platform::UsbPipe> sendPipe_;
  std::unique_ptr<platform::UsbPipe> readPipe_;
  std::array<uint8_t, kUsbPacketSize> packet_{};
  core::ProgressAttachment progress_;
};

}  // namespace qlm::links
