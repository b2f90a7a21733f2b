#pragma once

#include <QWidget>
#include <memory>

#include "device/App.h"

namespace qlm::ui {

// The windows the main window opens for its commands and its start-up. The
// manager uses the Qt windows (MakeQtCommandWindows); tests put a double in
// their place, so that a command can be driven without its windows.
class CommandWindows {
 public:
  virtual ~CommandWindows() = default;
  // QLM_COMM: runs operation `code` and returns the argument after the run.
  // Operation 1 is run by the start-up worker, on its own thread.
  virtual int RunOperation(int code, int argument) = 0;
  // QLM_LANG: the chosen voice language index, 255 when cancelled.
  virtual int ChooseVoiceLanguage() = 0;
  // QLM_MUPG.
  virtual void RunManualUpgrade() = 0;
  // QLM_WAIT, from any thread.
  virtual void OpenWaitWindow() = 0;
  virtual void CloseWaitWindow() = 0;
};

// The manager's windows over `parent` (the main window).
std::unique_ptr<CommandWindows> MakeQtCommandWindows(device::App& app, QWidget* parent);

}  // namespace qlm::ui
