/*
 * Simulates a device of the two-pipe USB family. OpenPipe hands out SimPipe objects that pass
 * OUT-pipe writes to HostWrite and IN-pipe reads to HostRead. HostWrite records each accepted
 * write, then handles the bytes according to the current mode. In command mode they are 64-byte
 * command packets; after "S" they are course data collected up to the announced length; after "$"
 * they are firmware taken until Replug. Answers build up in `outgoing_`, with the configured
 * leading and trailing bytes around them, and HostRead drains that queue, in cut pieces when
 * readCut is set.
 */
#include "sim/UsbPipeDevice.h"

#include <algorithm>
#include <cstring>

#include "sim/DeviceVersions.h"

namespace qlm::sim {

namespace {
constexpr size_t kPacket = 64;

// An empty handle: opening it only confirms that the path is present.
class SimDevice final : public platform::UsbDevice {};

class SimPipe final : public platform::UsbPipe {
 public:
  // `out` selects the direction. The write and read methods of a pipe opened for the other
  // direction return -1.
  SimPipe(UsbPipeDevice& device, bool out) : device_(device), out_(out) {}
  long Write(const uint8_t* data, size_t len) override {
    return out_ ? device_.HostWrite(data, len) : -1;
  }
  long Read(uint8_t* data, size_t len) override { return out_ ? -1 : device_.HostRead(data, len); }
  // What is queued comes at once; the wait matters only to a real bus.
  long ReadWithin(uint8_t* data, size_t len, unsigned) override { return Read(data, len); }

 private:
  UsbPipeDevice& device_;
  bool out_;
};
}  // namespace

bool UsbPipeDevice::Present(const std::string& path) const {
  // A path is present only when it is listed and not marked unopenable.
  return std::find(paths_.begin(), paths_.end(), path) != paths_.end() &&
         faults_.unopenable.count(path) == 0;
}

std::unique_ptr<platform::UsbDevice> UsbPipeDevice::OpenDevice(const std::string& path) {
  if (!Present(path)) return nullptr;
  return std::make_unique<SimDevice>();
}

std::unique_ptr<platform::UsbPipe> UsbPipeDevice::OpenPipe(const std::string& path,
                                                           const std::string& pipeName) {
  if (!Present(path)) return nullptr;
  // A missing-pipe fault makes OpenPipe return null for that pipe, just as for an unknown pipe
  // name.
  if (pipeName == platform::kPipeOut && !faults_.noSendPipe)
    return std::make_unique<SimPipe>(*this, true);
  if (pipeName == platform::kPipeIn && !faults_.noReadPipe)
    return std::make_unique<SimPipe>(*this, false);
  return nullptr;
}

void UsbPipeDevice::Replug() {
  // The loader's image takes over once the device restarts; the firmware
  // names its version in its title.
  FirmwareTitle title;
  // The title is read only if the loader was running. Afterwards, "I" reports the new version, for
  // example "V1.06".
  if (mode_ == Mode::kFirmware && ParseFirmwareTitle(firmware_, kUsbPipeTitleAt, title)) {
    state_.firmwareText = "V" + FirmwareText(title.version);
  }
  mode_ = Mode::kCommand;
  expected_ = 0;
  incoming_.clear();
  // Any answer still queued is dropped, so a read after a replug times out until a new command
  // arrives.
  outgoing_.clear();
  outgoingAt_ = 0;
}

long UsbPipeDevice::HostWrite(const uint8_t* data, size_t len) {
  if (onWritePiece) onWritePiece();
  size_t accepted = len;
  if (faults_.writeBudget >= 0) {
    // The budget counts accepted bytes across all writes. For example, with a budget of 100, 90
    // bytes already written and a 64-byte write, 10 bytes are accepted; the next write gets none
    // and returns -1.
    const long left = std::max(0L, faults_.writeBudget - written_);
    accepted = std::min(len, static_cast<size_t>(left));
    if (accepted == 0) return -1;
  }
  written_ += static_cast<long>(accepted);
  writes_.emplace_back(data, data + accepted);

  switch (mode_) {
    case Mode::kCommand:
      // Commands come one packet per write; anything else is line noise.
      if (accepted == kPacket) Command(data);
      break;
    case Mode::kCourseData: {
      // `incoming_` never exceeds `expected_`, so the subtraction cannot wrap. For example, with
      // 100 bytes expected and two 64-byte writes, the second takes 36 bytes and the other 28 are
      // dropped.
      const size_t take = std::min(accepted, expected_ - incoming_.size());
      incoming_.insert(incoming_.end(), data, data + take);
      if (incoming_.size() == expected_) {
        state_.image = incoming_;
        TakeImage();
        incoming_.clear();
        mode_ = Mode::kCommand;
      }
      break;
    }
    case Mode::kFirmware:
      // The loader takes everything until the device restarts.
      firmware_.insert(firmware_.end(), data, data + accepted);
      break;
  }
  return static_cast<long>(accepted);
}

long UsbPipeDevice::HostRead(uint8_t* data, size_t len) {
  if (outgoingAt_ >= outgoing_.size()) return -1;  // nothing to say: the transfer times out
  const size_t n = std::min(len, outgoing_.size() - outgoingAt_);
  const size_t delivered = faults_.readCut > 0 ? std::min(n, faults_.readCut) : n;
  std::memcpy(data, outgoing_.data() + outgoingAt_, delivered);
  outgoingAt_ += delivered;
  // Once everything queued has been read, the buffer is emptied so that the next answer starts at
  // offset 0.
  if (outgoingAt_ == outgoing_.size()) {
    outgoing_.clear();
    outgoingAt_ = 0;
  }
  return static_cast<long>(delivered);
}

void UsbPipeDevice::Command(const uint8_t* packet) {
  if (packet[0] != '<') return;
  uint32_t argument = 0;
  // Bytes 6..9 of the packet hold a little-endian argument. Only "S" uses it.
  core::ReadU32LE(core::ByteSpan(packet, kPacket), 6, argument);
  switch (packet[1]) {
    case 'I':
      if (!faults_.silent) QueueInformation();
      break;
    case 'C': {
      if (faults_.silent) break;
      core::Bytes answer(kPacket, 0);
      answer[0] = '>';
      answer[1] = 'C';
      core::PutU32LE(answer.data() + 2, state_.courseAddress);
      core::PutU32LE(answer.data() + 6, static_cast<uint32_t>(state_.courseData.size()));
      // The data follows in whole packets.
      answer.insert(answer.end(), state_.courseData.begin(), state_.courseData.end());
      // The answer is padded to whole packets. For example, 100 bytes of data give 64 + 128 = 192
      // bytes.
      answer.resize(kPacket + (state_.courseData.size() + kPacket - 1) / kPacket * kPacket, 0);
      QueueAnswer(answer);
      break;
    }
    case 'S':
      expected_ = argument;
      incoming_.clear();
      // "S" with a length of 0 stays in command mode, and no image is taken.
      if (expected_ > 0) mode_ = Mode::kCourseData;
      break;
    case '$':
      firmwareHeader_.assign(packet, packet + kPacket);
      firmware_.clear();
      mode_ = Mode::kFirmware;
      break;
    default:
      break;
  }
}

void UsbPipeDevice::QueueAnswer(const core::Bytes& answer) {
  outgoing_.insert(outgoing_.end(), faults_.leading.begin(), faults_.leading.end());
  outgoing_.insert(outgoing_.end(), answer.begin(), answer.end());
  outgoing_.insert(outgoing_.end(), faults_.trailing.begin(), faults_.trailing.end());
}

void UsbPipeDevice::StoreImage(core::Bytes image) {
  state_.image = std::move(image);
  TakeImage();
}

void UsbPipeDevice::TakeImage() {
  const core::ByteSpan image(state_.image);
  uint32_t ca = 0, nc = 0;
  const bool header = image.size() >= 12 && std::memcmp(image.data(), "NRQL", 4) == 0;
  // Without an "NRQL" header, or when the count at the index address lies outside the image, the
  // whole image becomes the course data. The previous address and count are then kept.
  if (!header || !core::ReadU32LE(image, 8, ca) || !core::ReadU16LE(image, ca, nc)) {
    state_.courseData = state_.image;
    return;
  }
  state_.courseAddress = ca;
  state_.courseCount = static_cast<uint16_t>(nc);
  state_.headerByte6 = image[6];
  state_.headerByte7 = image[7];
  state_.courseData.assign(state_.image.begin() + ca, state_.image.end());
}

void UsbPipeDevice::QueueInformation() {
  core::Bytes p(kPacket, 0);
  p[0] = '>';
  p[1] = 'I';
  std::memcpy(p.data() + 8, state_.databaseText.data(),
              std::min<size_t>(4, state_.databaseText.size()));
  std::memcpy(p.data() + 13, state_.firmwareText.data(),
              std::min<size_t>(8, state_.firmwareText.size()));
  p[62] = state_.descriptorOffset;
  // With the default offset of 50, the descriptor fills bytes 52..59. With an offset of 53 or 54,
  // it covers byte 62 and overwrites the offset written there.
  const size_t at = 2 + size_t{state_.descriptorOffset};
  // An offset that points past the packet is sent as it is: that is the
  // broken answer a host must survive.
  if (at + 8 <= kPacket) {
    core::PutU32LE(p.data() + at, state_.courseAddress);
    core::PutU16LE(p.data() + at + 4, state_.courseCount);
    p[at + 6] = state_.headerByte6;
    p[at + 7] = state_.headerByte7;
  }
  QueueAnswer(p);
}

}  // namespace qlm::sim
