#pragma once

#include <gtest/gtest.h>

#include <QPoint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/Desktop.h"

// One run of the manager as a user has it: the reference server on a copy of
// the sample data, the built manager with a simulated device, an X server of
// its own, and a home of its own (private XDG folders), so nothing one
// scenario leaves behind reaches another. What happened is then read outside
// the window: the simulated device's state file, the posts the server
// recorded and the diagnostics log.
namespace qlm::e2e {

// Window titles.
inline constexpr char kMainTitle[] = "Quorvel Manager V";
inline constexpr char kOperationTitle[] = "Quorvel Manager - COMM";
inline constexpr char kManualUpgradeTitle[] = "Quorvel Manager - MUPG";
inline constexpr char kVoiceTitle[] = "Quorvel Manager - LANG";
inline constexpr char kBoxTitle[] = "QL M";  // "QL MANAGER" or "QL Manager"

struct ManagerOptions {
  char language = 'E';
  std::string simulate;  // "QL354"; empty: no device at all
  double scale = 1.0;    // QT_SCALE_FACTOR
  bool serverDown = false;
};

class ManagerScenario : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the server (unless it is to be down) and the manager; false when
  // either did not come up.
  bool Launch(const ManagerOptions& options);
  // Waits until the manager enabled its commands.
  bool WaitUntilReady();
  Window& Main() { return main_; }

  // A point of a window given in the window's own layout pixels.
  QPoint At(const Window& w, int x, int y) const;
  void ClickAt(const Window& w, int x, int y, const std::vector<std::string>& modifiers = {});
  // Saves the picture of `w` as the scenario's next step.
  std::string Shot(const Window& w, const std::string& step);

  std::optional<Window> WaitForWindow(const std::string& title);
  // The first window of the manager whose title holds one of `titles`.
  std::optional<Window> WaitForAnyWindow(const std::vector<std::string>& titles);
  // Waits for a message box, saves its picture, answers it with `key`
  // ("Return": its default, OK or Yes; "Escape": Cancel or No) and waits for
  // it to go. Returns false when no box came.
  bool AnswerBox(const std::string& step, const std::string& key = "Return");
  // Waits for the operation window to show its Done button, saves its
  // picture and clicks Done (or presses `key` on it when not empty).
  bool FinishOperation(const std::string& step);
  bool DoneShown(const Window& operation);
  // Gives the main window the keyboard again, once a window over it went.
  bool BackToMain();
  // The share of the pixels of a window's rectangle (its layout pixels)
  // that are not white: 0 where nothing is drawn.
  double Drawn(const Window& w, const QRect& area);
  // The manager's standard error holds the start-up's line `step`.
  bool StartupReached(const std::string& step) const;

  // Closes the main window as the title bar's close button would; the exit
  // status, or nullopt when the manager did not end.
  std::optional<int> Quit();

  // What became of the manager, for a failed wait's message: still running,
  // or its exit status and the end of its standard error.
  std::string ManagerStatus();

  std::string ReadFile(const std::string& path) const;
  std::string Log() const { return ReadFile(work_ + "/diagnostics.log"); }
  std::string ManagerErrors() const { return ReadFile(work_ + "/manager.err"); }
  // The posts' forms, in the order the server took them.
  std::vector<std::string> Posts() const;
  std::vector<std::string> Events() const;  // the usage reports' event letters
  std::string DeviceState(const std::string& model) const;
  std::string ServerAddress() const { return address_; }

  Desktop desktop_;
  std::string work_;
  std::string shots_;
  ManagerOptions options_;
  Process server_, manager_;
  std::string address_;
  Window main_;
  int step_ = 0;
};

// Counts the times `needle` occurs in `text`.
int Count(const std::string& text, const std::string& needle);

}  // namespace qlm::e2e
