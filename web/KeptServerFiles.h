#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "core/Context.h"

namespace qlm::web {

// 512 MB unless the settings file says otherwise.
inline constexpr uint64_t kDefaultKeptBytes = uint64_t{512} << 20;

// What is known of a kept copy without reading its bytes.
struct KeptFileInfo {
  std::string name;  // the server file's name, which is also the copy's
  std::string url;   // where it came from; a copy serves only that address
  uint64_t length = 0;
  std::string etag;
  std::string lastModified;
  std::string sha256;  // of the bytes, 64 lower-case hex digits
  int64_t keptAt = 0;  // when it was kept, seconds since 1970 (UTC)
};

// Copies of the server files the manager downloaded and found sound, so that
// a start-up on a slow line asks the server only whether they changed, and a
// start-up without the server can still work. Each copy is its bytes under
// the server file's name and a small description beside it (NAME.kept):
// address, length, the server's validators and a SHA-256 of the bytes. The
// bytes go first and the description last, each under a temporary name
// renamed into place, so a copy cut short has no description and is never
// used; a copy whose bytes no longer match their hash is deleted when read.
//
// One copy per name: a newer file of a name replaces the older, and a newer
// firmware of a model replaces the older versions. The folder's total stays
// within a limit: the oldest firmware and voice files go first, then the
// oldest of the others, never the copy just kept. Safe to use from several
// threads, and from several programs sharing the folder (the manager and
// qlm-device): each write has temporary names of its own, and what looks
// like a leftover is cleaned up only when no living process can be writing
// it.
class KeptServerFiles {
 public:
  // `folder` empty or `limitBytes` 0: nothing is kept and nothing is found.
  // `now` gives the wall-clock time for the copies' dates (the system's
  // when not given).
  KeptServerFiles(core::Context& ctx, std::string folder, uint64_t limitBytes,
                  std::function<int64_t()> now = {});

  bool Enabled() const { return !folder_.empty() && limit_ > 0; }
  const std::string& Folder() const { return folder_; }
  uint64_t Limit() const { return limit_; }

  // The description of the copy kept for `url`, without reading its bytes.
  std::optional<KeptFileInfo> Find(const std::string& url);
  // The copy's bytes, checked against its length and hash. A copy that fails
  // the check is deleted (and logged) and nothing is returned.
  std::optional<core::Bytes> Read(const std::string& url, KeptFileInfo* info = nullptr);
  // Keeps `bytes` as the copy for `url`, then trims the folder to its limit.
  // False when nothing was kept (no folder, a name that is not a plain file
  // name, a file larger than the limit, a write that failed).
  bool Keep(const std::string& url, core::ByteSpan bytes, const std::string& etag,
            const std::string& lastModified);
  // Deletes the copy for `url` (its loader refused it) while it is still the
  // one with the SHA-256 `sha256`: another program sharing the folder may
  // have kept a new copy since this one was served.
  void Drop(const std::string& url, const std::string& sha256);
  // Total bytes of the kept copies.
  uint64_t TotalBytes();

  // Working offline: downloads of kept files are served from the copies
  // without asking the server.
  void SetOffline(bool offline) { offline_ = offline; }
  bool Offline() const { return offline_; }

 private:
  struct Entry {
    KeptFileInfo info;
    uint64_t bytes = 0;  // on disk
  };
  std::string DataPath(const std::string& name) const;
  std::string InfoPath(const std::string& name) const;
  std::optional<KeptFileInfo> ReadInfo(const std::string& name);
  // The description of the copy kept for `url`, when it is that file's;
  // the caller holds the lock.
  std::optional<KeptFileInfo> InfoOf(const std::string& url);
  void Remove(const std::string& name);
  std::vector<Entry> Entries();
  void Trim(const std::string& keep);

  core::Context& ctx_;
  std::string folder_;
  uint64_t limit_;
  std::function<int64_t()> now_;
  std::mutex mutex_;
  std::atomic<bool> offline_{false};
};

// The name a copy of `url` is kept under: the address's last part, when it
// is a plain file name ([A-Za-z0-9._-], not starting with '.'); else empty.
std::string KeptNameOf(const std::string& url);

// SHA-256 of `bytes` as 64 lower-case hex digits.
std::string Sha256Hex(core::ByteSpan bytes);

// "$XDG_CACHE_HOME/qlmanager", or "$HOME/.cache/qlmanager" when the first is
// unset or not absolute; empty when neither can be told.
std::string UserCacheFolder(const char* xdgCacheHome, const char* home);
std::string UserCacheFolder();

// The local date of `seconds` since 1970 as "YYYY-MM-DD".
std::string LocalDate(int64_t seconds);

}  // namespace qlm::web
