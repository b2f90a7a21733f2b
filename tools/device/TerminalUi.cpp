#include "tools/device/TerminalUi.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <iostream>

#include "core/MessageFormat.h"
#include "core/OwnMessages.h"
#include "device/ModelTable.h"
#include "device/Operations.h"
#include "tools/device/ProgramTexts.h"

namespace qlm::tools {

namespace {

// The texts keep the Windows line breaks of the tables; a terminal wants
// plain ones.
std::string PlainLines(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

bool IsQuestion(int style) {
  return style == core::kStyleOkCancel || style == core::kStyleYesNo ||
         style == core::kStyleInfoYesNo;
}

}  // namespace

TerminalProgressBar::TerminalProgressBar() : tty_(::isatty(STDERR_FILENO) == 1) {}

TerminalProgressBar::~TerminalProgressBar() {
  EndLine();
}

void TerminalProgressBar::EndLine() {
  if (!open_) return;
  std::fputc('\n', stderr);
  std::fflush(stderr);
  open_ = false;
  shownPercent_ = -1;
}

void TerminalProgressBar::SetRange(int low, int high) {
  low_ = low;
  high_ = high > low ? high : low + 1;
  shownPercent_ = -1;
}

void TerminalProgressBar::SetPosition(int position) {
  position_ = position;
  Draw();
}

void TerminalProgressBar::Draw() {
  if (!tty_) return;
  int percent = (position_ - low_) * 100 / (high_ - low_);
  percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
  if (percent == shownPercent_) return;
  shownPercent_ = percent;
  const int filled = percent * 40 / 100;
  std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(),
               std::string(40 - filled, ' ').c_str(), percent);
  std::fflush(stderr);
  open_ = true;
}

void TerminalUi::Print(const std::string& text) {
  bar_.EndLine();
  std::fprintf(out_, "%s\n", PlainLines(text).c_str());
  std::fflush(out_);
}

void TerminalUi::ShowOperationMessage(const device::OperationMessage& message) {
  if (!message.text.empty()) Print(message.text);
}

void TerminalUi::Error(const std::string& text) {
  bar_.EndLine();
  std::fflush(out_);
  std::fprintf(stderr, "qlm-device: %s\n", text.c_str());
  std::fflush(stderr);
}

void TerminalUi::ShowWarning(const std::string& text) {
  Print("warning: " + text);
}

bool TerminalUi::Ask(const std::string& question, const std::string& prompt) {
  if (forceYes_) {
    forceYes_ = false;
    return true;
  }
  if (answer_ == Answer::kYes) return true;
  if (answer_ == Answer::kNo) return false;
  if (::isatty(STDIN_FILENO) != 1) {
    // Say so, or a script's log shows a question and then a refusal with
    // nothing between them.
    Print(Say(language_, Line::kNoAssumed));
    return false;
  }
  // The answer is typed at the terminal, so the prompt goes where the user
  // sees it, standard error, and leaves standard output to whole lines for
  // scripts. Standard output sent elsewhere took the question with it: it is
  // shown again above the prompt.
  std::fflush(out_);
  if (::isatty(::fileno(out_)) != 1) std::fprintf(stderr, "%s\n", PlainLines(question).c_str());
  std::fprintf(stderr, "%s", prompt.c_str());
  std::fflush(stderr);
  std::string line;
  if (!std::getline(std::cin, line)) return false;
  // The first letter of what the prompt offers: "y" for [y/N], "o" for
  // [ok/Cancel]; "y" is taken for either, as a user used to [y/N] types it.
  const char first =
      line.empty() ? '\0' : static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
  return first == 'y' || (first == 'o' && prompt.rfind("[ok/", 0) == 0);
}

int TerminalUi::ShowMessage(const std::string& text, int style) {
  Print(style == core::kStyleWarning ? "warning: " + text : text);
  if (!IsQuestion(style)) return core::kResultOk;
  const bool okCancel = style == core::kStyleOkCancel;
  const bool yes = Ask(text, okCancel ? "[ok/Cancel] " : "[y/N] ");
  if (!yes) declined_ = true;
  if (okCancel) return yes ? core::kResultOk : core::kResultCancel;
  return yes ? core::kResultYes : core::kResultNo;
}

int TerminalStartup::RunDatabaseLoad(int serverChoice) {
  return device::RunOperation(app_.devices, ui_, device::kOpLoadDatabase, serverChoice);
}

void TerminalStartup::OpenWebAddress(const std::string& url) {
  ui_.Print(url);
}

void TerminalStartup::CatalogueReady(long /*courses*/, const std::string& /*date*/) {
  if (app_.state.offlineSince.empty()) return;
  ui_.Print(core::FormatMessage(core::OwnMessage(core::kMsgWorkingOffline, app_.state.regionCode),
                                {app_.state.offlineSince}));
}

int TerminalHost::RunOperationWindow(int code, int argument) {
  return device::RunOperation(app_.devices, ui_, code, argument);
}

void TerminalHost::AfterGate(int refusal) {
  if (detectionPrinted) return;
  detectionPrinted = true;
  ui_.EndProgressLine();
  const core::CurrentDevice& d = app_.state.deviceInfo;
  const char link = d.model != 0 ? device::LinkLetter(device::LinkOfModel(d.model)) : '0';
  std::printf(
      "link=%c model=%ld fwVersion=%ld voiceVersion=%ld memoryMB=%ld dbAddress=%ld "
      "courseCount=%ld dbByte7=%ld dbVersion=%ld dbByte6=%ld capacityBytes=%ld gate=%d\n",
      link == 0 ? '0' : link, static_cast<long>(d.model), static_cast<long>(d.fwVersion),
      static_cast<long>(d.voiceVersion), static_cast<long>(d.memoryMB),
      static_cast<long>(d.dbAddress), static_cast<long>(d.courseCount),
      static_cast<long>(d.dbByte7), static_cast<long>(d.dbVersion), static_cast<long>(d.dbByte6),
      static_cast<long>(d.capacityBytes), refusal);
  std::fflush(stdout);
}

}  // namespace qlm::tools
