/*
 * Shows warning and message boxes through the MessageBoxes interface. WarnBox formats the text
 * with FormatV, shows it and returns it to the caller. ScriptedMessageBoxes records every box
 * under one mutex and answers ShowMessage from a first-in, first-out queue that Answer fills.
 */
#include "core/MessageBoxes.h"

#include <cstdarg>

#include "core/Log.h"

namespace qlm::core {

std::string WarnBox(MessageBoxes& boxes, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  boxes.ShowWarning(text);
  return text;
}

void ScriptedMessageBoxes::Answer(int result) {
  std::lock_guard lock(mutex_);
  answers_.push_back(result);
}

int ScriptedMessageBoxes::ShowMessage(const std::string& text, int style) {
  std::lock_guard lock(mutex_);
  shown_.push_back({text, style, false});
  // With no scripted answer left, the box counts as answered OK; warnings take no answer from the
  // queue.
  if (answers_.empty()) return kResultOk;
  int result = answers_.front();
  answers_.pop_front();
  return result;
}

void ScriptedMessageBoxes::ShowWarning(const std::string& text) {
  std::lock_guard lock(mutex_);
  shown_.push_back({text, 0, true});
}

std::vector<ScriptedMessageBoxes::Shown> ScriptedMessageBoxes::Boxes() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

}  // namespace qlm::core
