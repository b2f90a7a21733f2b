#pragma once

#include <memory>
#include <string>

#include "platform/HttpTransport.h"
#include "ui/CommandWindows.h"

namespace qlm::ui {

// Where the start-up spends its time. With QLM_STARTUP_TIMES set, the
// manager writes one line to standard error as each step of its start-up
// ends:
//
//   qlm-startup <step> <CLOCK_MONOTONIC in ms>
//
// The clock is the machine's, so a program that started the manager can set
// the lines against its own start (bench_ready does). Steps: main, qt,
// window, started, wait-open, wait-opened, wait-close, wait-closed,
// database-load, database-loaded, tree, lists, startup-done, ready; and for
// every GET, by the file's name: get:NAME (answer's headers in), got:NAME
// (body read whole, or cut; for an answer without a body, 304, when it is
// let go), closed:NAME (answer let go).
class StartupTimes {
 public:
  // Null when QLM_STARTUP_TIMES is not set.
  static std::unique_ptr<StartupTimes> FromEnvironment();

  // From any thread.
  void Mark(const std::string& step);
};

// A transport that marks each GET's steps in `times` and leaves the work to
// `inner`.
class TimedHttpTransport final : public platform::HttpTransport {
 public:
  TimedHttpTransport(std::unique_ptr<platform::HttpTransport> inner, StartupTimes& times);
  using platform::HttpTransport::OpenGet;
  platform::HttpOpenResult OpenGet(const std::string& url,
                                   const platform::HttpConditions& conditions,
                                   std::unique_ptr<platform::HttpResponse>& out) override;
  platform::HttpPostAnswer Post(const std::string& url, const std::string& headers,
                                const std::string& body, uint32_t timeoutMs,
                                size_t maxBody) override;

 private:
  std::unique_ptr<platform::HttpTransport> inner_;
  StartupTimes& times_;
};

// The start-up's window steps marked in `times`: the please-wait window's
// opening and closing, and the course database load (operation 1).
class TimedCommandWindows final : public CommandWindows {
 public:
  TimedCommandWindows(std::unique_ptr<CommandWindows> inner, StartupTimes& times);
  int RunOperation(int code, int argument) override;
  int ChooseVoiceLanguage() override { return inner_->ChooseVoiceLanguage(); }
  void RunManualUpgrade() override { inner_->RunManualUpgrade(); }
  void OpenWaitWindow() override;
  void CloseWaitWindow() override;

 private:
  std::unique_ptr<CommandWindows> inner_;
  StartupTimes& times_;
};

}  // namespace qlm::ui
