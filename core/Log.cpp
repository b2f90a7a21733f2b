/*
 * Printf-style formatting into std::string, and the log that hands finished lines to an attached
 * sink. LogLine checks for a sink before formatting, so a log with none does no work. FileSink
 * appends to a file opened once, and SinkFromEnvironment builds one only when QLM_LOG_FILE names a
 * file that opens.
 */
#include "core/Log.h"

#include <cstdlib>

namespace qlm::core {

std::string FormatV(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  // The first pass uses a copy because measuring consumes the argument list, and the second pass
  // needs it intact.
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // An empty result and a formatting error both give an empty string.
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  // The size plus one lets vsnprintf place its terminator in the string's own terminator slot.
  std::vsnprintf(out.data(), out.size() + 1, format, args);
  return out;
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = FormatV(format, args);
  va_end(args);
  return out;
}

std::string Log::LogLineV(const char* format, va_list args) {
  // The sink is loaded again here, so a detach since LogLine's check yields an empty line rather
  // than a call on no sink.
  LogSink* sink = sink_.load();
  if (sink == nullptr) return {};
  std::string line = FormatV(format, args);
  sink->Append(line);
  return line;
}

std::string Log::LogLine(const char* format, ...) {
  if (!Attached()) return {};
  va_list args;
  va_start(args, format);
  std::string line = LogLineV(format, args);
  va_end(args);
  return line;
}

void CapturingSink::Append(const std::string& line) {
  std::lock_guard lock(mutex_);
  lines_.push_back(line);
}

std::vector<std::string> CapturingSink::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::string CapturingSink::Text() const {
  std::lock_guard lock(mutex_);
  std::string all;
  for (const auto& l : lines_) all += l;
  return all;
}

bool CapturingSink::Contains(const std::string& line) const {
  std::lock_guard lock(mutex_);
  for (const auto& l : lines_) {
    if (l == line) return true;
  }
  return false;
}

void CapturingSink::Clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

FileSink::FileSink(const std::string& path) : file_(std::fopen(path.c_str(), "ab")) {}

FileSink::~FileSink() {
  if (file_ != nullptr) std::fclose(file_);
}

void FileSink::Append(const std::string& line) {
  std::lock_guard lock(mutex_);
  if (file_ == nullptr) return;
  std::fwrite(line.data(), 1, line.size(), file_);
  // Each line is flushed so the file holds every line written even if the run ends abruptly.
  std::fflush(file_);
}

std::unique_ptr<LogSink> SinkFromEnvironment() {
  const char* path = std::getenv("QLM_LOG_FILE");
  if (path == nullptr || *path == '\0') return nullptr;
  auto sink = std::make_unique<FileSink>(path);
  if (!sink->IsOpen()) return nullptr;
  return sink;
}

}  // namespace qlm::core
