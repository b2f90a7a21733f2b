#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qlm::core {

// Where log lines go. Sinks are called from any thread and lock themselves.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Append(const std::string& line) = 0;
};

// The diagnostics log. Lines are printf-style, end with "\r\n" and begin with
// a marker: "*** " error, "--- " information, "+++ " done, "> " attempt,
// ">>> " notice. With no sink attached nothing is formatted and every call
// returns an empty string, which is how a normal run behaves.
class Log {
 public:
  Log() = default;
  explicit Log(LogSink* sink) : sink_(sink) {}
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  void Attach(LogSink* sink) { sink_.store(sink); }
  bool Attached() const { return sink_.load() != nullptr; }

  [[gnu::format(printf, 2, 3)]] std::string LogLine(const char* format, ...);
  std::string LogLineV(const char* format, va_list args);

 private:
  std::atomic<LogSink*> sink_{nullptr};
};

// printf into a std::string.
[[gnu::format(printf, 1, 2)]] std::string Format(const char* format, ...);
std::string FormatV(const char* format, va_list args);

// Keeps every line, for tests.
class CapturingSink final : public LogSink {
 public:
  void Append(const std::string& line) override;
  std::vector<std::string> Lines() const;
  // All lines joined.
  std::string Text() const;
  bool Contains(const std::string& line) const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Appends every line to a file, for diagnosing a run in the field.
class FileSink final : public LogSink {
 public:
  explicit FileSink(const std::string& path);
  ~FileSink() override;
  bool IsOpen() const { return file_ != nullptr; }
  void Append(const std::string& line) override;

 private:
  std::mutex mutex_;
  FILE* file_ = nullptr;
};

// The file sink named by QLM_LOG_FILE, or nothing when it is not set.
std::unique_ptr<LogSink> SinkFromEnvironment();

}  // namespace qlm::core
