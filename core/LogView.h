#pragma once

#include <cstddef>
#include <mutex>
#include <string>

#include "core/Log.h"
#include "platform/Clock.h"
#include "platform/MessagePump.h"

namespace qlm::core {

// A multi-line text control that shows the log.
class LogView {
 public:
  virtual ~LogView() = default;
  // Length of the shown text in 16-bit characters.
  virtual size_t TextLength() = 0;
  virtual void Clear() = 0;
  virtual void AppendText(const std::string& line) = 0;
};

// Feeds a view, keeping it under a cap: a line that would take the view past
// 15000 characters empties it first. Each change is followed by a short
// pumping wait so the view repaints.
class ViewSink final : public LogSink {
 public:
  static constexpr size_t kCap = 15000;
  ViewSink(LogView& view, platform::Clock& clock, platform::MessagePump& pump)
      : view_(view), clock_(clock), pump_(pump) {}
  void Append(const std::string& line) override;

 private:
  LogView& view_;
  platform::Clock& clock_;
  platform::MessagePump& pump_;
  std::mutex mutex_;
};

}  // namespace qlm::core
