#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/Bytes.h"
#include "core/ModelRegistry.h"
#include "core/ProgressBar.h"
#include "web/WebAccess.h"

namespace qlm::web {

// Pieces of a download; the caller's messages are dispatched after each one.
inline constexpr size_t kDownloadPiece = 0x40000;
// A length announced by a server that no file of ours comes near; anything
// larger is refused as an allocation failure rather than attempted.
inline constexpr int64_t kMaxDownloadBytes = int64_t{256} << 20;
// Firmware files are never smaller than this; a shorter answer is an error
// page or a broken upload.
inline constexpr int64_t kMinFirmwareBytes = 20000;

// What the first 16 bytes of a server file say it is.
enum ServerFileClass : int {
  kClassUnknown = 0,
  kClassPopupPage = 1,
  kClassServerInformation = 2,
  kClassCourseDatabase = 3,
  kClassLanguageInformation = 6,
};

// The class of a file from its first 16 bytes (fewer bytes: unknown).
int ClassifyServerFile(const uint8_t* head, size_t length);

// The content length of the file at `url`, or -1. With `head` and n > 0 it
// also reads the first min(n, length) bytes into `head` (zeroed first).
int64_t QueryServerFile(WebAccess& web, const std::string& url, size_t n = 0,
                        uint8_t* head = nullptr);

struct ProbeResult {
  int fileClass = kClassUnknown;
  int64_t length = -1;
};
ProbeResult ProbeServerFile(WebAccess& web, const std::string& url);

// Downloads at most `n` bytes into `buffer`. Returns the bytes received, or
// -1 when fewer than min(n, content length) arrived.
int64_t DownloadToMemory(WebAccess& web, const std::string& url, uint8_t* buffer, size_t n,
                         core::ProgressBar* bar);
// Downloads the whole file to `path` (created or truncated). Returns the bytes
// written, or -1. A broken transfer leaves the partial file.
int64_t DownloadToFile(WebAccess& web, const std::string& url, const std::string& path,
                       core::ProgressBar* bar);

// A server file fetched whole in one GET: its first 16 bytes are checked as
// they arrive, so a file is never asked for twice (once to look at, once to
// take). When a copy of it is kept, the GET carries the copy's validators;
// an answer 304 serves the copy, checked against its hash. Offline, a kept
// copy is served without asking.
struct ServerFile {
  std::string url;
  core::Bytes bytes;
  int64_t length = -1;  // as announced (or kept); -1 when nothing answered
  std::string etag, lastModified;
  bool fromKept = false;
  std::string keptSha256;  // of the copy served, when fromKept
};

struct FetchCheck {
  int fileClass = -1;     // the class the first 16 bytes must show; -1: any
  int64_t minLength = 0;  // a shorter file is not the one asked for
};

enum FetchResult : int {
  kFetchOk = 0,
  kFetchNoAnswer = 1,    // no server, an error status or no length (logged)
  kFetchWrongFile = 2,   // another class, or shorter than the minimum
  kFetchNoMemory = 3,    // a length out of reason
  kFetchIncomplete = 4,  // the body ended early (logged)
};

FetchResult FetchServerFile(WebAccess& web, const std::string& url, const FetchCheck& check,
                            core::ProgressBar* bar, ServerFile& out);
// The file passed every check its loader makes: keep a copy of `bytes` (the
// file as it came, wherever the loader holds it now). A copy that was served
// already is kept as it is.
void KeepServerFile(WebAccess& web, const ServerFile& file, core::ByteSpan bytes);
// The loader refused the file: a kept copy of it must not be served again.
void RefuseServerFile(WebAccess& web, const ServerFile& file);

// The latest firmware of `model` as the registry names it, whole.
std::optional<core::Bytes> FetchFirmware(WebAccess& web, const core::ModelRegistry& registry,
                                         uint8_t serverChoice, int32_t model);

// The course database file at `url`, whole, for the loader; logged as the
// loader's own first step. Nothing when the file is not a course database or
// does not arrive whole. `fetched`, when given, receives the rest of what
// is known of the file (for keeping it once it has loaded).
std::optional<core::Bytes> DownloadCourseDatabase(WebAccess& web, const std::string& url,
                                                  core::ProgressBar* progress,
                                                  ServerFile* fetched = nullptr);

// A zeroed buffer of `length` bytes, or nothing when the length is out of
// reason or memory is short.
std::optional<core::Bytes> AllocateDownload(int64_t length);

}  // namespace qlm::web
