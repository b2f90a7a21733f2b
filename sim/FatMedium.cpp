/*
 * Presents an in-memory list of files as a FAT16 volume and computes each sector when it is read,
 * so no image is ever stored. Lay fixes the cluster size, where each file sits and where each
 * region starts; it must run before any read, and each call replaces the previous layout.
 * ReadSector sends each sector by region to BootSector, FatValue, RootSector or the file bytes,
 * which PlacedAt and PageAt locate.
 */
#include "sim/FatMedium.h"

#include <algorithm>
#include <cstring>

#include "platform/FatVolume.h"

namespace qlm::sim {
namespace {

constexpr uint32_t kSector = 512;
constexpr uint32_t kFats = 2;
constexpr uint32_t kRootEntries = 512;
// 512 entries x 32 bytes / 512 gives 32 root sectors.
constexpr uint32_t kRootSectors = kRootEntries * 32 / kSector;
// FAT16 needs at least this many clusters, and has at most the second.
constexpr uint32_t kFewestClusters = 4096;
constexpr uint32_t kMostClusters = 65524;
constexpr uint16_t kEndOfChain = 0xFFFF;

}  // namespace

void FatMedium::Lay(const std::string& label, bool bootSignature, std::vector<File> files) {
  label_ = label.substr(0, 11);
  bootSignature_ = bootSignature;
  placed_.clear();
  uint64_t bytes = 0;
  for (auto& f : files) {
    Placed p{};
    // A file is skipped if it has no bytes or no short name. Files are also skipped once 511 are
    // placed, which keeps one root entry free for the label.
    if (!f.bytes || placed_.size() + 1 >= kRootEntries ||
        !platform::FatShortName(f.name, p.shortName))
      continue;
    bytes += f.bytes->size();
    p.file = std::move(f);
    placed_.push_back(std::move(p));
  }
  // Clusters as small as the FAT16 cluster count allows.
  perCluster_ = 4;
  // Sectors per cluster double from 4, up to 128 at most, until the cluster estimate fits under
  // the FAT16 limit less 64. The estimate is the total bytes per cluster plus one partial cluster
  // for each file. For example, 100 MB at 2048-byte clusters needs about 51200 clusters, which
  // fits, so 4 stays.
  while (perCluster_ < 128 &&
         bytes / (perCluster_ * kSector) + placed_.size() > kMostClusters - 64) {
    perCluster_ *= 2;
  }
  const uint32_t clusterBytes = perCluster_ * kSector;
  uint32_t next = 2;
  for (auto& p : placed_) {
    p.clusters = static_cast<uint32_t>((p.file.bytes->size() + clusterBytes - 1) / clusterBytes);
    // Files are placed back to back from cluster 2, the first data cluster. An empty file takes no
    // clusters and has first cluster 0.
    p.first = p.clusters == 0 ? 0 : next;
    next += p.clusters;
  }
  // Adds 62 spare clusters, then clamps into FAT16 range, so a small volume is padded up to 4096
  // clusters.
  clusters_ = std::clamp<uint32_t>(next + 62, kFewestClusters, kMostClusters);
  // Each entry takes two bytes, including the two reserved entries, rounded up to whole sectors.
  // For example, 4096 clusters gives 8196 bytes, which is 17 sectors.
  fatSectors_ = ((clusters_ + 2) * 2 + kSector - 1) / kSector;
  rootStart_ = kFatMediumReserved + kFats * fatSectors_;
  dataStart_ = rootStart_ + kRootSectors;
  total_ = dataStart_ + uint64_t{clusters_} * perCluster_;
}

const FatMedium::Placed* FatMedium::PlacedAt(uint32_t cluster) const {
  for (const auto& p : placed_) {
    // The test `cluster - p.first < p.clusters` runs only after `cluster >= p.first`, so the
    // unsigned subtraction cannot wrap.
    if (p.clusters != 0 && cluster >= p.first && cluster - p.first < p.clusters) return &p;
  }
  return nullptr;
}

void FatMedium::BootSector(uint8_t* b) const {
  const uint8_t jump[3] = {0xEB, 0x3C, 0x90};
  std::memcpy(b, jump, 3);
  std::memcpy(b + 3, "QLSIM1.0", 8);
  core::PutU16LE(b + 11, kSector);
  b[13] = static_cast<uint8_t>(perCluster_);
  core::PutU16LE(b + 14, kFatMediumReserved);
  b[16] = kFats;
  core::PutU16LE(b + 17, kRootEntries);
  // The 16-bit total field is used when the count fits, and the 32-bit field at offset 32
  // otherwise.
  if (total_ < 0x10000) {
    core::PutU16LE(b + 19, static_cast<uint16_t>(total_));
  } else {
    core::PutU32LE(b + 32, static_cast<uint32_t>(total_));
  }
  b[21] = 0xF8;
  core::PutU16LE(b + 22, static_cast<uint16_t>(fatSectors_));
  core::PutU16LE(b + 24, 63);
  core::PutU16LE(b + 26, 255);
  if (bootSignature_) {
    b[36] = 0x80;
    b[38] = 0x29;
    core::PutU32LE(b + 39, 0x51AD15C5);
    std::memset(b + 43, ' ', 11);
    const std::string copy = label_.empty() ? "NO NAME" : label_;
    std::memcpy(b + 43, copy.data(), copy.size());
    std::memcpy(b + 54, "FAT16   ", 8);
  }
  b[510] = 0x55;
  b[511] = 0xAA;
}

uint16_t FatMedium::FatValue(uint32_t entry) const {
  if (entry == 0) return 0xFFF8;
  if (entry == 1) return 0xFFFF;
  const Placed* p = PlacedAt(entry);
  if (p == nullptr) return 0;
  // Each cluster of a file points to the next one and the file's last cluster ends the chain. A
  // cluster outside every file reads as free (0).
  return entry + 1 < p->first + p->clusters ? static_cast<uint16_t>(entry + 1) : kEndOfChain;
}

void FatMedium::RootSector(uint32_t index, uint8_t* out) const {
  // There are 16 entries per sector. With a label, entry 0 is the label and every file entry
  // shifts up by one.
  for (uint32_t slot = 0; slot < kSector / 32; ++slot) {
    const uint32_t n = index * (kSector / 32) + slot;
    uint8_t* e = out + slot * 32;
    const bool hasLabel = !label_.empty();
    if (hasLabel && n == 0) {
      std::memset(e, ' ', 11);
      std::memcpy(e, label_.data(), label_.size());
      e[11] = 0x08;
      continue;
    }
    const uint32_t file = n - (hasLabel ? 1 : 0);
    // The rest of the sector stays zero from ReadSector's memset, which ends the folder listing.
    if (file >= placed_.size()) return;
    const Placed& p = placed_[file];
    std::memcpy(e, p.shortName, 11);
    e[11] = 0x20;
    core::PutU16LE(e + 26, static_cast<uint16_t>(p.first));
    core::PutU32LE(e + 28, static_cast<uint32_t>(p.file.bytes->size()));
  }
}

bool FatMedium::ReadSector(uint64_t sector, uint8_t* out) const {
  std::memset(out, 0, kSector);
  if (sector >= total_) return false;
  if (sector == 0) {
    BootSector(out);
  } else if (sector < kFatMediumReserved) {
    // reserved: nothing
  } else if (sector < rootStart_) {
    // The modulo makes the second FAT read the same, sector for sector, as the first.
    const uint64_t inFat = (sector - kFatMediumReserved) % fatSectors_;
    for (uint32_t i = 0; i < kSector / 2; ++i) {
      core::PutU16LE(out + 2 * i, FatValue(static_cast<uint32_t>(inFat * (kSector / 2) + i)));
    }
  } else if (sector < dataStart_) {
    RootSector(static_cast<uint32_t>(sector - rootStart_), out);
  } else {
    std::string name;
    uint32_t page = 0;
    // Free clusters and the slack after a file's last page read as zeros.
    if (!PageAt(sector, name, page)) return true;
    const Placed* p = PlacedAt(static_cast<uint32_t>((sector - dataStart_) / perCluster_ + 2));
    const core::Bytes& bytes = *p->file.bytes;
    const uint64_t at = uint64_t{page} * kSector;
    // A file's last page is copied only as far as the file goes; the rest stays zero.
    std::memcpy(out, bytes.data() + at, std::min<uint64_t>(kSector, bytes.size() - at));
  }
  return true;
}

bool FatMedium::PageAt(uint64_t sector, std::string& name, uint32_t& page) const {
  if (sector < dataStart_ || sector >= total_) return false;
  const uint32_t cluster = static_cast<uint32_t>((sector - dataStart_) / perCluster_ + 2);
  const Placed* p = PlacedAt(cluster);
  if (p == nullptr) return false;
  // The page index is the clusters from the file's first cluster times the cluster size, plus the
  // sector within the cluster. For example, with 4 per cluster and first cluster 10, sector 3 of
  // cluster 12 is page 2 x 4 + 3 = 11.
  const uint64_t at =
      uint64_t{cluster - p->first} * perCluster_ + (sector - dataStart_) % perCluster_;
  if (at * kSector >= p->file.bytes->size()) return false;
  name = p->file.name;
  page = static_cast<uint32_t>(at);
  return true;
}

}  // namespace qlm::sim
