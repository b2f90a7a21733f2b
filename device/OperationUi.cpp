/*
 * Records each call as an Event under one mutex and answers ShowMessage from a queue that Answer
 * fills. The query methods copy the event list under the lock through Events() and then filter
 * that copy. They can therefore be called while the operation thread is still recording.
 */
#include "device/OperationUi.h"

namespace qlm::device {

void ScriptedOperationUi::Answer(int result) {
  std::lock_guard lock(mutex_);
  answers_.push_back(result);
}

void ScriptedOperationUi::Record(Event event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

void ScriptedOperationUi::ShowOperationMessage(const OperationMessage& message) {
  Record({Event::kMessage, message.id, message.text});
}

// Record takes mutex_ itself, so the box is recorded before the lock is taken here; std::mutex is
// not recursive. Answers are used first in, first out.
int ScriptedOperationUi::ShowMessage(const std::string& text, int style) {
  Record({Event::kBox, style, text});
  std::lock_guard lock(mutex_);
  if (!answers_.empty()) {
    const int answer = answers_.front();
    answers_.pop_front();
    return answer;
  }
  return (style == core::kStyleYesNo || style == core::kStyleInfoYesNo) ? core::kResultYes
                                                                         : core::kResultOk;
}

void ScriptedOperationUi::ShowWarning(const std::string& text) {
  Record({Event::kWarning, 0, text});
}

// An id of -1 marks an event that carries no number.
void ScriptedOperationUi::ForgetDevice() { Record({Event::kForget, -1, {}}); }
void ScriptedOperationUi::RequestListFill(int what) { Record({Event::kListFill, what, {}}); }
void ScriptedOperationUi::OpenWaitWindow() { Record({Event::kWaitOpen, -1, {}}); }
void ScriptedOperationUi::CloseWaitWindow() { Record({Event::kWaitClose, -1, {}}); }

std::vector<ScriptedOperationUi::Event> ScriptedOperationUi::Events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<int> ScriptedOperationUi::MessageIds() const {
  std::vector<int> ids;
  // This loop runs over a copy, so the lock is not held while filtering.
  for (const Event& e : Events()) {
    if (e.kind == Event::kMessage) ids.push_back(e.id);
  }
  return ids;
}

std::string ScriptedOperationUi::LastMessage() const {
  std::string last;
  for (const Event& e : Events()) {
    if (e.kind == Event::kMessage) last = e.text;
  }
  return last;
}

std::vector<std::string> ScriptedOperationUi::BoxTexts() const {
  std::vector<std::string> texts;
  for (const Event& e : Events()) {
    if (e.kind == Event::kBox || e.kind == Event::kWarning) texts.push_back(e.text);
  }
  return texts;
}

int ScriptedOperationUi::Count(Event::Kind kind) const {
  int n = 0;
  // Each match adds the bool as 1.
  for (const Event& e : Events()) n += e.kind == kind;
  return n;
}

}  // namespace qlm::device
