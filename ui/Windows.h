#pragma once

#include <QWidget>

#include "device/App.h"
#include "ui/OperationHooks.h"

// The modal windows that the main window (and the start-up worker) open.
// Each may be called on the GUI thread, where it runs modally and its work
// pumps the event loop; RunOperationWindow may also be called on a worker
// thread (the start-up's database load): the work then stays on that thread
// and the window lives on the GUI thread, reached through queued calls.
namespace qlm::ui {

// QLM_COMM: shows the operation window, runs operation `code` with
// `argument` through the device layer's dispatcher, and returns the argument
// after the run. Operation 1 closes by itself; any other waits for Done.
int RunOperationWindow(device::App& app, QWidget* parent, int code, int argument);
// The same with the main window's side of the operation (device list, list
// refills, please-wait); without hooks those effects are skipped, and the
// please-wait window is the operation window's own.
int RunOperationWindow(device::App& app, QWidget* parent, int code, int argument,
                       OperationHooks* hooks);

// QLM_LANG: the voice languages offered for the current model; returns the
// chosen language index (0..16) or 255 when cancelled.
int ChooseVoiceLanguage(device::App& app, QWidget* parent);

// QLM_MUPG: the manual upgrade window; returns when the user leaves it.
void RunManualUpgradeWindow(device::App& app, QWidget* parent);

// QLM_WAIT: the please-wait window over `parent`, shown and hidden from any
// thread (it sets and clears the please-wait flags of the application state).
class WaitWindow {
 public:
  explicit WaitWindow(device::App& app, QWidget* parent);
  ~WaitWindow();
  WaitWindow(const WaitWindow&) = delete;
  WaitWindow& operator=(const WaitWindow&) = delete;
  void Open();
  void Close();

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace qlm::ui
