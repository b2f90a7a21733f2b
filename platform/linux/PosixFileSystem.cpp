/*
 * Implements the file interface with POSIX descriptors. Open picks flags for the mode and hands
 * out a PosixFile that owns the descriptor until it is destroyed. The path operations map straight
 * onto single system calls. Each int result is kFileOk or an error number, and callers clear errno
 * first so that ErrorCode can tell a failure that set none.
 */
#include "platform/linux/PosixFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace qlm::platform {
namespace {

// A failure that left errno at 0 would read as the number 0, so it is reported as kFileBusy
// instead.
int ErrorCode() { return errno != 0 ? errno : kFileBusy; }

// fsync of a descriptor; a file system that has nothing to sync for it says
// EINVAL, which is no failure.
int Sync(int fd) {
  errno = 0;
  return ::fsync(fd) != 0 && errno != EINVAL ? ErrorCode() : kFileOk;
}

class PosixFile final : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override { ::close(fd_); }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  // Loops until len bytes arrive or the file ends, retrying interrupted reads. A got below len
  // together with kFileOk means the file ended.
  int Read(void* buf, size_t len, size_t& got) override {
    got = 0;
    while (got < len) {
      ssize_t n = ::read(fd_, static_cast<char*>(buf) + got, len - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        return ErrorCode();
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    return kFileOk;
  }

  int Write(const void* buf, size_t len, size_t& put) override {
    put = 0;
    // Partial writes resume where they stopped, and interrupted ones are retried, until all len
    // bytes are out.
    while (put < len) {
      ssize_t n = ::write(fd_, static_cast<const char*>(buf) + put, len - put);
      if (n < 0) {
        if (errno == EINTR) continue;
        return ErrorCode();
      }
      put += static_cast<size_t>(n);
    }
    return kFileOk;
  }

  int Seek(uint64_t offset) override {
    return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0 ? ErrorCode() : kFileOk;
  }

  int64_t Size() override {
    struct stat st {};
    // The -1 tells a failed fstat apart from an empty file.
    if (::fstat(fd_, &st) != 0) return -1;
    return st.st_size;
  }

  int Flush() override { return Sync(fd_); }

 private:
  int fd_;
};

}  // namespace

int PosixFileSystem::Open(const std::string& path, OpenMode mode, std::unique_ptr<File>& out) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::kRead: flags |= O_RDONLY; break;
    // kWrite empties an existing file while kAppend keeps its contents. Both create a missing file
    // with mode 0644 less the umask.
    case OpenMode::kWrite: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case OpenMode::kReadWrite: flags |= O_RDWR; break;
    case OpenMode::kAppend: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
  }
  errno = 0;
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return ErrorCode();
  struct stat st {};
  // Opening a folder for reading succeeds, so folders are refused here. If fstat itself fails, the
  // file is kept.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return EISDIR;
  }
  out = std::make_unique<PosixFile>(fd);
  return kFileOk;
}

bool PosixFileSystem::Exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool PosixFileSystem::IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int PosixFileSystem::Remove(const std::string& path) {
  errno = 0;
  return ::unlink(path.c_str()) == 0 ? kFileOk : ErrorCode();
}

int PosixFileSystem::Rename(const std::string& from, const std::string& to) {
  errno = 0;
  return ::rename(from.c_str(), to.c_str()) == 0 ? kFileOk : ErrorCode();
}

int PosixFileSystem::MakeFolder(const std::string& path) {
  errno = 0;
  return ::mkdir(path.c_str(), 0755) == 0 ? kFileOk : ErrorCode();
}

int PosixFileSystem::RemoveFolder(const std::string& path) {
  errno = 0;
  return ::rmdir(path.c_str()) == 0 ? kFileOk : ErrorCode();
}

int PosixFileSystem::List(const std::string& folder, std::vector<DirEntry>& out) {
  out.clear();
  errno = 0;
  // An empty name lists the working folder, and each entry's path for stat is then its bare name.
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return ErrorCode();
  for (;;) {
    // readdir ends a folder and fails it the same way; only errno tells a
    // medium that stopped giving entries from the end of the folder.
    errno = 0;
    const struct dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno == 0) break;
      const int code = ErrorCode();
      ::closedir(dir);
      // The list is cleared so that a failed listing never looks like a short folder.
      out.clear();
      return code;
    }
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry;
    entry.name = name;
    std::string full = folder;
    if (!full.empty() && full.back() != '/') full += '/';
    full += name;
    struct stat st {};
    // stat follows links, so a link to a folder counts as a folder. An entry whose stat fails
    // keeps DirEntry's defaults.
    if (::stat(full.c_str(), &st) == 0) {
      entry.isFolder = S_ISDIR(st.st_mode);
      entry.size = static_cast<uint64_t>(st.st_size);
    }
    out.push_back(std::move(entry));
  }
  ::closedir(dir);
  return kFileOk;
}

int PosixFileSystem::SyncFolder(const std::string& folder) {
  // An empty name would be the working folder, which is never meant.
  if (folder.empty()) return ENOENT;
  errno = 0;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ErrorCode();
  // Syncing the folder itself makes the names created, removed and renamed in it durable.
  const int code = Sync(fd);
  ::close(fd);
  return code;
}

}  // namespace qlm::platform
