#pragma once

// What the hardware does with the catalogue bytes at best: a plain pass of
// 64-bit words over them, and a memcpy of them. Every catalogue benchmark
// reports its time as a multiple of one of these, measured in the same
// program, so that figures from noisy or different machines can be compared.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/Bytes.h"

namespace qlm::bench {

// Clubs in the synthetic catalogues: 65,535 unless QLM_BENCH_CLUBS says
// otherwise (CI runs every benchmark briefly on a small catalogue).
inline int CatalogueClubs() {
  static const int clubs = [] {
    const char* text = std::getenv("QLM_BENCH_CLUBS");
    const long n = text ? std::strtol(text, nullptr, 10) : 0;
    return n >= 16 && n <= 0xFFFF ? static_cast<int>(n) : 0xFFFF;
  }();
  return clubs;
}

inline uint64_t ScanWords(core::ByteSpan bytes) {
  uint64_t sum = 0;
  const uint8_t* p = bytes.data();
  const size_t words = bytes.size() / 8;
  for (size_t i = 0; i < words; ++i) {
    uint64_t w;
    std::memcpy(&w, p + 8 * i, 8);
    sum += w;
  }
  return sum;
}

inline void CopyBytes(core::ByteSpan bytes, std::vector<uint8_t>& to) {
  std::memcpy(to.data(), bytes.data(), bytes.size());
  benchmark::ClobberMemory();
}

// Process CPU time, the clock the benchmarks' own CPU figures use.
inline double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The median CPU time of one call of `pass`, over enough calls to smooth
// the noise of a shared machine.
template <typename Pass>
double MedianSeconds(Pass&& pass) {
  pass();  // warm the caches and fault the pages in
  std::vector<double> times;
  double total = 0;
  while (times.size() < 15 || (total < 0.2 && times.size() < 400)) {
    const double start = CpuSeconds();
    pass();
    const double t = CpuSeconds() - start;
    times.push_back(t);
    total += t;
  }
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  return std::max(times[times.size() / 2], 1e-9);
}

struct Baseline {
  double scan = 0;  // seconds per pass
  double copy = 0;
};

// Measured once per program, on the first call; `bytes` must be the same
// catalogue on every call.
inline const Baseline& BaselineOf(core::ByteSpan bytes) {
  static const Baseline baseline = [bytes] {
    Baseline b;
    b.scan = MedianSeconds([bytes] { benchmark::DoNotOptimize(ScanWords(bytes)); });
    std::vector<uint8_t> to(bytes.size());
    b.copy = MedianSeconds([bytes, &to] { CopyBytes(bytes, to); });
    return b;
  }();
  return baseline;
}

// Adds the benchmark's time per iteration as a multiple of `seconds`.
inline void ReportRatio(benchmark::State& state, const char* name, double seconds) {
  state.counters[name] = benchmark::Counter(
      seconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
inline void RatioToScan(benchmark::State& state, core::ByteSpan bytes) {
  ReportRatio(state, "x_scan", BaselineOf(bytes).scan);
}
inline void RatioToMemcpy(benchmark::State& state, core::ByteSpan bytes) {
  ReportRatio(state, "x_memcpy", BaselineOf(bytes).copy);
}

// The baselines as benchmarks of their own, so that the run shows them
// beside the work.
inline void ScanBenchmark(benchmark::State& state, core::ByteSpan bytes) {
  for (auto _ : state) benchmark::DoNotOptimize(ScanWords(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
  RatioToScan(state, bytes);
}
inline void MemcpyBenchmark(benchmark::State& state, core::ByteSpan bytes) {
  std::vector<uint8_t> to(bytes.size());
  for (auto _ : state) CopyBytes(bytes, to);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  RatioToMemcpy(state, bytes);
}

}  // namespace qlm::bench
