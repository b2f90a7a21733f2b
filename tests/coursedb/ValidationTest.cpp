/*
 * Tests CheckBDB, which validates a whole catalogue image and fills a DatabaseSummary, and
 * CheckCDAT, which checks the fields of a single club record. The fixture writes a three-club
 * catalogue and then patches bytes at offsets it works out itself: CA as a little-endian word at
 * offset 8, NC as 16 bits at CA, 22-byte club records after it, and R-INFO following them.
 * CheckBDB returns false on success and true on failure. Each failure must log exactly one line,
 * compared in full. CheckCDAT returns 0, or the number of the first rule a record breaks.
 */
#include <gtest/gtest.h>

#include "core/Log.h"
#include "coursedb/CourseDatabase.h"
#include "coursedb/Validation.h"
#include "tests/coursedb/CatalogueFixtures.h"

namespace qlm::coursedb {
namespace {

using testing::MakeClub;

class CheckBDBTest : public ::testing::Test {
 protected:
  CheckBDBTest() : log(&sink) {}

  // Three clubs, written in longitude order: A (18 holes), B (9), T (test, 18).
  static Catalogue Three() {
    Catalogue c;
    // MakeClub takes code, longitude, name, hole count and flags. The longitudes 100, 200 and 300
    // keep the records in longitude order.
    c.clubs.push_back(MakeClub(82000001, 100, "A", 18, 0x10));
    c.clubs.push_back(MakeClub(81000002, 200, "B", 9, 0x00));
    c.clubs.push_back(MakeClub(999000003, 300, "T", 18, 0x10));
    return c;
  }

  // Runs the check, which must fail, and gives its one log line.
  std::string FailureOf(const core::Bytes& image) {
    sink.Clear();
    core::DatabaseSummary summary;
    // A failing check must return true and leave exactly one line. An empty string is returned
    // when nothing was logged, so the caller's comparison fails instead of reading out of range.
    EXPECT_TRUE(CheckBDB(log, image, summary));
    const auto lines = sink.Lines();
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? std::string() : lines[0];
  }

  static uint32_t U32(const core::Bytes& b, size_t at) {
    uint32_t v = 0;
    core::ReadU32LE(b, at, v);
    return v;
  }
  static uint32_t CA(const core::Bytes& b) { return U32(b, 8); }
  static uint32_t RA(const core::Bytes& b) {
    uint32_t nc = 0;
    core::ReadU16LE(b, CA(b), nc);
    // R-INFO follows the count, the 22-byte records and 4 more bytes. For example, with NC = 3 it
    // starts at CA + 6 + 66.
    return CA(b) + 6 + 22 * nc;
  }
  static void SetGCPTR(core::Bytes& b, int g, uint32_t gcptr) {
    const size_t at = CA(b) + 2 + 22 * g + 12;
    // GCPTR is the low 28 bits of the word at byte 12 of each record. The top 4 bits belong to
    // other fields and are kept.
    core::PutU32LE(&b[at], (U32(b, at) & 0xF0000000u) | gcptr);
  }
  static uint32_t GCPTR(const core::Bytes& b, int g) {
    return U32(b, CA(b) + 2 + 22 * g + 12) & 0x0FFFFFFF;
  }
  // The offset of the n-th entry mark (0-based) in R-INFO.
  static size_t EntryAt(const core::Bytes& b, int n) {
    // The scan starts 7 bytes into R-INFO, past its head. A '^' course head spans 5 bytes and a
    // '@' entry spans 9 (the loop adds one more). The caller must ask for an entry that exists,
    // because the loop has no end test.
    size_t p = RA(b) + 7;
    for (;; ++p) {
      if (b[p] == '^')
        p += 4;
      else if (b[p] == '@' && n-- == 0)
        return p;
      else if (b[p] == '@')
        p += 8;
    }
  }

  core::CapturingSink sink;
  core::Log log;
};

TEST_F(CheckBDBTest, ValidImageGivesItsSummary) {
  const core::Bytes image = testing::Write(Three());
  core::DatabaseSummary s;
  ASSERT_FALSE(CheckBDB(log, image, s)) << sink.Text();
  EXPECT_TRUE(sink.Lines().empty());
  // Each club's hole block is 1 count byte plus one record per hole: 17 bytes with flags 0x10 and
  // 14 without. That gives 12 + 307 + 127 + 307 + 4 = 757.
  const int32_t ca = 12 + (1 + 18 * 17) + (1 + 9 * 14) + (1 + 18 * 17) + 4;  // flags 0x10: 17 bytes
  EXPECT_EQ(s.CA, ca);
  EXPECT_EQ(s.NC, 3);
  EXPECT_EQ(s.RA, ca + 6 + 66);
  EXPECT_EQ(s.EA, static_cast<int32_t>(image.size()));
  EXPECT_EQ(s.LR, s.EA - s.RA - 4);
  // NL is the total number of holes: 18 + 9 + 18 = 45.
  EXPECT_EQ(s.NL, 45);
  EXPECT_EQ(s.NS, 3);
  EXPECT_EQ(s.NT, 1);
}

TEST_F(CheckBDBTest, ShortAndBadHeaders) {
  EXPECT_EQ(FailureOf(core::Bytes(15, 0)), "*** CheckBDB(): ERR_SIZE [15]\r\n");

  core::Bytes sixteen(16, 0);
  std::copy_n("NRQL20", 6, sixteen.begin());
  // A 16-byte image whose CA of 8 falls inside the header is refused.
  sixteen[8] = 8;
  EXPECT_EQ(FailureOf(sixteen), "*** CheckBDB(): ERR_SIZE [16][CA=8]\r\n");

  core::Bytes image = testing::Write(Three());
  image[5] = '1';
  EXPECT_EQ(FailureOf(image), "*** CheckBDB(): ERR_HEAD_DB20 [NRQL21]\r\n");
  image[0] = 0x01;
  image[1] = 0xC3;
  // Bytes outside printable text appear as '_' in the logged header.
  EXPECT_EQ(FailureOf(image), "*** CheckBDB(): ERR_HEAD_DB20 [__QL21]\r\n");

  image = testing::Write(Three());
  const long size = static_cast<long>(image.size());
  core::PutU32LE(&image[8], static_cast<uint32_t>(size - 1));
  EXPECT_EQ(FailureOf(image),
            core::Format("*** CheckBDB(): ERR_SIZE [%ld][CA=%ld]\r\n", size, size - 1));

  image = testing::Write(Three());
  const long ca = CA(image);
  image[ca] = image[ca + 1] = 0;
  EXPECT_EQ(FailureOf(image),
            core::Format("*** CheckBDB(): ERR_SIZE [%ld][NC=0,RA=%ld]\r\n", size, ca + 6));
  image[ca] = 0xFF;
  image[ca + 1] = 0xFF;
  // A count of 65535 puts RA far beyond the file's end.
  EXPECT_EQ(FailureOf(image), core::Format("*** CheckBDB(): ERR_SIZE [%ld][NC=65535,RA=%ld]\r\n",
                                           size, ca + 6 + 22 * 65535L));
}

TEST_F(CheckBDBTest, HoleCounts) {
  Catalogue c = Three();
  c.clubs[1] = MakeClub(81000002, 200, "B", 72, 0x00);
  core::Bytes image = testing::Write(c);
  core::DatabaseSummary s;
  EXPECT_FALSE(CheckBDB(log, image, s)) << "72 holes are allowed";

  const long gcptr = GCPTR(image, 1);
  for (int nh : {0, 73}) {
    // GCPTR points at the block's hole-count byte, so writing there changes NH. 72 is the largest
    // count accepted.
    image[gcptr] = static_cast<uint8_t>(nh);
    EXPECT_EQ(FailureOf(image),
              core::Format("*** CheckBDB(): ERR_NHOLE [GCIDX=1][CC=81000002][GCPTR=%ld][NH=%d]\r\n",
                           gcptr, nh));
  }
}

TEST_F(CheckBDBTest, HoleBlockPlacement) {
  core::Bytes image = testing::Write(Three());
  const long ca = CA(image);
  // A hole block may not start at CA, inside the club section.
  SetGCPTR(image, 2, static_cast<uint32_t>(ca));
  EXPECT_EQ(FailureOf(image),
            core::Format("*** CheckBDB(): ERR_CINFO [GCPTR=%ld][CA=%ld][GCIDX=2,CC=999000003]\r\n",
                         ca, ca));

  // Blocks may come in any order and even overlap: only their total length
  // counts. Clubs 0 and 2 have blocks of the same shape.
  image = testing::Write(Three());
  const uint32_t first = GCPTR(image, 0), last = GCPTR(image, 2);
  SetGCPTR(image, 0, last);
  SetGCPTR(image, 2, first);
  core::DatabaseSummary s;
  EXPECT_FALSE(CheckBDB(log, image, s)) << sink.Text();
  SetGCPTR(image, 0, first);
  // With both clubs pointing at the same block, the total length still matches because blocks 0
  // and 2 have the same size.
  EXPECT_FALSE(CheckBDB(log, image, s)) << sink.Text();

  // Changing a club's flags changes its record size and so the total.
  image = testing::Write(Three());
  const size_t flagsAt = CA(image) + 2 + 22 * 1 + 4 + 3;  // word 1, top byte
  // Club B has 9 holes, so the expected hole data grows by 9·7 = 63 bytes, and the logged end no
  // longer equals CA.
  image[flagsAt] |= 0x04 << 2;                            // pins: +50 bits = +7 bytes a hole
  EXPECT_EQ(FailureOf(image),
            core::Format("*** CheckBDB(): ERR_CINFO [%ld][CA=%ld,NC=3,NL=45]\r\n",
                         static_cast<long>(CA(image)) + 9 * 7, static_cast<long>(CA(image))));
}

TEST_F(CheckBDBTest, RInfoBounds) {
  const core::Bytes full = testing::Write(Three());
  const long ra = RA(full);
  // This keeps only R-INFO's 3-byte length and 2-byte count plus one more byte.
  core::Bytes image(full.begin(), full.begin() + ra + 6);
  EXPECT_EQ(FailureOf(image),
            core::Format("*** CheckBDB(): ERR_SIZE(DB20) [%ld][RA=%ld]\r\n", ra + 6, ra));

  image.assign(full.begin(), full.end() - 1);
  const long size = static_cast<long>(image.size());
  const long lr = static_cast<long>(full.size()) - ra - 4;
  EXPECT_EQ(FailureOf(image),
            core::Format("*** CheckBDB(): ERR_SIZE(DB20) [%ld][RA=%ld,LR=%ld,EA=%ld]\r\n", size, ra,
                         lr, ra + lr + 4));

  image = full;
  core::PutU24BE(&image[ra], 6);
  EXPECT_EQ(FailureOf(image),
            core::Format("*** CheckBDB(): ERR_SIZE(DB20) [%ld][RA=%ld,LR=6,EA=%ld]\r\n",
                         static_cast<long>(full.size()), ra, ra + 10));

  image = full;
  // The 16-bit count in R-INFO must equal NC.
  core::PutU16BE(&image[ra + 3], 2);
  EXPECT_EQ(FailureOf(image), "*** CheckBDB(): ERR_R-INFO [NC=3,NB=2]\r\n");

  // The file may be longer than its end address.
  image = full;
  image.resize(full.size() + 100, 0xAA);
  core::DatabaseSummary s;
  EXPECT_FALSE(CheckBDB(log, image, s));
  EXPECT_EQ(s.EA, static_cast<int32_t>(full.size()));
}

TEST_F(CheckBDBTest, EntriesMustFollowTheClubRecords) {
  const core::Bytes full = testing::Write(Three());

  // Entries in another order than the records.
  core::Bytes image = full;
  const size_t second = EntryAt(image, 1);
  // The entry's code is big-endian right after its '@'. Putting the third club's code here breaks
  // the order.
  core::PutU32BE(&image[second + 1], 999000003);
  EXPECT_EQ(FailureOf(image),
            core::Format("*** CheckBDB(): ERR_INDEX [GCIDX=1,CCC=81000002,RCC=999000003,P=%ld]\r\n",
                         static_cast<long>(second)));

  // One entry less: the scan meets the closing mark, whose "code" is "ED16".
  image = full;
  const size_t third = EntryAt(image, 2);
  // Unmarking the third entry makes the scan read the closing mark's four bytes as a code; it
  // starts 5 bytes before the end.
  image[third] = 'x';
  EXPECT_EQ(FailureOf(image),
            core::Format("*** CheckBDB(): ERR_INDEX [GCIDX=2,CCC=999000003,RCC=%ld,P=%ld]\r\n",
                         static_cast<long>(0x45443136), static_cast<long>(full.size() - 5)));

  // R-INFO ends before the next entry is found.
  image = full;
  image[third] = 'x';
  // With the closing mark also unmarked, the scan reaches EA without finding another entry.
  image[full.size() - 5] = 'x';
  EXPECT_EQ(FailureOf(image),
            core::Format("*** CheckBDB(): ERR_INDEX [GCIDX=2,EA=%ld,P=%ld]\r\n",
                         static_cast<long>(full.size()), static_cast<long>(full.size())));

  // A course head's four bytes are skipped whole, even when they hold '@'.
  Catalogue c = Three();
  c.clubs[0].courses[0].tag = 0x4040;
  c.clubs[0].courses[0].firstHole = '@';
  image = testing::Write(c);
  core::DatabaseSummary s;
  EXPECT_FALSE(CheckBDB(log, image, s)) << sink.Text();
}

TEST(CheckCDAT, Rules) {
  // This record passes every rule. Each case changes one or two fields and expects the numbered
  // rule and its log line, or 0 and no output.
  const ClubRecord good{82000001, 0x10, 2611, 13500000, 45000000, 280000, 900, 1100, 4096};
  const struct {
    void (*change)(ClubRecord&);
    int code;
    const char* line;
  } cases[] = {
      {[](ClubRecord&) {}, 0, ""},
      {[](ClubRecord& r) { r.CCODE = 15; }, 0, ""},
      {[](ClubRecord& r) { r.CCODE = 1000000; }, 0, ""},
      {[](ClubRecord& r) { r.CCODE = 999; }, 0, ""},
      {[](ClubRecord& r) { r.CCODE = 999123; }, 0, ""},
      // 999999 is a test code (999xxx), so it reads back like every test club.
      {[](ClubRecord& r) { r.CCODE = 999999; }, 0, ""},
      {[](ClubRecord& r) { r.CCODE = 998999; }, 1,
       "*** CheckCDAT(): ERR_CCODE [C998999][998999]\r\n"},
      {[](ClubRecord& r) { r.CCODE = 16; }, 1, "*** CheckCDAT(): ERR_CCODE [C16][16]\r\n"},
      {[](ClubRecord& r) { r.CCODE = 1000000000; }, 1,
       "*** CheckCDAT(): ERR_CCODE [C1000000000][1000000000]\r\n"},
      {[](ClubRecord& r) { r.YYMM = 1101; }, 0, ""},
      {[](ClubRecord& r) { r.YYMM = 5308; }, 0, ""},
      {[](ClubRecord& r) { r.YYMM = 1100; }, 2, "*** CheckCDAT(): ERR_MONTH [C82000001][1100]\r\n"},
      {[](ClubRecord& r) { r.YYMM = 5309; }, 2, "*** CheckCDAT(): ERR_MONTH [C82000001][5309]\r\n"},
      {[](ClubRecord& r) { r.GCLAT = -32400000; }, 0, ""},
      {[](ClubRecord& r) { r.GCLAT = 32400001; }, 3,
       "*** CheckCDAT(): ERR_GCLAT [C82000001][32400001]\r\n"},
      {[](ClubRecord& r) { r.GCLON = -64800001; }, 4,
       "*** CheckCDAT(): ERR_GCLON [C82000001][-64800001]\r\n"},
      {[](ClubRecord& r) { r.GCCOS = -309225; }, 0, ""},
      {[](ClubRecord& r) { r.GCCOS = -309226; }, 5,
       "*** CheckCDAT(): ERR_GCCOS [C82000001][-309226]\r\n"},
      {[](ClubRecord& r) { r.CBLAT = 16383; }, 0, ""},
      {[](ClubRecord& r) { r.CBLAT = 16384; }, 6,
       "*** CheckCDAT(): ERR_CBLAT [C82000001][16384](0.045511)\r\n"},
      {[](ClubRecord& r) { r.CBLON = 32768; }, 7,
       "*** CheckCDAT(): ERR_CBLON [C82000001][32768](0.091022)\r\n"},
      {[](ClubRecord& r) { r.GCPTR = 0x0FFFFFFF; }, 0, ""},
      {[](ClubRecord& r) { r.GCPTR = 0x10000000; }, 8,
       "*** CheckCDAT(): ERR_GCPTR [C82000001][268435456]\r\n"},
      // The first broken rule is the one reported.
      {[](ClubRecord& r) {
         r.YYMM = 1;
         r.GCPTR = 0x10000000;
       },
       2, "*** CheckCDAT(): ERR_MONTH [C82000001][1]\r\n"},
  };
  for (const auto& c : cases) {
    core::CapturingSink sink;
    core::Log log(&sink);
    ClubRecord r = good;
    c.change(r);
    // The message is shown on failure so the broken case can be identified.
    EXPECT_EQ(CheckCDAT(log, r), c.code) << c.line;
    EXPECT_EQ(sink.Text(), c.line);
  }
}

}  // namespace
}  // namespace qlm::coursedb
