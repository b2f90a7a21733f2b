/*
 * Carries GETs and POSTs over libcurl. A GET runs on its own multi handle: Open pumps the transfer
 * until the final answer's headers have arrived, then each Read pumps further only while the
 * buffered body is shorter than asked. The body therefore leaves the socket at the caller's pace.
 * The header callback keeps Content-Length and the two validators of the latest header block, and
 * the body callback appends to a buffer that Read drains. A POST is one blocking easy transfer
 * whose answer is kept up to a cap.
 */
#include "platform/linux/CurlHttpTransport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace qlm::platform {
namespace {

// A stalled server must not hold a download for ever: no connection within
// 20 s, or less than one byte a second for a minute, ends the transfer.
constexpr long kConnectTimeoutMs = 20000;
constexpr long kLowSpeedSeconds = 60;
// Longest single wait of Pump for socket activity, so a pumping loop checks for progress at least
// this often.
constexpr int kPollMs = 100;

// Runs curl_global_init once per process under call_once, however many transports are made and
// from whichever threads.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Compares only the first strlen(prefix) bytes, folding ASCII letters to lower case; `text` need
// not be terminated, as the header data curl passes is not.
bool StartsWithNoCase(const char* text, size_t len, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (len < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char a = text[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// Strips CR, LF, spaces and tabs from the end but only blanks from the front, since curl's header
// lines end in CRLF; e.g. " 1234\r\n" gives "1234".
std::string Trim(std::string s) {
  while (!s.empty() &&
         (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
    s.pop_back();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

// A value that cannot end its header line early or start another one.
bool IsHeaderValue(const std::string& value) {
  for (char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  // Over-long values are refused as well; Open then leaves that condition out instead of sending
  // it.
  return value.size() <= 1024;
}

// Appends each non-empty line to `list` and returns the new head; a last line without CRLF is
// taken too, and the empty piece of "a\r\n\r\nb" is skipped.
curl_slist* HeaderList(const std::string& lines, curl_slist* list) {
  size_t start = 0;
  while (start < lines.size()) {
    size_t end = lines.find("\r\n", start);
    if (end == std::string::npos) end = lines.size();
    std::string line = lines.substr(start, end - start);
    if (!line.empty()) list = curl_slist_append(list, line.c_str());
    start = end + 2;
  }
  return list;
}

// Options shared by GET and POST. NOSIGNAL keeps curl's time-outs from using signals, which a
// process of several threads needs; the protocol list limits transfers to HTTP and HTTPS.
void CommonOptions(CURL* easy, const std::string& url) {
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
}

// One GET in flight. The multi handle lets the transfer advance one Pump at a time instead of
// running to its end, and the handles and header list live as long as the response because curl
// keeps pointers to them and to this object.
class CurlResponse final : public HttpResponse {
 public:
  CurlResponse() : multi_(curl_multi_init()), easy_(curl_easy_init()) {}
  // The easy handle leaves the multi handle before either is cleaned up; the header list is freed
  // only once no handle can use it.
  ~CurlResponse() override {
    if (multi_ != nullptr && easy_ != nullptr) curl_multi_remove_handle(multi_, easy_);
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
    curl_slist_free_all(headers_);
  }

  HttpOpenResult Open(const std::string& url, const HttpConditions& conditions) {
    // A handle that could not be made, or that the multi handle refused, counts as no session
    // rather than as a failed request.
    if (multi_ == nullptr || easy_ == nullptr) return kHttpNoSession;
    CommonOptions(easy_, url);
    // Neither a proxy nor anything between may answer from a stored copy:
    // a 304 must come from the server itself.
    headers_ = curl_slist_append(headers_, "Cache-Control: no-cache");
    headers_ = curl_slist_append(headers_, "Pragma: no-cache");
    if (!conditions.ifNoneMatch.empty() && IsHeaderValue(conditions.ifNoneMatch)) {
      headers_ = curl_slist_append(headers_, ("If-None-Match: " + conditions.ifNoneMatch).c_str());
    }
    if (!conditions.ifModifiedSince.empty() && IsHeaderValue(conditions.ifModifiedSince)) {
      headers_ =
          curl_slist_append(headers_, ("If-Modified-Since: " + conditions.ifModifiedSince).c_str());
    }
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlResponse::OnHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlResponse::OnBody);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return kHttpNoSession;
    while (!headersDone_ && !done_) Pump();
    // The transfer ended (refused, no server, time-out) before a final header block or any body
    // byte came.
    if (!headersDone_) return kHttpOpenFailed;
    long status = 0;
    // Taken from curl instead of parsed from the status line; by now it is the final answer's
    // code.
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    status_ = static_cast<int>(status);
    return kHttpOpened;
  }

  bool ContentLengthText(std::string& text) override {
    if (!haveLength_) return false;
    text = length_;
    return true;
  }

  int Status() override { return status_; }

  // Matches by equal length and ASCII case folding; only ETag and Last-Modified are ever stored,
  // so any other name gives empty.
  std::string Header(const std::string& name) override {
    for (const auto& [key, value] : headerValues_) {
      if (key.size() == name.size() && StartsWithNoCase(key.c_str(), key.size(), name.c_str())) {
        return value;
      }
    }
    return {};
  }

  // Pumps until `len` bytes are buffered or the transfer is over, so a short count means the end
  // or a break. The consumed prefix is dropped when the buffer empties, or once the read position
  // passes 1 MiB; reading 4096-byte pieces, that erase happens about every 257 reads.
  size_t Read(void* buffer, size_t len) override {
    while (Available() < len && !done_) Pump();
    const size_t n = std::min(len, Available());
    std::memcpy(buffer, pending_.data() + start_, n);
    start_ += n;
    if (start_ == pending_.size()) {
      pending_.clear();
      start_ = 0;
    } else if (start_ > (1u << 20)) {
      pending_.erase(0, start_);
      start_ = 0;
    }
    return n;
  }

 private:
  size_t Available() const { return pending_.size() - start_; }

  // A failing perform and a finished transfer both set done_, which ends every pumping loop;
  // otherwise it waits up to kPollMs for activity, so the loops do not spin.
  void Pump() {
    int running = 0;
    if (curl_multi_perform(multi_, &running) != CURLM_OK) {
      done_ = true;
      return;
    }
    if (running == 0) {
      done_ = true;
      return;
    }
    curl_multi_poll(multi_, nullptr, 0, kPollMs, nullptr);
  }

  // Called once per header line, CRLF included; returning anything but `len` would abort the
  // transfer.
  static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
    auto* r = static_cast<CurlResponse*>(self);
    const size_t len = size * count;
    if (StartsWithNoCase(data, len, "HTTP/")) {
      // A new status line (after a 1xx answer) starts a new header block.
      r->haveLength_ = false;
      r->length_.clear();
      r->headerValues_.clear();
    } else if (StartsWithNoCase(data, len, "etag:")) {
      r->headerValues_.emplace_back("ETag", Trim(std::string(data + 5, len - 5)));
    } else if (StartsWithNoCase(data, len, "last-modified:")) {
      r->headerValues_.emplace_back("Last-Modified", Trim(std::string(data + 14, len - 14)));
    } else if (StartsWithNoCase(data, len, "content-length:")) {
      r->haveLength_ = true;
      r->length_ = Trim(std::string(data + 15, len - 15));
    } else if (len <= 2 && (len == 0 || data[0] == '\r' || data[0] == '\n')) {
      long status = 0;
      curl_easy_getinfo(r->easy_, CURLINFO_RESPONSE_CODE, &status);
      if (status >= 200) r->headersDone_ = true;
    }
    return len;
  }

  // Any body byte proves the headers are over. One call may add more than Read asked for, since
  // curl delivers in its own pieces.
  static size_t OnBody(char* data, size_t size, size_t count, void* self) {
    auto* r = static_cast<CurlResponse*>(self);
    r->headersDone_ = true;
    r->pending_.append(data, size * count);
    return size * count;
  }

  CURLM* multi_;
  CURL* easy_;
  curl_slist* headers_ = nullptr;
  bool headersDone_ = false;
  bool done_ = false;
  bool haveLength_ = false;
  std::string length_;
  // ETag and Last-Modified of the current header block, cleared at each status line.
  std::vector<std::pair<std::string, std::string>> headerValues_;
  int status_ = 0;
  std::string pending_;
  // Offset of the first unread byte of pending_.
  size_t start_ = 0;
};

// Keeps at most `max` bytes of a POST answer.
struct PostSink {
  std::string body;
  size_t max;
};

// Keeps what fits under the cap but reports the whole piece as handled, so a longer answer is cut
// short instead of aborting the transfer; with `max` 0 nothing is kept.
size_t OnPostBody(char* data, size_t size, size_t count, void* self) {
  auto* sink = static_cast<PostSink*>(self);
  const size_t len = size * count;
  if (sink->body.size() < sink->max)
    sink->body.append(data, std::min(len, sink->max - sink->body.size()));
  return len;
}

}  // namespace

CurlHttpTransport::CurlHttpTransport() {
  GlobalInit();
}

// `out` is set only for an opened response; otherwise the handles go with the local and `out`
// stays as it was.
HttpOpenResult CurlHttpTransport::OpenGet(const std::string& url, const HttpConditions& conditions,
                                          std::unique_ptr<HttpResponse>& out) {
  auto response = std::make_unique<CurlResponse>();
  const HttpOpenResult result = response->Open(url, conditions);
  if (result == kHttpOpened) out = std::move(response);
  return result;
}

HttpPostAnswer CurlHttpTransport::Post(const std::string& url, const std::string& headers,
                                       const std::string& body, uint32_t timeoutMs,
                                       size_t maxBody) {
  HttpPostAnswer answer;
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return answer;
  CommonOptions(easy, url);
  // No "Expect: 100-continue" round trip: the scripts answer the whole post.
  curl_slist* list = curl_slist_append(nullptr, "Expect:");
  list = HeaderList(headers, list);
  PostSink sink{{}, maxBody};
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  // POSTFIELDS does not copy, so `body` must outlive curl_easy_perform below; the explicit size
  // lets an empty body be sent.
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnPostBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  // Any curl error, the time-out included, leaves `sent` false and status 0; an HTTP error status
  // still counts as sent.
  if (curl_easy_perform(easy) == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    answer.sent = true;
    answer.status = static_cast<int>(status);
    answer.body = std::move(sink.body);
  }
  // Freed only after the transfer, which reads the list.
  curl_slist_free_all(list);
  curl_easy_cleanup(easy);
  return answer;
}

}  // namespace qlm::platform
