#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace qlm::core {

// Box styles the program uses, and the buttons callers test for.
enum MessageStyle : int {
  kStyleOkCancel = 0x21,      // question, OK and Cancel
  kStyleYesNo = 0x24,         // question, Yes and No
  kStyleWarning = 0x30,       // warning, OK
  kStyleInformation = 0x40,   // information, OK
  kStyleInfoYesNo = 0x44,     // information, Yes and No
};
enum MessageResult : int { kResultOk = 1, kResultCancel = 2, kResultYes = 6, kResultNo = 7 };

// Message boxes, implemented by the windows; the caption is "QL MANAGER" and
// the buttons carry the interface language's texts.
class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // Shows `text` with a box style; returns the button pressed.
  virtual int ShowMessage(const std::string& text, int style) = 0;
  // A warning box with OK, captioned with the program's name.
  virtual void ShowWarning(const std::string& text) = 0;
};

// Formats a warning like LogLine, shows it and returns the text.
[[gnu::format(printf, 2, 3)]] std::string WarnBox(MessageBoxes& boxes, const char* format, ...);

// Records every box and answers from a script (OK when the script is empty).
class ScriptedMessageBoxes final : public MessageBoxes {
 public:
  struct Shown {
    std::string text;
    int style;             // the box style; 0 for a warning box
    bool warning = false;  // shown with ShowWarning
  };
  void Answer(int result);
  int ShowMessage(const std::string& text, int style) override;
  void ShowWarning(const std::string& text) override;
  std::vector<Shown> Boxes() const;

 private:
  mutable std::mutex mutex_;
  std::deque<int> answers_;
  std::vector<Shown> shown_;
};

}  // namespace qlm::core
