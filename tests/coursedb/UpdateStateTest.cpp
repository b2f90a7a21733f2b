/*
 * Tests how device club records are matched against a loaded catalogue, both one at a time through
 * MatchDeviceClub and as whole sections through UpdateState. The fixture loads a catalogue image
 * and can clear the device bits in STATE between matches. It builds sections the way a device
 * answers them: a little-endian 16-bit count followed by encoded records. Tests then check the
 * returned positions or codes, the DeviceCounters, the STATE bits and the exact log lines.
 * PlainMatch is a simple reference for the halving-then-scan match, and random catalogues are
 * compared against it; MarkWriteSet and the state-bit helpers are covered at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "core/Log.h"
#include "coursedb/DeviceImageReader.h"
#include "coursedb/DeviceRecords.h"
#include "coursedb/LoadBDB.h"
#include "coursedb/UpdateState.h"
#include "coursedb/Validation.h"
#include "platform/MessagePump.h"
#include "platform/sim/VirtualClock.h"
#include "tests/coursedb/CatalogueFixtures.h"
#include "tests/coursedb/ImageFixtures.h"
#include "tests/coursedb/ServerTablesFixture.h"

namespace qlm::coursedb {
namespace {

using testing::MakeClub;

class UpdateStateTest : public ::testing::Test {
 protected:
  // The log writes into sink, and sink is declared before log, so it is already constructed when
  // its address is taken here.
  UpdateStateTest() : log(&sink) {}

  void Load(const Catalogue& c) {
    // LoadBDBImage returns false on success. A failed ASSERT only leaves Load, and the log text is
    // shown. Clearing the sink lets later log checks see only the lines the test itself causes.
    ASSERT_FALSE(LoadBDBImage(db, log, testing::Write(c), 0)) << sink.Text();
    sink.Clear();
  }
  int32_t PositionOf(uint32_t code) { return testing::PositionOf(db, code); }
  // The code is turned into a position, the position into a club index, and the result is a
  // reference into STATE so tests can set bits directly.
  uint8_t& State(uint32_t code) { return db.STATE()[db.ClubOfPosition(PositionOf(code))]; }
  void ClearDeviceMarks() {
    for (auto& s : db.STATE()) {
      // Only the three device bits are removed. Catalogue picks, test and selection marks stay, so
      // every match starts from a club that is not yet on the device.
      s = static_cast<uint8_t>(s & ~(core::kOnDevice | core::kPickedInDevice | core::kDeviceOlder));
    }
  }
  // A club section as a device answers it.
  static core::Bytes Section(const std::vector<ClubRecord>& records) {
    // Two bytes are reserved for the record count and filled before the records are appended.
    core::Bytes out(2);
    core::PutU16LE(out.data(), static_cast<uint32_t>(records.size()));
    for (const auto& r : records) {
      const auto bytes = EncodeClubRecord(r);
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
  }

  core::CapturingSink sink;
  core::Log log;
  platform::VirtualClock clock;
  platform::NoMessagePump pump;
  CourseDatabase db;
};

// Clubs 1000 units apart in longitude; the test club among them.
Catalogue Spread(int count) {
  Catalogue c;
  for (int i = 0; i < count; ++i) {
    const uint32_t code = i == 3 ? 999000003 : 82000000 + i;
    c.clubs.push_back(MakeClub(code, -20000 + 1000 * i, "Club " + std::to_string(i), 9 + i % 3));
    c.clubs.back().record.GCLAT = 13500000 + 700 * i;
    testing::FitDb16(c.clubs.back());
  }
  return c;
}

TEST_F(UpdateStateTest, Db15RecordMatchesOnlyByPosition) {
  Load(Spread(12));
  const ClubRecord club = db.Club(5);
  // A DB15 round trip drops the club's own code and leaves kDb15ClubCode, so only the position can
  // find the club.
  ClubRecord r = DecodeClubRecord15(EncodeClubRecord15(club).data());
  ASSERT_EQ(r.CCODE, kDb15ClubCode);
  struct Case {
    int32_t dLat, dLon;
    int32_t expect;  // club index, or -1 for none
  };
  // The window is ±200 in both latitude and longitude, edges included: 200 matches and 201 does
  // not. The offset (700, 1000) is exactly one Spread step, so it lands on club 6.
  const Case cases[] = {{0, 0, 5},    {200, -200, 5}, {-200, 200, 5},
                        {201, 0, -1}, {0, -201, -1},  {700, 1000, 6}};
  for (const Case& c : cases) {
    ClearDeviceMarks();
    ClubRecord probe = r;
    probe.GCLAT += c.dLat;
    probe.GCLON += c.dLon;
    const int32_t p = MatchDeviceClub(log, db, probe);
    if (c.expect < 0) {
      EXPECT_EQ(p, kMatchNotFound) << c.dLat << "," << c.dLon;
      EXPECT_EQ(CountClubs(db, core::kOnDevice), 0);
    } else {
      // The match returns the club's position (GC2RB of its index), while STATE is indexed by the
      // club index.
      EXPECT_EQ(p, db.GC2RB()[c.expect]) << c.dLat << "," << c.dLon;
      EXPECT_EQ(db.STATE()[c.expect] & core::kOnDevice, core::kOnDevice);
    }
  }
}

TEST_F(UpdateStateTest, CodeWinsOverPosition) {
  // Club 5 lies 250 units from the record and club 6 lies 100 units from it, so only club 5 is
  // within the 200-unit window. The code still picks club 6, and club 5 is left unmarked.
  Catalogue c = Spread(8);
  // Club 6 stands 150 units east of club 5; the record 100 units west of 5,
  // close enough to 5 only, under club 6's code.
  c.clubs[6].record.GCLAT = c.clubs[5].record.GCLAT;
  c.clubs[6].record.GCLON = c.clubs[5].record.GCLON + 150;
  Load(c);
  ClubRecord r = db.Club(5);
  r.GCLON -= 100;
  r.CCODE = db.Club(6).CCODE;
  EXPECT_EQ(MatchDeviceClub(log, db, r), db.GC2RB()[6]);
  EXPECT_EQ(db.STATE()[5] & core::kOnDevice, 0);
  // A code the catalogue lacks falls back to the position.
  r.CCODE = 82999999;
  EXPECT_EQ(MatchDeviceClub(log, db, r), db.GC2RB()[5]);
}

// Matching reads codes, positions and months from a copy made on first use;
// a new catalogue must be matched with its own.
TEST_F(UpdateStateTest, ReloadedCatalogueIsMatchedWithItsOwnPlaces) {
  Load(Spread(8));
  ClubRecord r = db.Club(5);
  ASSERT_EQ(MatchDeviceClub(log, db, r), db.GC2RB()[5]);
  // Every club moves 500000 units east, gets a new code and the month 2612. Only club 5 keeps the
  // record's code.
  Catalogue moved = Spread(8);
  for (auto& club : moved.clubs) {
    club.record.CCODE += 100;
    club.record.GCLON += 500000;
    club.record.YYMM = 2612;
  }
  moved.clubs[5].record.CCODE = r.CCODE;
  Load(moved);
  // A code is only seen among the clubs the longitude search reaches. So the old position, 500000
  // units away, finds nothing even though the code exists.
  EXPECT_EQ(MatchDeviceClub(log, db, r), kMatchNotFound) << "far from where the code now lies";
  r.GCLON += 500000;
  EXPECT_EQ(MatchDeviceClub(log, db, r), db.GC2RB()[5]);
  // The record keeps its old month, which is before the reloaded 2612, so the club is marked as
  // older on the device.
  EXPECT_EQ(db.STATE()[5], core::kOnDevice | core::kDeviceOlder) << "the new month counts";
}

// The matching written plainly: halving on the longitudes it reads, then
// scanning outwards from where the halving stopped. The club index, or -1.
int32_t PlainMatch(const ClubPlaces& places, const ClubRecord& r) {
  const auto nc = static_cast<int32_t>(places.size());
  int32_t found = -1, nearest = -1;
  // A code hit ends the search. Otherwise the first club within 200 in both latitude and longitude
  // is remembered as the position fallback, and later close clubs do not replace it.
  auto consider = [&](int32_t g) {
    if (places[g].CCODE == r.CCODE) {
      found = g;
    } else if (nearest < 0 && std::llabs(int64_t{places[g].GCLAT} - r.GCLAT) <= 200 &&
               std::llabs(int64_t{places[g].GCLON} - r.GCLON) <= 200) {
      nearest = g;
    }
    return found >= 0;
  };
  int32_t m = nc / 2;
  // With a single club the halving is skipped and the scan starts at index 0. Each midpoint is
  // checked as it is visited, so a code hit can stop the halving early.
  for (int32_t lo = 0, hi = nc; nc > 1 && !consider(m);) {
    (r.GCLON < places[m].GCLON ? hi : lo) = m;
    if (hi - lo < 2) break;
    m = lo + (hi - lo) / 2;
  }
  bool open[2] = {true, true};
  // The left side starts at m itself and the right side at m + 1. Each side closes when it runs
  // off either end or when its club lies more than 16000 units of longitude beyond the record; the
  // scan is capped at 1000 steps.
  for (int k = 0; found < 0 && (open[0] || open[1]) && k < 1000; ++k) {
    for (int side = 0; side < 2 && found < 0; ++side) {
      const int32_t g = side == 0 ? m - k : m + 1 + k;
      if (!open[side]) continue;
      const int64_t beyond = side == 0 ? int64_t{r.GCLON} - places[std::max(g, 0)].GCLON
                                       : int64_t{places[std::min(g, nc - 1)].GCLON} - r.GCLON;
      if (g < 0 || g >= nc || beyond > 16000) {
        open[side] = false;
        continue;
      }
      consider(g);
    }
  }
  return found >= 0 ? found : nearest;
}

// Catalogues with clubs sharing longitudes and codes, sorted or not, and
// device records near and far from their clubs, one at a time and as whole
// sections in any order.
TEST_F(UpdateStateTest, MatchesAsThePlainHalvingDoes) {
  std::mt19937 rng(11);
  int unsortedRounds = 0;
  for (int round = 0; round < 40; ++round) {
    // The catalogue holds 2 to 401 clubs.
    const int n = 2 + static_cast<int>(rng() % 400);
    // The file is written in longitude order; every fourth catalogue then
    // has some records moved, as a damaged file could.
    Catalogue c;
    int32_t lon = -400000;
    for (int i = 0; i < n; ++i) {
      // A third of the steps keep the previous longitude, so runs of clubs share one longitude.
      lon += static_cast<int32_t>(rng() % 3 == 0 ? 0 : rng() % 4000);
      // Codes are drawn from n + n/4 values, so some codes repeat.
      const uint32_t code = 82000000 + static_cast<uint32_t>(rng() % (n + n / 4));
      c.clubs.push_back(MakeClub(code, lon, "C", 1));
      c.clubs.back().record.GCLAT = 13500000 + static_cast<int32_t>(rng() % 600);
    }
    core::Bytes image = testing::Write(c);
    if (round % 4 == 3) {
      core::DatabaseSummary s;
      ASSERT_FALSE(CheckBDB(log, image, s));
      for (int k = 0; k < 1 + n / 8; ++k) {
        // Records start 2 bytes after CA, past the count. Moved longitudes break the sorted order
        // that the halving relies on.
        uint8_t* at =
            image.data() + s.CA + 2 + kClubRecordSize * (rng() % static_cast<uint32_t>(n));
        ClubRecord r = DecodeClubRecord(at);
        r.GCLON = -400000 + static_cast<int32_t>(rng() % 800000);
        const auto bytes = EncodeClubRecord(r);
        std::copy(bytes.begin(), bytes.end(), at);
      }
    }
    ASSERT_FALSE(LoadBDBImage(db, log, image, 0)) << sink.Text();
    const ClubPlaces& places = db.places();
    const bool inOrder = std::is_sorted(places.begin(), places.end(),
                                        [](auto& a, auto& b) { return a.GCLON < b.GCLON; });
    // The database must report whether its places are in longitude order, checked here against the
    // actual order.
    ASSERT_EQ(db.placesByLongitude(), inOrder);
    unsortedRounds += inOrder ? 0 : 1;
    std::vector<ClubRecord> records;
    for (int k = 0; k < 150; ++k) {
      ClubRecord r = db.Club(static_cast<int32_t>(rng() % static_cast<uint32_t>(n)));
      // A third of the records take a code from a range twice the catalogue size, so some codes
      // are unknown. A third are moved up to 30000 units, past the 16000-unit scan reach. Every
      // record is moved up to 250 units in latitude, past the 200-unit window for some.
      if (rng() % 3 == 0) r.CCODE = 82000000 + static_cast<uint32_t>(rng() % (2 * n));
      if (rng() % 3 == 0) r.GCLON += static_cast<int32_t>(rng() % 60000) - 30000;
      r.GCLAT += static_cast<int32_t>(rng() % 500) - 250;
      records.push_back(r);
    }
    // Half the rounds send the section in longitude order and half in the drawn order.
    if (rng() % 2) {
      std::sort(records.begin(), records.end(),
                [](const ClubRecord& a, const ClubRecord& b) { return a.GCLON < b.GCLON; });
    }
    std::vector<uint8_t> expected(static_cast<size_t>(n), 0);
    int32_t matched = 0;
    for (const ClubRecord& r : records) {
      const int32_t g = PlainMatch(db.places(), r);
      ClearDeviceMarks();
      ASSERT_EQ(MatchDeviceClub(log, db, r), g < 0 ? kMatchNotFound : db.GC2RB()[g])
          << "round " << round << " code " << r.CCODE << " at " << r.GCLON;
      // A club matched by several records is marked once, but matched counts every matching
      // record; NV is checked against that record count.
      if (g >= 0) expected[g] = core::kOnDevice, ++matched;
    }
    ClearDeviceMarks();
    core::DeviceCounters counters;
    // The whole section must mark exactly the clubs the single matches marked.
    ASSERT_EQ(UpdateState(log, clock, pump, db, 20, Section(records), counters), kUpdateStateOk);
    EXPECT_EQ(counters.NV, matched) << "round " << round;
    for (int32_t g = 0; g < n; ++g) {
      EXPECT_EQ(db.STATE()[g] & core::kOnDevice, expected[g]) << "round " << round << " club " << g;
    }
  }
  // At least one of the 40 rounds must have loaded places out of longitude order, so the unsorted
  // path has been exercised.
  EXPECT_GT(unsortedRounds, 0);
}

TEST_F(UpdateStateTest, MonthDecidesDeviceOlder) {
  Load(Spread(6));
  const ClubRecord club = db.Club(2);
  struct Case {
    int monthShift;
    uint8_t state;
  };
  // A record one month before the catalogue's month marks the club as older. The same month or a
  // later one only marks it as on the device.
  for (const Case c : {Case{0, core::kOnDevice}, Case{-1, core::kOnDevice | core::kDeviceOlder},
                       Case{1, core::kOnDevice}}) {
    ClearDeviceMarks();
    ClubRecord r = club;
    r.YYMM = static_cast<uint16_t>(club.YYMM + c.monthShift);
    EXPECT_EQ(MatchDeviceClub(log, db, r), db.GC2RB()[2]);
    EXPECT_EQ(db.STATE()[2], c.state) << c.monthShift;
  }
}

TEST_F(UpdateStateTest, UnreadableRemovedAndUnknownRecords) {
  Load(Spread(6));
  ClubRecord removed = db.Club(1);
  // A zero CBLON makes the record count as removed rather than be matched.
  removed.CBLON = 0;
  ClubRecord unknown = db.Club(1);
  unknown.CCODE = 1000001;
  unknown.GCLON += 5000000;
  EXPECT_EQ(MatchDeviceClub(log, db, removed), kMatchRemoved);
  EXPECT_EQ(MatchDeviceClub(log, db, unknown), kMatchNotFound);

  const core::Bytes section = Section({db.Club(0), removed, unknown, db.Club(3), db.Club(4)});
  core::DeviceCounters counters;
  ClearDeviceMarks();
  ASSERT_EQ(UpdateState(log, clock, pump, db, 20, section, counters), kUpdateStateOk);
  // Of the five records, clubs 0, 3 and 4 match (club 3 being the test club), one is removed and
  // one is unknown.
  EXPECT_EQ(counters, (core::DeviceCounters{5, 3, 1, 0, 1, 1}));

  ClubRecord bad = db.Club(2);
  // 32400001 is one above the latitude limit that CheckCDAT enforces.
  bad.GCLAT = 32400001;
  sink.Clear();
  EXPECT_EQ(UpdateState(log, clock, pump, db, 20, Section({db.Club(0), bad}), counters),
            kUpdateStateUnreadable);
  // One bad record makes the whole section unreadable. QLIDX is the record's index within the
  // section.
  EXPECT_EQ(sink.Lines(), (std::vector<std::string>{
                              "*** CheckCDAT(): ERR_GCLAT [C82000002][32400001]\r\n",
                              "*** UpdateState(): ERR_READ_CDAT [QLIDX=1,CCODE=82000002]\r\n"}));
}

TEST_F(UpdateStateTest, RefusesUnknownVersionsAndShortBlocks) {
  Load(Spread(4));
  core::DeviceCounters counters;
  core::Bytes section = Section({db.Club(0), db.Club(1)});
  // Version 17 is refused before the section is read.
  EXPECT_EQ(UpdateState(log, clock, pump, db, 17, section, counters), kUpdateStateVersion);
  EXPECT_EQ(sink.Lines(), std::vector<std::string>{"*** UpdateState(): ERR_DB_VERSION [17]"});
  sink.Clear();
  section.pop_back();  // the count promises more than was read
  EXPECT_EQ(UpdateState(log, clock, pump, db, 20, section, counters), kUpdateStateUnreadable);
  // Two DB20 records of 22 bytes need 2 + 44 = 46 bytes; the block holds 45.
  EXPECT_EQ(sink.Lines(),
            std::vector<std::string>{"*** UpdateState(): ERR_SIZE [NC=2,size=45]\r\n"});
  EXPECT_EQ(CountClubs(db, core::kOnDevice), 0) << "nothing is matched from a short block";
  // One byte cannot even hold the record count.
  EXPECT_EQ(UpdateState(log, clock, pump, db, 20, core::ByteSpan(section).first(1), counters),
            kUpdateStateUnreadable);
}

TEST_F(UpdateStateTest, NothingLoadedMatchesNothing) {
  Load(Spread(4));
  const core::Bytes section = Section({db.Club(0), db.Club(1)});
  CourseDatabase none;
  // The counters start non-zero so the test shows UpdateState resets them.
  core::DeviceCounters counters{7, 7, 7, 7, 7, 7};
  EXPECT_EQ(UpdateState(log, clock, pump, none, 20, section, counters), kUpdateStateOk);
  EXPECT_EQ(counters, core::DeviceCounters{}) << "no record counts as unknown";
  EXPECT_EQ(MatchDeviceClub(log, none, db.Club(0)), kMatchUnreadable);
  EXPECT_TRUE(sink.Lines().empty()) << sink.Text();
}

TEST_F(UpdateStateTest, PumpsEvery2048Records) {
  Load(Spread(4));
  ClubRecord removed = db.Club(1);
  removed.CBLON = 0;
  // 4097 removed records: none match, but the loop still runs for each record.
  const core::Bytes section = Section(std::vector<ClubRecord>(4097, removed));
  core::DeviceCounters counters;
  ASSERT_EQ(UpdateState(log, clock, pump, db, 25, section, counters), kUpdateStateOk);
  EXPECT_EQ(counters.NR, 4097);
  // The virtual clock records the waits, so the elapsed time counts how many times the loop
  // paused.
  EXPECT_EQ(clock.Elapsed(), 30u) << "records 0, 2048 and 4096 each wait 10 ms";
}

// Every version's club index, read back from its image, finds every club.
TEST_F(UpdateStateTest, ImagesReadBackFindEveryClub) {
  Load(Spread(40));
  ServerTablesData server = testing::SmallServerTables();
  LanguageInformationBytes linf;
  ASSERT_TRUE(linf.Set(testing::LanguageInformationFile(2, 3)));
  for (int version : {15, 16, 20, 25}) {
    // Mode 10 selects every club (see MarkWriteSetForEveryMode), so all 40 clubs are written into
    // the image.
    MarkWriteSet(db, 10);
    const core::Bytes image =
        testing::BuildImage(log, db, version, true, ImageSources{&server, &linf});
    ASSERT_FALSE(image.empty()) << version << sink.Text();
    DeviceImageInfo info;
    std::string error;
    ASSERT_FALSE(ReadDeviceImage(image, info, error)) << version << error;
    EXPECT_EQ(info.version, version);
    ClearDeviceMarks();
    core::DeviceCounters counters;
    ASSERT_EQ(UpdateState(log, clock, pump, db, version, DeviceClubSection(image, info), counters),
              kUpdateStateOk)
        << version << sink.Text();
    EXPECT_EQ(counters.NC, 40) << version;
    EXPECT_EQ(counters.NV, counters.NC) << version;
    // Spread(40) has exactly one test club, club 3.
    EXPECT_EQ(counters.NT, 1) << version;
    EXPECT_EQ(counters.NU + counters.NR + counters.NX, 0) << version;
    EXPECT_EQ(CountClubs(db, core::kOnDevice), 40) << version;
  }
}

TEST_F(UpdateStateTest, MarkWriteSetForEveryMode) {
  Catalogue c;
  const uint32_t codes[] = {82000001, 60000002, 81000003, 1000004, 105000005, 999000006};
  for (size_t i = 0; i < std::size(codes); ++i) {
    c.clubs.push_back(MakeClub(codes[i], static_cast<int32_t>(1000 * i), "C" + std::to_string(i)));
  }
  Load(c);
  State(82000001) |= core::kOnDevice;
  State(60000002) |= core::kOnDevice | core::kPickedInDevice;
  State(81000003) |= core::kPickedInCatalogue;
  State(1000004) |= core::kSelected;  // a stale mark
  struct Case {
    int mode;
    std::vector<uint32_t> selected;
  };
  // The test club 999000006 is selected in every mode. The stale kSelected mark on 1000004
  // disappears in every mode that leaves that club out. The return value is the number of selected
  // clubs.
  const Case cases[] = {
      {4, {82000001, 60000002, 81000003, 999000006}},
      {5, {82000001, 999000006}},
      {6, {82000001, 60000002, 999000006}},
      {7, {82000001, 60000002, 81000003, 1000004, 105000005, 999000006}},
      {10, {82000001, 60000002, 81000003, 1000004, 105000005, 999000006}},
      {11, {82000001, 60000002, 999000006}},
      {12, {82000001, 60000002, 81000003, 105000005, 999000006}},
      {99, {999000006}},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(MarkWriteSet(db, k.mode), static_cast<int32_t>(k.selected.size())) << k.mode;
    std::vector<uint32_t> got;
    for (int32_t g = 0; g < db.clubCount(); ++g) {
      if (db.STATE()[g] & core::kSelected) got.push_back(db.EntryCode(g));
    }
    EXPECT_EQ(got, k.selected) << "mode " << k.mode;
  }
}

TEST_F(UpdateStateTest, StateBitHelpers) {
  Load(Spread(5));
  // SetClubStateBits takes a position, so the club index goes through GC2RB first.
  SetClubStateBits(db, db.GC2RB()[1], core::kPickedInCatalogue, true);
  SetClubStateBits(db, db.GC2RB()[2], core::kPickedInCatalogue | core::kShownInCatalogue, true);
  SetClubStateBits(db, db.GC2RB()[2], core::kShownInCatalogue, false);
  SetClubStateBits(db, 99, core::kSelected, true);  // outside the order: ignored
  EXPECT_EQ(CountClubs(db, core::kPickedInCatalogue), 2);
  EXPECT_EQ(CountClubs(db, core::kShownInCatalogue), 0);
  // CountClubs counts clubs holding any of the given bits: the two picked clubs plus the test club
  // 3.
  EXPECT_EQ(CountClubs(db, core::kPickedInCatalogue | core::kTest), 3);

  db.STATE()[4] |= core::kSelected;
  // Clubs holding any of the test bits gain the mark and all others lose it. The test club is not
  // counted because only kPickedInCatalogue is tested.
  EXPECT_EQ(MarkClubs(db, core::kPickedInCatalogue, core::kSelected), 2);
  EXPECT_EQ(db.STATE()[1], core::kPickedInCatalogue | core::kSelected);
  EXPECT_EQ(db.STATE()[4], 0) << "clubs without the test bits lose the marks";
}

}  // namespace
}  // namespace qlm::coursedb

namespace qlm::coursedb {
namespace {

// Clubs farther apart than the matcher's scan reach: the binary search may
// stop on a neighbour of the record's club, and every club must still be
// found, the first and last in longitude order included.
TEST_F(UpdateStateTest, FindsEveryClubOfASparseCatalogue) {
  Catalogue c;
  for (int i = 0; i < 9; ++i) {
    c.clubs.push_back(MakeClub(82000000 + i, -400000 + 100000 * i, "Club " + std::to_string(i)));
  }
  Load(c);
  for (const auto& club : c.clubs) {
    ClearDeviceMarks();
    core::DeviceCounters counters;
    ASSERT_EQ(UpdateState(log, clock, pump, db, 20, Section({club.record}), counters),
              kUpdateStateOk);
    EXPECT_EQ(counters.NV, 1) << club.record.CCODE;
    EXPECT_TRUE(State(club.record.CCODE) & core::kOnDevice) << club.record.CCODE;
  }
}

}  // namespace
}  // namespace qlm::coursedb
