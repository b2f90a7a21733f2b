#pragma once

#include "platform/HttpTransport.h"

namespace qlm::platform {

// HttpTransport on libcurl. GET bodies are pulled from the socket only as
// fast as the caller reads them, so a long download never sits in memory
// twice. Proxies are taken from the environment (http_proxy, no_proxy, ...),
// the way curl always reads them.
class CurlHttpTransport final : public HttpTransport {
 public:
  CurlHttpTransport();
  using HttpTransport::OpenGet;
  HttpOpenResult OpenGet(const std::string& url, const HttpConditions& conditions,
                         std::unique_ptr<HttpResponse>& out) override;
  HttpPostAnswer Post(const std::string& url, const std::string& headers, const std::string& body,
                      uint32_t timeoutMs, size_t maxBody) override;
};

}  // namespace qlm::platform
