/*
 * Turns usage events into form posts to the upload script, each made on a thread of its own.
 * PostUsageEvent formats the record and takes the app state on the caller's thread. It then starts
 * a Sender whose thread waits for the previous event's post, so posts go out in the order the
 * events came. Send adds system details and the local time, and BuildReportForm joins everything
 * into the form. Finished senders are joined at the next event, and WaitForSenders, run by the
 * destructor, joins the rest.
 */
#include "web/UsageReport.h"

#include <cstdarg>
#include <system_error>
#include <utility>

#include "web/FormPost.h"

namespace qlm::web {

// Region codes 0 to 3 map to their letter pairs, and any other code gives "X".
const char* RegionLetters(uint8_t regionCode) {
  static const char* const kLetters[] = {"EN", "KR", "JP", "CH"};
  return regionCode < 4 ? kLetters[regionCode] : "X";
}

std::string DescribeDevice(const core::CurrentDevice& device, const std::string& runId,
                           const std::string& identity) {
  // With no device known (model 0) only the run id is sent.
  if (device.model == 0) return core::Format("RID:%s", runId.c_str());
  return core::Format("QL:%03ld|MM:%03ld|FW:%03ld|VD:%05ld|NC:%ld|RID:%s|DID:%s|SN:%s",
                      static_cast<long>(device.model), static_cast<long>(device.memoryMB),
                      static_cast<long>(device.fwVersion), static_cast<long>(device.voiceVersion),
                      static_cast<long>(device.courseCount), runId.c_str(), identity.c_str(), "X");
}

std::string FormatLocalTime(const std::tm& t) {
  return core::Format("%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                      t.tm_hour, t.tm_min, t.tm_sec);
}

std::string BuildReportForm(const ReportParts& p) {
  // The event letter is the record's fifth character and the note is everything from the seventh
  // on. A record "0123S-text" gives EVENT=S and LNOTE=text|…. A shorter record leaves either part
  // empty.
  const std::string letter = p.record.size() > 4 ? p.record.substr(4, 1) : std::string();
  const std::string note = p.record.size() > 6 ? p.record.substr(6) : std::string();
  std::string form;
  form += core::Format("APPID=QLMW&APVER=%s&", kProgramVersion);
  form += core::Format("APINF=%s|%u&", RegionLetters(p.regionCode),
                       static_cast<unsigned>(p.serverChoice));
  form += "OSINF=" + p.osName + "&";
  form += "HWINF=" + p.processor + "|" + p.manufacturer + "|" + p.product + "&";
  form += "DVINF=" + p.device + "&";
  form += "EVENT=" + letter + "&";
  form += "LTIME=" + p.localTime + "&";
  form += "LNOTE=" + note + "|" + p.deviceErrorText;
  return form;
}

UsageReporter::UsageReporter(platform::HttpTransport& http, platform::SystemInfo& system,
                             ServerBases bases, core::AppState& state,
                             std::function<std::string()> identity)
    : http_(http),
      system_(system),
      bases_(std::move(bases)),
      state_(state),
      identity_(std::move(identity)) {}

UsageReporter::~UsageReporter() {
  WaitForSenders();
}

void UsageReporter::PostUsageEvent(const char* format, ...) {
  if (!state_.sendReports) {
    // The user turned reports off: nothing is gathered or sent. The readers'
    // diagnostic text still goes with the event it belonged to.
    state_.deviceErrorText.clear();
    return;
  }
  va_list args;
  va_start(args, format);
  ReportParts parts;
  parts.record = core::FormatV(format, args);
  va_end(args);
  parts.regionCode = state_.regionCode;
  parts.serverChoice = state_.serverChoice;
  parts.device = DescribeDevice(state_.deviceInfo, state_.runId, identity_ ? identity_() : "");
  // The text is moved into the report, then cleared, because a moved-from string's contents are
  // unspecified. The next event then starts with none.
  parts.deviceErrorText = std::move(state_.deviceErrorText);
  state_.deviceErrorText.clear();

  // Guards senders_ and lastPosted_; the sending threads never take this lock.
  std::lock_guard lock(mutex_);
  ReapFinished();
  auto sender = std::make_unique<Sender>();
  Sender* raw = sender.get();
  senders_.push_back(std::move(sender));
  // A promise dropped unkept (no thread to be had) also releases the next.
  std::promise<void> posted;
  // This event's future becomes the one the next event waits on. On the first event `previous` is
  // empty, hence the valid() check in the thread.
  std::shared_future<void> previous = std::exchange(lastPosted_, posted.get_future().share());
  try {
    raw->thread = std::thread(
        [this, raw, parts = std::move(parts), previous, posted = std::move(posted)]() mutable {
          if (previous.valid()) previous.wait();
          Send(std::move(parts));
          // Set after the post so the next event's thread is released only once this one is done.
          // `finished` comes last, so ReapFinished joins only threads that have ended.
          posted.set_value();
          raw->finished = true;
        });
  } catch (const std::system_error&) {
    // No thread to be had: the event is lost, as a failed post would be.
    senders_.pop_back();
  }
}

void UsageReporter::Send(ReportParts parts) {
  parts.osName = system_.OsName();
  parts.processor = system_.Processor();
  parts.manufacturer = system_.Manufacturer();
  parts.product = system_.Product();
  // The time is taken when the post is made, after any wait for earlier events, not when the event
  // was raised.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  parts.localTime = FormatLocalTime(local);
  // The answer is of no interest: a report that fails is lost.
  PostForm(http_, bases_.ScriptBase() + "/VLUpload.php", BuildReportForm(parts), "",
           kUsageReportTimeoutMs);
}

void UsageReporter::ReapFinished() {
  for (auto it = senders_.begin(); it != senders_.end();) {
    if ((*it)->finished) {
      (*it)->thread.join();
      it = senders_.erase(it);
    } else {
      ++it;
    }
  }
}

void UsageReporter::WaitForSenders() {
  std::list<std::unique_ptr<Sender>> running;
  {
    std::lock_guard lock(mutex_);
    // The list is swapped out under the lock and joined outside it, so new events can be posted
    // meanwhile. Senders started during the wait are not joined by this call.
    running.swap(senders_);
  }
  for (auto& s : running) s->thread.join();
}

}  // namespace qlm::web
