#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "platform/UsbPipes.h"

namespace qlm::sim {

// A device of the two-pipe family behind the UsbPipes seam. It answers the
// 64-byte command packets "<I", "<C", "<S" and "<$" the way the firmware
// does, keeps the course data it is given and records every packet it gets.
class UsbPipeDevice final : public platform::UsbPipes {
 public:
  struct State {
    std::string firmwareText = "V1.05";  // packet bytes 13..17
    std::string databaseText = "D1.6";   // packet bytes 8..11
    uint8_t descriptorOffset = 50;       // k: the descriptor sits at packet byte 2 + k
    uint32_t courseAddress = 0x10000;
    uint16_t courseCount = 0;
    uint8_t headerByte6 = 0x05;
    uint8_t headerByte7 = 0;
    core::Bytes courseData;  // what "C" reports and sends
    // The last course data taken with "S", whole. When it is a database
    // image ("NRQL" header), the device reports its index from then on:
    // address and count from the header, the data from the index to the end.
    core::Bytes image;
  };
  // Ways to misbehave, all off by default.
  struct Faults {
    std::set<std::string> unopenable;  // device paths that refuse to open
    bool noSendPipe = false;
    bool noReadPipe = false;
    long writeBudget = -1;  // bytes accepted on the OUT pipe before writes fail; -1 no limit
    bool silent = false;    // never answers
    // When nonzero, each read gets at most this many bytes, like a transfer
    // that times out part-way. The rest stays queued on the device, which
    // sends it on the next read whoever asks.
    size_t readCut = 0;
    // Bytes queued before every answer ("I", "C"): a device that first
    // refuses or complains, then answers all the same.
    core::Bytes leading;
    // Bytes queued after every answer: a device that says more than it was
    // asked for.
    core::Bytes trailing;
  };

  explicit UsbPipeDevice(std::vector<std::string> paths = {"sim:usb0"})
      : paths_(std::move(paths)) {}

  // Called as each piece the host writes arrives, before the device takes
  // it: a test can hold the transfer there.
  std::function<void()> onWritePiece;

  State& state() { return state_; }
  Faults& faults() { return faults_; }
  // Unplugging and plugging back: the device leaves the firmware loader and
  // forgets what it was in the middle of.
  void Replug();
  // Stores a database image as if the host had sent it with "S".
  void StoreImage(core::Bytes image);

  // Every write on the OUT pipe, as written.
  const std::vector<core::Bytes>& Writes() const { return writes_; }
  // The firmware the loader took after "$" (header packet not included).
  const core::Bytes& ReceivedFirmware() const { return firmware_; }
  const core::Bytes& FirmwareHeaderPacket() const { return firmwareHeader_; }

  std::vector<std::string> DevicePaths() override { return paths_; }
  std::unique_ptr<platform::UsbDevice> OpenDevice(const std::string& path) override;
  std::unique_ptr<platform::UsbPipe> OpenPipe(const std::string& path,
                                              const std::string& pipeName) override;

  // The device side of the two pipes.
  long HostWrite(const uint8_t* data, size_t len);
  long HostRead(uint8_t* data, size_t len);

 private:
  enum class Mode { kCommand, kCourseData, kFirmware };
  bool Present(const std::string& path) const;
  void Command(const uint8_t* packet);
  // Queues one answer with the bytes the faults put around it.
  void QueueAnswer(const core::Bytes& answer);
  void QueueInformation();
  void TakeImage();

  std::vector<std::string> paths_;
  State state_;
  Faults faults_;
  Mode mode_ = Mode::kCommand;
  size_t expected_ = 0;
  core::Bytes incoming_;
  core::Bytes outgoing_;
  size_t outgoingAt_ = 0;
  core::Bytes firmware_;
  core::Bytes firmwareHeader_;
  std::vector<core::Bytes> writes_;
  long written_ = 0;
};

}  // namespace qlm::sim
