#pragma once

#include <cstdint>
#include <memory>

#include "platform/DriveSystem.h"

namespace qlm::links {

// A volume open for 512-byte sector access, remembered by its letter.
class RawVolume {
 public:
  // `available` false stands for a system without raw volume access: every
  // sector operation then fails.
  explicit RawVolume(platform::DriveSystem& drives, bool available = true)
      : drives_(drives), available_(available) {}

  bool Open(char letter);
  bool ReadSector(uint32_t sector, uint8_t* buffer);
  // Consecutive sectors in as few requests as the volume allows.
  bool ReadSectors(uint32_t first, uint32_t count, uint8_t* buffer);
  // The sector number is 16 bits wide, as the devices' write path takes it.
  bool WriteSector(uint16_t sector, const uint8_t* buffer);
  void Close();
  bool IsOpen() const { return sectors_ != nullptr; }
  char letter() const { return letter_; }

 private:
  platform::DriveSystem& drives_;
  bool available_;
  std::unique_ptr<platform::RawSectors> sectors_;
  char letter_ = 0;
};

}  // namespace qlm::links
