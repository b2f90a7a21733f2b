#include "web/KeptServerFiles.h"

#include <openssl/evp.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <new>
#include <set>

#include "core/FileHelpers.h"
#include "core/Text.h"

namespace qlm::web {
namespace {

constexpr const char* kInfoSuffix = ".kept";
constexpr const char* kTemporarySuffix = ".part";
// The description is a handful of short lines; anything longer is not one.
constexpr int64_t kMaxInfoBytes = 8192;
// A write in progress takes seconds; a temporary file this old is a
// leftover even if a process of its number lives (numbers are reused).
constexpr int64_t kLeftoverSeconds = 24 * 3600;

// Distinguishes the temporary files of one process's writes.
std::atomic<uint64_t> temporaryCount{0};

bool IsNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Firmware and voice files are the big ones and are needed only for one
// model; the start-up's files are what an offline start needs.
bool IsDeviceFile(const std::string& name) {
  return name.rfind("FW", 0) == 0 || name.rfind("VD", 0) == 0;
}

// "FW354_021.bin" and "FW704_105_k2ff.bin": the model part ("FW354_") and
// the version; false for any other name.
bool FirmwareOf(const std::string& name, std::string& model, int& version) {
  if (name.size() < 13 || name.rfind("FW", 0) != 0 || name[5] != '_') return false;
  for (size_t i : {2u, 3u, 4u, 6u, 7u, 8u}) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  model = name.substr(0, 6);
  version = std::atoi(name.substr(6, 3).c_str());
  return true;
}

// A header value as it may go into a description line: what a server sends
// is untrusted, and a line break in it would forge another line.
std::string OneLine(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c != '\r' && c != '\n' && c != '\0') out += c;
  }
  return out.size() > 1024 ? std::string() : out;
}

bool ReadWhole(core::Context& ctx, const std::string& path, int64_t maxBytes, core::Bytes& out) {
  std::unique_ptr<platform::File> file;
  if (ctx.fs.Open(path, platform::OpenMode::kRead, file) != platform::kFileOk) return false;
  const int64_t size = file->Size();
  if (size < 0 || size > maxBytes) return false;
  try {
    out.assign(static_cast<size_t>(size), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  size_t done = 0;
  while (done < out.size()) {
    size_t got = 0;
    if (file->Read(out.data() + done, out.size() - done, got) != platform::kFileOk || got == 0) {
      return false;
    }
    done += got;
  }
  return true;
}

// "NAME.PID-SECONDS-COUNT.part": the manager and qlm-device may keep the
// same file at once, and a temporary name of each write's own keeps one
// from writing into, renaming away or cleaning up the other's.
std::string TemporaryPath(const std::string& path, int64_t now) {
  return core::Format("%s.%ld-%lld-%llu%s", path.c_str(), static_cast<long>(::getpid()),
                      static_cast<long long>(now),
                      static_cast<unsigned long long>(++temporaryCount), kTemporarySuffix);
}

// The file a temporary file of that form stands for ("NAME" or
// "NAME.kept"), when a write of a living process may still own it; empty
// for a leftover (its process is gone, it is old, or it is not of that
// form).
std::string WrittenBy(const std::string& temporary, int64_t now) {
  const std::string stem = temporary.substr(0, temporary.size() - std::strlen(kTemporarySuffix));
  const size_t dot = stem.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  long pid = 0;
  long long at = 0;
  unsigned long long count = 0;
  int used = 0;
  const std::string tag = stem.substr(dot + 1);
  if (std::sscanf(tag.c_str(), "%ld-%lld-%llu%n", &pid, &at, &count, &used) != 3 ||
      used != static_cast<int>(tag.size()) || pid <= 0 || pid > std::numeric_limits<pid_t>::max()) {
    return {};
  }
  if (at < now - kLeftoverSeconds || at > now + kLeftoverSeconds) return {};
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return {};
  return stem.substr(0, dot);
}

// Written beside under a temporary name of its own; the temporary name, or
// empty when the write failed. Not synced: a copy the system lost on a crash
// fails its hash and is fetched again.
std::string WriteTemporary(core::Context& ctx, const std::string& path, core::ByteSpan bytes,
                           int64_t now) {
  const std::string part = TemporaryPath(path, now);
  {
    std::unique_ptr<platform::File> file;
    if (ctx.fs.Open(part, platform::OpenMode::kWrite, file) != platform::kFileOk) return {};
    size_t done = 0;
    while (done < bytes.size()) {
      size_t put = 0;
      if (file->Write(bytes.data() + done, bytes.size() - done, put) != platform::kFileOk ||
          put == 0) {
        file.reset();
        ctx.fs.Remove(part);
        return {};
      }
      done += put;
    }
  }
  return part;
}

// Two descriptions of one copy: the same write made both.
bool SameCopy(const KeptFileInfo& a, const KeptFileInfo& b) {
  return a.url == b.url && a.length == b.length && a.etag == b.etag &&
         a.lastModified == b.lastModified && a.sha256 == b.sha256 && a.keptAt == b.keptAt;
}

}  // namespace

std::string KeptNameOf(const std::string& url) {
  const std::string name = core::FileNameOf(url);
  if (name.empty() || name[0] == '.' || name.size() > 128) return {};
  if (!std::all_of(name.begin(), name.end(), IsNameCharacter)) return {};
  if (EndsWith(name, kInfoSuffix) || EndsWith(name, kTemporarySuffix)) return {};
  return name;
}

std::string Sha256Hex(core::ByteSpan bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    return {};
  }
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += digits[digest[i] >> 4];
    hex += digits[digest[i] & 15];
  }
  return hex;
}

std::string UserCacheFolder(const char* xdgCacheHome, const char* home) {
  if (xdgCacheHome != nullptr && xdgCacheHome[0] == '/') {
    return core::JoinPath(xdgCacheHome, "qlmanager");
  }
  if (home != nullptr && home[0] == '/') return core::JoinPath(home, ".cache/qlmanager");
  return {};
}

std::string UserCacheFolder() {
  return UserCacheFolder(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"));
}

std::string LocalDate(int64_t seconds) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&t, &local);
  return core::Format("%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

KeptServerFiles::KeptServerFiles(core::Context& ctx, std::string folder, uint64_t limitBytes,
                                 std::function<int64_t()> now)
    : ctx_(ctx), folder_(std::move(folder)), limit_(limitBytes), now_(std::move(now)) {
  if (!now_) now_ = [] { return static_cast<int64_t>(std::time(nullptr)); };
}

std::string KeptServerFiles::DataPath(const std::string& name) const {
  return core::JoinPath(folder_, name);
}

std::string KeptServerFiles::InfoPath(const std::string& name) const {
  return core::JoinPath(folder_, name + kInfoSuffix);
}

std::optional<KeptFileInfo> KeptServerFiles::ReadInfo(const std::string& name) {
  core::Bytes text;
  if (!ReadWhole(ctx_, InfoPath(name), kMaxInfoBytes, text)) return std::nullopt;
  KeptFileInfo info;
  info.name = name;
  bool haveLength = false;
  size_t start = 0;
  const std::string all(text.begin(), text.end());
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(start, end - start);
    start = end + 1;
    const size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
    if (key == "url") {
      info.url = value;
    } else if (key == "length") {
      char* stop = nullptr;
      info.length = std::strtoull(value.c_str(), &stop, 10);
      haveLength = !value.empty() && stop != nullptr && *stop == '\0';
    } else if (key == "etag") {
      info.etag = value;
    } else if (key == "last-modified") {
      info.lastModified = value;
    } else if (key == "sha256") {
      info.sha256 = value;
    } else if (key == "kept") {
      info.keptAt = std::strtoll(value.c_str(), nullptr, 10);
    }
  }
  if (info.url.empty() || !haveLength || info.sha256.size() != 64) return std::nullopt;
  return info;
}

void KeptServerFiles::Remove(const std::string& name) {
  // The description first: bytes without one are never used.
  if (ctx_.fs.Exists(InfoPath(name))) ctx_.fs.Remove(InfoPath(name));
  if (ctx_.fs.Exists(DataPath(name))) ctx_.fs.Remove(DataPath(name));
}

std::optional<KeptFileInfo> KeptServerFiles::InfoOf(const std::string& url) {
  if (!Enabled()) return std::nullopt;
  const std::string name = KeptNameOf(url);
  if (name.empty()) return std::nullopt;
  std::optional<KeptFileInfo> info = ReadInfo(name);
  if (!info || info->url != url) return std::nullopt;
  return info;
}

std::optional<KeptFileInfo> KeptServerFiles::Find(const std::string& url) {
  std::lock_guard lock(mutex_);
  return InfoOf(url);
}

std::optional<core::Bytes> KeptServerFiles::Read(const std::string& url, KeptFileInfo* infoOut) {
  std::lock_guard lock(mutex_);
  const std::string name = KeptNameOf(url);
  // Another program sharing the folder may replace the copy between its
  // description and its bytes being read: those bytes are the new copy's,
  // not damaged ones, and are read again with their own description.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::optional<KeptFileInfo> info = InfoOf(url);
    if (!info) return std::nullopt;
    core::Bytes bytes;
    if (info->length <= static_cast<uint64_t>(INT64_MAX) &&
        ReadWhole(ctx_, DataPath(name), static_cast<int64_t>(info->length), bytes) &&
        bytes.size() == info->length && Sha256Hex(bytes) == info->sha256) {
      if (infoOut != nullptr) *infoOut = *info;
      return bytes;
    }
    const std::optional<KeptFileInfo> now = InfoOf(url);
    // Gone, or being replaced: nothing of this reader's to delete.
    if (!now) return std::nullopt;
    if (!SameCopy(*now, *info)) continue;
    ctx_.log.LogLine(">>> KEPT FILE DAMAGED, DELETED [%s]\r\n", DataPath(name).c_str());
    Remove(name);
    return std::nullopt;
  }
  return std::nullopt;
}

bool KeptServerFiles::Keep(const std::string& url, core::ByteSpan bytes, const std::string& etag,
                           const std::string& lastModified) {
  if (!Enabled()) return false;
  const std::string name = KeptNameOf(url);
  if (name.empty()) return false;
  std::lock_guard lock(mutex_);
  if (bytes.size() > limit_) {
    // An older copy would stand for a file the server has replaced.
    Remove(name);
    return false;
  }
  if (!core::CreateFolders(ctx_, folder_)) return false;
  // The old description goes before the bytes are replaced, so that no
  // moment pairs it with the new bytes.
  if (ctx_.fs.Exists(InfoPath(name))) ctx_.fs.Remove(InfoPath(name));
  const std::string info = core::Format(
      "url %s\nlength %llu\netag %s\nlast-modified %s\nsha256 %s\nkept %lld\n",
      OneLine(url).c_str(), static_cast<unsigned long long>(bytes.size()), OneLine(etag).c_str(),
      OneLine(lastModified).c_str(), Sha256Hex(bytes).c_str(), static_cast<long long>(now_()));
  // Both are written before either is put in place, so that a temporary
  // file of this write stands beside the bytes until their description is
  // in: bytes without a description are left alone only while one does.
  const int64_t now = now_();
  const std::string dataPart = WriteTemporary(ctx_, DataPath(name), bytes, now);
  const std::string infoPart =
      dataPart.empty()
          ? std::string()
          : WriteTemporary(
                ctx_, InfoPath(name),
                core::ByteSpan(reinterpret_cast<const uint8_t*>(info.data()), info.size()), now);
  if (infoPart.empty() || ctx_.fs.Rename(dataPart, DataPath(name)) != platform::kFileOk ||
      ctx_.fs.Rename(infoPart, InfoPath(name)) != platform::kFileOk) {
    ctx_.log.LogLine("*** KEEP FILE FAILED [%s]\r\n", DataPath(name).c_str());
    // Only this write's own files go: what is under the name now may be
    // another program's copy. Bytes of this write left without their
    // description are cleaned up with the other leftovers.
    for (const std::string& part : {dataPart, infoPart}) {
      if (!part.empty() && ctx_.fs.Exists(part)) ctx_.fs.Remove(part);
    }
    return false;
  }
  // Only the registry's latest firmware of a model is ever asked for again.
  std::string model, otherModel;
  int version = 0, otherVersion = 0;
  if (FirmwareOf(name, model, version)) {
    for (const Entry& e : Entries()) {
      if (e.info.name != name && FirmwareOf(e.info.name, otherModel, otherVersion) &&
          otherModel == model) {
        Remove(e.info.name);
      }
    }
  }
  Trim(name);
  return true;
}

void KeptServerFiles::Drop(const std::string& url, const std::string& sha256) {
  std::lock_guard lock(mutex_);
  const std::optional<KeptFileInfo> info = InfoOf(url);
  if (info && info->sha256 == sha256) Remove(info->name);
}

std::vector<KeptServerFiles::Entry> KeptServerFiles::Entries() {
  std::vector<Entry> entries;
  std::vector<platform::DirEntry> listing;
  if (ctx_.fs.List(folder_, listing) != platform::kFileOk) return entries;
  // Leftovers of a write that was cut short, and bytes without a
  // description, are never used: they only take room. A write another
  // program (or thread) is doing looks the same while it lasts, and is left
  // alone.
  const int64_t now = now_();
  std::set<std::string> writing;
  for (const platform::DirEntry& d : listing) {
    if (d.isFolder || !EndsWith(d.name, kTemporarySuffix)) continue;
    std::string of = WrittenBy(d.name, now);
    if (of.empty()) {
      ctx_.fs.Remove(DataPath(d.name));
      continue;
    }
    if (EndsWith(of, kInfoSuffix)) of.resize(of.size() - std::strlen(kInfoSuffix));
    writing.insert(of);
  }
  for (const platform::DirEntry& d : listing) {
    if (d.isFolder || EndsWith(d.name, kTemporarySuffix) || EndsWith(d.name, kInfoSuffix)) {
      continue;
    }
    std::optional<KeptFileInfo> info = ReadInfo(d.name);
    if (!info) {
      if (writing.count(d.name) == 0) Remove(d.name);
      continue;
    }
    entries.push_back({*info, d.size});
  }
  return entries;
}

uint64_t KeptServerFiles::TotalBytes() {
  if (!Enabled()) return 0;
  std::lock_guard lock(mutex_);
  uint64_t total = 0;
  for (const Entry& e : Entries()) total += e.bytes;
  return total;
}

void KeptServerFiles::Trim(const std::string& keep) {
  std::vector<Entry> entries = Entries();
  uint64_t total = 0;
  for (const Entry& e : entries) total += e.bytes;
  if (total <= limit_) return;
  // Device files before the start-up's, the oldest first within each.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    const bool da = IsDeviceFile(a.info.name), db = IsDeviceFile(b.info.name);
    if (da != db) return da;
    if (a.info.keptAt != b.info.keptAt) return a.info.keptAt < b.info.keptAt;
    return a.info.name < b.info.name;
  });
  for (const Entry& e : entries) {
    if (total <= limit_) break;
    if (e.info.name == keep) continue;
    ctx_.log.LogLine(">>> KEPT FILE DROPPED [%s]\r\n", DataPath(e.info.name).c_str());
    Remove(e.info.name);
    total -= e.bytes;
  }
}

}  // namespace qlm::web
