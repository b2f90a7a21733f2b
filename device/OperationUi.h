#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/MessageBoxes.h"
#include "core/ProgressBar.h"
#include "links/SerialLink.h"

namespace qlm::device {

// A text for the operation window's message area: a numbered message of the
// interface language (formatted already), or a fixed text (id -1).
struct OperationMessage {
  int id = -1;
  std::string text;  // UTF-8; "\r\n" breaks lines
};

// How a device operation speaks to the user. The windows, the terminal
// program and the tests each implement it; operations never know which.
// Every call comes from the thread that runs the operation, except where a
// method says otherwise; an implementation with windows hands the call to its
// window's thread.
class OperationUi : public core::MessageBoxes {
 public:
  // Replaces the operation window's message.
  virtual void ShowOperationMessage(const OperationMessage& message) = 0;
  // The operation window's progress bar, attached to the links for the run;
  // null when there is none.
  virtual core::ProgressBar* Progress() = 0;
  // The serial link's port list; null when there is none.
  virtual links::PortList* PortList() { return nullptr; }
  // The device's clubs are no longer known: empty the device list. (The
  // catalogue's device bits are already cleared.)
  virtual void ForgetDevice() = 0;
  // Fill the lists again from the catalogue's state (4: both lists, every
  // club shown again).
  virtual void RequestListFill(int what) = 0;
  // The please-wait window around the slow steps after an operation.
  virtual void OpenWaitWindow() = 0;
  virtual void CloseWaitWindow() = 0;
};

// Records every call and answers questions from a script (OK, or Yes for a
// Yes/No question, when the script is empty).
class ScriptedOperationUi : public OperationUi {
 public:
  struct Event {
    enum Kind { kMessage, kBox, kWarning, kForget, kListFill, kWaitOpen, kWaitClose } kind;
    int id = -1;  // message id, box style or fill request
    std::string text;
  };

  // Queues the button of the next question.
  void Answer(int result);

  void ShowOperationMessage(const OperationMessage& message) override;
  int ShowMessage(const std::string& text, int style) override;
  void ShowWarning(const std::string& text) override;
  core::ProgressBar* Progress() override { return &bar; }
  void ForgetDevice() override;
  void RequestListFill(int what) override;
  void OpenWaitWindow() override;
  void CloseWaitWindow() override;

  std::vector<Event> Events() const;
  // The ids of the operation messages shown, in order.
  std::vector<int> MessageIds() const;
  // The text of the last operation message; empty when none.
  std::string LastMessage() const;
  // The texts of every box and warning, in order.
  std::vector<std::string> BoxTexts() const;
  int Count(Event::Kind kind) const;

  core::RecordingProgressBar bar;

 private:
  void Record(Event event);
  mutable std::mutex mutex_;
  std::deque<int> answers_;
  std::vector<Event> events_;
};

}  // namespace qlm::device
