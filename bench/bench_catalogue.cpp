// Catalogue operations on the standard load: a synthetic catalogue of 65,535
// clubs. Each figure is also given as a multiple of a plain scan (x_scan) or
// a memcpy (x_memcpy) of the catalogue file, measured in the same run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>

#include "bench/Baseline.h"
#include "core/Log.h"
#include "coursedb/ClubSearch.h"
#include "coursedb/DeviceImage.h"
#include "coursedb/DeviceImageReader.h"
#include "coursedb/LoadBDB.h"
#include "coursedb/UpdateState.h"
#include "platform/MessagePump.h"
#include "platform/sim/VirtualClock.h"
#include "tests/coursedb/CatalogueFixtures.h"
#include "tests/coursedb/ImageFixtures.h"

namespace qlm::coursedb {
namespace {

const char* const kWords[] = {"Pine",   "Lake",  "River", "Royal", "Country",
                              "Valley", "Ocean", "Hill",  "Green", "Eagle",
                              "Sun",    "Palm",  "Oak",   "Links", "Park"};

// Clubs of every flag shape in several countries, spread over the globe in
// longitude; 9 to 36 holes.
constexpr uint32_t kCountries[] = {1, 82, 81, 86, 44, 61, 66, 33, 49, 34};

Catalogue Synthetic() {
  static const uint8_t kFlags[] = {0x10, 0xC5, 0x3A, 0x00, 0x17, 0x50};
  std::mt19937 rng(20261212);
  Catalogue c;
  const int clubs = bench::CatalogueClubs();
  c.clubs.reserve(static_cast<size_t>(clubs));
  for (int i = 0; i < clubs; ++i) {
    const uint32_t country = kCountries[i % 10];
    const uint32_t code = i == 100 ? 999000001 : country * 1000000 + static_cast<uint32_t>(i);
    const int holes = 9 * (1 + static_cast<int>(rng() % 4));
    std::string name = std::string(kWords[rng() % 15]) + " " + kWords[rng() % 15] +
                       (i % 7 == 0 ? " Golf & Country Club " : " Golf Club ") + std::to_string(i);
    CatalogueClub club = testing::MakeClub(code, -64000000 + static_cast<int32_t>(i) * 1950,
                                           std::move(name), holes, kFlags[i % 6], rng());
    club.record.GCLAT = -30000000 + static_cast<int32_t>(rng() % 60000000);
    testing::FitDb16(club);
    c.clubs.push_back(std::move(club));
  }
  return c;
}

// Every country of the catalogue with the regions its club codes fall in,
// each region with its own time zone.
ServerTablesData Regions() {
  ServerTablesData t;
  for (uint32_t country : kCountries) {
    t.index.push_back(static_cast<int32_t>(t.records.size()));
    t.records.push_back({country, 0, u"Country"});
    t.groups.push_back({country, 1});
  }
  t.countryCount = static_cast<int32_t>(t.index.size());
  for (uint32_t country : kCountries) {
    for (uint32_t r = 0; r <= static_cast<uint32_t>(bench::CatalogueClubs()) / 1000; ++r) {
      t.index.push_back(static_cast<int32_t>(t.records.size()));
      t.records.push_back({country * 1000 + r, 0, u"Region"});
    }
  }
  t.timeZones.resize(t.index.size());
  for (size_t i = 0; i < t.timeZones.size(); ++i) t.timeZones[i] = static_cast<uint8_t>(i % 48);
  return t;
}

struct Load {
  core::Bytes file;  // the catalogue file, for the baselines
  core::Log log;
  CourseDatabase db;
  ServerTablesData server = Regions();
  LanguageInformationBytes linf;
  core::Bytes section;  // a device index holding every club

  Load() {
    file = testing::Write(Synthetic());
    if (file.empty() || LoadBDBImage(db, log, file, 0)) {
      std::fprintf(stderr, "cannot build the synthetic catalogue\n");
      std::abort();
    }
    linf.Set(testing::LanguageInformationFile(40, 60));
    MarkWriteSet(db, 10);
    const core::Bytes image = testing::BuildImage(log, db, 20, true);
    DeviceImageInfo info;
    std::string error;
    if (image.empty() || ReadDeviceImage(image, info, error)) std::abort();
    const core::ByteSpan s = DeviceClubSection(image, info);
    section.assign(s.begin(), s.end());
  }
};

Load& TheLoad() {
  static Load load;
  return load;
}

void BM_Baseline_Scan(benchmark::State& state) {
  bench::ScanBenchmark(state, TheLoad().file);
}
BENCHMARK(BM_Baseline_Scan)->Unit(benchmark::kMillisecond);

void BM_Baseline_Memcpy(benchmark::State& state) {
  bench::MemcpyBenchmark(state, TheLoad().file);
}
BENCHMARK(BM_Baseline_Memcpy)->Unit(benchmark::kMillisecond);

void BM_SearchClub(benchmark::State& state) {
  Load& l = TheLoad();
  int32_t found = 0;
  for (auto _ : state) found = SearchClub(l.log, l.db, u"lake g", 0, kSearchSelection);
  state.counters["found"] = found;
  bench::RatioToScan(state, l.file);
}
BENCHMARK(BM_SearchClub)->Unit(benchmark::kMillisecond);

void BM_UpdateState(benchmark::State& state) {
  Load& l = TheLoad();
  // Device waits run on virtual time, as in the tests: only the matching is
  // measured.
  platform::VirtualClock clock;
  platform::NoMessagePump pump;
  core::DeviceCounters counters;
  for (auto _ : state) {
    for (auto& s : l.db.STATE()) {
      s = static_cast<uint8_t>(s & ~(core::kOnDevice | core::kPickedInDevice | core::kDeviceOlder));
    }
    if (UpdateState(l.log, clock, pump, l.db, 20, l.section, counters) != 0) std::abort();
  }
  state.counters["NC"] = counters.NC;
  state.counters["NV"] = counters.NV;
  bench::RatioToScan(state, l.file);
}
BENCHMARK(BM_UpdateState)->Unit(benchmark::kMillisecond);

// SizeBDB + MakeBDB. DB15 and DB16 address their hole data with 24 bits, so
// for them every fourth club is selected (the largest regular share that
// fits); DB20 and DB25 take every club.
void BM_Image(benchmark::State& state) {
  Load& l = TheLoad();
  const int version = static_cast<int>(state.range(0));
  const bool keep = state.range(1) != 0;
  const bool share = version == 15 || version == 16;
  for (int32_t g = 0; g < l.db.clubCount(); ++g) {
    uint8_t& s = l.db.STATE()[g];
    const bool pick = !share || g % 4 == 0 || (s & core::kTest);
    s = static_cast<uint8_t>(pick ? (s | core::kSelected) : (s & ~core::kSelected));
  }
  core::Bytes buffer;
  core::DatabaseSummary summary;
  const ImageSources sources{&l.server, &l.linf};
  for (auto _ : state) {
    if (SizeBDB(l.log, l.db, version, summary, keep, false, &l.linf)) std::abort();
    buffer.resize(static_cast<size_t>(summary.EA));
    if (MakeBDB(l.log, l.db, version, summary, keep, false, buffer, 0, sources)) std::abort();
    benchmark::DoNotOptimize(buffer.data());
  }
  state.counters["NC"] = summary.NC;
  state.counters["MB"] = summary.EA / 1e6;
  bench::RatioToMemcpy(state, l.file);
}
BENCHMARK(BM_Image)
    ->Args({15, 0})
    ->Args({16, 0})
    ->Args({20, 1})
    ->Args({20, 0})
    ->Args({25, 1})
    ->Args({25, 0})
    ->Unit(benchmark::kMillisecond);

void BM_EstimateMemory(benchmark::State& state) {
  Load& l = TheLoad();
  for (auto& s : l.db.STATE()) s |= core::kPickedInCatalogue;
  int64_t bytes = 0;
  for (auto _ : state) {
    bytes = EstimateMemory(l.log, l.db, static_cast<int>(state.range(0)), core::kPickedInCatalogue,
                           false);
  }
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  bench::RatioToScan(state, l.file);
}
BENCHMARK(BM_EstimateMemory)->Arg(16)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qlm::coursedb
