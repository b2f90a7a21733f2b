/*
 * Keeps at most one volume open for raw sector access, opened by letter through the drive system.
 * Every sector call fails while access is unavailable or nothing is open, and opening a different
 * letter first closes the current volume.
 */
#include "links/RawVolume.h"

namespace qlm::links {

bool RawVolume::Open(char letter) {
  if (!available_) return false;
  // Asking again for the letter already open keeps the current handle instead of reopening it.
  if (sectors_ && letter_ == letter) return true;
  Close();
  std::unique_ptr<platform::RawSectors> sectors;
  if (!drives_.OpenRaw(letter, sectors) || !sectors) return false;
  sectors_ = std::move(sectors);
  letter_ = letter;
  return true;
}

bool RawVolume::ReadSector(uint32_t sector, uint8_t* buffer) {
  if (!available_ || !sectors_) return false;
  return sectors_->ReadSector(sector, buffer);
}

bool RawVolume::ReadSectors(uint32_t first, uint32_t count, uint8_t* buffer) {
  if (!available_ || !sectors_) return false;
  return sectors_->ReadSectors(first, count, buffer);
}

bool RawVolume::WriteSector(uint16_t sector, const uint8_t* buffer) {
  if (!available_ || !sectors_) return false;
  return sectors_->WriteSector(sector, buffer);
}

void RawVolume::Close() {
  sectors_.reset();
  letter_ = 0;
}

}  // namespace qlm::links
