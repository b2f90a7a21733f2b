/*
 * Keeps the simulated devices' files on disk with plain POSIX calls, and every write, flush, close
 * and rename counts toward success. WriteFileAtomically writes to a ".tmp" file beside the target,
 * renames it over the target, then syncs the folder. AppendDurably syncs the data it adds and cuts
 * a failed append back. OpenKeptFile opens only regular files.
 */
#include "sim/DurableFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace qlm::sim {
namespace {

// write may take fewer bytes than asked, so this loops. EINTR retries, and a zero or negative
// return fails, so a full disk cannot loop forever.
bool WriteAll(int fd, core::ByteSpan bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  // A bare file name has an empty parent, so "." makes the working folder the one that is synced.
  return folder.empty() ? "." : folder;
}

}  // namespace

bool SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  return ::close(fd) == 0 && synced;
}

std::FILE* OpenKeptFile(const std::string& path) {
  // Not blocking: the open of a FIFO without a writer would wait for one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  std::FILE* file = nullptr;
  // fdopen takes the descriptor only on success. Every other path closes it here, which covers a
  // folder, a FIFO and a device file.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) file = ::fdopen(fd, "rb");
  if (file == nullptr) ::close(fd);
  return file;
}

bool WriteFileAtomically(const std::string& path, core::ByteSpan bytes) {
  const std::string beside = path + ".tmp";
  const int fd = ::open(beside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // The data is synced before the rename, so the final name never points at bytes that are not yet
  // on the disk.
  bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(beside.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(beside.c_str());
    return false;
  }
  // The rename lasts through a crash only once the folder is synced. A failure here returns false
  // even though the file has already been replaced.
  return SyncFolder(FolderOf(path));
}

bool AppendDurably(const std::string& path, core::ByteSpan bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // This offset is used to cut back a failed append. If lseek fails, no cut is tried.
  const off_t before = ::lseek(fd, 0, SEEK_END);
  bool ok = WriteAll(fd, bytes) && ::fdatasync(fd) == 0;
  // Half a record would be read as a record by the next run: take it back.
  if (!ok && before >= 0) (void)::ftruncate(fd, before);
  ok = ::close(fd) == 0 && ok;
  return ok;
}

}  // namespace qlm::sim
