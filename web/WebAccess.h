#pragma once

#include "core/Context.h"
#include "platform/HttpTransport.h"
#include "web/ServerUrl.h"

namespace qlm::web {

// What every web routine needs: the caller's log, clock and message pump
// (downloads pump the caller's messages between pieces), the files, the HTTP
// transport and the server hosts.
struct WebAccess {
  core::Context& ctx;
  platform::HttpTransport& http;
  ServerBases bases;
};

}  // namespace qlm::web
