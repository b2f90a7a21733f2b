#pragma once

namespace qlm::ui {

// What the operation window asks of the main window's lists. The main window
// implements it; an operation window whose parent widget is one reaches it
// with dynamic_cast<ListFill*>(parent). Both calls may come from any thread:
// the main window hands them to its own thread and returns when they are done.
class ListFill {
 public:
  virtual ~ListFill() = default;
  // Fills the lists again from the catalogue's state: 1 the catalogue list,
  // 2 the device list, 3 both, 4 every club shown again (picks cleared).
  virtual void RequestListFill(int what) = 0;
  // The device's clubs are no longer known (their bits are already
  // cleared): empties the device list.
  virtual void ForgetDevice() = 0;
};

}  // namespace qlm::ui
