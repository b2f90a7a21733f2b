/*
 * Checks the device image builder and its reader for database versions 15, 16, 20 and 25. A
 * fixture loads a catalogue and marks clubs with kSelected. testing::BuildImage, or SizeBDB
 * followed by MakeBDB, then writes an image whose header, club records, hole blocks, R-INFO block
 * and trailer are read back byte by byte. SizeBDB fills a DatabaseSummary. MakeBDB needs the same
 * selection, a buffer of at least EA bytes and, for version 25, language information. Both return
 * true on failure and log lines the tests compare exactly. Club and hole encoders are checked by
 * round trips, a hand-worked DB16 hole and every flags value.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "core/Log.h"
#include "coursedb/CatalogueFile.h"
#include "coursedb/DeviceImage.h"
#include "coursedb/DeviceImageReader.h"
#include "coursedb/DeviceRecords.h"
#include "coursedb/Keys.h"
#include "coursedb/LoadBDB.h"
#include "coursedb/UpdateState.h"
#include "coursedb/Validation.h"
#include "tests/coursedb/CatalogueFixtures.h"
#include "tests/coursedb/ImageFixtures.h"
#include "tests/coursedb/ServerTablesFixture.h"

namespace qlm::coursedb {
namespace {

using testing::MakeClub;

// Returns an empty string when the n bytes would run past the image, so a short image fails the
// comparison instead of being read out of range.
std::string TextAt(const core::Bytes& image, size_t at, size_t n) {
  return at + n <= image.size() ? std::string(image.begin() + at, image.begin() + at + n) : "";
}

class DeviceImageTest : public ::testing::Test {
 protected:
  DeviceImageTest() : log(&sink) {
    // Set returns true on success, unlike the loaders and builders here; a cut file is refused.
    EXPECT_TRUE(linf.Set(testing::LanguageInformationFile(1, 2, 40)));
  }

  // Clubs of several flag shapes; club 2 is a test club.
  static Catalogue Mixed() {
    Catalogue c;
    c.year = 26;
    c.month = 7;
    c.day = 14;
    c.clubs.push_back(MakeClub(82010001, -3000, "Alpha CC|알파", 18, 0x10));
    c.clubs.push_back(MakeClub(81123002, -2000, "Beta Links", 27, 0xC5));
    c.clubs.push_back(MakeClub(999000003, -1000, "Test", 9, 0x00));
    c.clubs.push_back(MakeClub(66001004, 0, "Gamma", 12, 0xFF));
    c.clubs.push_back(MakeClub(1000005, 1000, "Delta", 18, 0x3A));
    for (auto& club : c.clubs) testing::FitDb16(club);
    return c;
  }
  void Load(const Catalogue& c) {
    ASSERT_FALSE(LoadBDBImage(db, log, testing::Write(c), 0)) << sink.Text();
    sink.Clear();
  }
  // Clears kSelected on every club, keeping its other bits, then sets it on the given club
  // indices; the order of the list makes no difference.
  void SelectOnly(std::initializer_list<int32_t> clubs) {
    for (auto& s : db.STATE()) s = static_cast<uint8_t>(s & ~core::kSelected);
    for (int32_t g : clubs) db.STATE()[g] |= core::kSelected;
  }

  core::CapturingSink sink;
  core::Log log;
  CourseDatabase db;
  ServerTablesData server = testing::SmallServerTables();
  LanguageInformationBytes linf;
};

TEST_F(DeviceImageTest, Db15Layout) {
  const Catalogue catalogue = Mixed();
  Load(catalogue);
  SelectOnly({0, 2, 3});
  core::DatabaseSummary s;
  const core::Bytes image = testing::BuildImage(log, db, 15, true, {}, &s, 0x33);
  ASSERT_FALSE(image.empty()) << sink.Text();

  // 39 holes for clubs 0, 2 and 3.
  const int32_t nl = 18 + 9 + 12;
  // CA is 16 + 3 + 36 × 39 = 1423: 16 header bytes, one count byte per club and 36-byte holes. The
  // next two addresses are 1423 + 2 + 66 = 1491: a two-byte club count plus three 22-byte records,
  // with nothing after them.
  EXPECT_EQ(s, (core::DatabaseSummary{16 + 3 + 36 * nl, 16 + 3 + 36 * nl + 2 + 66,
                                      16 + 3 + 36 * nl + 2 + 66, 0, 3, nl, 0, 0}));
  EXPECT_EQ(TextAt(image, 0, 6), "QL15NR");
  EXPECT_EQ(image[6], 0x33);
  EXPECT_EQ(image[7], 1) << "the header counts the test clubs";
  EXPECT_EQ(TextAt(image, 8, 4), "0000");
  uint32_t ca = 0, nc = 0;
  // DB15 keeps CA little-endian at offset 12 and the club count little-endian at CA itself.
  ASSERT_TRUE(core::ReadU32LE(image, 12, ca));
  EXPECT_EQ(ca, static_cast<uint32_t>(s.CA));
  ASSERT_TRUE(core::ReadU16LE(image, ca, nc));
  EXPECT_EQ(nc, 3u);

  // Hole data begins at 16 and its blocks end exactly at CA.
  uint64_t p = 16;
  int j = 0;
  for (int32_t g : {0, 2, 3}) {
    const ClubRecord r = DecodeClubRecord15(image.data() + ca + 2 + 22 * j);
    const ClubRecord original = db.Club(g);
    EXPECT_EQ(r.GCPTR, p);
    EXPECT_EQ(r.GCLAT, original.GCLAT);
    EXPECT_EQ(r.GCLON, original.GCLON);
    EXPECT_EQ(r.YYMM, original.YYMM);
    EXPECT_EQ(r.CBLON, original.CBLON);
    // DB15 stores fixed values in place of each club's code and flags.
    EXPECT_EQ(r.CCODE, kDb15ClubCode);
    EXPECT_EQ(r.flags, kDb15Flags);
    // Each hole block opens with its hole count.
    ASSERT_EQ(image[p], catalogue.clubs[g].holes.size());
    for (size_t h = 0; h < catalogue.clubs[g].holes.size(); ++h) {
      HoleRecord hole;
      ASSERT_TRUE(DecodeHoleRecord15(core::ByteSpan(image).subspan(p + 1 + 36 * h, 36), hole));
      const HoleRecord& want = catalogue.clubs[g].holes[h];
      EXPECT_TRUE(std::equal(std::begin(hole.point), std::end(hole.point), std::begin(want.point)));
      EXPECT_EQ(hole.value[0], want.value[0]);
      EXPECT_EQ(hole.value[2], want.value[2]);
      EXPECT_EQ(hole.K, want.K);
    }
    // Skips the count byte and 36 bytes per hole; 18 holes take 649 bytes.
    p += 1 + 36 * image[p];
    ++j;
  }
  EXPECT_EQ(p, ca);
}

TEST_F(DeviceImageTest, Db16LayoutAndEntries) {
  const Catalogue catalogue = Mixed();
  Load(catalogue);
  SelectOnly({1, 3, 4});
  core::DatabaseSummary s;
  const core::Bytes image = testing::BuildImage(log, db, 16, false, {}, &s, 0x07);
  ASSERT_FALSE(image.empty()) << sink.Text();
  // DB16 swaps the halves of the tag, and with no test club selected byte 7 is 0.
  EXPECT_EQ(TextAt(image, 0, 6), "NRQL16");
  EXPECT_EQ(image[6], 0x07);
  EXPECT_EQ(image[7], 0);
  // Four-byte markers end right at CA, RA and EA.
  EXPECT_EQ(TextAt(image, s.CA - 4, 4), "CD16");
  EXPECT_EQ(TextAt(image, s.RA - 4, 4), "RD16");
  EXPECT_EQ(TextAt(image, s.EA - 4, 4), "ED16");
  // Two count bytes, three 21-byte records and the four-byte "RD16" lie between CA and RA.
  EXPECT_EQ(s.RA, s.CA + 6 + 21 * 3);

  // R-INFO: the entries byte for byte, '@', and the header.
  core::Bytes entries;
  for (int32_t g : {1, 3, 4}) {
    const core::ByteSpan e = db.EntryBytes(g);
    entries.insert(entries.end(), e.begin(), e.end());
  }
  entries.push_back('@');
  EXPECT_EQ(core::Bytes(image.begin() + s.RA + 7, image.begin() + s.EA - 4), entries);
  uint32_t lr = 0, nb = 0, ns = 0;
  // The R-INFO header is big-endian: a 24-bit length and two 16-bit counts, 7 bytes in all.
  core::ReadU24BE(image, s.RA, lr);
  core::ReadU16BE(image, s.RA + 3, nb);
  core::ReadU16BE(image, s.RA + 5, ns);
  EXPECT_EQ(lr, static_cast<uint32_t>(s.LR));
  // LR counts the 7 header bytes, the entries and the '@'.
  EXPECT_EQ(s.LR, static_cast<int32_t>(entries.size()) + 7);
  EXPECT_EQ(nb, 3u);
  EXPECT_EQ(ns, 3u);

  int j = 0;
  for (int32_t g : {1, 3, 4}) {
    const ClubRecord r = DecodeClubRecord16(image.data() + s.CA + 2 + 21 * j++);
    ClubRecord want = db.Club(g);
    // Apart from flags forced to kDb16Flags and a GCPTR pointing into this image, the record
    // equals the loaded club.
    want.flags = kDb16Flags;
    want.GCPTR = r.GCPTR;
    EXPECT_EQ(r, want);
    ASSERT_EQ(image[r.GCPTR], catalogue.clubs[g].holes.size());
    HoleRecord hole;
    // The third hole of each block is compared whole, values included.
    ASSERT_TRUE(DecodeHoleRecord16(core::ByteSpan(image).subspan(r.GCPTR + 1 + 36 * 2, 36), hole));
    const HoleRecord& h = catalogue.clubs[g].holes[2];
    EXPECT_TRUE(std::equal(std::begin(hole.point), std::end(hole.point), std::begin(h.point)));
    EXPECT_TRUE(std::equal(std::begin(hole.value), std::end(hole.value), std::begin(h.value)));
  }
}

// A DB20 image with kept offsets is a course database file itself: it loads,
// and gives back the selected clubs exactly, hole blocks and date included.
TEST_F(DeviceImageTest, Db20WithKeptOffsetsCarriesTheCatalogue) {
  const Catalogue catalogue = Mixed();
  Load(catalogue);
  // MarkWriteSet here puts all five clubs in the write set, as the count check below requires.
  MarkWriteSet(db, 10);
  core::DatabaseSummary s;
  const core::Bytes image = testing::BuildImage(log, db, 20, true, {}, &s, 0x00);
  ASSERT_FALSE(image.empty()) << sink.Text();

  DeviceImageInfo info;
  std::string error;
  // ReadDeviceImage returns false on success and otherwise fills error.
  ASSERT_FALSE(ReadDeviceImage(image, info, error)) << error;
  ASSERT_EQ(info.clubs.size(), catalogue.clubs.size());
  for (size_t j = 0; j < info.clubs.size(); ++j) {
    const core::ByteSpan mine = DeviceHoleBlock(image, info, info.clubs[j]);
    const core::ByteSpan theirs = db.HoleBlock(static_cast<int32_t>(j));
    EXPECT_TRUE(std::equal(mine.begin(), mine.end(), theirs.begin(), theirs.end())) << j;
  }

  core::DatabaseSummary checked;
  // CheckBDB reads the finished image and must arrive at the summary the builder reported.
  ASSERT_FALSE(CheckBDB(log, image, checked)) << sink.Text();
  EXPECT_EQ(checked, s);
  CourseDatabase back;
  ASSERT_FALSE(LoadBDBImage(back, log, image, 0)) << sink.Text();
  Catalogue read;
  // ReadCatalogue returns true on success; the equality covers Mixed's date fields as well.
  ASSERT_TRUE(ReadCatalogue(back, read));
  EXPECT_EQ(read, catalogue);
}

TEST_F(DeviceImageTest, GreenOffsetsDroppedUnlessKept) {
  const Catalogue catalogue = Mixed();
  Load(catalogue);
  SelectOnly({1});  // flags 0xC5
  const core::Bytes image = testing::BuildImage(log, db, 20, false);
  ASSERT_FALSE(image.empty()) << sink.Text();
  DeviceImageInfo info;
  std::string error;
  ASSERT_FALSE(ReadDeviceImage(image, info, error)) << error;
  ASSERT_EQ(info.clubs.size(), 1u);
  // Dropping the offsets clears bit 0x80, so 0xC5 becomes 0x45 and each hole shrinks to
  // HoleRecordSize(0x45).
  EXPECT_EQ(info.clubs[0].record.flags, 0x45);
  const uint32_t size = HoleRecordSize(0x45);
  ASSERT_LT(size, HoleRecordSize(0xC5));
  // One club: 16 header bytes, one count byte and 27 of the shorter records.
  EXPECT_EQ(info.summary.CA, static_cast<int32_t>(16 + 1 + 27 * size));
  const core::ByteSpan block = DeviceHoleBlock(image, info, info.clubs[0]);
  ASSERT_EQ(block.size(), 1 + 27 * size);
  for (int h = 0; h < 27; ++h) {
    HoleRecord hole;
    ASSERT_TRUE(DecodeHoleRecord(block.subspan(1 + h * size, size), 0x45, hole));
    HoleRecord want = catalogue.clubs[1].holes[h];
    want.leftFront = want.leftBack = want.rightFront = want.rightBack = {};
    EXPECT_EQ(hole, want) << h;
  }
  // 23 bytes for the club on top of its hole records; with offsets kept the records count at the
  // full 0xC5 size.
  EXPECT_EQ(EstimateMemory(log, db, 20, core::kSelected, false), 27 * size + 23);
  EXPECT_EQ(EstimateMemory(log, db, 20, core::kSelected, true), 27 * HoleRecordSize(0xC5) + 23);
}

TEST_F(DeviceImageTest, Db25NamesTimeZonesAndLanguageInformation) {
  Catalogue c;
  c.clubs.push_back(MakeClub(66001001, -2000, "Caf\u00C8 Golf_Resort|카페"));
  c.clubs.push_back(MakeClub(1000002, -1000, "No Zone"));
  c.clubs.push_back(MakeClub(82010003, 0, "Seoul \uAC00 CC"));
  c.clubs.push_back(MakeClub(81123004, 1000, "Stra\u00DFe"));
  c.clubs.push_back(MakeClub(82010005, 2000, "Han River"));
  Load(c);
  SelectOnly({0, 1, 2, 3});
  core::DatabaseSummary sized, s;
  // Sized with the language information in hand, before the build.
  ASSERT_FALSE(SizeBDB(log, db, 25, sized, true, false, &linf));
  const core::Bytes image = testing::BuildImage(log, db, 25, true, {&server, &linf}, &s);
  ASSERT_FALSE(image.empty()) << sink.Text();
  EXPECT_LE(s.EA, sized.EA) << "the size estimate covers the image";

  // The folds are È to E, ß to "ss" and a Hangul syllable to '*'. '_' ends a name, so
  // "Golf_Resort" stops at "Golf". Club 4 is not selected.
  const std::string names = "CafE GolfNo ZoneSeoul * CCStrasse";
  const size_t ra = static_cast<size_t>(s.RA);
  // Running ends: 9, then +7 for "No Zone", +10 for "Seoul * CC" and +7 for "Strasse", giving 33.
  const uint32_t ends[] = {9, 16, 26, 33};
  for (int j = 0; j < 4; ++j) {
    uint32_t end = 0;
    core::ReadU32LE(image, ra + 4 * j, end);
    EXPECT_EQ(end, ends[j]);
  }
  uint32_t total = 0;
  core::ReadU32LE(image, ra + 16, total);
  EXPECT_EQ(total, names.size());
  EXPECT_EQ(TextAt(image, ra + 20, names.size()), names);
  const size_t tz = ra + 20 + names.size();
  // One time-zone byte per club follows "TZ"; the second club gets 255.
  EXPECT_EQ(TextAt(image, tz, 2), "TZ");
  EXPECT_EQ(core::Bytes(image.begin() + tz + 2, image.begin() + tz + 6),
            (core::Bytes{14, 255, 18, 19}));
  // Ten fixed bytes separate the zones from the language information, which runs to the end of the
  // image.
  EXPECT_EQ(TextAt(image, tz + 6, 10), std::string("\0ND25\0ED16", 10));
  const core::ByteSpan used = linf.UsedBytes();
  EXPECT_EQ(core::Bytes(image.begin() + tz + 16, image.end()),
            core::Bytes(used.begin(), used.end()));
  // LR = 33 + 20 + 16 = 69: the names, four ends plus the total, then "TZ", four zone bytes and
  // the ten fixed bytes.
  EXPECT_EQ(s.LR, static_cast<int32_t>(names.size() + 5 * 4 + 16));
  EXPECT_EQ(s.EA, s.RA + s.LR + static_cast<int32_t>(used.size()));
  // A version 25 image still carries the "NRQL20" tag and the "RD16" marker.
  EXPECT_EQ(TextAt(image, 0, 6), "NRQL20");
  EXPECT_EQ(TextAt(image, s.RA - 4, 4), "RD16");

  // Three clubs out of catalogue order keep their image order.
  SelectOnly({3, 0, 2});
  core::DatabaseSummary three;
  const core::Bytes smaller = testing::BuildImage(log, db, 25, true, {&server, &linf}, &three);
  DeviceImageInfo info;
  std::string error;
  ASSERT_FALSE(ReadDeviceImage(smaller, info, error)) << error;
  EXPECT_EQ(info.version, 25);
  // Clubs 0, 2 and 3 keep the zone bytes they had in the larger image, and the Seoul club stands
  // second.
  EXPECT_EQ(info.timeZones, (std::vector<uint8_t>{14, 18, 19}));
  EXPECT_EQ(info.clubs[1].name, "Seoul * CC");
  EXPECT_EQ(info.languageInfoLength, used.size());

  // Without time zones every club gets 255, and every lookup says why, also
  // for two clubs of one region.
  server.timeZones.clear();
  SelectOnly({2, 4});
  sink.Clear();
  const core::Bytes noZones = testing::BuildImage(log, db, 25, true, {&server, &linf});
  ASSERT_FALSE(ReadDeviceImage(noZones, info, error)) << error;
  EXPECT_EQ(info.timeZones, (std::vector<uint8_t>{255, 255}));
  // One line per club lookup: two here.
  EXPECT_EQ(sink.Lines(), std::vector<std::string>(2, "*** NO TIME ZONE DATA!\r\n"));
}

TEST_F(DeviceImageTest, Db25NeedsItsLanguageInformation) {
  Load(Mixed());
  MarkWriteSet(db, 10);
  core::DatabaseSummary s;
  // Sizing succeeds without language information; the build does not.
  ASSERT_FALSE(SizeBDB(log, db, 25, s, true, false, nullptr));
  core::Bytes buffer(s.EA);
  EXPECT_TRUE(MakeBDB(log, db, 25, s, true, false, buffer, 0, {&server, nullptr}));
  EXPECT_EQ(sink.Lines(), std::vector<std::string>{"*** MakeBDB(): ERR_LINF\r\n"});
  LanguageInformationBytes missing;
  core::Bytes cut = testing::LanguageInformationFile(1, 1);
  cut.pop_back();
  EXPECT_FALSE(missing.Set(cut)) << "a cut file is no language information";
  EXPECT_TRUE(MakeBDB(log, db, 20, s, true, false, buffer, 0, {&server, &missing}))
      << "a build loads the language information first, whatever the version";

  // Sized before the block was there: a large block does not fit the estimate.
  sink.Clear();
  LanguageInformationBytes large;
  // The large block cannot fit a summary sized without it, so the build stops with ERR_SIZE_DB25.
  ASSERT_TRUE(large.Set(testing::LanguageInformationFile(200, 0)));
  EXPECT_TRUE(MakeBDB(log, db, 25, s, true, false, buffer, 0, {&server, &large}));
  ASSERT_EQ(sink.Lines().size(), 1u);
  EXPECT_EQ(sink.Lines()[0].rfind("*** MakeBDB(): ERR_SIZE_DB25 (", 0), 0u) << sink.Text();
}

// The summary holds 32-bit addresses: an image that would end past 2 GiB
// (a language information block that large, which only a file given to the
// data tool can be) is refused, never summed into a wrapped end address.
TEST_F(DeviceImageTest, ImagePastTwoGigabytesIsRefused) {
  // Address space only, never touched: the size is all that is looked at.
  struct HugeBlock final : LanguageInformationSource {
    explicit HugeBlock(size_t n) : size(n) {
      // PROT_NONE with MAP_NORESERVE reserves address space without memory, so any read of the
      // block would trap; the size check has to reject it first.
      at = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    }
    ~HugeBlock() override {
      if (at != MAP_FAILED) ::munmap(at, size);
    }
    int LoadLINF() override { return 0; }
    core::ByteSpan UsedBytes() const override { return {static_cast<const uint8_t*>(at), size}; }
    size_t size;
    void* at;
  };
  Load(Mixed());
  MarkWriteSet(db, 10);
  // 0x80000000 is 2 GiB exactly; 0x100000010 cut to 32 bits is 16, so a wrapped sum would look
  // small.
  for (const size_t size : {size_t{0x80000000}, size_t{0x100000010}}) {
    SCOPED_TRACE(size);
    HugeBlock block(size);
    // Where mmap cannot reserve that much, the case is skipped rather than failed.
    if (block.at == MAP_FAILED) GTEST_SKIP() << "no address space for the block";
    sink.Clear();
    core::DatabaseSummary s;
    EXPECT_TRUE(SizeBDB(log, db, 25, s, true, false, &block)) << s.EA;
    EXPECT_EQ(sink.Lines(), std::vector<std::string>{"*** SizeBDB(): ERR_SIZE!"});
  }
}

TEST_F(DeviceImageTest, ReaderRefusesDamagedImages) {
  Load(Mixed());
  MarkWriteSet(db, 10);
  core::DatabaseSummary s;
  const core::Bytes good = testing::BuildImage(log, db, 20, true, {}, &s);
  ASSERT_FALSE(good.empty());
  struct Case {
    const char* what;
    std::function<void(core::Bytes&)> damage;
  };
  // Each lambda damages a fresh copy of the good DB20 image, in which CA is a little-endian 32-bit
  // field at offset 8 and the first entry starts 7 bytes past RA.
  const Case cases[] = {
      {"short", [](core::Bytes& b) { b.resize(15); }},
      {"magic", [](core::Bytes& b) { b[4] = '3'; }},
      {"CA past the end",
       [](core::Bytes& b) { core::PutU32LE(&b[8], static_cast<uint32_t>(b.size())); }},
      {"CA inside the header", [](core::Bytes& b) { core::PutU32LE(&b[8], 4); }},
      {"records past the end", [&](core::Bytes& b) { core::PutU16LE(&b[s.CA], 5000); }},
      {"R-INFO length", [&](core::Bytes& b) { core::PutU24BE(&b[s.RA], 0xFFFFFF); }},
      {"entry code", [&](core::Bytes& b) { b[s.RA + 7 + 4] ^= 1; }},
      {"cut entries", [&](core::Bytes& b) { b.resize(s.RA + 12); }},
  };
  for (const Case& c : cases) {
    core::Bytes image = good;
    c.damage(image);
    DeviceImageInfo info;
    std::string error;
    // Every damaged image must be refused with an error text.
    EXPECT_TRUE(ReadDeviceImage(image, info, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

TEST_F(DeviceImageTest, Db25RefusesAnEntryWithoutItsName) {
  Catalogue c = Mixed();
  c.clubs[3].NS = 0x8000;  // the name lookup's failure mark
  Load(c);
  SelectOnly({1, 3});
  core::DatabaseSummary s;
  ASSERT_FALSE(SizeBDB(log, db, 25, s, true, false, &linf));
  core::Bytes buffer(s.EA);
  EXPECT_TRUE(MakeBDB(log, db, 25, s, true, false, buffer, 0, {&server, &linf}));
  // j is the club's place in the selection, so with clubs 1 and 3 club 3 is second and j=1; RBIDX
  // is its GC2RB entry.
  EXPECT_EQ(sink.Lines(), std::vector<std::string>{
                              core::Format("*** ERR_GET_CLUBNAME [RBIDX=%ld,GCIDX=3,j=1]\r\n",
                                           static_cast<long>(db.GC2RB()[3]))});
}

TEST(Db25NameTest, Folds) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"\u00C8cole", "Ecole"},
      {"\u00C0\u00C5\u00D1\u00D8\u00DD\u00FD\u00FF\u00F0", "AAN*Yyyd"},  // 216 is not folded
      {"Golf_Club", "Golf"},
      {"\uAC00\uB098", "**"},
      {"Stra\u00DFe", "Strasse"},
      {"a\u00D7b", "a*b"},
      {std::string(79, 'x') + "\u00DF", std::string(79, 'x')},  // "ss" would pass 80 bytes
      {std::string(85, 'y'), std::string(80, 'y')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Db25ClubName(c.in), c.out) << c.in;
  }
  char out[2] = {};
  // FoldToAscii returns how many bytes it wrote: 0x7E passes through, 0x7F and 0xFE become '*',
  // 0xDF gives two bytes.
  EXPECT_EQ(FoldToAscii(0x7E, out), 1);
  EXPECT_EQ(out[0], '~');
  EXPECT_EQ(FoldToAscii(0x7F, out), 1);
  EXPECT_EQ(out[0], '*');
  EXPECT_EQ(FoldToAscii(0xDF, out), 2);
  EXPECT_EQ(std::string(out, 2), "ss");
  EXPECT_EQ(FoldToAscii(0xFE, out), 1);
  EXPECT_EQ(out[0], '*');
}

TEST_F(DeviceImageTest, Db16OverflowWhileDb20Builds) {
  // 6500 clubs of 72 holes: 468,000 holes of 36 bytes pass 24-bit addresses.
  Catalogue c;
  CatalogueClub club = MakeClub(82000000, 0, "Big", 72, 0x00);
  for (int i = 0; i < 6500; ++i) {
    club.record.CCODE = 82000000 + i;
    // Each copy gets its own code and longitude.
    club.record.GCLON = i;
    c.clubs.push_back(club);
  }
  Load(c);
  MarkWriteSet(db, 10);
  core::DatabaseSummary s;
  EXPECT_TRUE(SizeBDB(log, db, 16, s, false, false, nullptr));
  // 16 + 6500 + 36 × 6500 × 72 = 16,854,516, past 0x1000000 = 16,777,216.
  const long ca = 16 + 6500 + 36L * 6500 * 72;
  EXPECT_EQ(sink.Lines(),
            std::vector<std::string>{core::Format(
                "*** SizeBDB(): DB16 OVERFLOW (CA=%ld >= 0x1000000(24bit), NL=%ld)\r\n", ca,
                6500L * 72)});
  // DB15 is refused too; only DB20 builds, and it logs nothing.
  EXPECT_TRUE(SizeBDB(log, db, 15, s, false, false, nullptr));
  sink.Clear();
  const core::Bytes image = testing::BuildImage(log, db, 20, false);
  EXPECT_FALSE(image.empty()) << sink.Text();
  EXPECT_TRUE(sink.Lines().empty());
}

TEST_F(DeviceImageTest, OnlyTestClubsSkipThePlausibilityChecks) {
  Catalogue c = Mixed();
  for (auto& club : c.clubs) club.NS = 0;  // NS below NC is implausible
  Load(c);
  SelectOnly({2});  // the test club
  core::DatabaseSummary s;
  // With only the test club selected the build succeeds although NS is 0.
  const core::Bytes image = testing::BuildImage(log, db, 20, true, {}, &s);
  EXPECT_FALSE(image.empty()) << sink.Text();
  EXPECT_EQ(s.NT, 1);
  EXPECT_EQ(s.NS, 0);

  SelectOnly({0});
  // One ordinary club with NS 0 makes sizing fail.
  EXPECT_TRUE(SizeBDB(log, db, 20, s, true, false, nullptr));
  EXPECT_EQ(sink.Lines(), std::vector<std::string>{"*** SizeBDB(): ERR_SIZE!"});
}

TEST_F(DeviceImageTest, SizeAndBuildFailures) {
  Load(Mixed());
  core::DatabaseSummary s;
  SelectOnly({});
  // No club selected gives ERR_NO_SELECTION; 21 and 19 are unknown versions, and EstimateMemory
  // answers one with -1.
  EXPECT_TRUE(SizeBDB(log, db, 20, s, true, false, nullptr));
  EXPECT_TRUE(SizeBDB(log, db, 21, s, true, false, nullptr));
  EXPECT_EQ(EstimateMemory(log, db, 19, core::kSelected, true), -1);
  EXPECT_EQ(sink.Lines(),
            (std::vector<std::string>{"*** SizeBDB(): ERR_NO_SELECTION\r\n",
                                      "*** SizeBDB(): ERR_DB_VERSION [21]\r\n",
                                      "*** EstimateMemory(): ERR_DB_VERSION [19]\r\n"}));

  SelectOnly({0, 1});
  sink.Clear();
  // The last argument logs the summary line; NL is 18 + 27 = 45 for clubs 0 and 1.
  ASSERT_FALSE(SizeBDB(log, db, 20, s, true, true, nullptr));
  EXPECT_EQ(sink.Lines(),
            std::vector<std::string>{core::Format(
                "--- SizeBDB(): [DB20] CA=%ld,RA=%ld,EA=%ld,LR=%ld,NC=2,NS=2,NL=45,NT=0\r\n",
                static_cast<long>(s.CA), static_cast<long>(s.RA), static_cast<long>(s.EA),
                static_cast<long>(s.LR))});
  // Eight guard bytes of 0xEE past EA show whether a build writes beyond it.
  core::Bytes buffer(s.EA + 8, 0xEE);
  sink.Clear();
  EXPECT_TRUE(MakeBDB(log, db, 21, s, true, false, buffer, 0, {}));
  EXPECT_EQ(sink.Lines(), std::vector<std::string>{"*** MakeBDB(): ERR_DB_VERSION [21]\r\n"});
  // Whatever shape the summary has: an unknown version is named as such.
  core::DatabaseSummary legacy;
  // A summary sized for DB15, then passed with version 19.
  ASSERT_FALSE(SizeBDB(log, db, 15, legacy, true, false, nullptr));
  sink.Clear();
  EXPECT_TRUE(MakeBDB(log, db, 19, legacy, true, false, buffer, 0, {}));
  EXPECT_EQ(sink.Lines(), std::vector<std::string>{"*** MakeBDB(): ERR_DB_VERSION [19]\r\n"});

  // A buffer smaller than the summary says is refused, not overrun.
  EXPECT_TRUE(
      MakeBDB(log, db, 20, s, true, false, std::span<uint8_t>(buffer).first(s.EA - 1), 0, {}));
  // A selection changed after sizing no longer matches the summary.
  SelectOnly({0, 1, 3});
  sink.Clear();
  EXPECT_TRUE(MakeBDB(log, db, 20, s, true, false, buffer, 0, {}));
  ASSERT_FALSE(sink.Lines().empty());
  // The first error names the added club, code 66001004.
  EXPECT_EQ(sink.Lines()[0].rfind("*** MakeBDB(): ERR_ADDRESS (C66001004)", 0), 0u) << sink.Text();
  EXPECT_EQ(buffer[s.EA], 0xEE) << "nothing past EA is touched";
}

TEST_F(DeviceImageTest, Db16RefusesPointsBeyond15Bits) {
  Catalogue c = Mixed();
  HoleRecord wide;
  // A B of 20000 lies beyond what a 15-bit field holds.
  for (auto& p : wide.point) p = {0, 20000};
  c.clubs[4].holes[5] = wide;
  // Flags 0x10 with holes 0..4 redrawn for them leave hole index 5, reported as hole=6, the only
  // one refused.
  c.clubs[4].record.flags = 0x10;
  std::mt19937 rng(5);
  for (int h = 0; h < 5; ++h) c.clubs[4].holes[h] = testing::RandomHole(rng, 0x10);
  // Cut to six holes so that the wide one is last.
  c.clubs[4].holes.resize(6);
  Load(c);
  SelectOnly({4});
  core::DatabaseSummary s;
  ASSERT_FALSE(SizeBDB(log, db, 16, s, false, false, nullptr));
  core::Bytes buffer(s.EA);
  EXPECT_TRUE(MakeBDB(log, db, 16, s, false, false, buffer, 0, {}));
  EXPECT_EQ(sink.Lines(),
            std::vector<std::string>{"*** MakeBDB(): ERR_POINT (C1000005) [hole=6]\r\n"});
  EXPECT_FALSE(testing::BuildImage(log, db, 20, false).empty()) << "DB20 holds 16-bit points";
}

TEST_F(DeviceImageTest, EstimateMemoryPerVersion) {
  const Catalogue catalogue = Mixed();
  Load(catalogue);
  for (auto& s : db.STATE()) s |= core::kPickedInCatalogue;  // the test club too
  int64_t holes = 0, db20 = 0;
  for (const auto& club : catalogue.clubs) {
    // Test clubs are left out of every estimate, even when picked.
    if (IsTestClub(club.record.CCODE)) continue;
    holes += static_cast<int64_t>(club.holes.size());
    db20 += static_cast<int64_t>(club.holes.size()) * HoleRecordSize(club.record.flags & 0x7F);
  }
  // The four other clubs have 75 holes, so DB15 gives 23 × 4 + 36 × 75 = 2792 and DB16 one byte
  // less per club.
  EXPECT_EQ(EstimateMemory(log, db, 15, core::kPickedInCatalogue, false), 23 * 4 + 36 * holes);
  EXPECT_EQ(EstimateMemory(log, db, 16, core::kPickedInCatalogue, false), 22 * 4 + 36 * holes);
  EXPECT_EQ(EstimateMemory(log, db, 20, core::kPickedInCatalogue, false), db20 + 23 * 4);
  // No club carries kOnDevice, so the estimate is 0.
  EXPECT_EQ(EstimateMemory(log, db, 25, core::kOnDevice, false), 0);
  CourseDatabase empty;
  // A database with nothing loaded gives -1.
  EXPECT_EQ(EstimateMemory(log, empty, 20, core::kPickedInCatalogue, false), -1);
}

TEST(DeviceRecordsTest, ClubRecordsRoundTrip) {
  ClubRecord r;
  r.CCODE = 82012345;
  r.flags = 0xC5;
  r.YYMM = 2603;
  r.GCLAT = -12345678;
  r.GCLON = 45678901;
  r.GCCOS = 309225;
  r.CBLAT = 16383;
  r.CBLON = 900;
  r.GCPTR = 0xABCDEF;

  ClubRecord want15 = r;
  want15.CCODE = kDb15ClubCode;
  want15.flags = kDb15Flags;
  EXPECT_EQ(DecodeClubRecord15(EncodeClubRecord15(r).data()), want15);

  ClubRecord want16 = r;
  want16.flags = kDb16Flags;
  EXPECT_EQ(DecodeClubRecord16(EncodeClubRecord16(r).data()), want16);
  struct Case {
    uint16_t in, stored;
  };
  // DB16 holds CBLON to 1..16383: 0 is stored as 1 and 20000 as 16383.
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{16383, 16383}, Case{20000, 16383}}) {
    ClubRecord q = r;
    q.CBLON = c.in;
    EXPECT_EQ(DecodeClubRecord16(EncodeClubRecord16(q).data()).CBLON, c.stored) << c.in;
  }
}

// Cutting the offsets out of the bit stream gives what decoding and encoding
// without them gives, for every shape of record.
TEST(DeviceRecordsTest, StripGreenOffsetsForEveryFlagsValue) {
  std::mt19937 rng(11);
  // Each of the 256 flags values draws a hole that fits it, so full.fits must hold.
  for (unsigned f = 0; f < 256; ++f) {
    const uint8_t flags = static_cast<uint8_t>(f);
    const HoleRecord hole = testing::RandomHole(rng, flags);
    const EncodedHole full = EncodeHoleRecord(hole, flags);
    ASSERT_TRUE(full.fits);
    HoleRecord decoded;
    ASSERT_TRUE(DecodeHoleRecord(full.bytes, flags, decoded));
    const EncodedHole want = EncodeHoleRecord(decoded, flags & 0x7F);
    // One guard byte of 0xEE past the stripped record shows a write beyond it.
    core::Bytes got(HoleRecordSize(flags & 0x7F) + 1, 0xEE);
    ASSERT_TRUE(StripGreenOffsets(full.bytes, flags, got.data()));
    EXPECT_EQ(got.back(), 0xEE) << "flags " << f << ": wrote past the record";
    got.pop_back();
    EXPECT_EQ(got, want.bytes) << "flags " << f;
  }
  core::Bytes out(64);
  // A record one byte short of HoleRecordSize(0xC0) is refused.
  EXPECT_FALSE(StripGreenOffsets(core::Bytes(HoleRecordSize(0xC0) - 1), 0xC0, out.data()));
}

TEST(DeviceRecordsTest, HoleRecordsRoundTrip) {
  std::mt19937 rng(7);
  for (int i = 0; i < 50; ++i) {
    CatalogueClub club;
    club.record.flags = static_cast<uint8_t>(rng());
    club.holes.push_back(testing::RandomHole(rng, club.record.flags));
    testing::FitDb16(club);
    const HoleRecord& h = club.holes[0];

    HoleRecord back;
    // DB15 is checked on points and H only.
    ASSERT_TRUE(DecodeHoleRecord15(EncodeHoleRecord15(h), back));
    EXPECT_TRUE(std::equal(std::begin(back.point), std::end(back.point), std::begin(h.point)));
    EXPECT_EQ(back.H, h.H);

    std::array<uint8_t, kHoleRecord16Size> bytes;
    ASSERT_TRUE(EncodeHoleRecord16(h, bytes));
    ASSERT_TRUE(DecodeHoleRecord16(bytes, back));
    HoleRecord want = h;
    // DB16 drops the green offsets and pins; everything else comes back.
    want.leftFront = want.leftBack = want.rightFront = want.rightBack = {};
    want.pin[0] = want.pin[1] = {};
    EXPECT_EQ(back, want);
  }
  std::array<uint8_t, kHoleRecord16Size> bytes{};
  HoleRecord back;
  // 35 bytes, one short of a record, are refused by both decoders.
  EXPECT_FALSE(DecodeHoleRecord16(core::ByteSpan(bytes).first(35), back));
  EXPECT_FALSE(DecodeHoleRecord15(core::ByteSpan(bytes).first(35), back));
}

// Written bit by bit from the DB16 layout: H 5, K 3, V0..V7 5 each, then A
// and B of the eight points, each (value XOR key) stored sign-magnitude in
// 15 bits. The key of selector 1 is 0x031E; the negative values show the
// order of XOR and sign-magnitude, which positive ones do not.
TEST(DeviceRecordsTest, Db16HoleRecordBytes) {
  ASSERT_EQ(kHoleKeys[1], 0x031E) << "the bytes below were worked out with this key";
  HoleRecord h;
  h.H = 0x15;
  h.K = 1;
  const uint8_t values[8] = {4, 0, 3, 3, 3, 0, 0, 0};
  std::copy(std::begin(values), std::end(values), h.value);
  h.point[0] = h.point[1] = {-300, 1200};  // keyed -566, 1966
  h.point[2] = {5000, -16000};             // keyed 4246, -15714
  h.point[3] = {5007, -15991};             // keyed 4241, -15721
  h.point[4] = {-1, 16383};                // keyed -799, 15585
  // Points 5..7 stay 0, keyed 798.
  const std::array<uint8_t, kHoleRecord16Size> expected = {
      0xA9, 0x20, 0x06, 0x31, 0x80, 0x00, 0x84, 0x6C, 0x1E, 0xBA, 0x11, 0xB0,
      0x7A, 0xE2, 0x12, 0xDF, 0x58, 0x88, 0x48, 0xFD, 0x69, 0x86, 0x3E, 0xF3,
      0x84, 0x18, 0xF0, 0x31, 0xE0, 0x63, 0xC0, 0xC7, 0x81, 0x8F, 0x03, 0x1E};
  std::array<uint8_t, kHoleRecord16Size> bytes{};
  ASSERT_TRUE(EncodeHoleRecord16(h, bytes));
  // Encoding must give the hand-worked bytes and decoding them must give h back, so both
  // directions are tied to the layout.
  EXPECT_EQ(bytes, expected);
  HoleRecord back;
  ASSERT_TRUE(DecodeHoleRecord16(expected, back));
  EXPECT_EQ(back, h);
}

// The 15-bit field holds the keyed value, so that is what has to fit: a key
// below 2^14 moves no value of -16384..16383 out of that range, except the
// one that lands on -16384.
TEST(DeviceRecordsTest, Db16FitIsCheckedOnTheKeyedValue) {
  const int32_t key = kHoleKeys[0];
  struct Case {
    int32_t value;
    bool fits;
  } cases[] = {{16383, true},  {-16383, true},  {-16384, true}, {-16384 ^ key, false},
               {16384, false}, {-32768, false}, {32767, false}, {0, true}};
  for (const Case& c : cases) {
    HoleRecord h;
    h.K = 3;  // selects key 0 too
    h.point[6].B = static_cast<int16_t>(c.value);
    std::array<uint8_t, kHoleRecord16Size> bytes{};
    EXPECT_EQ(EncodeHoleRecord16(h, bytes), c.fits) << c.value;
    // Refused records are not decoded.
    if (!c.fits) continue;
    HoleRecord back;
    ASSERT_TRUE(DecodeHoleRecord16(bytes, back));
    EXPECT_EQ(back.point[6].B, c.value);
  }
}

}  // namespace
}  // namespace qlm::coursedb
