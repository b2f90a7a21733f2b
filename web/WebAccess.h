#pragma once

#include "core/Context.h"
#include "platform/HttpTransport.h"
#include "web/KeptServerFiles.h"
#include "web/ServerUrl.h"

namespace qlm::web {

// What every web routine needs: the caller's log, clock and message pump
// (downloads pump the caller's messages between pieces), the files, the HTTP
// transport and the server hosts; and the kept copies of server files, when
// there are any.
struct WebAccess {
  core::Context& ctx;
  platform::HttpTransport& http;
  ServerBases bases;
  KeptServerFiles* kept = nullptr;
};

}  // namespace qlm::web
