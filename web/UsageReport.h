#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <future>
#include <thread>

#include "core/AppState.h"
#include "core/DeviceInfo.h"
#include "core/Log.h"
#include "platform/HttpTransport.h"
#include "platform/SystemInfo.h"
#include "web/ServerUrl.h"

namespace qlm::web {

inline constexpr const char* kProgramVersion = "V9.14Q";
inline constexpr uint32_t kUsageReportTimeoutMs = 10000;

// Everything a usage report says, gathered before the form is put together.
struct ReportParts {
  uint8_t regionCode = 1;
  uint8_t serverChoice = 1;
  std::string osName = "X";
  std::string processor = "X", manufacturer = "X", product = "X";
  std::string device;     // DescribeDevice
  std::string localTime;  // FormatLocalTime
  std::string record;     // "EVT:" + letter + "|" + details
  std::string deviceErrorText;
};

// The two-letter code of an interface language ("EN", "KR", "JP", "CH").
const char* RegionLetters(uint8_t regionCode);
// "QL:354|MM:016|..." for a connected device, "RID:..." without one.
std::string DescribeDevice(const core::CurrentDevice& device, const std::string& runId,
                           const std::string& identity);
// "YYYY-MM-DD hh:mm:ss".
std::string FormatLocalTime(const std::tm& time);
// The report form, values inserted as they are (no escaping).
std::string BuildReportForm(const ReportParts& parts);

// Sends usage events in the background, one thread per event. Each sender
// posts once the one before it is done, so the server records the events
// in the order they happened. The owner outlives every sender: destruction
// waits for the senders still running, which the posts' time-outs bound.
class UsageReporter {
 public:
  // `identity` gives the identity held by the raw-disk link (empty when
  // none); it is asked on the posting thread.
  UsageReporter(platform::HttpTransport& http, platform::SystemInfo& system, ServerBases bases,
                core::AppState& state, std::function<std::string()> identity = {});
  ~UsageReporter();
  UsageReporter(const UsageReporter&) = delete;
  UsageReporter& operator=(const UsageReporter&) = delete;

  // Formats the event record and sends the report without waiting. The
  // device description and the readers' diagnostic text are taken now, and
  // the diagnostic text is emptied. With the state's `sendReports` off
  // nothing is sent; the diagnostic text is emptied all the same.
  [[gnu::format(printf, 2, 3)]] void PostUsageEvent(const char* format, ...);

  // Waits until every report posted so far has been sent (or given up).
  void WaitForSenders();

 private:
  struct Sender {
    std::thread thread;
    std::atomic<bool> finished{false};
  };
  void Send(ReportParts parts);
  void ReapFinished();

  std::shared_future<void> lastPosted_;  // the newest sender's post; under mutex_

  platform::HttpTransport& http_;
  platform::SystemInfo& system_;
  ServerBases bases_;
  core::AppState& state_;
  std::function<std::string()> identity_;
  std::mutex mutex_;
  std::list<std::unique_ptr<Sender>> senders_;
};

}  // namespace qlm::web
