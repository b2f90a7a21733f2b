// The main window's catalogue list on the standard load, offscreen: a
// synthetic catalogue of 65,535 clubs. Goals on the reference machine: every
// club listed ("show all": the fill worker, the model swap and the view's
// layout and paint) under 100 ms; a keyword search and the refill of the
// catalogue list under 50 ms.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/MessageBoxes.h"
#include "coursedb/CatalogueFile.h"
#include "coursedb/ClubSearch.h"
#include "coursedb/LoadBDB.h"
#include "device/App.h"
#include "tools/lib/SyntheticCatalogue.h"
#include "ui/CQLToolDlg.h"
#include "ui/QtMessagePump.h"

namespace qlm::ui {
namespace {

constexpr int kClubs = 65535;

struct Bench {
  std::unique_ptr<QApplication> application;
  QtMessagePump pump;
  std::unique_ptr<device::App> app;
  core::ScriptedMessageBoxes boxes;
  std::unique_ptr<CQLToolDlg> window;

  Bench() {
    static int argc = 1;
    static char name[] = "bench_lists";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    application = std::make_unique<QApplication>(argc, argv);
    device::AppOptions options;
    options.regionCode = 0;
    device::AppServices services;
    services.pump = &pump;
    app = std::make_unique<device::App>(options, services);
    core::Bytes file;
    std::string error;
    if (coursedb::WriteCatalogue(tools::SyntheticCatalogue(kClubs, 1), file, error) ||
        coursedb::LoadBDBImage(app->db, app->log, std::move(file), 0)) {
      std::fprintf(stderr, "cannot build the synthetic catalogue: %s\n", error.c_str());
      std::abort();
    }
    window = std::make_unique<CQLToolDlg>(*app, boxes);
    window->show();
    QApplication::processEvents();
  }
};

Bench& TheBench() {
  static Bench bench;
  return bench;
}

void BM_ShowAllClubs(benchmark::State& state) {
  Bench& b = TheBench();
  for (auto _ : state) {
    b.window->RequestListFill(4);
    QApplication::processEvents();
  }
  state.counters["listed"] = b.window->CatalogueModel().ItemCount();
}
BENCHMARK(BM_ShowAllClubs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchAndRefill(benchmark::State& state) {
  Bench& b = TheBench();
  b.window->RequestListFill(4);
  int32_t found = 0;
  for (auto _ : state) {
    found = coursedb::SearchClub(b.app->log, b.app->db, u"lake", 0, coursedb::kSearchCatalogue);
    b.window->RequestListFill(1);
    QApplication::processEvents();
  }
  state.counters["found"] = found;
}
BENCHMARK(BM_SearchAndRefill)->Unit(benchmark::kMillisecond)->UseRealTime();

// The list's share of the above: the refill alone, after one search.
void BM_RefillAfterSearch(benchmark::State& state) {
  Bench& b = TheBench();
  coursedb::SearchClub(b.app->log, b.app->db, u"lake", 0, coursedb::kSearchCatalogue);
  for (auto _ : state) {
    b.window->RequestListFill(1);
    QApplication::processEvents();
  }
  state.counters["listed"] = b.window->CatalogueModel().ItemCount();
}
BENCHMARK(BM_RefillAfterSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qlm::ui
