/*
 * Tests for loading a written catalogue image into a CourseDatabase and for the model built from
 * it. Each test writes a catalogue with testing::Write and loads it with LoadBDBImage, which
 * returns false on success and true on failure. The checks cover the summary counts, the entry
 * offsets and the test-club marks. They also cover the name order for an interface language and
 * the RB2GC/GC2RB pair, where RB2GC maps a sorted position to a club index and GC2RB must be its
 * inverse. Further tests show that a failed load clears the database, that the sort is stable, and
 * that a re-sort keeps the inverse.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/Log.h"
#include "core/Text.h"
#include "coursedb/CatalogueFile.h"
#include "coursedb/LoadBDB.h"
#include "coursedb/Validation.h"
#include "tests/coursedb/CatalogueFixtures.h"

namespace qlm::coursedb {
namespace {

using testing::MakeClub;

class LoadBDBTest : public ::testing::Test {
 protected:
  // The log writes into sink, so tests can read its lines. This relies on sink being declared
  // before log, because members are constructed in declaration order.
  LoadBDBTest() : log(&sink) {}

  // Clubs in longitude order g = 0..5; names chosen so that English and
  // Korean orders differ.
  static Catalogue Mixed() {
    Catalogue c;
    c.year = 26;
    c.month = 11;
    c.day = 30;
    // In this name text, part 0 is the default name, the part after '|' is the home-language name,
    // and "#JP" opens a tagged part.
    c.clubs.push_back(MakeClub(82000010, -5000, "Zeta CC|가나 CC#JPゼータ", 18, 0x10));
    c.clubs.push_back(MakeClub(81000020, -4000, "alpha Links|アルファ", 27, 0xC5));
    c.clubs.push_back(MakeClub(1000030, -3000, "Mid Valley", 9, 0x00));
    // Only this club (index 3) is marked kTest, which is why BuildsTheModel expects NT to be 1.
    c.clubs.push_back(MakeClub(999000040, -2000, "Test Club", 18, 0x10));
    c.clubs.push_back(MakeClub(82000050, -1000, "", 18, 0x7F));  // no names at all
    c.clubs.push_back(MakeClub(82000060, 0, "Beta GC|하늘 GC", 36, 0x10));
    // Each course holds a tag, a first hole, an end hole and a name; HoleCount is end minus first,
    // so the second course has 9 holes. With NS 3 here, the summary's NS of 8 means the other five
    // clubs add five.
    c.clubs[1].courses = {{0x0001, 1, 10, "East|東"}, {0x0002, 10, 19, "West"}, {0, 19, 28, ""}};
    c.clubs[1].NS = 3;
    return c;
  }

  // p is a position in the sorted order, not a club index.
  std::vector<std::string> NamesInOrder(const CourseDatabase& db, int language) {
    std::vector<std::string> names;
    for (int32_t p = 0; p < db.clubCount(); ++p) names.emplace_back(db.DisplayName(p, language));
    return names;
  }

  core::CapturingSink sink;
  core::Log log;
  CourseDatabase db;
};

TEST_F(LoadBDBTest, BuildsTheModel) {
  const Catalogue catalogue = Mixed();
  core::Bytes image = testing::Write(catalogue);
  // The loader overwrites this byte with the count it actually finds and logs nothing about the
  // mismatch.
  image[7] = 99;  // a stale test-club count
  const size_t size = image.size();
  ASSERT_FALSE(LoadBDBImage(db, log, image, 0)) << sink.Text();
  EXPECT_TRUE(sink.Lines().empty());
  ASSERT_TRUE(db.loaded());

  const auto& s = db.summary();
  EXPECT_EQ(s.NC, 6);
  // NL is the sum of all hole counts, 126.
  EXPECT_EQ(s.NL, 18 + 27 + 9 + 18 + 18 + 36);
  EXPECT_EQ(s.NT, 1);
  EXPECT_EQ(s.NS, 8);
  EXPECT_EQ(db.image().size(), size);
  EXPECT_EQ(db.image()[7], 1) << "the loader stores the count it found";
  EXPECT_EQ(DatabaseDate(db), "2026-11-30");

  EXPECT_EQ(db.NH(), (std::vector<uint8_t>{18, 27, 9, 18, 18, 36}));
  // There is one offset per club, plus one more marking the end, which is checked below.
  ASSERT_EQ(db.entryOffsets().size(), 7u);
  for (int g = 0; g < 6; ++g) {
    EXPECT_EQ(db.image()[db.entryOffsets()[g]], '@');
    EXPECT_EQ(db.EntryCode(g), catalogue.clubs[g].record.CCODE);
    EXPECT_LT(db.entryOffsets()[g], db.entryOffsets()[g + 1]);
  }
  EXPECT_EQ(db.entryOffsets()[6], static_cast<uint32_t>(s.EA - 5));

  // Test clubs are marked; nothing else is.
  for (int g = 0; g < 6; ++g) EXPECT_EQ(db.STATE()[g], g == 3 ? core::kTest : 0) << g;

  // The empty name first; ASCII letters compare without case.
  EXPECT_EQ(NamesInOrder(db, 0), (std::vector<std::string>{"", "alpha Links", "Beta GC",
                                                           "Mid Valley", "Test Club", "Zeta CC"}));
  // This loop fails unless RB2GC is a permutation and GC2RB is its exact inverse.
  for (int32_t p = 0; p < 6; ++p) EXPECT_EQ(db.GC2RB()[db.RB2GC()[p]], p);
}

TEST_F(LoadBDBTest, OrderFollowsTheInterfaceLanguage) {
  // With language 1, a club's Korean part replaces part 0 wherever one exists; clubs without a
  // Korean part keep part 0.
  ASSERT_FALSE(LoadBDBImage(db, log, testing::Write(Mixed()), 1)) << sink.Text();
  // Korean names (non-ASCII) sort before every ASCII name.
  const auto names = NamesInOrder(db, 1);
  EXPECT_EQ(names, (std::vector<std::string>{"", "가나 CC", "하늘 GC", "alpha Links", "Mid Valley",
                                             "Test Club"}));
  for (size_t p = 1; p < names.size(); ++p) {
    EXPECT_LE(core::CompareNameBytes(names[p - 1], names[p]), 0);
  }
  for (int32_t p = 0; p < 6; ++p) EXPECT_EQ(db.GC2RB()[db.RB2GC()[p]], p);
}

TEST_F(LoadBDBTest, EntryAccessors) {
  const Catalogue catalogue = Mixed();
  ASSERT_FALSE(LoadBDBImage(db, log, testing::Write(catalogue), 0)) << sink.Text();
  const ClubEntry entry = db.Entry(1);
  EXPECT_EQ(entry.CCODE, 81000020u);
  EXPECT_EQ(entry.NS, 3);
  EXPECT_EQ(entry.nameText, "alpha Links|アルファ");
  ASSERT_EQ(entry.courses.size(), 3u);
  EXPECT_EQ(entry.courses[0].nameText, "East|東");
  EXPECT_EQ(entry.courses[1].tag, 2);
  EXPECT_EQ(entry.courses[1].HoleCount(), 9);
  EXPECT_EQ(entry.courses[2].nameText, "");
  // The value packs NS into bits 16 and up and the low 16 bits of CCODE into bits 0 to 15.
  EXPECT_EQ(db.EntryValue(1), (3u << 16) | (81000020u & 0xFFFF));
  // Language -1 means the club's home language; code 81000020 makes that the part after '|'.
  EXPECT_EQ(db.ClubName(1, -1), "アルファ");
  // Club 0 is a Korean club, so language 2 takes its "#JP" part.
  EXPECT_EQ(db.ClubName(0, 2), "ゼータ");
  EXPECT_EQ(db.Club(2).CCODE, 1000030u);
  EXPECT_EQ(db.Club(99).CCODE, 0u) << "out of range gives an empty record";
  EXPECT_EQ(db.ClubOfPosition(-1), -1);

  // Reading the whole file back gives what was written.
  Catalogue back;
  // Note the opposite conventions: ReadCatalogue returns true on success, while WriteCatalogue
  // returns false on success.
  ASSERT_TRUE(ReadCatalogue(db, back));
  EXPECT_EQ(back, catalogue);
  core::Bytes rewritten;
  std::string error;
  ASSERT_FALSE(WriteCatalogue(back, rewritten, error)) << error;
  core::Bytes loaded(db.image().begin(), db.image().end());
  // The round trip must be byte-identical to the loaded image, which includes the test-club count
  // the loader corrected.
  EXPECT_EQ(rewritten, loaded);
}

TEST_F(LoadBDBTest, FailureLeavesNothingLoaded) {
  // This first load succeeds, so the failing load that follows has to clear data that is really
  // there.
  ASSERT_FALSE(LoadBDBImage(db, log, testing::Write(Mixed()), 0));
  core::Bytes bad = testing::Write(Mixed());
  bad[0] = 'X';
  EXPECT_TRUE(LoadBDBImage(db, log, bad, 0));
  EXPECT_EQ(sink.Lines(), (std::vector<std::string>{"*** CheckBDB(): ERR_HEAD_DB20 [XRQL20]\r\n",
                                                    "*** LoadBDB(): ERR_DATA (BDB)\r\n"}));
  EXPECT_FALSE(db.loaded());
  EXPECT_EQ(db.clubCount(), 0);
  EXPECT_TRUE(db.image().empty());
  EXPECT_TRUE(db.RB2GC().empty());
  EXPECT_TRUE(db.STATE().empty());
  EXPECT_EQ(DatabaseDate(db), "");
  EXPECT_EQ(db.summary(), core::DatabaseSummary{});
}

// The validation accepts a last entry whose head reaches the end of R-INFO;
// the loader's own scan refuses it.
TEST_F(LoadBDBTest, EntryHeadPastTheEnd) {
  core::Bytes image = testing::Write(Mixed());
  core::DatabaseSummary s;
  ASSERT_FALSE(CheckBDB(log, image, s));
  const uint8_t head[5] = {'@', 0x04, 0xE3, 0x38, 0xBC};  // club 5, code 82000060
  const auto found = std::search(image.begin() + s.RA, image.end(), head, head + 5);
  ASSERT_NE(found, image.end());
  const auto last = static_cast<uint32_t>(found - image.begin());
  // This rewrites R-INFO's 24-bit length, measured from RA + 4, so that the area ends 9 bytes
  // after the last entry's '@'.
  core::PutU24BE(&image[s.RA], static_cast<uint32_t>(last + 9 - s.RA - 4));
  EXPECT_TRUE(LoadBDBImage(db, log, image, 0));
  EXPECT_EQ(sink.Text(), "*** LoadBDB(): ERR_DATA [GCIDX=5] ... R-INFO 참조 오류!\r\n");
  EXPECT_FALSE(db.loaded());
}

// The sort must order exactly as CompareNameBytes does, or a binary search
// by name would miss clubs.
TEST_F(LoadBDBTest, SortAgreesWithTheNameComparison) {
  // The two names match for 80 bytes when case is ignored, so only the following byte could
  // separate them.
  const std::string longA = std::string(80, 'q') + "b", longB = std::string(80, 'Q') + "a";
  const std::string names[] = {
      "zed", "Zed", "_under", "Zeb",
      "\xC3\xA1"
      "bc",
      "\x7F", "a b", "ab", "A", "", longA, longB, "abc|x", "9 Holes", "\xEA\xB0\x80", "zeD",
      // Equal in their first eight bytes, or ending
      // where another has a 0x80 byte.
      "Pine Lake Golf Club 2", "pine lake golf club 10", "Pine Lake Golf", "PINE LAKE GOLF",
      "abcdefgh", "abcdefgh\x80", "abcdefg", "ab\x80", "ab"};
  Catalogue c;
  for (size_t i = 0; i < std::size(names); ++i) {
    // Longitude rises with i, so the club index follows array order; that lets the stability check
    // compare RB2GC values.
    c.clubs.push_back(
        MakeClub(1000000 + static_cast<uint32_t>(i), static_cast<int32_t>(i), names[i], 1));
  }
  ASSERT_FALSE(LoadBDBImage(db, log, testing::Write(c), 0)) << sink.Text();
  for (int32_t p = 1; p < db.clubCount(); ++p) {
    const int order = core::CompareNameBytes(db.DisplayName(p - 1, 0), db.DisplayName(p, 0));
    EXPECT_LE(order, 0) << p;
    // Equal names keep their club order.
    if (order == 0) {
      EXPECT_LT(db.RB2GC()[p - 1], db.RB2GC()[p]) << p;
    }
  }
  EXPECT_EQ(db.DisplayName(0, 0), "");
  EXPECT_EQ(db.DisplayName(1, 0),
            "\xC3\xA1"
            "bc")
      << "signed bytes: 0xC3 before 0xEA";
  // 0x7F is the largest signed byte value, so this name sorts after every letter.
  EXPECT_EQ(db.DisplayName(db.clubCount() - 1, 0), "\x7F");
}

TEST_F(LoadBDBTest, ResortKeepsTheInverse) {
  ASSERT_FALSE(LoadBDBImage(db, log, testing::Write(Mixed()), 0));
  // The database was loaded with language 0; this re-sorts it in place for language 1.
  SortClubsByName(db, 1);
  EXPECT_EQ(db.DisplayName(1, 1), "가나 CC");
  for (int32_t p = 0; p < 6; ++p) EXPECT_EQ(db.GC2RB()[db.RB2GC()[p]], p);
}

}  // namespace
}  // namespace qlm::coursedb
