/*
 * Writes timed start-up marks to standard error and wraps an HTTP transport and a set of command
 * windows so their steps get marks around them. TimedHttpTransport marks each GET once the open
 * returns and wraps the answer in a TimedResponse, which forwards every call and marks when the
 * body has been read whole and when it is let go. TimedCommandWindows marks the database-load
 * operation and the wait window's opening and closing, and passes everything else straight
 * through. All marks share one Mark that may be called from any thread.
 */
#include "ui/StartupTimes.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "device/Operations.h"

namespace qlm::ui {

namespace {

// The file's name: what follows the last '/' of the address.
std::string FileOf(const std::string& url) {
  // For "x/y/z.bin" this gives "z.bin"; with no '/' the whole text is the name, and a trailing '/'
  // gives an empty name.
  const size_t slash = url.rfind('/');
  return slash == std::string::npos ? url : url.substr(slash + 1);
}

class TimedResponse final : public platform::HttpResponse {
 public:
  TimedResponse(std::unique_ptr<platform::HttpResponse> inner, StartupTimes& times,
                std::string file)
      : inner_(std::move(inner)), times_(times), file_(std::move(file)) {
    std::string text;
    // Without a Content-Length, length_ stays -1 and only a read that returns 0 marks the body
    // whole.
    if (inner_->ContentLengthText(text)) length_ = std::strtoll(text.c_str(), nullptr, 10);
  }
  ~TimedResponse() override {
    // An answer without a body (304: the kept copy is current) is whole
    // once its headers are in.
    if (!whole_) times_.Mark("got:" + file_);
    inner_.reset();
    times_.Mark("closed:" + file_);
  }
  bool ContentLengthText(std::string& text) override { return inner_->ContentLengthText(text); }
  int Status() override { return inner_->Status(); }
  std::string Header(const std::string& name) override { return inner_->Header(name); }
  size_t Read(void* buffer, size_t len) override {
    const size_t n = inner_->Read(buffer, len);
    received_ += static_cast<long long>(n);
    // With a length of 1000, reads of 600 then 400 reach 1000 and mark "got" on the second read;
    // whole_ keeps later reads from marking again.
    if (!whole_ && (n == 0 || (length_ >= 0 && received_ >= length_))) {
      whole_ = true;
      times_.Mark("got:" + file_);
    }
    return n;
  }

 private:
  std::unique_ptr<platform::HttpResponse> inner_;
  StartupTimes& times_;
  std::string file_;
  long long length_ = -1;
  long long received_ = 0;
  bool whole_ = false;
};

}  // namespace

std::unique_ptr<StartupTimes> StartupTimes::FromEnvironment() {
  const char* v = std::getenv("QLM_STARTUP_TIMES");
  // Any non-empty value turns the marks on, "0" included.
  if (v == nullptr || *v == '\0') return nullptr;
  return std::make_unique<StartupTimes>();
}

void StartupTimes::Mark(const std::string& step) {
  timespec t{};
  // Milliseconds with three decimals: tv_sec 12 and tv_nsec 345678000 print as 12345.678.
  clock_gettime(CLOCK_MONOTONIC, &t);
  char line[256];
  const int n =
      std::snprintf(line, sizeof line, "qlm-startup %s %.3f\n", step.c_str(),
                    static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6);
  // One write per line, so lines from several threads never mix.
  if (n > 0) {
    // snprintf returns the length it would have written, so a long step name is capped to what the
    // buffer holds, without its terminating NUL.
    const ssize_t ignored = write(STDERR_FILENO, line, std::min<size_t>(n, sizeof line - 1));
    (void)ignored;
  }
}

TimedHttpTransport::TimedHttpTransport(std::unique_ptr<platform::HttpTransport> inner,
                                       StartupTimes& times)
    : inner_(std::move(inner)), times_(times) {}

platform::HttpOpenResult TimedHttpTransport::OpenGet(const std::string& url,
                                                     const platform::HttpConditions& conditions,
                                                     std::unique_ptr<platform::HttpResponse>& out) {
  std::unique_ptr<platform::HttpResponse> response;
  const platform::HttpOpenResult r = inner_->OpenGet(url, conditions, response);
  const std::string file = FileOf(url);
  // Marked after OpenGet returns, when the headers are in, and marked even when the open yields no
  // answer.
  times_.Mark("get:" + file);
  // out is left untouched when the inner transport gave no answer.
  if (response) out = std::make_unique<TimedResponse>(std::move(response), times_, file);
  return r;
}

platform::HttpPostAnswer TimedHttpTransport::Post(const std::string& url,
                                                  const std::string& headers,
                                                  const std::string& body, uint32_t timeoutMs,
                                                  size_t maxBody) {
  // POSTs are not timed.
  return inner_->Post(url, headers, body, timeoutMs, maxBody);
}

TimedCommandWindows::TimedCommandWindows(std::unique_ptr<CommandWindows> inner, StartupTimes& times)
    : inner_(std::move(inner)), times_(times) {}

int TimedCommandWindows::RunOperation(int code, int argument) {
  // Only the database-load operation is timed; every other code goes straight to the inner
  // windows.
  if (code != device::kOpLoadDatabase) return inner_->RunOperation(code, argument);
  times_.Mark("database-load");
  const int result = inner_->RunOperation(code, argument);
  times_.Mark("database-loaded");
  return result;
}

void TimedCommandWindows::OpenWaitWindow() {
  times_.Mark("wait-open");
  inner_->OpenWaitWindow();
  times_.Mark("wait-opened");
}

void TimedCommandWindows::CloseWaitWindow() {
  times_.Mark("wait-close");
  inner_->CloseWaitWindow();
  times_.Mark("wait-closed");
}

}  // namespace qlm::ui
