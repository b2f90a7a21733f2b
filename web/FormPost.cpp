/*
 * Posts URL-encoded forms over plain HTTP and returns the answer text with its status.
 * PostFormWithStatus checks the URL with SplitHttpUrl, builds a CRLF-joined header block through
 * AddHeader, which skips a header whose name is already present, then hands it to the transport;
 * PostForm keeps only the text.
 */
#include "web/FormPost.h"

#include <algorithm>
#include <new>

#include "core/Text.h"

namespace qlm::web {
namespace {

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Compares names case-insensitively: the lines are lowered and spaces before each colon dropped,
// so "Content-Type :x" matches "content-type"; `name` must already be lower case.
bool HasHeader(const std::string& lines, const std::string& name) {
  const std::string lower = Lower(lines);
  size_t start = 0;
  // Stepping past each CRLF can put start beyond the size, which ends the loop.
  while (start <= lower.size()) {
    size_t end = lower.find("\r\n", start);
    if (end == std::string::npos) end = lower.size();
    const std::string line = lower.substr(start, end - start);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string key = line.substr(0, colon);
      while (!key.empty() && key.back() == ' ') key.pop_back();
      if (key == name) return true;
    }
    start = end + 2;
  }
  return false;
}

void AddHeader(std::string& lines, const std::string& header) {
  if (header.empty()) return;
  const size_t colon = header.find(':');
  // The first header of a name wins; a line without a colon is always appended.
  if (colon != std::string::npos && HasHeader(lines, Lower(header.substr(0, colon)))) return;
  if (!lines.empty()) lines += "\r\n";
  lines += header;
}

}  // namespace

bool SplitHttpUrl(const std::string& url, HttpUrlParts& parts) {
  static const std::string kScheme = "http://";
  // Only plain http, in any letter case, with something after the scheme; https is refused.
  if (url.size() <= kScheme.size() || Lower(url.substr(0, kScheme.size())) != kScheme) return false;
  const size_t hostStart = kScheme.size();
  size_t pathStart = url.find('/', hostStart);
  if (pathStart == std::string::npos) pathStart = url.size();
  std::string hostPort = url.substr(hostStart, pathStart - hostStart);
  if (hostPort.find('@') != std::string::npos) return false;
  int port = 80;
  // The last colon splits off the port: "host:8080" gives 8080, while "host:" or "host:0" is
  // refused.
  const size_t colon = hostPort.rfind(':');
  if (colon != std::string::npos) {
    const std::string digits = hostPort.substr(colon + 1);
    if (digits.empty() || digits.size() > 5) return false;
    port = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      port = port * 10 + (c - '0');
    }
    if (port == 0 || port > 65535) return false;
    hostPort.resize(colon);
  }
  if (hostPort.empty()) return false;
  parts.server = hostPort;
  parts.port = port;
  // A URL with no path posts to the root.
  parts.path = pathStart < url.size() ? url.substr(pathStart) : "/";
  return true;
}

std::string PostForm(platform::HttpTransport& http, const std::string& url, const std::string& form,
                     const std::string& extraHeaders, uint32_t timeoutMs) {
  return PostFormWithStatus(http, url, form, extraHeaders, timeoutMs).text;
}

PostFormAnswer PostFormWithStatus(platform::HttpTransport& http, const std::string& url,
                                  const std::string& form, const std::string& extraHeaders,
                                  uint32_t timeoutMs) {
  HttpUrlParts parts;
  if (!SplitHttpUrl(url, parts)) return {kPostInvalidUrl, 0};
  std::string headers;
  std::string body;
  try {
    // The body ends at the first zero byte, as it always has; its length is
    // the real UTF-8 length, however many bytes each character takes.
    body = form.substr(0, form.find('\0'));
    // Added before the caller's headers, so a content-type among them is skipped.
    AddHeader(headers, "content-type:application/x-www-form-urlencoded");
    size_t start = 0;
    while (start < extraHeaders.size()) {
      size_t end = extraHeaders.find("\r\n", start);
      if (end == std::string::npos) end = extraHeaders.size();
      AddHeader(headers, extraHeaders.substr(start, end - start));
      start = end + 2;
    }
  } catch (const std::bad_alloc&) {
    return {kPostMemory, 0};
  }
  const platform::HttpPostAnswer answer =
      http.Post(url, headers, body, timeoutMs, kPostAnswerBytes);
  // An unsent request gives status 0; any status other than 200 is returned with no text.
  if (!answer.sent) return {kPostResponse, 0};
  if (answer.status != 200) return {kPostResponse, answer.status};
  std::string text = answer.body.substr(0, std::min(answer.body.size(), kPostAnswerBytes));
  // Cut at the size limit first, then at the first zero byte; find's npos leaves the length
  // unchanged.
  text.resize(std::min(text.size(), text.find('\0')));
  // Answers are UTF-8; a sequence cut at the limit or malformed becomes U+FFFD.
  return {core::Utf16ToUtf8(core::Utf8ToUtf16(text)), answer.status};
}

}  // namespace qlm::web
