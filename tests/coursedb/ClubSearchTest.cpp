/*
 * Checks club-name lookup and search over a database loaded from a fixture catalogue. CN2RB turns
 * a name into a display position, ClubNameOfPosition and GetCourseName read names back per
 * language, and SearchClub marks matches in the per-club STATE bytes for one of three lists. The
 * fixture loads seven clubs with language 0. Their names mix '|' and '#' parts, an ampersand, an
 * accent and an empty name. It then clears the log sink so each test compares only its own lines.
 * Folding through LowerUnit, with '&' read as "and", is checked against a plain substring search
 * of each folded name.
 */
#include <gtest/gtest.h>

#include "core/Log.h"
#include "core/Text.h"
#include "coursedb/ClubSearch.h"
#include "coursedb/LoadBDB.h"
#include "tests/coursedb/CatalogueFixtures.h"

namespace qlm::coursedb {
namespace {

using testing::MakeClub;

class ClubSearchTest : public ::testing::Test {
 protected:
  ClubSearchTest() : log(&sink) {
    Catalogue c;
    c.clubs.push_back(MakeClub(1000010, -6000, "Tom & Jerry Golf"));
    c.clubs.push_back(MakeClub(82000020, -5000, "Zeta CC|가나 CC#JPゼータ"));
    c.clubs.push_back(MakeClub(1000030, -4000, "Mid Valley", 18));
    // Code 999000040 loads as a test club: its STATE carries kTest, and both the selection and the
    // device list searches pass over it.
    c.clubs.push_back(MakeClub(999000040, -3000, "Test Valley"));
    c.clubs.push_back(MakeClub(81000050, -2000, "alpha Links|アルファ", 18));
    c.clubs.push_back(MakeClub(1000060, -1000, "École du Golf", 9));
    c.clubs.push_back(MakeClub(1000070, 0, "", 9));
    // Two nine-hole courses, holes 1..9 and 10..18; only East has a '|' part, so language 2 reads
    // "東(9H) West(9H)".
    c.clubs[4].courses = {{1, 1, 10, "East|東"}, {2, 10, 19, "West"}};
    c.clubs[4].NS = 2;
    c.clubs[6].courses.clear();  // neither names nor courses
    // LoadBDBImage returns false on success; on failure the sink text says why.
    EXPECT_FALSE(LoadBDBImage(db, log, testing::Write(c), 0)) << sink.Text();
    sink.Clear();
  }

  int32_t PositionOf(uint32_t code) { return testing::PositionOf(db, code); }
  // Returns a reference into STATE at the club index behind the display position, so a test can
  // set bits before a search and read them afterwards.
  uint8_t& State(uint32_t code) { return db.STATE()[db.ClubOfPosition(PositionOf(code))]; }

  // Declared before log, so it is constructed before log takes its address.
  core::CapturingSink sink;
  core::Log log;
  CourseDatabase db;
};

TEST_F(ClubSearchTest, CN2RBFindsEveryName) {
  // Each pass reloads the database from a copy of its own image with another language, so
  // positions and names are those of that language.
  for (int language : {0, 1, 2}) {
    ASSERT_FALSE(
        LoadBDBImage(db, log, core::Bytes(db.image().begin(), db.image().end()), language));
    for (int32_t p = 0; p < db.clubCount(); ++p) {
      const std::u16string name = core::Utf8ToUtf16(db.DisplayName(p, language));
      const int32_t found = CN2RB(log, db, name, language);
      // Equal names may stand at another position; the name must be the same.
      ASSERT_GE(found, 0) << core::Utf16ToUtf8(name);
      EXPECT_EQ(
          core::CompareNameBytes(db.DisplayName(found, language), db.DisplayName(p, language)), 0);
    }
  }
  EXPECT_EQ(CN2RB(log, db, u"MID VALLEY", 2), PositionOf(1000030)) << "letter case is ignored";
  sink.Clear();
  // A miss returns -1 and logs one ERR_NOT_FOUND line quoting the name.
  EXPECT_EQ(CN2RB(log, db, u"Nowhere Golf", 0), -1);
  EXPECT_EQ(sink.Lines(),
            std::vector<std::string>{"*** CN2RB(): ERR_NOT_FOUND [Nowhere Golf]\r\n"});
}

TEST_F(ClubSearchTest, ClubNameOfPosition) {
  const PositionName zeta = ClubNameOfPosition(db, PositionOf(82000020), 1);
  EXPECT_EQ(zeta.name, u"가나 CC");
  // The value holds the low 16 bits of the club code, as MakeClub stored it, with 1 in the high
  // half for this club.
  EXPECT_EQ(zeta.value, (1u << 16) | (82000020u & 0xFFFF));
  EXPECT_EQ(ClubNameOfPosition(db, PositionOf(82000020), 2).name, u"ゼータ");
  EXPECT_EQ(ClubNameOfPosition(db, PositionOf(81000050), 0).value >> 16, 2u);
  // Position 99 is past the seven clubs and gives an empty name.
  EXPECT_TRUE(ClubNameOfPosition(db, 99, 0).name.empty());
}

TEST_F(ClubSearchTest, GetCourseName) {
  std::string text;
  // Returns the number of courses and writes each as its name and hole count, separated by spaces.
  EXPECT_EQ(GetCourseName(log, db, PositionOf(1000030), 0, text), 1);
  EXPECT_EQ(text, "Main(18H)");
  EXPECT_EQ(GetCourseName(log, db, PositionOf(81000050), 0, text), 2);
  EXPECT_EQ(text, "East(9H) West(9H)");
  EXPECT_EQ(GetCourseName(log, db, PositionOf(81000050), 2, text), 2) << "the club's home language";
  EXPECT_EQ(text, "東(9H) West(9H)");
  EXPECT_TRUE(sink.Lines().empty());

  // With neither names nor courses the call returns -2, empties the text and logs one NOT_FOUND
  // line with the club code.
  EXPECT_EQ(GetCourseName(log, db, PositionOf(1000070), 0, text), -2);
  EXPECT_EQ(text, "");
  EXPECT_EQ(sink.Lines(),
            std::vector<std::string>{"*** GetCouresName(): NOT_FOUND [CC=1000070,UL=0]\r\n"});
  EXPECT_EQ(GetCourseName(log, db, -1, 0, text), -1);
}

// A name without courses ends at the next entry; a name that runs on for 160
// bytes without a mark is damage, reported with where the scan stopped, even
// when a course mark follows straight after.
TEST_F(ClubSearchTest, GetCourseNameOfBrokenEntries) {
  Catalogue c;
  c.clubs.push_back(MakeClub(1000100, -1000, "Bare Name"));
  c.clubs.push_back(MakeClub(1000159, 0, std::string(159, 'x')));
  c.clubs.push_back(MakeClub(1000160, 1000, std::string(160, 'x')));
  c.clubs.push_back(MakeClub(1000200, 2000, std::string(200, 'x')));
  c.clubs[0].courses.clear();
  CourseDatabase broken;
  ASSERT_FALSE(LoadBDBImage(broken, log, testing::Write(c), 0)) << sink.Text();
  sink.Clear();
  // The text starts stale to show that a failing call empties it.
  std::string text = "stale";
  EXPECT_EQ(GetCourseName(log, broken, testing::PositionOf(broken, 1000100), 0, text), -1);
  EXPECT_EQ(text, "");
  EXPECT_TRUE(sink.Lines().empty()) << sink.Text();

  // The 160th byte is the mark: the courses are listed.
  EXPECT_EQ(GetCourseName(log, broken, testing::PositionOf(broken, 1000159), 0, text), 1);
  EXPECT_EQ(text, "Main(18H)");
  EXPECT_TRUE(sink.Lines().empty()) << sink.Text();

  for (int g : {2, 3}) {
    const uint32_t code = c.clubs[static_cast<size_t>(g)].record.CCODE;
    sink.Clear();
    EXPECT_EQ(GetCourseName(log, broken, testing::PositionOf(broken, code), 0, text), -1) << code;
    EXPECT_EQ(text, "");
    // The reported stop is the entry offset plus 9 plus the 160 scanned bytes: an entry at offset
    // 1000 gives P=1169, for the 160-byte and the 200-byte name alike.
    const long stop = static_cast<long>(broken.entryOffsets()[g]) + 9 + 160;
    EXPECT_EQ(sink.Lines(), std::vector<std::string>{core::Format(
                                "*** GetCourseName(): NOT_FOUND [CCODE=%ld,HLIDX=-1,P=%ld]\r\n",
                                static_cast<long>(code), stop)});
  }
}

TEST_F(ClubSearchTest, SearchMarksMatchesOfItsList) {
  State(1000010) |= core::kSelected;
  // The selection list, then the keyword folded to lower case with '&' as "and", are logged before
  // the count.
  EXPECT_EQ(SearchClub(log, db, u"TOM & JERRY", 0, kSearchSelection), 1);
  EXPECT_EQ(sink.Lines(),
            (std::vector<std::string>{"> Sel: 0\r\n", "> Keyword: [tom and jerry]\r\n",
                                      "--- # of items found = 1\r\n"}));
  EXPECT_EQ(SearchClub(log, db, u"tom and", 0, kSearchSelection), 1) << "\"&\" reads \"and\"";
  // The match ends with exactly kSelected set.
  EXPECT_EQ(State(1000010), core::kSelected);

  // The test club never matches; a new search clears the old marks.
  EXPECT_EQ(SearchClub(log, db, u"valley", 0, kSearchSelection), 1);
  EXPECT_EQ(State(1000030), core::kSelected);
  EXPECT_EQ(State(1000010), 0);
  EXPECT_EQ(State(999000040), core::kTest);

  EXPECT_EQ(SearchClub(log, db, u"ÉCOLE", 0, kSearchSelection), 1) << "accented capitals too";
  EXPECT_EQ(SearchClub(log, db, u"가나", 1, kSearchSelection), 1) << "names of the language";
  // In language 0 the club has only its Latin name, so the Korean key finds nothing.
  EXPECT_EQ(SearchClub(log, db, u"가나", 0, kSearchSelection), 0);
}

TEST_F(ClubSearchTest, SearchListsSplitByDevice) {
  State(1000030) |= core::kOnDevice | core::kShownInCatalogue | core::kPickedInDevice;
  State(82000020) |= core::kOnDevice;
  State(999000040) |= core::kOnDevice;
  State(1000010) |= core::kPickedInCatalogue | core::kShownInDevice;

  // The catalogue list leaves out clubs on the device.
  EXPECT_EQ(SearchClub(log, db, u"", 0, kSearchCatalogue), 4);
  EXPECT_EQ(State(1000030) & core::kShownInCatalogue, 0);
  // The catalogue search drops kPickedInCatalogue and sets kShownInCatalogue, leaving
  // kShownInDevice as it was.
  EXPECT_EQ(State(1000010), core::kShownInCatalogue | core::kShownInDevice);

  // An empty keyword in the device list: every club on the device but tests.
  EXPECT_EQ(SearchClub(log, db, u"", 0, kSearchDevice), 2);
  // kPickedInDevice is cleared and kShownInDevice set.
  EXPECT_EQ(State(1000030), core::kOnDevice | core::kShownInDevice);
  EXPECT_EQ(State(82000020), core::kOnDevice | core::kShownInDevice);
  EXPECT_EQ(State(999000040), core::kOnDevice | core::kTest);
  // Not on the device, this club loses kShownInDevice.
  EXPECT_EQ(State(1000010), core::kShownInCatalogue);
}

// Search runs over folded copies of all names made once per language; it
// must mark exactly the clubs that folding and searching each name does,
// with matches that would run from one name into the next, in every
// language, after a re-sort and after a reload.
TEST(ClubSearchFolded, MatchesSearchingEachName) {
  // Duplicates ("Ab" twice, "Cd" and "CD"), an empty name, and names ending or starting with '&'
  // put equal folded names and awkward name boundaries side by side.
  const std::vector<std::string> names = {"Ab",
                                          "Cd|가나",
                                          "abc&d|다라#JPあい",
                                          "AND",
                                          "가나다|가나다",
                                          "Ünter Golf|Über",
                                          "x&",
                                          "&y#KR가&나",
                                          "",
                                          "Ab",
                                          "CD",
                                          "Golf & Country"};
  // The key built with an explicit length keeps its NUL unit, which no name holds, so its expected
  // count is 0; the empty key is found in every name.
  const std::u16string keys[] = {
      u"",    u"b",   u"bc",   u"bcd",      u"abcd", u"&",   u"and",
      u"&d",  u"d&",  u"나다", u"가",       u"ü",    u"ÜN",  u"ab",
      u"cd",  u"x&y", u"y",    u"golf & c", u"あい", u"&nd", std::u16string(u"a\0b", 3),
      u"ab\0"};
  auto check = [&](CourseDatabase& db, core::Log& log, int language) {
    for (const std::u16string& key : keys) {
      // Every STATE byte is cleared before each search, so a mark can only come from that search.
      for (auto& s : db.STATE()) s = 0;
      const int32_t found = SearchClub(log, db, key, language, kSearchSelection);
      std::u16string folded;
      // The key is folded as the names are: "x&y" becomes "xandy", which a name "x&" followed by
      // one starting "&y" could give only if matching ran across the boundary.
      for (char16_t u : key)
        folded += u == u'&' ? std::u16string(u"and") : std::u16string(1, LowerUnit(u));
      int32_t expected = 0;
      // The expectation goes by club index, not display position, so a re-sort leaves it
      // unchanged.
      for (int32_t g = 0; g < db.clubCount(); ++g) {
        std::u16string name;
        for (char16_t u : core::Utf8ToUtf16(db.ClubName(g, language))) {
          name += u == u'&' ? std::u16string(u"and") : std::u16string(1, LowerUnit(u));
        }
        const bool match = name.find(folded) != name.npos;
        expected += match;
        EXPECT_EQ((db.STATE()[g] & core::kSelected) != 0, match)
            << "language " << language << " key [" << core::Utf16ToUtf8(key) << "] club " << g;
      }
      EXPECT_EQ(found, expected) << core::Utf16ToUtf8(key);
    }
  };
  core::Log log;
  CourseDatabase db;
  for (int round = 0; round < 2; ++round) {
    Catalogue c;
    for (size_t i = 0; i < names.size(); ++i) {
      // The second catalogue names its clubs the other way round.
      const std::string& name = names[round == 0 ? i : names.size() - 1 - i];
      c.clubs.push_back(
          MakeClub(82000000 + static_cast<uint32_t>(i), static_cast<int32_t>(i), name));
    }
    // Round 0 loads with language 0 and round 1 with language 1.
    ASSERT_FALSE(LoadBDBImage(db, log, testing::Write(c), round));
    // Language 0 comes again last, after searches in the other two languages and their re-sorts.
    for (int language : {0, 1, 2, 0}) {
      check(db, log, language);
      SortClubsByName(db, language);
      check(db, log, language);
    }
  }
}

TEST_F(ClubSearchTest, TooLongKeyword) {
  const std::u16string keyword(81, u'a');
  State(1000010) |= core::kSelected;
  // An 81-unit keyword is refused before any mark is cleared, and the log line shows the keyword
  // and its length.
  EXPECT_EQ(SearchClub(log, db, keyword, 0, kSearchSelection), 0);
  EXPECT_EQ(State(1000010), core::kSelected) << "nothing is cleared";
  EXPECT_EQ(sink.Lines(), std::vector<std::string>{"*** SearchClub(): TOO LONG KEYWORD [" +
                                                   std::string(81, 'a') + "](81)\r\n"});
  EXPECT_EQ(SearchClub(log, db, std::u16string(80, u'a'), 0, kSearchSelection), 0);
  // 80 units are accepted: the old mark is cleared, though no name matches.
  EXPECT_EQ(State(1000010), 0) << "80 units are searched";
  sink.Clear();
  CourseDatabase none;
  // With nothing loaded the too-long key still returns 0 and logs nothing, so the empty database
  // is checked before the length.
  EXPECT_EQ(SearchClub(log, none, keyword, 0, kSearchSelection), 0);
  EXPECT_TRUE(sink.Lines().empty()) << "nothing loaded: nothing to search, nothing said";
}

TEST(LowerUnitTest, CapitalsOfEveryScriptNamesUse) {
  struct Case {
    char16_t in, out;
  };
  // Latin-1 capitals C0..DE move up by 0x20 except the multiplication sign D7. In Latin Extended-A
  // the capital of a pair is odd from 0x139 to 0x148, which is why 0x148 is already small. 0x178
  // maps back to 0xFF. Greek and basic Cyrillic add 0x20, and 0x400..0x40F add 0x50. The Greek gap
  // 0x3A2 and Hangul stay as they are.
  const Case cases[] = {
      {u'A', u'a'},   {u'Z', u'z'},   {u'[', u'['},   {u'@', u'@'},
      {0xC0, 0xE0},   {0xDE, 0xFE},   {0xD7, 0xD7},   {0xDF, 0xDF},  // x sign, sharp s
      {0x100, 0x101}, {0x101, 0x101}, {0x139, 0x13A}, {0x147, 0x148},
      {0x148, 0x148}, {0x14A, 0x14B}, {0x178, 0xFF},  {0x179, 0x17A},
      {0x17D, 0x17E}, {0x391, 0x3B1}, {0x3A2, 0x3A2}, {0x3A3, 0x3C3},
      {0x400, 0x450}, {0x410, 0x430}, {0x42F, 0x44F}, {0xAC00, 0xAC00},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(LowerUnit(c.in)), static_cast<int>(c.out)) << std::hex << int{c.in};
  }
}

TEST(NameBeforeParenthesisTest, Cases) {
  // Cuts at the first '(': "(Man)" gives an empty name, and the Korean name stops at its first
  // parenthesis.
  EXPECT_EQ(NameBeforeParenthesis(u"English(Woman)"), u"English");
  EXPECT_EQ(NameBeforeParenthesis(u"Deutsch"), u"Deutsch");
  EXPECT_EQ(NameBeforeParenthesis(u"(Man)"), u"");
  EXPECT_EQ(NameBeforeParenthesis(u"한국어(남)(2)"), u"한국어");
}

}  // namespace
}  // namespace qlm::coursedb
