#pragma once

namespace qlm::ui {

// What an operation asks of the main window besides its own window: the
// device list, the list refills and the please-wait window. The main window
// implements it and hands it to RunOperationWindow. Every call arrives on the
// GUI thread, whichever thread runs the operation; a worker waits until the
// call returns.
class OperationHooks {
 public:
  virtual ~OperationHooks() = default;
  // The device's clubs are no longer known: empty the device list (the
  // catalogue's device bits are already cleared).
  virtual void ForgetDevice() = 0;
  // Fill the lists again from the catalogue's state (4: both lists, every
  // club shown again).
  virtual void RequestListFill(int what) = 0;
  // The please-wait window around the slow steps after an operation.
  virtual void OpenWaitWindow() = 0;
  virtual void CloseWaitWindow() = 0;
};

}  // namespace qlm::ui
