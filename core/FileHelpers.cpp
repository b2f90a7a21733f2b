/*
 * Helpers for paths, folders and files, built on the context's file system and log. Whole-file
 * reads and writes retry short or failed transfers, pausing between tries with a pumping wait. A
 * save goes through SaveFileBin, which flushes, closes and syncs the folder. SaveFileWhole adds a
 * write under the part name followed by a rename. PackFolder and RestoreFolder turn the plain
 * files of one folder into a single buffer and back; restoring writes each file through
 * SaveFileWhole and reads every offset from the buffer against its own size.
 */
#include "core/FileHelpers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace qlm::core {
namespace {

// Opening is retried up to 60 times, one second apart, so a busy file may hold a read for about a
// minute.
constexpr int kOpenAttempts = 60;
constexpr uint32_t kOpenRetryMs = 1000;
constexpr int kIoAttempts = 5;
constexpr uint32_t kIoRetryMs = 500;
// Stands in for a transfer that reported success but moved fewer bytes than asked, so the retry
// loops always end with a non-zero code when incomplete.
constexpr int kShortTransfer = 5;  // EIO: the medium took or gave fewer bytes

// Packed folder: "BUF_", C, D, 0, C entries of 24 bytes (name in 20 bytes,
// zero-padded, at most 19 characters; then the size), the D data bytes in
// entry order, "****", "END\0". Numbers are little-endian 32-bit.
constexpr size_t kPackHeader = 16;
constexpr size_t kPackEntry = 24;
constexpr size_t kPackName = 20;
constexpr size_t kPackTrailer = 8;

// An empty folder becomes the separator alone, so JoinPath tests for empty itself and returns the
// bare name.
std::string EnsureTrailingSeparator(std::string folder) {
  if (folder.empty() || folder.back() != kPathSeparator) folder += kPathSeparator;
  return folder;
}

}  // namespace

std::string FileNameOf(const std::string& path) {
  auto pos = path.find_last_of(kPathSeparator);
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string ExtensionOf(const std::string& path) {
  auto pos = path.find_last_of('.');
  // With no '.', the whole path comes back, so a name without a dot matches an extension filter
  // only if the two are equal.
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return EnsureTrailingSeparator(folder) + name;
}

std::string FolderOf(const std::string& path) {
  auto pos = path.find_last_of(kPathSeparator);
  return pos == std::string::npos ? std::string() : path.substr(0, pos);
}

std::string UserStateFolder(const char* xdgStateHome, const char* home) {
  // Only absolute values are used; a relative XDG_STATE_HOME falls through to HOME, and a relative
  // HOME gives the empty result.
  if (xdgStateHome != nullptr && xdgStateHome[0] == kPathSeparator) {
    return JoinPath(xdgStateHome, "qlmanager");
  }
  if (home != nullptr && home[0] == kPathSeparator) return JoinPath(home, ".local/state/qlmanager");
  return {};
}

std::string UserStateFolder() {
  return UserStateFolder(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
}

bool FileExists(Context& ctx, const std::string& path, bool logIt) {
  if (ctx.fs.Exists(path)) return true;
  if (logIt) ctx.log.LogLine("*** FILE IS NOT FOUND [%s]\r\n", path.c_str());
  return false;
}

bool RemoveFile(Context& ctx, const std::string& path) {
  // The result says whether anything was there, not whether the removal worked: a failed Remove
  // still returns false.
  if (path.empty() || !ctx.fs.Exists(path)) return true;
  ctx.fs.Remove(path);
  return false;
}

bool CreateFolder(Context& ctx, const std::string& path) {
  if (ctx.fs.Exists(path)) return true;
  ctx.fs.MakeFolder(path);
  return false;
}

bool CreateFolders(Context& ctx, const std::string& path) {
  // Recurses upward until an existing folder is found; the parent != path guard stops a path whose
  // folder part does not shrink, and "/a" gets an empty parent and stops at once.
  if (path.empty()) return false;
  if (ctx.fs.IsFolder(path)) return true;
  const std::string parent = FolderOf(path);
  if (!parent.empty() && parent != path && !CreateFolders(ctx, parent)) return false;
  ctx.fs.MakeFolder(path);
  return ctx.fs.IsFolder(path);
}

bool RemoveFolderTree(Context& ctx, const std::string& path) {
  std::vector<platform::DirEntry> entries;
  // A path that cannot be listed (missing, or a plain file) is not removed here; the result only
  // reports whether it is absent.
  if (path.empty() || ctx.fs.List(path, entries) != 0) return !ctx.fs.Exists(path);
  for (const auto& e : entries) {
    const std::string inside = JoinPath(path, e.name);
    if (e.isFolder) {
      // The listing follows links: a link to a folder is removed as a link,
      // and only a real folder is emptied (unlinking one fails).
      if (ctx.fs.Remove(inside) != 0) RemoveFolderTree(ctx, inside);
    } else {
      ctx.fs.Remove(inside);
    }
  }
  ctx.fs.RemoveFolder(path);
  return !ctx.fs.Exists(path);
}

int SyncFolderOf(Context& ctx, const std::string& path) {
  return ctx.fs.SyncFolder(FolderOf(path));
}

int OpenFile(Context& ctx, std::unique_ptr<platform::File>& file, const std::string& path,
             platform::OpenMode mode, bool logIt) {
  // On failure the handle is reset, so callers never see a half-opened file alongside a non-zero
  // code.
  int code = ctx.fs.Open(path, mode, file);
  if (code == platform::kFileOk) return 0;
  file.reset();
  if (logIt) {
    if (code == platform::kFileBusy) {
      // A busy file is logged with the fixed number 32, whatever the platform's busy code is.
      ctx.log.LogLine("*** ERR_OPEN_FILE(32) [%s]\r\n", path.c_str());
    } else {
      ctx.log.LogLine("*** ERR_OPEN_FILE(%ld) [%s]\r\n", static_cast<long>(code), path.c_str());
    }
  }
  return code;
}

// A failed attempt may have moved part of the bytes, and the file position
// with them: the next attempt goes on from there. Starting over would read
// the rest of the file into the buffer's start, or write the bytes already
// written a second time after themselves and call the file good.
int ReadWithRetry(Context& ctx, platform::File& file, void* buffer, size_t length) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  int code = 0;
  for (int attempt = 0; attempt < kIoAttempts; ++attempt) {
    size_t got = 0;
    code = file.Read(bytes + done, length - done, got);
    // The clamp keeps done from passing length if the file reports more bytes than were asked.
    done += std::min(got, length - done);
    if (code == 0 && done == length) return 0;
    if (code == 0) code = kShortTransfer;
    ctx.WaitPumping(kIoRetryMs);
  }
  return code;
}

int WriteWithRetry(Context& ctx, platform::File& file, const void* buffer, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  int code = 0;
  for (int attempt = 0; attempt < kIoAttempts; ++attempt) {
    size_t put = 0;
    code = file.Write(bytes + done, length - done, put);
    done += std::min(put, length - done);
    if (code == 0 && done == length) return 0;
    if (code == 0) code = kShortTransfer;
    ctx.WaitPumping(kIoRetryMs);
  }
  return code;
}

int SaveFileBin(Context& ctx, size_t length, const uint8_t* bytes, const std::string& path,
                bool logIt) {
  std::unique_ptr<platform::File> file;
  // The open is logged even when logIt is false; logIt only controls the success line.
  if (OpenFile(ctx, file, path, platform::OpenMode::kWrite, true) != 0) return kSaveCannotOpen;
  int code = WriteWithRetry(ctx, *file, bytes, length);
  if (code == 0) code = file->Flush();
  // The file is closed before its folder is synced, so the data and the size are settled before
  // the entry is pushed.
  file.reset();
  if (code == 0) code = SyncFolderOf(ctx, path);
  if (code != 0) {
    ctx.log.LogLine("*** SaveFileBin(): ERR_WRITE (EC=%ld) [%s]\r\n", static_cast<long>(code),
                    path.c_str());
    return kSaveWriteFailed;
  }
  if (logIt) ctx.log.LogLine("--- Save File [%s]\r\n", path.c_str());
  return kSaveOk;
}

int SaveFileWhole(Context& ctx, size_t length, const uint8_t* bytes, const std::string& path,
                  bool logIt) {
  const std::string part = path + kPartSuffix;
  // The part file is written quietly; on any failure it is removed so no partial file lingers
  // beside the target.
  if (const int code = SaveFileBin(ctx, length, bytes, part, false); code != kSaveOk) {
    RemoveFile(ctx, part);
    return code;
  }
  // The rename replaces the old file in one step, and reaches the medium
  // only with its folder.
  if (ctx.fs.Rename(part, path) != 0 || SyncFolderOf(ctx, path) != 0) {
    ctx.log.LogLine("*** SaveFileWhole(): ERR_RENAME [%s]\r\n", path.c_str());
    RemoveFile(ctx, part);
    return kSaveWriteFailed;
  }
  if (logIt) ctx.log.LogLine("--- Save File [%s]\r\n", path.c_str());
  return kSaveOk;
}

Bytes ReadFileNewByte(Context& ctx, uint32_t roundTo, const std::string& path) {
  // The quiet existence check lets a missing file return empty without the open loop's retries and
  // error lines.
  if (!FileExists(ctx, path, false)) return {};
  std::unique_ptr<platform::File> file;
  for (long attempt = 1; OpenFile(ctx, file, path, platform::OpenMode::kRead, true) != 0;
       ++attempt) {
    if (attempt >= kOpenAttempts) return {};
    ctx.WaitPumping(kOpenRetryMs);
    ctx.log.LogLine("> ReadFileNewByte(): TRY TO OPEN FILE (%ld)\r\n", attempt);
  }
  const int64_t size = file->Size();
  if (size <= 0) {
    ctx.log.LogLine("*** ERR_OPEN_FILE (EMPTY) [%s]\r\n", path.c_str());
    return {};
  }
  uint64_t length = static_cast<uint64_t>(size);
  // Example: a 1000-byte file with roundTo 512 has 488 left over, so 24 bytes are added and the
  // buffer is 1024 bytes, of which only the first 1000 are read and the rest stay zero.
  if (roundTo != 0 && length % roundTo != 0) length += roundTo - length % roundTo;
  Bytes buffer;
  try {
    buffer.assign(length, 0);
  } catch (const std::bad_alloc&) {
    ctx.log.LogLine("*** ERR_MEMORY [%ld bytes]\r\n", static_cast<long>(length));
    return {};
  }
  // Only the file's real size is read; the padding was zeroed by assign.
  if (int code = ReadWithRetry(ctx, *file, buffer.data(), static_cast<size_t>(size)); code != 0) {
    ctx.log.LogLine("*** ERR_READ_FILE (EC=%ld) [%s]\r\n", static_cast<long>(code), path.c_str());
    return {};
  }
  return buffer;
}

Bytes PackFolder(Context& ctx, const std::string& folderIn, const std::string& extension) {
  const std::string folder = EnsureTrailingSeparator(folderIn);
  std::vector<platform::DirEntry> entries;
  if (ctx.fs.List(folder, entries) != 0 || entries.empty()) {
    ctx.log.LogLine("*** ERR_NOT_FOUND [%s]\r\n", folder.c_str());
    return {};
  }
  std::vector<platform::DirEntry> kept;
  uint64_t dataBytes = 0;
  for (const auto& e : entries) {
    if (e.isFolder) continue;
    if (!extension.empty() && ExtensionOf(e.name) != extension) continue;
    kept.push_back(e);
    // The sizes come from the listing; the total buffer is sized from them before any file is
    // read.
    dataBytes += e.size;
  }
  const uint64_t count = kept.size();
  if (count == 0) {
    ctx.log.LogLine("*** ERR_NO_FILE [%s]\r\n", folder.c_str());
    return {};
  }
  // Example: files of 10 and 0 bytes give 10 + 2 × 24 + 16 + 8 = 82 bytes.
  const uint64_t total = dataBytes + kPackEntry * count + kPackHeader + kPackTrailer;
  Bytes buffer;
  try {
    buffer.assign(total, 0);
  } catch (const std::bad_alloc&) {
    ctx.log.LogLine("*** ERR_MEMORY [%ld bytes]\r\n", static_cast<long>(total));
    return {};
  }
  std::memcpy(buffer.data(), "BUF_", 4);
  PutU32LE(&buffer[4], static_cast<uint32_t>(count));
  PutU32LE(&buffer[8], static_cast<uint32_t>(dataBytes));
  std::memcpy(&buffer[total - 8], "****", 4);
  // Copies four bytes, so the terminating NUL of "END" becomes the last trailer byte that
  // RestoreFolder compares.
  std::memcpy(&buffer[total - 4], "END", 4);

  const uint64_t dataStart = kPackHeader + kPackEntry * count;
  const uint64_t dataEnd = dataStart + dataBytes;
  uint64_t data = dataStart;
  size_t entry = 0;
  for (const auto& [name, isFolder, size] : kept) {
    // An empty file keeps its entry, so that restoring gives it back; a file
    // that cannot be read takes none.
    Bytes file;
    if (size != 0) {
      file = ReadFileNewByte(ctx, 0, folder + name);
      if (file.empty()) continue;
    }
    // A file that grew after it was listed would run past the data area, so packing stops there
    // and the remaining entries stay zero.
    if (data + file.size() > dataEnd) {
      ctx.log.LogLine("*** ERR_DATA_SIZE [%ld,%ld]\r\n", static_cast<long>(data + file.size()),
                      static_cast<long>(total));
      break;
    }
    uint8_t* e = &buffer[kPackHeader + kPackEntry * entry];
    // The name is cut to 19 characters so the zero fill always leaves a terminator, and
    // unprintable bytes are replaced with '_'.
    const size_t n = std::min(name.size(), kPackName - 1);
    for (size_t i = 0; i < n; ++i) e[i] = static_cast<uint8_t>(Printable(name[i]));
    PutU32LE(e + kPackName, static_cast<uint32_t>(file.size()));
    if (!file.empty()) std::memcpy(&buffer[data], file.data(), file.size());
    data += file.size();
    // The entry index advances only for a packed file, so a skipped file leaves no gap between
    // entries.
    ++entry;
  }
  return buffer;
}

bool RestoreFolder(Context& ctx, ByteSpan buffer, const std::string& folderIn) {
  const uint64_t n = buffer.size();
  // Shows '_' for an offset past the end, so the error lines never read outside the buffer.
  auto show = [&](uint64_t off) { return off < n ? Printable(buffer[off]) : '_'; };
  if (n < 4 || std::memcmp(buffer.data(), "BUF_", 4) != 0) {
    ctx.log.LogLine("*** RestoreFolder(): ERR_HEAD [%c%c%c%c]\r\n", show(0), show(1), show(2),
                    show(3));
    return true;
  }
  if (n < 8 || std::memcmp(buffer.data() + n - 4, "END", 4) != 0) {
    const uint64_t t = n >= 4 ? n - 4 : 0;
    ctx.log.LogLine("*** RestoreFolder(): ERR_TAIL [%c%c%c]\r\n", show(t), show(t + 1),
                    show(t + 2));
    return true;
  }
  uint32_t count = 0, dataBytes = 0;
  ReadU32LE(buffer, 4, count);
  ReadU32LE(buffer, 8, dataBytes);
  // Computed in 64 bits so a huge count from the header cannot wrap and pass the size check.
  const uint64_t expected = kPackEntry * uint64_t{count} + dataBytes + kPackHeader + kPackTrailer;
  if (n < expected) {
    ctx.log.LogLine("*** ERR_SIZE [%ld,%ld,%ld,%ld]\r\n", static_cast<long>(count),
                    static_cast<long>(dataBytes), static_cast<long>(expected),
                    static_cast<long>(n));
    return true;
  }
  const std::string folder = EnsureTrailingSeparator(folderIn);
  // The data area starts right after the last entry and holds dataBytes bytes, just as PackFolder
  // laid it out.
  uint64_t data = kPackHeader + kPackEntry * uint64_t{count};
  const uint64_t dataEnd = data + dataBytes;
  bool failed = false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = buffer.data() + kPackHeader + kPackEntry * i;
    // strnlen bounds the name at 20 bytes, so a field with no terminator still yields a name of at
    // most 20 characters.
    const std::string name(reinterpret_cast<const char*>(e),
                           strnlen(reinterpret_cast<const char*>(e), kPackName));
    uint32_t size = 0;
    ReadU32LE(buffer, kPackHeader + kPackEntry * i + kPackName, size);
    // Entries must stay inside the data area the header announced; the
    // files past a damaged entry are lost, so the restore has failed.
    if (size > dataEnd - data) {
      ctx.log.LogLine("*** ERR_DATA_SIZE [%ld,%ld]\r\n", static_cast<long>(data + size),
                      static_cast<long>(n));
      failed = true;
      break;
    }
    // The names come from a device: one that could leave the folder is skipped.
    const bool safe = !name.empty() && name != "." && name != ".." &&
                      name.find(kPathSeparator) == std::string::npos;
    // Matches a name that ends in the part suffix and has something before it, the trace of a
    // SaveFileWhole cut short.
    const bool leftover =
        name.size() > std::strlen(kPartSuffix) &&
        name.compare(name.size() - std::strlen(kPartSuffix), std::string::npos, kPartSuffix) == 0;
    if (safe && !leftover &&
        SaveFileWhole(ctx, size, buffer.data() + data, folder + name, true) != kSaveOk) {
      failed = true;
    }
    // The offset advances for skipped and failed entries too, so the next file is still read from
    // its own bytes.
    data += size;
  }
  return failed;
}

}  // namespace qlm::core
