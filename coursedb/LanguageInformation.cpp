/*
 * Downloads the language information file from the chosen server, copies it into a zero-padded
 * buffer of whole 512-byte blocks, and accepts it only when its used length fits the file and the
 * "ALTA" tag sits eight bytes before that end; the server file is then kept or refused
 * accordingly. ReleaseLINF empties the buffer and zeroes the length so Loaded reports false.
 */
#include "coursedb/LanguageInformation.h"

#include <algorithm>
#include <cstring>

#include "web/Downloads.h"

namespace qlm::coursedb {

void ReleaseLINF(LanguageInformation& info) {
  info.buffer.clear();
  info.buffer.shrink_to_fit();
  info.length = 0;
}

int LoadLINF(web::WebAccess& web, LanguageInformation& info, uint8_t serverChoice) {
  core::Log& log = web.ctx.log;
  // A nonzero length means a checked file is already held, so nothing is fetched again.
  if (info.Loaded()) return 0;
  const std::string url = web::MakeServerUrl(web.bases, serverChoice, web::kLanguageInformation);
  web::ServerFile file;
  switch (web::FetchServerFile(web, url, {web::kClassLanguageInformation, 0}, nullptr, file)) {
    case web::kFetchOk:
      break;
    case web::kFetchNoMemory:
      log.LogLine("*** LoadLINF(): ERR_MEMORY [%ld bytes]\r\n", static_cast<long>(file.length));
      ReleaseLINF(info);
      return 1;
    case web::kFetchIncomplete:
      log.LogLine("*** LoadLINF(): ERR_READ_DATA [%s]\r\n", url.c_str());
      ReleaseLINF(info);
      return 1;
    default:
      log.LogLine("*** LoadLINF(): ERR_ACCESS [%s]\r\n", url.c_str());
      return 1;
  }
  const int64_t L = file.length;
  // Whole 512-byte blocks, zero-filled: the device images take it so.
  auto buffer = web::AllocateDownload((L + 511) / 512 * 512);
  if (!buffer) {
    log.LogLine("*** LoadLINF(): ERR_MEMORY [%ld bytes]\r\n", static_cast<long>(L));
    ReleaseLINF(info);
    return 1;
  }
  std::copy(file.bytes.begin(), file.bytes.end(), buffer->begin());
  info.buffer = std::move(*buffer);
  // Zeroed until every check passes, so a failed load never looks loaded.
  info.length = 0;
  uint32_t a = 0, b = 0;
  core::ReadU32LE(info.buffer, 8, a);
  core::ReadU32LE(info.buffer, 12, b);
  // For example, counts 2 and 3 give 24 + 22 + 30 = 76 bytes.
  const uint64_t LL = LanguageInformationLength(a, b);
  if (static_cast<uint64_t>(L) < LL) {
    log.LogLine("*** LoadLINF(): ERR_SIZE [LL=%ld,size=%ld]\r\n", static_cast<long>(LL),
                static_cast<long>(L));
    web::RefuseServerFile(web, file);
    ReleaseLINF(info);
    return 1;
  }
  // LL is at least 24 and no more than L, so the tag read stays inside the buffer.
  if (std::memcmp(info.buffer.data() + LL - 8, "ALTA", 4) != 0) {
    log.LogLine("*** LoadLINF(): ERR_TAIL [LL=%ld,size=%ld]\r\n", static_cast<long>(LL),
                static_cast<long>(L));
    web::RefuseServerFile(web, file);
    ReleaseLINF(info);
    return 1;
  }
  info.length = static_cast<uint32_t>(LL);
  web::KeepServerFile(web, file, file.bytes);
  return 0;
}

}  // namespace qlm::coursedb
