#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "sim/RawDiskDevice.h"
#include "tests/kernel/DeviceMedium.h"
#include "tests/kernel/LoopFatVolume.h"

namespace qlm::kernel {

// The firmware of a raw-disk device whose medium is a real FAT volume on a
// loop device. It reads the host's requests and streams from the medium and
// writes its answers into the image underneath, past every cache of the
// host, as a device rewrites its own flash: the host's file system keeps
// what it saw of the answer files before. `memory` holds the device's
// memory (the simulated device's, without its files).
//
// A device's firmware answers during the host's waits; `Step` is called from
// them, so the exchange is the same on every run.
class LoopRawDisk {
 public:
  LoopRawDisk(LoopFatVolume& volume, sim::RawDiskDevice& memory)
      : volume_(volume), memory_(memory) {}

  // Lays the device's files on the mounted volume: the information file
  // "file1_7.bin" and the answer files, whose space the firmware owns, under
  // names the host does not look for until they hold an answer. Then writes
  // the signature sector.
  bool Prepare(std::string& error);
  // Takes a reset block, a request in "file0.bin" or a stream in "test.msc"
  // that reached the medium, and answers.
  void Step();

  int resets = 0;
  int answers = 0;
  int streams = 0;

 private:
  void HideAnswers();

  LoopFatVolume& volume_;
  sim::RawDiskDevice& memory_;
  DeviceMedium medium_{volume_};
  std::array<uint8_t, 512> boot_{};
  uint8_t small_ = 0, large_ = 0;
};

}  // namespace qlm::kernel
