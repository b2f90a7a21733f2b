#pragma once

#include <cstdio>
#include <string>

#include "core/ProgressBar.h"
#include "core/Texts.h"
#include "device/Commands.h"
#include "device/OperationUi.h"
#include "device/Startup.h"

namespace qlm::tools {

// How questions are answered: from the command line, or by asking on the
// terminal (No when standard input is not one).
enum class Answer { kAsk, kYes, kNo };

// A progress bar drawn on standard error when it is a terminal; silent
// otherwise.
class TerminalProgressBar final : public core::ProgressBar {
 public:
  TerminalProgressBar();
  ~TerminalProgressBar() override;
  void SetRange(int low, int high) override;
  void SetPosition(int position) override;
  int Position() const override { return position_; }
  // Ends the bar's line, so that what is printed next starts a line of its
  // own; the next position draws the bar again below it.
  void EndLine();

 private:
  void Draw();
  bool tty_ = false;
  bool open_ = false;  // the cursor is at the end of the bar's line
  int low_ = 0, high_ = 100, position_ = 0, shownPercent_ = -1;
};

// The operation window, message boxes and questions of a terminal: texts go
// to standard output as plain lines, warnings prefixed "warning: ".
class TerminalUi final : public device::OperationUi {
 public:
  // `language` is the interface language (0..3) of the program's own lines.
  TerminalUi(Answer answer, int language, FILE* out = stdout)
      : answer_(answer), language_(language), out_(out) {}

  void ShowOperationMessage(const device::OperationMessage& message) override;
  int ShowMessage(const std::string& text, int style) override;
  void ShowWarning(const std::string& text) override;
  core::ProgressBar* Progress() override { return &bar_; }
  void ForgetDevice() override {}
  void RequestListFill(int) override {}
  void OpenWaitWindow() override {}
  void CloseWaitWindow() override {}

  // Answers the next Yes/No question with Yes whatever the options say (the
  // device information question of the firmware command).
  void AnswerNextYes() { forceYes_ = true; }
  // Whether the user (or the options) answered a question No or Cancel.
  bool Declined() const { return declined_; }
  void Print(const std::string& text);
  // A line of the program's own on standard error, "qlm-device: " first.
  void Error(const std::string& text);
  // Called before anything is printed past the operation's messages.
  void EndProgressLine() { bar_.EndLine(); }
  int Language() const { return language_; }

 private:
  bool Ask(const std::string& question, const std::string& prompt);
  Answer answer_;
  int language_;
  FILE* out_;
  TerminalProgressBar bar_;
  bool forceYes_ = false;
  bool declined_ = false;
};

// The start-up through the terminal: the database load runs as operation 1
// with the terminal as its window.
class TerminalStartup final : public device::StartupUi {
 public:
  TerminalStartup(device::App& app, TerminalUi& ui) : app_(app), ui_(ui) {}
  void OpenWaitWindow() override {}
  void CloseWaitWindow() override {}
  int RunDatabaseLoad(int serverChoice) override;
  int ShowMessage(const std::string& text, int style) override {
    return ui_.ShowMessage(text, style);
  }
  void ShowWarning(const std::string& text) override { ui_.ShowWarning(text); }
  void OpenWebAddress(const std::string& url) override;
  // Says so when the run works from the kept copies, as the window's title
  // does.
  void CatalogueReady(long courses, const std::string& date) override;

 private:
  device::App& app_;
  TerminalUi& ui_;
};

// The main window's commands, run from the terminal.
class TerminalHost final : public device::CommandHost {
 public:
  TerminalHost(device::App& app, TerminalUi& ui) : app_(app), ui_(ui) {}
  int RunOperationWindow(int code, int argument) override;
  int ChooseVoiceLanguage() override { return 255; }
  device::OperationUi& ListUi() override { return ui_; }
  void AfterGate(int refusal) override;
  int ShowMessage(const std::string& text, int style) override {
    return ui_.ShowMessage(text, style);
  }
  void ShowWarning(const std::string& text) override { ui_.ShowWarning(text); }

  bool detectionPrinted = false;

 private:
  device::App& app_;
  TerminalUi& ui_;
};

}  // namespace qlm::tools
