// Loading and decoding a full-size catalogue: 65,535 synthetic clubs. Each
// figure is also given as a multiple of a plain scan of the catalogue file
// (x_scan), measured in the same run.

#include <benchmark/benchmark.h>

#include "bench/Baseline.h"
#include "core/Log.h"
#include "coursedb/CatalogueFile.h"
#include "coursedb/LoadBDB.h"
#include "coursedb/Validation.h"
#include "tools/lib/SyntheticCatalogue.h"

namespace {

using namespace qlm;

const core::Bytes& FullCatalogue() {
  static const core::Bytes image = [] {
    core::Bytes out;
    std::string error;
    coursedb::WriteCatalogue(tools::SyntheticCatalogue(bench::CatalogueClubs(), 1), out, error);
    return out;
  }();
  return image;
}

void BM_Baseline_Scan(benchmark::State& state) {
  bench::ScanBenchmark(state, FullCatalogue());
}
BENCHMARK(BM_Baseline_Scan)->Unit(benchmark::kMillisecond);

void BM_Baseline_Memcpy(benchmark::State& state) {
  bench::MemcpyBenchmark(state, FullCatalogue());
}
BENCHMARK(BM_Baseline_Memcpy)->Unit(benchmark::kMillisecond);

void BM_CheckBDB(benchmark::State& state) {
  const core::Bytes& image = FullCatalogue();
  core::Log log;
  for (auto _ : state) {
    core::DatabaseSummary summary;
    benchmark::DoNotOptimize(coursedb::CheckBDB(log, image, summary));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.size()));
  bench::RatioToScan(state, image);
}
BENCHMARK(BM_CheckBDB)->Unit(benchmark::kMillisecond);

// The whole load after the download: validation, per-club arrays, sort.
// The copy of the image handed to the loader is not timed.
void BM_LoadBDBImage(benchmark::State& state) {
  const core::Bytes& image = FullCatalogue();
  const int language = static_cast<int>(state.range(0));
  core::Log log;
  coursedb::CourseDatabase db;
  for (auto _ : state) {
    state.PauseTiming();
    core::Bytes copy = image;
    state.ResumeTiming();
    if (coursedb::LoadBDBImage(db, log, std::move(copy), language))
      state.SkipWithError("load failed");
  }
  state.counters["clubs"] = db.clubCount();
  bench::RatioToScan(state, image);
}
BENCHMARK(BM_LoadBDBImage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SortClubsByName(benchmark::State& state) {
  core::Log log;
  coursedb::CourseDatabase db;
  if (coursedb::LoadBDBImage(db, log, FullCatalogue(), 0)) state.SkipWithError("load failed");
  int language = 0;
  for (auto _ : state) coursedb::SortClubsByName(db, language ^= 1);
  bench::RatioToScan(state, FullCatalogue());
}
BENCHMARK(BM_SortClubsByName)->Unit(benchmark::kMillisecond);

// Every hole record of every club, as a device image builder re-encoding a
// full catalogue would read them.
void BM_DecodeAllHoles(benchmark::State& state) {
  core::Log log;
  coursedb::CourseDatabase db;
  if (coursedb::LoadBDBImage(db, log, FullCatalogue(), 0)) state.SkipWithError("load failed");
  std::vector<coursedb::HoleRecord> holes;
  int64_t decoded = 0;
  for (auto _ : state) {
    for (int32_t g = 0; g < db.clubCount(); ++g) {
      db.Holes(g, holes);
      decoded += static_cast<int64_t>(holes.size());
      benchmark::DoNotOptimize(holes.data());
    }
  }
  state.SetItemsProcessed(decoded);
  state.counters["holes"] = db.summary().NL;
  bench::RatioToScan(state, FullCatalogue());
}
BENCHMARK(BM_DecodeAllHoles)->Unit(benchmark::kMillisecond);

}  // namespace
