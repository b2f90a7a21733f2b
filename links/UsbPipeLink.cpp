#include "links/UsbPipeLink.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace qlm::links {

namespace {
constexpr size_t kSendPiece = 2048;
constexpr uint8_t kCommandMark = '<';
constexpr uint8_t kAnswerMark = '>';
// The firmware image's own first bytes stand in for the "$" command packet;
// its data starts after the 1024-byte header.
constexpr size_t kFirmwareHeaderCopied = 20;
constexpr size_t kFirmwareHeaderSize = 1024;
// A device has what it still owes from an earlier answer ready at once; a
// short wait keeps an empty pipe cheap before every request.
constexpr unsigned kDrainWaitMs = 50;
constexpr size_t kDrainPiece = 16384;
// The longest answer a device can give is its 4 MB memory after one answer
// packet; a pipe that gives more is a device that does not stop talking, and
// the request goes out anyway.
constexpr size_t kDrainLimit = 4 * 1024 * 1024 + kUsbPacketSize;
}  // namespace

int ParseQLInfo(core::ByteSpan packet, QLInfoBlock& block, core::DeviceInfo& info) {
  block = QLInfoBlock{};
  info = core::DeviceInfo{};
  if (packet.size() < kUsbPacketSize || packet[0] != kAnswerMark || packet[1] != 'I') return 5;
  uint32_t k = packet[62];
  uint32_t address = 0, count = 0, byte6 = 0, byte7 = 0;
  const uint64_t at = kUsbDescriptorBase + k;
  // The descriptor must lie inside the packet; a device that points past it
  // is giving a wrong answer.
  if (at + 8 > kUsbPacketSize || !core::ReadU32LE(packet, at, address) ||
      !core::ReadU16LE(packet, at + 4, count) || !core::ReadU8(packet, at + 6, byte6) ||
      !core::ReadU8(packet, at + 7, byte7)) {
    return 5;
  }
  std::copy_n(packet.begin() + 2, block.raw.size(), block.raw.begin());
  block.courseAddress = address;
  block.courseCount = count;
  block.headerByte6 = byte6 & 0x0F;
  block.headerByte7 = byte7;

  auto digit = [&](size_t i) { return static_cast<int32_t>(packet[i]) - '0'; };
  info.fwVersion = 100 * digit(14) + 10 * digit(16) + digit(17);
  info.model = info.fwVersion < 200 ? 154 : 164;
  info.voiceVersion = 8200;
  info.memoryMB = 4;
  info.dbAddress = static_cast<int32_t>(address);
  info.courseCount = static_cast<int32_t>(count);
  info.dbByte7 = static_cast<int32_t>(byte7);
  info.dbVersion = 10 * digit(9) + digit(11);
  info.dbByte6 = static_cast<int32_t>(block.headerByte6);
  return 0;
}

int UsbPipeLink::Connect() {
  if (!interface_.OpenDeviceInterface()) {
    ctx_.log.LogLine("*** Connect(): NOT_CONNECTED!\r\n");
    return kNoDevice;
  }
  // The handles of the previous connection are never used again.
  sendPipe_.reset();
  readPipe_.reset();
  sendPipe_ = interface_.OpenDevicePipe(platform::kPipeOut);
  if (!sendPipe_) {
    ctx_.log.LogLine("*** Connect(): ERR_OPEN_USB_SEND!\r\n");
    return kNoSendPipe;
  }
  readPipe_ = interface_.OpenDevicePipe(platform::kPipeIn);
  if (!readPipe_) {
    ctx_.log.LogLine("*** Connect(): ERR_OPEN_USB_READ!\r\n");
    return kNoReadPipe;
  }
  return kConnected;
}

int UsbPipeLink::Reconnect() {
  int c = Connect();
  if (c == kConnected) return kOk;
  return c == kNoDevice ? kNotConnected : kPipesNotOpen;
}

void UsbPipeLink::DrainReadPipe() {
  std::vector<uint8_t> scratch(kDrainPiece);
  size_t dropped = 0;
  while (dropped < kDrainLimit) {
    const long n = readPipe_->ReadWithin(
        scratch.data(), std::min(kDrainPiece, kDrainLimit - dropped), kDrainWaitMs);
    if (n <= 0) break;
    dropped += static_cast<size_t>(n);
  }
  if (dropped >= kDrainLimit) {
    ctx_.log.LogLine("*** Drain(): ERR_NOT_QUIET [%lu bytes]\r\n",
                     static_cast<unsigned long>(dropped));
  } else if (dropped > 0) {
    ctx_.log.LogLine(">>> Drain(): DISCARDED [%lu bytes]\r\n", static_cast<unsigned long>(dropped));
  }
}

bool UsbPipeLink::WritePacket() {
  return sendPipe_->Write(packet_.data(), packet_.size()) == static_cast<long>(packet_.size());
}

bool UsbPipeLink::ReadPacket() {
  packet_.fill(0);
  // A transfer that times out part-way returns what arrived; the zeros left
  // in the rest of the buffer are not an answer.
  return readPipe_->Read(packet_.data(), packet_.size()) == static_cast<long>(packet_.size());
}

int UsbPipeLink::Send(const uint8_t* data, size_t length, bool dispatch) {
  if (int c = Reconnect()) return c;
  if (length % kUsbPacketSize != 0) {
    ctx_.log.LogLine("*** Send(): ERR_SIZE!\r\n");
    return 3;
  }
  size_t sent = 0;
  while (sent < length) {
    const size_t piece = std::min(kSendPiece, length - sent);
    const long n = sendPipe_->Write(data + sent, piece);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
    if (progress_.bar != nullptr) progress_.Advance(static_cast<double>(n), length);
    if (dispatch) ctx_.pump.DispatchPending();
    if (static_cast<size_t>(n) != piece) break;
  }
  if (sent != length) {
    ctx_.log.LogLine("*** Send(): ERR_SEND_DATA!\r\n");
    return 4;
  }
  return kOk;
}

int UsbPipeLink::Read(uint8_t* buffer, size_t length) {
  if (int c = Reconnect()) return c;
  if (length % kUsbPacketSize != 0) {
    ctx_.log.LogLine("*** Read(): ERR_SIZE!\r\n");
    return 3;
  }
  // Whole pieces of packets per transfer, as Send writes them: a transfer
  // and a turn of the message loop per 64-byte packet would cost the host
  // more than the wire time of the packet is worth. The bar still moves
  // packet by packet.
  for (size_t at = 0; at < length;) {
    const size_t piece = std::min(kSendPiece, length - at);
    const long n = readPipe_->Read(buffer + at, piece);
    const size_t whole = n > 0 ? static_cast<size_t>(n) / kUsbPacketSize : 0;
    if (progress_.bar != nullptr) {
      for (size_t i = 0; i < whole; ++i) {
        progress_.Advance(static_cast<double>(kUsbPacketSize), length);
      }
    }
    // A short packet would leave part of the slot unread; it is a failure
    // like no packet at all.
    if (n != static_cast<long>(piece)) {
      ctx_.log.LogLine("*** Read(): ERR_READ_DATA!\r\n");
      return 4;
    }
    at += piece;
    ctx_.pump.DispatchPending();
  }
  return kOk;
}

int UsbPipeLink::SendCommand(uint8_t code, uint32_t argument) {
  if (int c = Reconnect()) return c;
  DrainReadPipe();
  packet_.fill(0);
  packet_[0] = kCommandMark;
  packet_[1] = code;
  core::PutU32LE(packet_.data() + 6, argument);
  if (!WritePacket()) {
    ctx_.log.LogLine("*** SendCommand(): ERR_SEND!\r\n");
    return 3;
  }
  return kOk;
}

int UsbPipeLink::ReadResponse(uint32_t& value1, uint32_t& value2) {
  if (int c = Reconnect()) return c;
  if (!ReadPacket()) {
    ctx_.log.LogLine("*** ReadResponse(): ERR_READ!\r\n");
    return 3;
  }
  if (packet_[0] != kAnswerMark || packet_[1] != 'C') {
    ctx_.log.LogLine("*** ReadResponse(): ERR_WRONG_HEAD!\r\n");
    return 4;
  }
  core::ByteSpan p(packet_);
  core::ReadU32LE(p, 2, value1);
  core::ReadU32LE(p, 6, value2);
  return kOk;
}

int UsbPipeLink::GetQLInfo(QLInfoBlock& block, core::DeviceInfo& info) {
  block = QLInfoBlock{};
  info = core::DeviceInfo{};
  if (int c = SendCommand('I', 0)) return c;
  if (!ReadPacket()) {
    ctx_.log.LogLine("*** GetQLInfo(): ERR_READ_RESPONSE!\r\n");
    return 4;
  }
  if (ParseQLInfo(packet_, block, info) != 0) {
    ctx_.log.LogLine("*** QLInfo(): ERR_WRONG_HEAD!\r\n");
    return 5;
  }
  return kOk;
}

int UsbPipeLink::Download(uint8_t code, const uint8_t* data, size_t length) {
  if (int c = Reconnect()) return c;
  // A firmware image must also hold its whole header.
  if (length == 0 || length % kUsbPacketSize != 0 ||
      (code == '$' && length <= kFirmwareHeaderSize)) {
    ctx_.log.LogLine("*** Download(): ERR_SIZE!\r\n");
    return 3;
  }
  const uint8_t* payload = data;
  size_t payloadLength = length;
  if (code == '$') {
    DrainReadPipe();
    packet_.fill(0);
    std::memcpy(packet_.data(), data, kFirmwareHeaderCopied);
    if (!WritePacket()) {
      ctx_.log.LogLine("*** Download(): ERR_SEND_COMMAND_HDR!\r\n");
      return 4;
    }
    payload = data + kFirmwareHeaderSize;
    payloadLength = length - kFirmwareHeaderSize;
  } else if (SendCommand(code, static_cast<uint32_t>(length)) != kOk) {
    ctx_.log.LogLine("*** Download(): ERR_SEND_COMMAND_BIN!\r\n");
    return 5;
  }
  if (Send(payload, payloadLength, true) != kOk) {
    ctx_.log.LogLine("*** Download(): ERR_SEND_DATA!\r\n");
    return 6;
  }
  return kOk;
}

void UsbPipeLink::StepProgress(double amount) {
  if (progress_.bar == nullptr) return;
  progress_.Step(amount);
}

}  // namespace qlm::links
