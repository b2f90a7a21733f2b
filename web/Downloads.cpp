#include "web/Downloads.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace qlm::web {
namespace {

// The Content-Length text as a number; false when it is not one.
bool ParseLength(const std::string& text, int64_t& length) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i == text.size() || text[i] < '0' || text[i] > '9') return false;
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > (int64_t{1} << 50)) value = int64_t{1} << 50;  // no file is this long
  }
  length = value;
  return true;
}

// What OpenServerFile gives for a 304 to a conditional GET.
constexpr int64_t kNotModified = -2;

// The first steps of every download: open the URL and learn the length.
int64_t OpenServerFile(WebAccess& web, const std::string& url,
                       std::unique_ptr<platform::HttpResponse>& response,
                       const platform::HttpConditions& conditions = {}) {
  core::Log& log = web.ctx.log;
  switch (web.http.OpenGet(url, conditions, response)) {
    case platform::kHttpOpened:
      break;
    case platform::kHttpOpenFailed:
      log.LogLine("*** ERR_OPEN_URL [%s]\r\n", url.c_str());
      return -1;
    default:
      log.LogLine("*** ERR_INTERNET_CONNECTION\r\n");
      return -1;
  }
  const bool conditional = !conditions.ifNoneMatch.empty() || !conditions.ifModifiedSince.empty();
  if (conditional && response->Status() == 304) return kNotModified;
  std::string text;
  int64_t length = 0;
  // An answer other than 200 is an error page, never the file.
  if (response->Status() != 200 || !response->ContentLengthText(text) ||
      !ParseLength(text, length)) {
    log.LogLine("*** ERR_HTTP_QUERY\r\n");
    response.reset();
    return -1;
  }
  return length;
}

// Reads until `n` bytes arrived or the body ends.
size_t ReadFully(platform::HttpResponse& response, uint8_t* buffer, size_t n) {
  size_t got = 0;
  while (got < n) {
    const size_t r = response.Read(buffer + got, n - got);
    if (r == 0) break;
    got += r;
  }
  return got;
}

void ShowProgress(core::ProgressBar* bar, uint64_t received, uint64_t n) {
  if (bar == nullptr || n == 0) return;
  const long percent = std::lround(static_cast<double>(received) * 100.0 / static_cast<double>(n));
  bar->SetPosition(static_cast<int>(std::min(percent, 99L)));
}

void EndProgress(WebAccess& web, core::ProgressBar* bar) {
  if (bar == nullptr) return;
  bar->SetPosition(0);
  web.ctx.WaitPumping(500);
}

// Reads a file of `n` bytes into `data` from `received` on, piece by piece,
// moving the bar and keeping the windows alive; the bytes held in the end.
size_t ReceiveRest(WebAccess& web, platform::HttpResponse& response, uint8_t* data, size_t received,
                   size_t n, core::ProgressBar* bar) {
  while (received < n) {
    const size_t want = std::min(kDownloadPiece, n - received);
    const size_t got = ReadFully(response, data + received, want);
    if (got == 0) break;
    received += got;
    ShowProgress(bar, received, n);
    web.ctx.pump.DispatchPending();
    if (got < want) break;
  }
  return received;
}

bool PassesCheck(const uint8_t* head, int64_t length, const FetchCheck& check) {
  if (check.fileClass >= 0) {
    const int fileClass = length >= 16 ? ClassifyServerFile(head, 16) : kClassUnknown;
    if (fileClass != check.fileClass) return false;
  }
  return length >= check.minLength;
}

// The kept copy of `url`, read and checked as a download of it would be.
// False (and the copy deleted) when it is damaged or not the file asked for.
// With `vouched`, false as well when the copy is no longer the one those
// validators describe: another program sharing the folder may have replaced
// it while the server was being asked.
bool ReadKept(WebAccess& web, const std::string& url, const FetchCheck& check, ServerFile& out,
              const platform::HttpConditions* vouched = nullptr) {
  KeptFileInfo info;
  std::optional<core::Bytes> bytes = web.kept->Read(url, &info);
  if (!bytes) return false;
  if (vouched != nullptr &&
      (info.etag != vouched->ifNoneMatch || info.lastModified != vouched->ifModifiedSince)) {
    return false;
  }
  const auto length = static_cast<int64_t>(bytes->size());
  if (!PassesCheck(bytes->data(), length, check)) {
    web.kept->Drop(url, info.sha256);
    return false;
  }
  out.bytes = std::move(*bytes);
  out.length = length;
  out.etag = info.etag;
  out.lastModified = info.lastModified;
  out.fromKept = true;
  out.keptSha256 = info.sha256;
  return true;
}

// The bar of a copy that was read: it ends the way a transfer's does.
void ShowKeptProgress(WebAccess& web, core::ProgressBar* bar) {
  if (bar != nullptr) {
    bar->SetRange(0, 99);
    bar->SetPosition(0);
    ShowProgress(bar, 1, 1);
  }
  web.ctx.pump.DispatchPending();
  EndProgress(web, bar);
}

}  // namespace

FetchResult FetchServerFile(WebAccess& web, const std::string& url, const FetchCheck& check,
                            core::ProgressBar* bar, ServerFile& out) {
  out = ServerFile{};
  out.url = url;
  const bool keeping = web.kept != nullptr && web.kept->Enabled();
  // Offline the server is not asked for what is kept; a file never kept is
  // asked for as always, and fails as always when the server is away.
  if (keeping && web.kept->Offline() && ReadKept(web, url, check, out)) {
    ShowKeptProgress(web, bar);
    return kFetchOk;
  }
  platform::HttpConditions conditions;
  if (keeping) {
    if (const std::optional<KeptFileInfo> info = web.kept->Find(url)) {
      conditions.ifNoneMatch = info->etag;
      conditions.ifModifiedSince = info->lastModified;
    }
  }
  for (;;) {
    std::unique_ptr<platform::HttpResponse> response;
    const int64_t length = OpenServerFile(web, url, response, conditions);
    if (length == kNotModified) {
      // The copy stands for the answer's body: the answer (which has none)
      // is read to its end once the copy is in, and let go after the bar's
      // pause, as a transfer's is.
      const bool served = ReadKept(web, url, check, out, &conditions);
      uint8_t none = 0;
      response->Read(&none, sizeof none);
      if (served) ShowKeptProgress(web, bar);
      response.reset();
      if (served) return kFetchOk;
      // The copy was damaged and is gone, or is another than the one the
      // answer vouched for: the file itself, once.
      conditions = {};
      continue;
    }
    if (length < 0) return kFetchNoAnswer;
    out.length = length;
    out.etag = response->Header("ETag");
    out.lastModified = response->Header("Last-Modified");
    uint8_t head[16] = {};
    const auto headLength = static_cast<size_t>(std::min<int64_t>(length, sizeof head));
    const size_t gotHead = ReadFully(*response, head, headLength);
    if (!PassesCheck(head, length, check)) return kFetchWrongFile;
    std::optional<core::Bytes> buffer = AllocateDownload(length);
    if (!buffer) return kFetchNoMemory;
    if (bar != nullptr) {
      bar->SetRange(0, 99);
      bar->SetPosition(0);
    }
    std::memcpy(buffer->data(), head, gotHead);
    const size_t n = buffer->size();
    size_t received = gotHead;
    if (gotHead == headLength)
      received = ReceiveRest(web, *response, buffer->data(), received, n, bar);
    EndProgress(web, bar);
    response.reset();
    if (received < n) {
      web.ctx.log.LogLine("*** ERR_DOWNLOAD_INCOMPLETE [%lu / %lu]\r\n",
                          static_cast<unsigned long>(received), static_cast<unsigned long>(n));
      return kFetchIncomplete;
    }
    out.bytes = std::move(*buffer);
    return kFetchOk;
  }
}

void KeepServerFile(WebAccess& web, const ServerFile& file, core::ByteSpan bytes) {
  // Fewer bytes than the file had would be kept as a sound copy of it.
  if (web.kept == nullptr || file.fromKept || file.length < 0 ||
      bytes.size() < static_cast<uint64_t>(file.length)) {
    return;
  }
  web.kept->Keep(file.url, bytes.first(static_cast<size_t>(file.length)), file.etag,
                 file.lastModified);
}

void RefuseServerFile(WebAccess& web, const ServerFile& file) {
  if (web.kept != nullptr && file.fromKept) web.kept->Drop(file.url, file.keptSha256);
}

int ClassifyServerFile(const uint8_t* head, size_t length) {
  if (head == nullptr || length < 16) return kClassUnknown;
  if (head[4] == 'P' && head[5] == 'O' && head[6] == 'P') return kClassPopupPage;
  if (head[4] == 'Q' && head[5] == 'L') return kClassServerInformation;
  if (std::memcmp(head, "NRQL", 4) == 0) return kClassCourseDatabase;
  if (std::memcmp(head, "ALHE", 4) == 0) return kClassLanguageInformation;
  return kClassUnknown;
}

int64_t QueryServerFile(WebAccess& web, const std::string& url, size_t n, uint8_t* head) {
  std::unique_ptr<platform::HttpResponse> response;
  const int64_t length = OpenServerFile(web, url, response);
  if (length < 0) return -1;
  if (head != nullptr && n > 0) {
    std::memset(head, 0, n);
    ReadFully(*response, head, std::min<uint64_t>(n, static_cast<uint64_t>(length)));
  }
  return length;
}

ProbeResult ProbeServerFile(WebAccess& web, const std::string& url) {
  uint8_t head[16];
  ProbeResult result;
  result.length = QueryServerFile(web, url, sizeof head, head);
  if (result.length >= 16) result.fileClass = ClassifyServerFile(head, sizeof head);
  return result;
}

int64_t DownloadToMemory(WebAccess& web, const std::string& url, uint8_t* buffer, size_t n,
                         core::ProgressBar* bar) {
  std::unique_ptr<platform::HttpResponse> response;
  const int64_t length = OpenServerFile(web, url, response);
  if (length < 0) return -1;
  if (bar != nullptr) {
    bar->SetRange(0, 99);
    bar->SetPosition(0);
  }
  n = static_cast<size_t>(std::min<uint64_t>(n, static_cast<uint64_t>(length)));
  const size_t received = ReceiveRest(web, *response, buffer, 0, n, bar);
  EndProgress(web, bar);
  response.reset();
  if (received >= n) return static_cast<int64_t>(received);
  web.ctx.log.LogLine("*** ERR_DOWNLOAD_INCOMPLETE [%lu / %lu]\r\n",
                      static_cast<unsigned long>(received), static_cast<unsigned long>(n));
  return -1;
}

int64_t DownloadToFile(WebAccess& web, const std::string& url, const std::string& path,
                       core::ProgressBar* bar) {
  std::unique_ptr<platform::HttpResponse> response;
  const int64_t length = OpenServerFile(web, url, response);
  if (length < 0) return -1;
  // The file is read back whole by its caller, and a length out of reason
  // would fill the disk (or the memory behind /tmp) before the transfer
  // ends: refused before the target is touched.
  if (length > kMaxDownloadBytes) {
    web.ctx.log.LogLine("*** ERR_MEMORY [%ld bytes]\r\n", static_cast<long>(length));
    return -1;
  }
  std::unique_ptr<platform::File> file;
  if (web.ctx.fs.Open(path, platform::OpenMode::kWrite, file) != platform::kFileOk) return -1;
  if (bar != nullptr) {
    bar->SetRange(0, 99);
    bar->SetPosition(0);
  }
  const auto n = static_cast<uint64_t>(length);
  std::vector<uint8_t> piece(kDownloadPiece);
  uint64_t received = 0;
  while (received < n) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kDownloadPiece, n - received));
    const size_t got = ReadFully(*response, piece.data(), want);
    if (got == 0) break;
    size_t put = 0;
    if (file->Write(piece.data(), got, put) != platform::kFileOk || put != got) {
      received += put;
      break;
    }
    received += got;
    ShowProgress(bar, received, n);
    web.ctx.pump.DispatchPending();
    if (got < want) break;
  }
  file.reset();
  EndProgress(web, bar);
  response.reset();
  if (received >= n) return static_cast<int64_t>(received);
  web.ctx.log.LogLine("*** ERR_DOWNLOAD_INCOMPLETE [%lu / %lu]\r\n",
                      static_cast<unsigned long>(received), static_cast<unsigned long>(n));
  return -1;
}

std::optional<core::Bytes> AllocateDownload(int64_t length) {
  if (length < 0 || length > kMaxDownloadBytes) return std::nullopt;
  try {
    return core::Bytes(static_cast<size_t>(length), 0);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<core::Bytes> FetchFirmware(WebAccess& web, const core::ModelRegistry& registry,
                                         uint8_t serverChoice, int32_t model) {
  core::Log& log = web.ctx.log;
  const int32_t latest = core::LookupLatestFirmware(registry, model);
  if (latest < 0) {
    log.LogLine("*** ERR_INVALID_MODEL [%ld]\r\n", static_cast<long>(model));
    return std::nullopt;
  }
  const std::string url = MakeServerUrl(web.bases, serverChoice, kFirmware, model, latest);
  ServerFile file;
  switch (FetchServerFile(web, url, {-1, kMinFirmwareBytes}, nullptr, file)) {
    case kFetchOk:
      break;
    case kFetchNoAnswer:
    case kFetchWrongFile:
      log.LogLine("*** ERR_ACCESS [%s]\r\n", url.c_str());
      return std::nullopt;
    case kFetchNoMemory:
      log.LogLine("*** ERR_MEMORY [%ld bytes]\r\n", static_cast<long>(file.length));
      return std::nullopt;
    default:
      return std::nullopt;
  }
  KeepServerFile(web, file, file.bytes);
  return std::move(file.bytes);
}

std::optional<core::Bytes> DownloadCourseDatabase(WebAccess& web, const std::string& url,
                                                  core::ProgressBar* progress,
                                                  ServerFile* fetched) {
  core::Log& log = web.ctx.log;
  ServerFile file;
  switch (FetchServerFile(web, url, {kClassCourseDatabase, 0}, progress, file)) {
    case kFetchOk:
      break;
    case kFetchNoMemory:
      log.LogLine("*** LoadBDB(): ERR_MEMORY [%ld bytes]\r\n", static_cast<long>(file.length));
      return std::nullopt;
    case kFetchIncomplete:
      log.LogLine("*** LoadBDB(): ERR_READ_URL [%s]\r\n", url.c_str());
      return std::nullopt;
    default:
      log.LogLine("*** LoadBDB(): ERR_OPEN_URL [%s]\r\n", url.c_str());
      return std::nullopt;
  }
  std::optional<core::Bytes> bytes = std::move(file.bytes);
  if (fetched != nullptr) {
    file.bytes.clear();
    *fetched = std::move(file);
  }
  return bytes;
}

}  // namespace qlm::web
