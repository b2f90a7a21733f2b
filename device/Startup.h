#pragma once

#include <string>

#include "core/MessageBoxes.h"
#include "device/App.h"

namespace qlm::device {

// What the start-up asks of the front end: the please-wait window, the
// course database load in an operation window, the server's pop-up page and
// web addresses, and the window effects of a loaded catalogue.
class StartupUi : public core::MessageBoxes {
 public:
  // The please-wait window. A front end that shows one pauses in each call
  // (pumping messages) long enough for it to come and go; the start-up adds
  // no pause of its own.
  virtual void OpenWaitWindow() = 0;
  virtual void CloseWaitWindow() = 0;
  // Runs operation 1 (load the course database for `serverChoice`) the way
  // the front end shows operations; 0 on success.
  virtual int RunDatabaseLoad(int serverChoice) = 0;
  // The server information is loaded and stays as it is for the rest of
  // the run: from now on the front end may read it (its link texts).
  virtual void ServerInformationReady() {}
  // The server offers a pop-up page at `url`; `page` is its text.
  virtual void ShowPopupPage(const std::string& /*url*/, const std::string& /*page*/) {}
  // Opens an http:// or https:// address in the user's browser.
  virtual void OpenWebAddress(const std::string& /*url*/) {}
  // The catalogue is loaded: `courses` clubs the user sees, from the
  // database of `date` ("20YY-MM-DD"). Build the tree and fill the lists.
  virtual void CatalogueReady(long /*courses*/, const std::string& /*date*/) {}
};

// The results of each start-up step, as the start-up's usage event reports
// them (255: the step did not run).
struct StartupResult {
  int outcome = 0;  // 0 ready, 1 a load failed, 2 the manager is outdated
  int serverResult = 255;
  int databaseResult = 255;
  int languageResult = 255;
  long courseTotal = 0;
  // The message the user was shown for a failure (61, 62, or
  // core::kMsgDamagedCatalogue), 0 when none.
  int message = 0;
  bool Ready() const { return outcome == 0 && serverResult == 0; }
};

// The start-up sequence: server information, pop-up page, course database,
// language information, the start-up usage event, and the raw-disk exchange
// reset. When the server cannot be reached and copies of its files are kept
// from an earlier run, the user is asked (a Yes/No box) whether to start
// from them; on Yes the run works offline (AppState::offlineSince). The texts must be loaded first.
// Runs on the caller's thread (the windows run it on their start-up worker).
StartupResult RunStartup(App& app, StartupUi& ui);

// True for the addresses the manager hands to the browser.
bool IsWebAddress(const std::string& url);

}  // namespace qlm::device
