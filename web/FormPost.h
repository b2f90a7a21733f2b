#pragma once

#include <cstdint>
#include <string>

#include "platform/HttpTransport.h"

namespace qlm::web {

// Fixed answers of PostForm when no server text could be had.
inline constexpr const char* kPostInvalidUrl = "ERR_INVALID_URL";
inline constexpr const char* kPostMemory = "ERR_MEMORY";
inline constexpr const char* kPostResponse = "ERR_RESPONSE";
// Only this much of a script's answer is read.
inline constexpr size_t kPostAnswerBytes = 1024;

struct HttpUrlParts {
  std::string server;
  int port = 80;
  std::string path;  // "/" when the URL has none
};
// Splits a plain "http://" URL; false for anything else (https included).
bool SplitHttpUrl(const std::string& url, HttpUrlParts& parts);

// Posts `form` (UTF-8, name=value pairs joined by "&", sent exactly as given)
// to a script and returns its answer, or one of the fixed texts above.
// `extraHeaders` are further "name:value" lines.
std::string PostForm(platform::HttpTransport& http, const std::string& url, const std::string& form,
                     const std::string& extraHeaders, uint32_t timeoutMs);

// PostForm's answer together with the HTTP status it came with, for callers
// that must know whether the server took the post (0: no answer at all).
struct PostFormAnswer {
  std::string text;
  int status = 0;
};
PostFormAnswer PostFormWithStatus(platform::HttpTransport& http, const std::string& url,
                                  const std::string& form, const std::string& extraHeaders,
                                  uint32_t timeoutMs);

}  // namespace qlm::web
