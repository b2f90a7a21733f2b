/*
 * Reads files from a FAT12, FAT16 or FAT32 volume through sector reads by `read_`. Open reads
 * sector 0 and Parse derives the layout and FAT width into `bits_`; 0 there means no usable
 * layout, and Find, ReadPage and ReadPages refuse to work then. ForEachRootEntry walks the root
 * folder, a fixed area on FAT12/16 and a cluster chain on FAT32, and serves Label and Find. Find
 * gives a FatEntry whose cluster chain ChainTo extends lazily into `chain_`, and ReadPage and
 * ReadPages use it to map 512-byte pages of the file to sectors.
 */
#include "platform/FatVolume.h"

#include <algorithm>
#include <cstring>

namespace qlm::platform {
namespace {

// Boot sector fields (byte offsets).
constexpr size_t kBytesPerSector = 11;
constexpr size_t kSectorsPerCluster = 13;
constexpr size_t kReservedSectors = 14;
constexpr size_t kFatCount = 16;
constexpr size_t kRootEntries = 17;
constexpr size_t kTotalSectors16 = 19;
constexpr size_t kFatSectors16 = 22;
constexpr size_t kTotalSectors32 = 32;
constexpr size_t kFatSectors32 = 36;
constexpr size_t kRootCluster32 = 44;
constexpr size_t kBootSignature16 = 38, kBootLabel16 = 43;
constexpr size_t kBootSignature32 = 66, kBootLabel32 = 71;
constexpr uint8_t kExtendedBootSignature = 0x29;

// Folder entries: 32 bytes each.
constexpr size_t kEntrySize = 32;
constexpr size_t kEntryAttributes = 11;
constexpr size_t kEntryClusterHigh = 20;
constexpr size_t kEntryClusterLow = 26;
constexpr size_t kEntrySize32 = 28;
constexpr uint8_t kDeleted = 0xE5;
constexpr uint8_t kAttrVolumeId = 0x08, kAttrFolder = 0x10, kAttrLongName = 0x0F;

// Parse rejects any other sector size, so every sector buffer here holds exactly this many bytes.
constexpr uint32_t kSector = 512;
// Fewer clusters than this make FAT12, and FAT16 below the second.
constexpr uint64_t kFat12Clusters = 4085, kFat16Clusters = 65525;
// A folder holds at most 65,536 entries: 4096 sectors.
constexpr uint64_t kMaxFolderSectors = 4096;

// Little-endian; each byte is promoted to int before shifting.
uint32_t U16(const uint8_t* p) {
  return static_cast<uint32_t>(p[0] | (p[1] << 8));
}
uint32_t U32(const uint8_t* p) {
  return U16(p) | (U16(p + 2) << 16);
}

// Only trailing blanks and NULs are dropped; leading blanks stay.
std::string Trimmed(const uint8_t* text, size_t length) {
  std::string out(reinterpret_cast<const char*>(text), length);
  while (!out.empty() && (out.back() == ' ' || out.back() == '\0')) out.pop_back();
  return out;
}

uint8_t Upper(uint8_t c) {
  return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}

// The top two attribute bits are masked off, so a long-name piece is recognised whatever they
// hold.
bool IsLongNamePiece(const uint8_t* entry) {
  return (entry[kEntryAttributes] & 0x3F) == kAttrLongName;
}

}  // namespace

// Splits at the last dot and fills the 11-byte form, blank-padded and upper-cased: "report.bin"
// gives "REPORT  BIN". "a.b.txt" fails because its base keeps a dot, ".cfg" fails for an empty
// base, and "FILE." passes with a blank extension.
bool FatShortName(const std::string& name, uint8_t out[11]) {
  const size_t dot = name.find_last_of('.');
  const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  std::memset(out, ' ', 11);
  auto put = [](const std::string& part, uint8_t* to) {
    for (size_t i = 0; i < part.size(); ++i) {
      const auto c = static_cast<uint8_t>(part[i]);
      if (c <= ' ' || c == '.' || c == '/' || c == '\\' || c >= 0x7F) return false;
      to[i] = Upper(c);
    }
    return true;
  };
  return put(base, out) && put(ext, out + 8);
}

// The label field counts only when the extended boot signature is there; "NO NAME" means the
// volume has no label.
bool FatBootSectorLabel(const uint8_t* boot, bool fat32, std::string& label) {
  const size_t signature = fat32 ? kBootSignature32 : kBootSignature16;
  const size_t at = fat32 ? kBootLabel32 : kBootLabel16;
  if (boot[signature] != kExtendedBootSignature) return false;
  const std::string text = Trimmed(boot + at, 11);
  label = text == "NO NAME" ? std::string() : text;
  return true;
}

bool FatVolume::Open() {
  uint8_t boot[kSector];
  // Cleared before the read, so a failed read also leaves the volume unusable.
  bits_ = 0;
  return read_(0, boot) && Parse(boot);
}

bool FatVolume::Parse(const uint8_t* b) {
  bits_ = 0;
  // The FAT cache and the remembered chain describe the previous layout and must not survive a new
  // parse.
  fatCached_ = UINT64_MAX;
  chainOf_ = 0;
  chain_.clear();
  chainSeen_.clear();
  if (U16(b + kBytesPerSector) != kSector) return false;
  const uint32_t perCluster = b[kSectorsPerCluster];
  // Power of two only: 8 & 7 is 0 and passes, 6 & 5 is 4 and fails.
  if (perCluster == 0 || (perCluster & (perCluster - 1)) != 0) return false;
  const uint64_t reserved = U16(b + kReservedSectors);
  const uint64_t fats = b[kFatCount];
  if (reserved == 0 || fats == 0) return false;
  const uint64_t rootEntries = U16(b + kRootEntries);
  const uint64_t total =
      U16(b + kTotalSectors16) != 0 ? U16(b + kTotalSectors16) : U32(b + kTotalSectors32);
  // A FAT32 volume is one whose 16-bit FAT size is 0, as the system sees it.
  const bool fat32 = U16(b + kFatSectors16) == 0;
  const uint64_t fatSectors = fat32 ? U32(b + kFatSectors32) : U16(b + kFatSectors16);
  // The two signs of FAT32 (no 16-bit FAT size, no fixed root entries) must agree.
  if (fatSectors == 0 || fat32 != (rootEntries == 0)) return false;
  // Rounds up: 512 root entries of 32 bytes fill 32 sectors.
  const uint64_t rootSectors = (rootEntries * 32 + kSector - 1) / kSector;
  const uint64_t dataStart = reserved + fats * fatSectors + rootSectors;
  if (total <= dataStart) return false;
  uint64_t clusters = (total - dataStart) / perCluster;
  // E.g. 20000 sectors, data from sector 100, 4 per cluster: 4975 clusters, which is at least
  // 4085, so FAT16.
  const int bits = fat32 ? 32 : clusters < kFat12Clusters ? 12 : 16;
  // Clusters exist only as far as the FAT names them, and cluster numbers
  // stay below the values that mark bad clusters and chain ends.
  const uint64_t named = fatSectors * kSector * 8 / static_cast<uint64_t>(bits);
  const uint64_t highest = bits == 12 ? 0xFF6 : bits == 16 ? 0xFFF6 : 0x0FFFFFF6;
  // `named` counts entries 0 and 1 too, which name no cluster: a FAT16 table of 10 sectors holds
  // 2560 entries, so at most 2558 clusters.
  if (named < 3) return false;
  clusters = std::min({clusters, named - 2, highest - 1});
  if (clusters == 0) return false;

  sectorsPerCluster_ = perCluster;
  fatStart_ = reserved;
  fatSectors_ = fatSectors;
  rootStart_ = reserved + fats * fatSectors;
  rootSectors_ = rootSectors;
  dataStart_ = dataStart;
  clusters_ = static_cast<uint32_t>(clusters);
  if (fat32) {
    // The top four bits of a FAT32 cluster number are not part of it.
    rootCluster_ = U32(b + kRootCluster32) & 0x0FFFFFFF;
    if (!ClusterValid(rootCluster_)) return false;
  }
  bits_ = bits;
  return true;
}

// Keeps one sector of the first FAT copy. The marker is cleared before reading, so a failed read
// never leaves the buffer claiming a sector it does not hold.
bool FatVolume::FatByte(uint64_t offset, uint8_t& out) {
  const uint64_t sector = offset / kSector;
  if (sector >= fatSectors_) return false;
  if (fatCached_ != sector) {
    fatCached_ = UINT64_MAX;
    if (!read_(fatStart_ + sector, fatSector_)) return false;
    fatCached_ = sector;
  }
  out = fatSector_[offset % kSector];
  return true;
}

// Each byte goes through FatByte, so an entry that straddles two FAT sectors still reads. FAT12
// entries take a byte and a half: cluster 5 starts at byte 7, and an odd cluster takes the upper
// 12 bits of the two bytes.
bool FatVolume::NextCluster(uint32_t cluster, uint32_t& next) {
  const uint64_t width = bits_ == 12 ? 2 : static_cast<uint64_t>(bits_ / 8);
  const uint64_t offset = bits_ == 12 ? cluster + cluster / 2 : uint64_t{cluster} * width;
  uint8_t bytes[4] = {};
  for (uint64_t i = 0; i < width; ++i) {
    if (!FatByte(offset + i, bytes[i])) return false;
  }
  // Bytes beyond `width` stay zero, so U32 sees only this entry.
  const uint32_t value = U32(bytes);
  if (bits_ == 12) {
    next = (cluster & 1) != 0 ? value >> 4 : value & 0xFFF;
  } else {
    next = bits_ == 16 ? value : value & 0x0FFFFFFF;
  }
  return true;
}

bool FatVolume::EndOfChain(uint32_t value) const {
  return value >= (bits_ == 12 ? 0xFF8u : bits_ == 16 ? 0xFFF8u : 0x0FFFFFF8u);
}

// `visit` returns true to stop, and an entry starting with 0 ends the folder. True means no read
// failed, even when stopped early; false on a read failure or a FAT32 chain that is invalid or
// loops.
bool FatVolume::ForEachRootEntry(const std::function<bool(const uint8_t* entry)>& visit) {
  uint8_t sector[kSector];
  // Scans one sector; true when the folder or the search ends in it.
  auto scan = [&](uint64_t at, bool& ended) {
    if (!read_(at, sector)) return false;
    for (size_t e = 0; e < kSector && !ended; e += kEntrySize) {
      ended = sector[e] == 0 || visit(sector + e);
    }
    return true;
  };
  bool ended = false;
  if (bits_ == 12 || bits_ == 16) {
    for (uint64_t i = 0; i < rootSectors_ && !ended; ++i) {
      if (!scan(rootStart_ + i, ended)) return false;
    }
    return true;
  }
  if (bits_ != 32) return false;
  std::unordered_set<uint32_t> seen;
  uint64_t sectors = 0;
  for (uint32_t cluster = rootCluster_;;) {
    // A cluster met twice is a loop in the chain.
    if (!ClusterValid(cluster) || !seen.insert(cluster).second) return false;
    for (uint32_t i = 0; i < sectorsPerCluster_ && !ended; ++i) {
      // A FAT32 root is cut off after 4096 sectors without counting as a failure.
      if (++sectors > kMaxFolderSectors) return true;
      if (!scan(dataStart_ + uint64_t{cluster - 2} * sectorsPerCluster_ + i, ended)) return false;
    }
    if (ended) return true;
    // NextCluster overwrites `cluster` in place with its successor.
    if (!NextCluster(cluster, cluster)) return false;
    if (EndOfChain(cluster)) return true;
  }
}

bool FatVolume::Label(std::string& label) {
  uint8_t boot[kSector];
  if (!read_(0, boot)) return false;
  // Parse here also sets up the layout for later calls.
  if (!Parse(boot)) {
    // Nothing leads to a root folder: the boot sector's copy is all there
    // is, on a sector that is a boot sector at all.
    if (boot[510] != 0x55 || boot[511] != 0xAA) return false;
    // Without a layout the FAT32 offsets are chosen by the type text at byte 82.
    return FatBootSectorLabel(boot, std::memcmp(boot + 82, "FAT32   ", 8) == 0, label);
  }
  bool found = false;
  ForEachRootEntry([&](const uint8_t* entry) {
    if (entry[0] == kDeleted || IsLongNamePiece(entry) ||
        (entry[kEntryAttributes] & kAttrVolumeId) == 0) {
      return false;
    }
    label = Trimmed(entry, 11);
    // A first byte 0x05 stands for a name that really starts with 0xE5, which would otherwise mark
    // a deleted entry.
    if (!label.empty() && static_cast<uint8_t>(label[0]) == 0x05)
      label[0] = static_cast<char>(kDeleted);
    found = true;
    return true;
  });
  if (found) return true;
  std::string copy;
  // A volume with no label, or a root walk that failed, still returns true with an empty label.
  label = FatBootSectorLabel(boot, bits_ == 32, copy) ? copy : std::string();
  return true;
}

bool FatVolume::Find(const std::string& name, FatEntry& out) {
  uint8_t wanted[11];
  if (bits_ == 0 || !FatShortName(name, wanted)) return false;
  bool found = false;
  const bool ok = ForEachRootEntry([&](const uint8_t* entry) {
    // Only files match; the stored name is upper-cased too, so the match ignores case.
    if (entry[0] == kDeleted || IsLongNamePiece(entry) ||
        (entry[kEntryAttributes] & (kAttrVolumeId | kAttrFolder)) != 0) {
      return false;
    }
    for (size_t i = 0; i < 11; ++i) {
      const uint8_t c = i == 0 && entry[0] == 0x05 ? kDeleted : entry[i];
      if (Upper(c) != wanted[i]) return false;
    }
    out.firstCluster = U16(entry + kEntryClusterLow);
    // FAT16 and FAT12 entries keep other data in the high cluster bytes, so only FAT32 uses them.
    if (bits_ == 32) out.firstCluster |= (U16(entry + kEntryClusterHigh) << 16) & 0x0FFF0000;
    out.size = U32(entry + kEntrySize32);
    found = true;
    return true;
  });
  return ok && found;
}

// Keeps the chain of the file last read, keyed by its first cluster, so sequential reads extend it
// instead of walking again. Index 0 is the first cluster. It fails at a chain end before `index`,
// on an invalid cluster or on a repeat.
bool FatVolume::ChainTo(const FatEntry& file, uint32_t index) {
  if (chain_.empty() || chainOf_ != file.firstCluster) {
    chain_.clear();
    chainSeen_.clear();
    chainOf_ = file.firstCluster;
    if (!ClusterValid(file.firstCluster)) return false;
    chain_.push_back(file.firstCluster);
    chainSeen_.insert(file.firstCluster);
  }
  while (chain_.size() <= index) {
    uint32_t next = 0;
    if (!NextCluster(chain_.back(), next) || EndOfChain(next) || !ClusterValid(next) ||
        !chainSeen_.insert(next).second) {
      return false;
    }
    chain_.push_back(next);
  }
  return true;
}

bool FatVolume::ReadPage(const FatEntry& file, uint32_t page, uint8_t* buffer) {
  // A page must lie wholly inside the file: with a size of 1000 only page 0 reads, because page 1
  // would need 1024 bytes. A partial last page is never read.
  if (bits_ == 0 || uint64_t{page} * kSector + kSector > file.size) return false;
  if (!ChainTo(file, page / sectorsPerCluster_)) return false;
  return read_(PageSector(page), buffer);
}

bool FatVolume::ReadPages(const FatEntry& file, uint32_t first, uint32_t count, uint8_t* buffer) {
  if (count == 0) return true;
  if (bits_ == 0 || (uint64_t{first} + count) * kSector > file.size) return false;
  // One ChainTo up front covers every page of the request.
  if (!ChainTo(file, (first + count - 1) / sectorsPerCluster_)) return false;
  for (uint32_t page = first; page < first + count;) {
    const uint64_t sector = PageSector(page);
    uint32_t run = 1;
    // Clusters that follow each other on the medium make one run.
    while (page + run < first + count && PageSector(page + run) == sector + run) ++run;
    uint8_t* at = buffer + size_t{page - first} * kSector;
    bool read = true;
    // `runs_`, when set, reads a whole run in one call; otherwise each sector is its own `read_`.
    if (runs_) {
      read = runs_(sector, run, at);
    } else {
      for (uint32_t i = 0; i < run && read; ++i) read = read_(sector + i, at + size_t{i} * kSector);
    }
    if (!read) return false;
    page += run;
  }
  return true;
}

}  // namespace qlm::platform
