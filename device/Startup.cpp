#include "device/Startup.h"

#include <ctime>

#include "core/MessageFormat.h"
#include "core/OwnMessages.h"
#include "coursedb/UpdateState.h"
#include "device/Operations.h"
#include "device/Simulation.h"
#include "web/Downloads.h"
#include "web/ServerUrl.h"

namespace qlm::device {

namespace {

// A pop-up page is a short notice; anything longer is not shown.
constexpr int64_t kMaxPopupBytes = int64_t{1} << 20;

std::string NewRunId(platform::Clock& clock) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return core::MakeRunId(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                         local.tm_min, local.tm_sec, clock.Ticks());
}

// The server did not answer: when the server information, the catalogue and
// the language information of an earlier run are kept, the user may start
// from them (without any one of them the start could only fail after the
// user said Yes). True on Yes.
bool StartOffline(App& app, StartupUi& ui) {
  web::KeptServerFiles* kept = app.web.kept;
  if (kept == nullptr || !kept->Enabled()) return false;
  const core::AppState& state = app.state;
  const auto info = kept->Find(web::MakeServerUrl(app.web.bases, state.serverChoice,
                                                  web::kServerInformation, state.regionCode));
  const auto catalogue =
      kept->Find(web::MakeServerUrl(app.web.bases, state.serverChoice, web::kCourseDatabase));
  const auto language =
      kept->Find(web::MakeServerUrl(app.web.bases, state.serverChoice, web::kLanguageInformation));
  if (!info || !catalogue || !language) return false;
  const std::string date = web::LocalDate(catalogue->keptAt);
  const std::string question =
      core::FormatMessage(core::OwnMessage(core::kMsgOfflineStart, state.regionCode), {date});
  if (ui.ShowMessage(question, core::kStyleYesNo) != core::kResultYes) return false;
  app.log.LogLine(">>> WORKING OFFLINE [%s]\r\n", date.c_str());
  kept->SetOffline(true);
  app.state.offlineSince = date;
  return true;
}

// A start from kept copies that failed after all (a copy turned out
// damaged): the run is not working offline, and says nothing of it.
void EndOffline(App& app) {
  if (app.web.kept != nullptr) app.web.kept->SetOffline(false);
  app.state.offlineSince.clear();
}

}  // namespace

bool IsWebAddress(const std::string& url) {
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

StartupResult RunStartup(App& app, StartupUi& ui) {
  core::AppState& state = app.state;
  StartupResult r;
  state.runId = NewRunId(app.clock());
  // Opening and closing the please-wait window include the pause that lets
  // it come and go (StartupUi); a second pause here would only double it.
  if (!state.waitShown && !state.waitKeepOpen) ui.OpenWaitWindow();
  r.serverResult = app.LoadServerInformation(ui);
  ui.CloseWaitWindow();
  if (r.serverResult == coursedb::kServerInfoNotFetched && StartOffline(app, ui)) {
    // A kept copy that turned out damaged is gone: the start-up fails as
    // it would have without it.
    r.serverResult = app.LoadServerInformation(ui);
  }
  if (r.serverResult == coursedb::kServerInfoOk ||
      r.serverResult == coursedb::kServerInfoNeedsUpdate) {
    ui.ServerInformationReady();
  }

  if (r.serverResult == coursedb::kServerInfoOk) {
    const std::string popup =
        web::MakeServerUrl(app.web.bases, state.serverChoice, web::kPopupPage, state.regionCode);
    // Fetched whole here, once: looking at its first bytes and then taking
    // it would ask the server for it twice.
    web::ServerFile page;
    if (web::FetchServerFile(app.web, popup, {web::kClassPopupPage, 0}, nullptr, page) ==
            web::kFetchOk &&
        page.length <= kMaxPopupBytes) {
      web::KeepServerFile(app.web, page, page.bytes);
      ui.ShowPopupPage(popup, std::string(page.bytes.begin(), page.bytes.end()));
    }
    r.databaseResult = ui.RunDatabaseLoad(state.serverChoice);
    r.languageResult = app.LoadLanguageInformation();
    if (r.databaseResult == kDatabaseDamaged) {
      // The file came whole from the server: telling the user to check the
      // connection would send them after the wrong fault.
      ui.ShowMessage(core::OwnMessage(core::kMsgDamagedCatalogue, state.regionCode),
                     core::kStyleWarning);
      r.message = core::kMsgDamagedCatalogue;
      r.outcome = 1;
    } else if (r.databaseResult != 0 || r.languageResult != 0) {
      ui.ShowMessage(app.texts.Msg(61), core::kStyleWarning);
      r.message = 61;
      r.outcome = 1;
    } else {
      r.courseTotal = app.db.clubCount();
    }
  } else if (r.serverResult == coursedb::kServerInfoNeedsUpdate) {
    ui.ShowMessage(app.texts.Msg(62), core::kStyleInformation);
    r.message = 62;
    r.outcome = 2;
    // Link texts 5 and 7 name the download pages of the primary and the
    // other servers.
    const std::string& page = app.server.linkTexts[state.serverChoice == 1 ? 4 : 6];
    if (IsWebAddress(page)) {
      ui.OpenWebAddress(page);
    } else {
      app.log.LogLine("*** ERR_WEB_ADDRESS [%s]\r\n", page.c_str());
    }
  } else {
    ui.ShowMessage(app.texts.Msg(61), core::kStyleWarning);
    r.message = 61;
    r.outcome = 1;
    EndOffline(app);
    return r;
  }

  app.reporter.PostUsageEvent(
      "EVT:A|RV:%u|QLM:%u|BDB:%u|LINF:%u|NC:%ld", static_cast<unsigned>(r.outcome),
      static_cast<unsigned>(r.serverResult), static_cast<unsigned>(r.databaseResult),
      static_cast<unsigned>(r.languageResult), r.courseTotal);
  if (r.outcome != 0) {
    EndOffline(app);
    return r;
  }
  // The simulated device's set-up borrows the club states to build its
  // image; it must be done while this thread is their only user, before the
  // window's tree and lists take them over.
  PrepareSimulatedDevice(app);
  ui.CatalogueReady(app.db.clubCount() - coursedb::CountClubs(app.db, core::kTest),
                    coursedb::DatabaseDate(app.db));
  app.rawDisk.ResetExchange();
  return r;
}

}  // namespace qlm::device
