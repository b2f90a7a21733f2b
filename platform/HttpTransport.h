#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qlm::platform {

// An answer to a GET whose body is read in pieces.
class HttpResponse {
 public:
  virtual ~HttpResponse() = default;
  // The Content-Length header as sent; false when the answer has none.
  virtual bool ContentLengthText(std::string& text) = 0;
  // The HTTP status code.
  virtual int Status() = 0;
  // Up to `len` bytes of the body; 0 at its end or when the connection broke.
  virtual size_t Read(void* buffer, size_t len) = 0;
  // The value of a header of the answer (name without regard to case), or
  // empty. Only the validators (ETag, Last-Modified) are asked for.
  virtual std::string Header(const std::string& /*name*/) { return {}; }
};

// Validators of a copy the manager keeps: the server answers 304 without a
// body when its file is still the one they describe. Empty fields are not
// sent.
struct HttpConditions {
  std::string ifNoneMatch;      // the kept copy's ETag
  std::string ifModifiedSince;  // the kept copy's Last-Modified
};

enum HttpOpenResult : int {
  kHttpOpened = 0,
  kHttpOpenFailed = 1,  // the request raised an error (no server, refused, broken)
  kHttpNoSession = 2,   // no connection object could be made at all
};

struct HttpPostAnswer {
  bool sent = false;  // false: no answer (no server, time-out, broken)
  int status = 0;
  std::string body;  // at most the first `maxBody` bytes
};

// Plain HTTP as the manager uses it. Every request goes to the server: the
// transport keeps no cache and asks proxies not to answer from theirs. Proxy
// settings come from the system. Implementations are used from several
// threads at once; each call has its own connection.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Sends a GET (conditional when `conditions` holds a validator) and waits
  // for the answer's headers.
  virtual HttpOpenResult OpenGet(const std::string& url, const HttpConditions& conditions,
                                 std::unique_ptr<HttpResponse>& out) = 0;
  HttpOpenResult OpenGet(const std::string& url, std::unique_ptr<HttpResponse>& out) {
    return OpenGet(url, HttpConditions{}, out);
  }
  // Sends a POST with `headers` (lines "name:value" separated by "\r\n") and
  // `body`; gives up after `timeoutMs`.
  virtual HttpPostAnswer Post(const std::string& url, const std::string& headers,
                              const std::string& body, uint32_t timeoutMs, size_t maxBody) = 0;
};

}  // namespace qlm::platform
