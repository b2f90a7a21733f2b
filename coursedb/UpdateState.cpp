#include "coursedb/UpdateState.h"

#include <algorithm>
#include <cstdlib>

#include "core/Wait.h"
#include "coursedb/DeviceRecords.h"
#include "coursedb/Validation.h"

namespace qlm::coursedb {

namespace {

constexpr int32_t kSameSpot = 200;     // units in each coordinate
constexpr int32_t kScanReach = 16000;  // longitude units a scan looks past the probe
constexpr int kScanSteps = 1000;
constexpr uint32_t kPumpEvery = 2048;  // records between message pumps

enum class Match { kNone, kPosition, kCode };

Match Compare(const ClubPlaces& places, int32_t g, const ClubRecord& r) {
  if (places[g].CCODE == r.CCODE) return Match::kCode;
  if (std::llabs(int64_t{places[g].GCLAT} - r.GCLAT) <= kSameSpot &&
      std::llabs(int64_t{places[g].GCLON} - r.GCLON) <= kSameSpot) {
    return Match::kPosition;
  }
  return Match::kNone;
}

bool InCountries(uint32_t country, std::initializer_list<uint32_t> list) {
  return std::find(list.begin(), list.end(), country) != list.end();
}

// The first club east of `lon` in places sorted by longitude, galloping
// from `hint`: a device lists its clubs in longitude order as well, so the
// answer is mostly a few clubs from the previous record's.
size_t FirstEastOf(const ClubPlaces& places, int32_t lon, size_t hint) {
  const size_t n = places.size();
  auto east = [&](size_t g) { return places[g].GCLON > lon; };
  hint = std::min(hint, n);
  size_t lo = 0, hi = n;  // the answer lies in [lo, hi]
  if (hint < n && !east(hint)) {
    lo = hint + 1;
    size_t probe = lo;
    for (size_t step = 1; probe < n && !east(probe); step *= 2) {
      lo = probe + 1;
      probe = lo + step;
    }
    hi = std::min(probe, n);
  } else {
    hi = hint;
    for (size_t step = 1; hi >= step; step *= 2) {
      const size_t probe = hi - step;
      if (!east(probe)) {
        lo = probe + 1;
        break;
      }
      hi = probe;
    }
  }
  const auto first = std::upper_bound(
      places.begin() + static_cast<ptrdiff_t>(lo), places.begin() + static_cast<ptrdiff_t>(hi), lon,
      [](int32_t value, const ClubPlace& place) { return value < place.GCLON; });
  return static_cast<size_t>(first - places.begin());
}

int32_t MatchFrom(core::Log& log, CourseDatabase& db, const ClubRecord& r, size_t& hint) {
  if (!db.loaded()) return kMatchUnreadable;
  if (CheckCDAT(log, r) != kCdatOk) return kMatchUnreadable;
  if (r.CBLON == 0) return kMatchRemoved;

  const int32_t nc = db.clubCount();
  int32_t found = -1;    // a club with the record's code
  int32_t nearest = -1;  // the first club matched by position alone
  // DB15 records carry no code; the first club at the spot is the answer.
  const bool codeCanMatch = r.CCODE != kDb15ClubCode;
  const ClubPlaces& places = db.places();
  auto consider = [&](int32_t g) {
    const Match m = Compare(places, g, r);
    if (m == Match::kCode) {
      found = g;
    } else if (m == Match::kPosition && nearest < 0) {
      nearest = g;
      if (!codeCanMatch) found = g;
    }
    return found >= 0;
  };

  // The halving below visits the same clubs whichever way it learns on
  // which side of a club the record lies. In a catalogue sorted by longitude
  // that side follows from where the record's longitude falls, found once;
  // then no step waits for the memory the step before it read.
  const bool sorted = db.placesByLongitude();
  size_t firstEast = 0;
  if (sorted && nc > 1) firstEast = hint = FirstEastOf(places, r.GCLON, hint);
  int32_t m = nc / 2;
  if (nc > 1) {
    int32_t lo = 0, hi = nc;
    while (true) {
      if (consider(m)) break;
      if (sorted ? static_cast<size_t>(m) >= firstEast : r.GCLON < places[m].GCLON) {
        hi = m;
      } else {
        lo = m;
      }
      if (hi - lo < 2) break;
      m = lo + (hi - lo) / 2;
    }
  }
  bool down = true, up = true;
  for (int k = 0; found < 0 && (down || up) && k < kScanSteps; ++k) {
    const int32_t steps[2] = {m - k, m + 1 + k};
    for (int side = 0; side < 2 && found < 0; ++side) {
      bool& open = side == 0 ? down : up;
      const int32_t g = steps[side];
      if (!open) continue;
      if (g < 0 || g >= nc) {
        open = false;
        continue;
      }
      // Clubs lie in ascending longitude: a side ends only once it has gone
      // past the record's longitude by the reach. The search can stop just
      // above the record, and its first step down must still go on.
      const int64_t beyond =
          side == 0 ? int64_t{r.GCLON} - places[g].GCLON : int64_t{places[g].GCLON} - r.GCLON;
      if (beyond > kScanReach) {
        open = false;
        continue;
      }
      consider(g);
    }
  }
  if (found < 0) found = nearest;
  if (found < 0) return kMatchNotFound;

  uint8_t& state = db.STATE()[found];
  state |= core::kOnDevice;
  if (r.YYMM < places[found].YYMM) state |= core::kDeviceOlder;
  return db.GC2RB()[found];
}

}  // namespace

int32_t MatchDeviceClub(core::Log& log, CourseDatabase& db, const ClubRecord& r) {
  size_t hint = static_cast<size_t>(db.clubCount()) / 2;
  return MatchFrom(log, db, r, hint);
}

int UpdateState(core::Log& log, platform::Clock& clock, platform::MessagePump& pump,
                CourseDatabase& db, int version, core::ByteSpan block,
                core::DeviceCounters& counters) {
  counters = core::DeviceCounters{};
  // Without a catalogue there is nothing to match against: every record
  // would count as unknown and the reader would take that for the device's
  // real state.
  if (!db.loaded()) return kUpdateStateOk;
  size_t recordSize = 0;
  ClubRecord (*decode)(const uint8_t*) = nullptr;
  switch (version) {
    case 15:
      recordSize = kClubRecord15Size;
      decode = DecodeClubRecord15;
      break;
    case 16:
      recordSize = kClubRecord16Size;
      decode = DecodeClubRecord16;
      break;
    case 20:
    case 25:
      recordSize = kClubRecordSize;
      decode = DecodeClubRecord;
      break;
    default:
      log.LogLine("*** UpdateState(): ERR_DB_VERSION [%ld]", static_cast<long>(version));
      return kUpdateStateVersion;
  }
  uint32_t count = 0;
  if (!core::ReadU16LE(block, 0, count) ||
      !core::InBounds(block, 2, uint64_t{count} * recordSize)) {
    log.LogLine("*** UpdateState(): ERR_SIZE [NC=%ld,size=%ld]\r\n", static_cast<long>(count),
                static_cast<long>(block.size()));
    return kUpdateStateUnreadable;
  }
  counters.NC = static_cast<int32_t>(count);
  size_t hint = static_cast<size_t>(db.clubCount()) / 2;
  for (uint32_t i = 0; i < count; ++i) {
    if (i % kPumpEvery == 0) core::WaitPumping(clock, pump, 10);
    const ClubRecord record = decode(block.data() + 2 + size_t{i} * recordSize);
    const int32_t p = MatchFrom(log, db, record, hint);
    if (p >= 0) {
      ++counters.NV;
      const uint8_t state = db.STATE()[db.RB2GC()[p]];
      if (state & core::kTest) ++counters.NT;
      if (state & core::kDeviceOlder) ++counters.NU;
    } else if (p == kMatchNotFound) {
      ++counters.NX;
    } else if (p == kMatchRemoved) {
      ++counters.NR;
    } else {
      log.LogLine("*** UpdateState(): ERR_READ_CDAT [QLIDX=%ld,CCODE=%ld]\r\n",
                  static_cast<long>(i), static_cast<long>(record.CCODE));
      return kUpdateStateUnreadable;
    }
  }
  return kUpdateStateOk;
}

int32_t MarkWriteSet(CourseDatabase& db, int mode) {
  if (!db.loaded()) return 0;
  auto& state = db.STATE();
  int32_t selected = 0;
  for (int32_t g = 0; g < db.clubCount(); ++g) {
    uint8_t s = state[g];
    bool pick = (s & core::kTest) != 0;
    const uint32_t country = db.EntryCode(g) / 1000000;
    switch (mode) {
      case 4:
        pick = pick || (s & (core::kOnDevice | core::kPickedInCatalogue));
        break;
      case 5:
        pick = pick || ((s & core::kOnDevice) && !(s & core::kPickedInDevice));
        break;
      case 6:
        pick = pick || (s & core::kOnDevice);
        break;
      case 7:
      case 10:
        pick = true;
        break;
      case 11:
        pick = pick ||
               InCountries(country, {60, 61, 63, 65, 66, 82, 84, 86, 95, 852, 853, 855, 856, 886});
        break;
      case 12:
        pick = pick || InCountries(country, {60,  61,  63,  65,  66,  81,  82,  84,  86,  95,
                                             105, 107, 109, 110, 111, 113, 120, 130, 132, 137,
                                             138, 143, 147, 852, 853, 855, 856, 886});
        break;
      default:
        break;
    }
    s = static_cast<uint8_t>(pick ? (s | core::kSelected) : (s & ~core::kSelected));
    state[g] = s;
    selected += pick ? 1 : 0;
  }
  return selected;
}

void SetClubStateBits(CourseDatabase& db, int32_t position, uint8_t bits, bool on) {
  if (!db.loaded()) return;
  const int32_t g = db.ClubOfPosition(position);
  if (g < 0) return;
  uint8_t& s = db.STATE()[g];
  s = static_cast<uint8_t>(on ? (s | bits) : (s & ~bits));
}

int32_t MarkClubs(CourseDatabase& db, uint8_t testBits, uint8_t bits) {
  if (!db.loaded()) return 0;
  int32_t count = 0;
  for (uint8_t& s : db.STATE()) {
    if (s & testBits) {
      s |= bits;
      ++count;
    } else {
      s = static_cast<uint8_t>(s & ~bits);
    }
  }
  return count;
}

int32_t CountClubs(const CourseDatabase& db, uint8_t bits) {
  if (!db.loaded()) return 0;
  return static_cast<int32_t>(
      std::count_if(db.STATE().begin(), db.STATE().end(), [bits](uint8_t s) { return s & bits; }));
}

}  // namespace qlm::coursedb
