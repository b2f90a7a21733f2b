#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/FatVolume.h"

namespace qlm::platform {
namespace {

// A volume laid out by hand, byte by byte from the FAT format, so that the
// reader is checked against the format and not against our own writer.
// Sectors never written read as zeros; sectors named in `bad` cannot be
// read at all.
class HandVolume {
 public:
  explicit HandVolume(uint64_t sectors) : sectors_(sectors) {}

  void Byte(uint64_t at, uint8_t value) { data_[at / 512][at % 512] = value; }
  uint8_t ByteAt(uint64_t at) {
    auto it = data_.find(at / 512);
    return it == data_.end() ? 0 : it->second[at % 512];
  }
  void U16(uint64_t at, uint32_t v) {
    Byte(at, v & 0xFF);
    Byte(at + 1, (v >> 8) & 0xFF);
  }
  void U32(uint64_t at, uint32_t v) {
    U16(at, v & 0xFFFF);
    U16(at + 2, v >> 16);
  }
  void Text(uint64_t at, const char* text) {
    for (size_t i = 0; text[i] != 0; ++i) Byte(at + i, static_cast<uint8_t>(text[i]));
  }

  // Boot sector fields at their offsets.
  void Boot(uint32_t perCluster, uint32_t reserved, uint32_t fats, uint32_t rootEntries,
            uint32_t total, uint32_t fatSectors, bool fat32) {
    U16(11, 512);
    Byte(13, static_cast<uint8_t>(perCluster));
    U16(14, reserved);
    Byte(16, static_cast<uint8_t>(fats));
    U16(17, rootEntries);
    if (total < 0x10000 && !fat32) {
      U16(19, total);
    } else {
      U32(32, total);
    }
    Byte(21, 0xF8);
    if (fat32) {
      U32(36, fatSectors);
    } else {
      U16(22, fatSectors);
    }
    Byte(510, 0x55);
    Byte(511, 0xAA);
    fatStart_ = reserved;
    fats_ = fats;
    fatSectors_ = fatSectors;
  }
  // Sets entry `n` in every FAT, as 12, 16 or 32 bits.
  void Fat(int bits, uint32_t n, uint32_t value) {
    for (uint32_t copy = 0; copy < fats_; ++copy) {
      const uint64_t base = (fatStart_ + uint64_t{copy} * fatSectors_) * 512;
      if (bits == 12) {
        const uint64_t at = base + n + n / 2;
        if (n % 2 == 0) {
          Byte(at, value & 0xFF);
          Byte(at + 1, static_cast<uint8_t>((ByteAt(at + 1) & 0xF0) | ((value >> 8) & 0x0F)));
        } else {
          Byte(at, static_cast<uint8_t>((ByteAt(at) & 0x0F) | ((value << 4) & 0xF0)));
          Byte(at + 1, (value >> 4) & 0xFF);
        }
      } else if (bits == 16) {
        U16(base + uint64_t{n} * 2, value);
      } else {
        U32(base + uint64_t{n} * 4, value);
      }
    }
  }
  // A 32-byte folder entry at byte `at`.
  void Entry(uint64_t at, const char* name11, uint8_t attributes, uint32_t cluster, uint32_t size) {
    for (size_t i = 0; i < 11; ++i) Byte(at + i, static_cast<uint8_t>(name11[i]));
    Byte(at + 11, attributes);
    U16(at + 20, cluster >> 16);
    U16(at + 26, cluster & 0xFFFF);
    U32(at + 28, size);
  }
  // Fills a sector with the bytes a page of a file should have.
  void Page(uint64_t sector, uint8_t seed) {
    for (uint32_t i = 0; i < 512; ++i) Byte(sector * 512 + i, static_cast<uint8_t>(seed + i * 7));
  }
  static std::array<uint8_t, 512> Expected(uint8_t seed) {
    std::array<uint8_t, 512> page{};
    for (uint32_t i = 0; i < 512; ++i) page[i] = static_cast<uint8_t>(seed + i * 7);
    return page;
  }

  SectorReader Reader() {
    return [this](uint64_t sector, uint8_t* out) {
      ++reads;
      if (sector >= sectors_ || bad.count(sector) != 0) return false;
      auto it = data_.find(sector);
      if (it == data_.end()) {
        std::memset(out, 0, 512);
      } else {
        std::memcpy(out, it->second.data(), 512);
      }
      return true;
    };
  }

  // Each call one request for a run of sectors, recorded as (first, count).
  SectorRunReader Runs() {
    return [this](uint64_t first, uint32_t count, uint8_t* out) {
      runs.emplace_back(first, count);
      SectorReader one = Reader();
      for (uint32_t i = 0; i < count; ++i) {
        if (!one(first + i, out + size_t{i} * 512)) return false;
      }
      return true;
    };
  }

  std::set<uint64_t> bad;
  uint64_t reads = 0;
  std::vector<std::pair<uint64_t, uint32_t>> runs;

 private:
  uint64_t sectors_;
  std::map<uint64_t, std::array<uint8_t, 512>> data_;
  uint64_t fatStart_ = 0, fats_ = 0, fatSectors_ = 0;
};

std::array<uint8_t, 512> ReadPage(FatVolume& volume, const FatEntry& file, uint32_t page,
                                  bool& ok) {
  std::array<uint8_t, 512> out{};
  ok = volume.ReadPage(file, page, out.data());
  return out;
}

// FAT12: 394 clusters of one sector; data from sector 6. The file's chain
// runs through entries 340 and 341, which share a byte, the second
// straddling the FAT's first two sectors, and comes back to the start of
// the volume.
TEST(FatVolume, Fat12ChainAcrossAFatSectorBoundary) {
  HandVolume v(400);
  v.Boot(1, 1, 2, 16, 400, 2, false);
  const uint32_t chain[] = {340, 341, 5, 6};
  for (size_t i = 0; i < 4; ++i) {
    v.Fat(12, chain[i], i + 1 < 4 ? chain[i + 1] : 0xFFF);
    v.Page(6 + chain[i] - 2, static_cast<uint8_t>(10 * i + 1));
  }
  v.Entry(5 * 512, "FILE1_1 BIN", 0x20, 340, 2048);
  FatVolume volume(v.Reader());
  ASSERT_TRUE(volume.Open());
  EXPECT_EQ(volume.bits(), 12);
  FatEntry file;
  ASSERT_TRUE(volume.Find("file1_1.bin", file));
  EXPECT_EQ(file.firstCluster, 340u);
  EXPECT_EQ(file.size, 2048u);
  for (uint32_t page = 0; page < 4; ++page) {
    bool ok = false;
    EXPECT_EQ(ReadPage(volume, file, page, ok),
              HandVolume::Expected(static_cast<uint8_t>(10 * page + 1)))
        << page;
    EXPECT_TRUE(ok) << page;
  }
  bool ok = true;
  ReadPage(volume, file, 4, ok);
  EXPECT_FALSE(ok) << "past the file's end";
}

// FAT16 with 4-sector clusters and a fragmented file whose last page is
// short; the root folder holds the entries a search must pass by.
TEST(FatVolume, Fat16RootFolderAndFragmentedFile) {
  // 4 reserved, 2 FATs of 32 sectors, 32 root sectors: data from sector 100.
  HandVolume v(100 + 4100 * 4);
  v.Boot(4, 4, 2, 512, 100 + 4100 * 4, 32, false);
  const uint64_t root = 68 * 512;
  v.Entry(root + 0, "QL BDISK   ", 0x08, 0, 0);                    // the label
  v.Entry(root + 32, "\xE5LDATA  BIN", 0x20, 50, 9999);            // deleted
  v.Entry(root + 64, "AL\0d\0a\0t\0a\0", 0x0F, 0, 0);              // a long-name piece
  v.Entry(root + 96, "QLDATA  BIN", 0x10, 60, 0);                  // a folder of that name
  v.Entry(root + 128, "qldata  bin", 0x20, 4000, 3 * 2048 - 100);  // the file, in small letters
  const uint32_t chain[] = {4000, 3, 4101};
  for (size_t i = 0; i < 3; ++i) {
    v.Fat(16, chain[i], i + 1 < 3 ? chain[i + 1] : 0xFFF8);
    for (uint32_t s = 0; s < 4; ++s) {
      v.Page(100 + uint64_t{chain[i] - 2} * 4 + s, static_cast<uint8_t>(4 * i + s));
    }
  }
  FatVolume volume(v.Reader());
  ASSERT_TRUE(volume.Open());
  EXPECT_EQ(volume.bits(), 16);
  std::string label;
  ASSERT_TRUE(volume.Label(label));
  EXPECT_EQ(label, "QL BDISK");
  FatEntry file;
  ASSERT_TRUE(volume.Open());
  ASSERT_TRUE(volume.Find("QLDATA.BIN", file));
  EXPECT_EQ(file.firstCluster, 4000u);
  for (uint32_t page = 0; page < 11; ++page) {
    bool ok = false;
    EXPECT_EQ(ReadPage(volume, file, page, ok), HandVolume::Expected(static_cast<uint8_t>(page)))
        << page;
    EXPECT_TRUE(ok) << page;
  }
  bool ok = true;
  ReadPage(volume, file, 11, ok);
  EXPECT_FALSE(ok) << "a page the file fills only in part";
  EXPECT_FALSE(volume.Find("LDATA.BIN", file)) << "deleted";
  EXPECT_FALSE(volume.Find("QL BDISK", file)) << "the label is no file";
}

// FAT32: the root folder is a chain of two clusters and the file's entry is
// in the second; the file's cluster numbers need their high word, and its
// FAT entries carry the four reserved high bits.
TEST(FatVolume, Fat32RootChainAndHighClusters) {
  // 32 reserved, 2 FATs of 600 sectors: data from sector 1232, one sector a
  // cluster, 70,000 clusters.
  const uint64_t data = 32 + 2 * 600;
  HandVolume v(data + 70000);
  v.Boot(1, 32, 2, 0, static_cast<uint32_t>(data + 70000), 600, true);
  v.U32(44, 69000);  // the root folder's first cluster
  v.Fat(32, 69000, 2);
  v.Fat(32, 2, 0x0FFFFFFF);
  for (uint32_t e = 0; e < 16; ++e)
    v.Entry((data + 69000 - 2) * 512 + e * 32, "OTHER   BIN", 0x20, 7, 1);
  v.Entry((data + 0) * 512, "FILE2_1 BIN", 0x20, 66000, 1024);
  v.Fat(32, 66000, 0xF0000000 | 66001);
  v.Fat(32, 66001, 0x0FFFFFF8);
  v.Page(data + 66000 - 2, 1);
  v.Page(data + 66001 - 2, 2);
  FatVolume volume(v.Reader());
  ASSERT_TRUE(volume.Open());
  EXPECT_EQ(volume.bits(), 32);
  FatEntry file;
  ASSERT_TRUE(volume.Find("FILE2_1.BIN", file));
  EXPECT_EQ(file.firstCluster, 66000u);
  bool ok = false;
  EXPECT_EQ(ReadPage(volume, file, 1, ok), HandVolume::Expected(2));
  EXPECT_TRUE(ok);
  EXPECT_EQ(ReadPage(volume, file, 0, ok), HandVolume::Expected(1));
  EXPECT_TRUE(ok);
  EXPECT_FALSE(volume.Find("FILE3_1.BIN", file));
}

// Damaged chains and entries give failures, never reads elsewhere: each case
// spoils the FAT16 volume of one file in clusters 10, 11, 12.
TEST(FatVolume, DamagedChainsFail) {
  struct Case {
    const char* what;
    uint32_t first;
    uint32_t after10, after11;
    uint32_t size;
    uint32_t lastGoodPage;  // pages below this read; this one fails
    bool badSector = false;
  };
  const Case cases[] = {
      {"whole", 10, 11, 12, 3 * 2048, 12},
      {"in circles", 10, 11, 10, 3 * 2048, 8},
      {"free cluster", 10, 0, 12, 3 * 2048, 4},
      {"past the last cluster", 10, 4102, 12, 3 * 2048, 4},
      {"bad cluster", 10, 0xFFF7, 12, 3 * 2048, 4},
      {"ends early", 10, 0xFFFF, 12, 3 * 2048, 4},
      {"no first cluster", 0, 11, 12, 3 * 2048, 0},
      {"first cluster 1", 1, 11, 12, 3 * 2048, 0},
      {"unreadable sector", 10, 11, 12, 3 * 2048, 5, true},
  };
  for (const auto& c : cases) {
    HandVolume v(100 + 4100 * 4);
    v.Boot(4, 4, 2, 512, 100 + 4100 * 4, 32, false);
    v.Entry(68 * 512, "FILE1_1 BIN", 0x20, c.first, c.size);
    v.Fat(16, 10, c.after10);
    v.Fat(16, 11, c.after11);
    v.Fat(16, 12, 0xFFFF);
    if (c.badSector) v.bad.insert(100 + (10 - 2) * 4 + 5);
    FatVolume volume(v.Reader());
    ASSERT_TRUE(volume.Open()) << c.what;
    FatEntry file;
    ASSERT_TRUE(volume.Find("file1_1.bin", file)) << c.what;
    for (uint32_t page = 0; page < 12; ++page) {
      uint8_t out[512];
      const bool expected = page < c.lastGoodPage || (c.badSector && page > c.lastGoodPage);
      EXPECT_EQ(volume.ReadPage(file, page, out), expected) << c.what << " page " << page;
    }
  }
}

// Boot sectors that describe no usable volume are refused; names without a
// short form are never found; a root folder in circles ends.
TEST(FatVolume, RefusesWhatItCannotRead) {
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    bool word;
  };
  const Case cases[] = {
      {"4096-byte sectors", 11, 4096, true},
      {"3 sectors a cluster", 13, 3, false},
      {"no cluster size", 13, 0, false},
      {"no reserved sector", 14, 0, true},
      {"no FAT", 16, 0, false},
      {"no root folder", 17, 0, true},
      {"too few sectors", 19, 38, true},
      {"no FAT size", 22, 0, true},
  };
  for (const auto& c : cases) {
    HandVolume v(200);
    v.Boot(4, 4, 2, 512, 200, 1, false);
    FatVolume good(v.Reader());
    ASSERT_TRUE(good.Open()) << c.what;
    if (c.word) {
      v.U16(c.at, c.value);
    } else {
      v.Byte(c.at, static_cast<uint8_t>(c.value));
    }
    FatVolume volume(v.Reader());
    EXPECT_FALSE(volume.Open()) << c.what;
    FatEntry file;
    EXPECT_FALSE(volume.Find("a.bin", file)) << c.what;
  }

  HandVolume fat32(2000);
  fat32.Boot(1, 32, 2, 0, 2000, 8, true);
  for (uint32_t root : {0u, 1u, 1000000u}) {
    fat32.U32(44, root);
    FatVolume volume(fat32.Reader());
    EXPECT_FALSE(volume.Open()) << root;
  }
  fat32.U32(44, 5);
  fat32.U16(17, 16);
  EXPECT_FALSE(FatVolume(fat32.Reader()).Open()) << "root entries on FAT32";
  fat32.U16(17, 0);

  // The root folder's chain comes back on itself, every entry in use.
  fat32.Fat(32, 5, 6);
  fat32.Fat(32, 6, 5);
  for (uint32_t cluster : {5u, 6u}) {
    for (uint32_t e = 0; e < 16; ++e) {
      fat32.Entry((48 + cluster - 2) * 512 + e * 32, "OTHER   BIN", 0x20, 7, 1);
    }
  }
  FatVolume volume(fat32.Reader());
  ASSERT_TRUE(volume.Open());
  FatEntry file;
  fat32.reads = 0;
  EXPECT_FALSE(volume.Find("file1_1.bin", file));
  EXPECT_LT(fat32.reads, 20u);
  for (const char* name : {"file1_255x.bin", "a.b.c", ".bin", "file.long", "", "a b.bin"}) {
    EXPECT_FALSE(volume.Find(name, file)) << name;
  }
}

// A file's pages are read in one request for each run of sectors that
// follow each other on the medium, across cluster borders where the clusters
// are neighbours, and in a new one wherever the chain jumps.
TEST(FatVolume, ReadPagesTakesEachRunOfSectorsInOneRequest) {
  // Enough clusters to be FAT16: 4 reserved, 2 FATs of 32, 32 root sectors.
  HandVolume v(100 + 4100 * 4);
  v.Boot(4, 4, 2, 512, 100 + 4100 * 4, 32, false);
  v.Entry(68 * 512, "FILE2_1 BIN", 0x20, 10, 6 * 2048);
  const uint32_t chain[] = {10, 11, 12, 20, 21, 5};
  for (size_t i = 0; i < 6; ++i) {
    v.Fat(16, chain[i], i + 1 < 6 ? chain[i + 1] : 0xFFF8);
    for (uint32_t s = 0; s < 4; ++s) {
      v.Page(100 + uint64_t{chain[i] - 2} * 4 + s, static_cast<uint8_t>(4 * i + s));
    }
  }
  FatVolume volume(v.Reader(), v.Runs());
  ASSERT_TRUE(volume.Open());
  FatEntry file;
  ASSERT_TRUE(volume.Find("file2_1.bin", file));

  std::vector<uint8_t> pages(21 * 512);
  ASSERT_TRUE(volume.ReadPages(file, 1, 21, pages.data()));
  const std::vector<std::pair<uint64_t, uint32_t>> expected = {
      {100 + 8 * 4 + 1, 11}, {100 + 18 * 4, 8}, {100 + 3 * 4, 2}};
  EXPECT_EQ(v.runs, expected);
  for (uint32_t page = 1; page < 22; ++page) {
    std::array<uint8_t, 512> got{};
    std::memcpy(got.data(), pages.data() + size_t{page - 1} * 512, 512);
    EXPECT_EQ(got, HandVolume::Expected(static_cast<uint8_t>(page))) << page;
  }

  // Past the file's end, or a sector of a run that cannot be read: a failure.
  EXPECT_FALSE(volume.ReadPages(file, 20, 5, pages.data()));
  v.bad.insert(100 + 18 * 4 + 5);
  EXPECT_FALSE(volume.ReadPages(file, 0, 24, pages.data()));
}

}  // namespace
}  // namespace qlm::platform
