/*
 * Reads and patches the FAT16 volume on the medium as a device would, going under the host's
 * mount. Open parses the boot sector into the layout fields that every later call depends on, so
 * it must succeed first. RootEntries walks the fixed-size root folder and joins long-name pieces
 * onto the short entry that follows them. Find searches that list. ReadFile and WriteFile follow a
 * file's cluster chain through FileSectors: reads take sector numbers, writes take byte offsets.
 */
#include "tests/kernel/DeviceMedium.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "platform/FatVolume.h"

namespace qlm::kernel {
namespace {
constexpr uint32_t kSector = 512;
}  // namespace

bool DeviceMedium::Open() {
  uint8_t boot[kSector];
  if (!volume_.ReadMedium(0, boot)) return false;
  auto u16 = [&](size_t at) { return static_cast<uint32_t>(boot[at] | (boot[at + 1] << 8)); };
  // The bytes-per-sector field must be 512 and the type label must read FAT16.
  if (u16(11) != kSector || std::memcmp(boot + 54, "FAT16", 5) != 0) return false;
  perCluster_ = boot[13];
  fatStart_ = u16(14);
  // Reserved sectors plus every FAT copy: 16 reserved and 2 FATs of 32 sectors put the root at
  // sector 80.
  rootStart_ = fatStart_ + uint64_t{boot[16]} * u16(22);
  rootEntries_ = u16(17);
  // 512 root entries of 32 bytes take 32 sectors, so data starts at 112.
  dataStart_ = rootStart_ + rootEntries_ * 32 / kSector;
  return perCluster_ != 0;
}

std::vector<DeviceMedium::Entry> DeviceMedium::RootEntries() {
  std::vector<Entry> out;
  uint8_t sector[kSector];
  std::string longName;
  slots_ = rootEntries_;
  for (uint64_t i = 0; i < rootEntries_; ++i) {
    // Sixteen 32-byte entries fill a sector, so a new sector is read at every sixteenth entry.
    if (i % 16 == 0 && !volume_.ReadMedium(rootStart_ + i / 16, sector)) break;
    const uint8_t* e = sector + (i % 16) * 32;
    // A zero first byte ends the folder; slots_ then counts the deleted and long-name entries
    // before it as well.
    if (e[0] == 0) {
      slots_ = i;
      break;
    }
    // A deleted entry drops any long name gathered so far.
    if (e[0] == 0xE5) {
      longName.clear();
      continue;
    }
    if (e[11] == 0x0F) {
      // The pieces come last first, 13 UTF-16 letters each; the names here
      // are ASCII.
      std::string piece;
      for (size_t at : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30}) {
        if (e[at] == 0 && e[at + 1] == 0) break;
        if (e[at] != 0xFF) piece += static_cast<char>(e[at]);
      }
      longName = piece + longName;
      continue;
    }
    Entry entry;
    entry.longName = std::move(longName);
    longName.clear();
    // This is a byte offset, which is where Rename writes the new short name.
    entry.offset = rootStart_ * kSector + i * 32;
    std::memcpy(entry.name.data(), e, 11);
    entry.attributes = e[11];
    entry.firstCluster = static_cast<uint16_t>(e[26] | (e[27] << 8));
    entry.size = static_cast<uint32_t>(e[28] | (e[29] << 8) | (e[30] << 16) | (e[31] << 24));
    out.push_back(entry);
  }
  return out;
}

bool DeviceMedium::Find(const std::string& name, Entry& out) {
  uint8_t wanted[11];
  // A name with no short form fails here, even if a long name would have matched.
  if (!platform::FatShortName(name, wanted)) return false;
  for (const Entry& e : RootEntries()) {
    if (std::memcmp(e.name.data(), wanted, 11) == 0 ||
        strcasecmp(e.longName.c_str(), name.c_str()) == 0) {
      out = e;
      return true;
    }
  }
  return false;
}

bool DeviceMedium::FileSectors(const Entry& entry, uint32_t length, std::vector<uint64_t>& out) {
  out.clear();
  uint32_t cluster = entry.firstCluster;
  // Rounds up: 1000 bytes need 2 sectors.
  const uint32_t sectors = (length + kSector - 1) / kSector;
  while (out.size() < sectors) {
    // Cluster values below 2, or 0xFFF7 and above, mean the chain ended before `length` was
    // covered.
    if (cluster < 2 || cluster >= 0xFFF7) return false;
    for (uint32_t s = 0; s < perCluster_ && out.size() < sectors; ++s) {
      // Data clusters are numbered from 2.
      out.push_back(dataStart_ + uint64_t{cluster - 2} * perCluster_ + s);
    }
    uint8_t fat[kSector];
    // Each FAT16 entry is 2 bytes: cluster 300 is at byte 600, which is sector fatStart_+1, offset
    // 88.
    if (!volume_.ReadMedium(fatStart_ + cluster * 2 / kSector, fat)) return false;
    const size_t at = cluster * 2 % kSector;
    cluster = fat[at] | (fat[at + 1] << 8);
  }
  return true;
}

bool DeviceMedium::ReadFile(const Entry& entry, uint32_t length, core::Bytes& out) {
  std::vector<uint64_t> sectors;
  if (length > entry.size || !FileSectors(entry, length, sectors)) return false;
  // Whole sectors are read, and the surplus is trimmed off after the loop.
  out.assign(sectors.size() * kSector, 0);
  for (size_t i = 0; i < sectors.size(); ++i) {
    if (!volume_.ReadMedium(sectors[i], out.data() + i * kSector)) return false;
  }
  out.resize(length);
  return true;
}

bool DeviceMedium::WriteFile(const Entry& entry, const core::Bytes& bytes) {
  std::vector<uint64_t> sectors;
  if (bytes.size() > entry.size ||
      !FileSectors(entry, static_cast<uint32_t>(bytes.size()), sectors))
    return false;
  for (size_t i = 0; i < sectors.size(); ++i) {
    // The last write may be short: for 1000 bytes the second write is 488 bytes.
    const size_t n = std::min<size_t>(kSector, bytes.size() - i * kSector);
    if (!volume_.WriteMedium(sectors[i] * kSector, bytes.data() + i * kSector, n)) return false;
  }
  return true;
}

bool DeviceMedium::Rename(const Entry& entry, const std::string& name) {
  uint8_t shortName[11];
  // Only the 11-byte short name is overwritten; any long-name pieces before the entry stay as they
  // were.
  return platform::FatShortName(name, shortName) &&
         volume_.WriteMedium(entry.offset, shortName, sizeof shortName);
}

}  // namespace qlm::kernel
