// A file system that keeps what is written to a file in its cache until the
// file is synced, as a removable drive's write-back cache does: it shows a
// folder (the device's mounted volume) under a second mount point, and the
// bytes written there reach the folder only on fsync or a clean unmount.
// Names (create, rename, unlink, folders) reach it at once. A drive pulled
// out after a program closed a file it did not sync holds the file's name
// with none of its new bytes, and the tests read the medium just then.
//
//   qlm-writecache-fs FOLDER MOUNTPOINT [FUSE OPTIONS]
//
// With QLM_WRITECACHE_FAIL_LISTING naming a file, listing a folder fails
// with EIO while that file exists.
//
// It runs single-threaded, so nothing here needs a lock.

#define FUSE_USE_VERSION 26

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

std::string g_folder;
// The unsynced contents of the files written since their last sync, whole,
// by the name they have now.
std::map<std::string, std::string> g_unsynced;

std::string Real(const char* path) { return g_folder + path; }

int Errno() { return errno != 0 ? -errno : -EIO; }

// What the folder holds of the file; false when it cannot be read.
bool ReadReal(const std::string& real, std::string& out) {
  out.clear();
  const int fd = open(real.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[65536];
  ssize_t n = 0;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  close(fd);
  return n == 0;
}

// The cached contents of `path`, starting from what the folder holds.
std::string* Cached(const char* path) {
  auto it = g_unsynced.find(path);
  if (it != g_unsynced.end()) return &it->second;
  std::string contents;
  if (!ReadReal(Real(path), contents)) return nullptr;
  return &g_unsynced.emplace(path, std::move(contents)).first->second;
}

// Writes the cached contents of `path` to the folder and syncs them there.
int WriteBack(const std::string& path) {
  auto it = g_unsynced.find(path);
  if (it == g_unsynced.end()) return 0;
  const std::string& contents = it->second;
  const int fd = open(Real(path.c_str()).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return Errno();
  size_t done = 0;
  while (done < contents.size()) {
    const ssize_t n = pwrite(fd, contents.data() + done, contents.size() - done,
                             static_cast<off_t>(done));
    if (n <= 0) {
      const int error = Errno();
      close(fd);
      return error;
    }
    done += static_cast<size_t>(n);
  }
  struct stat st {};
  if (fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) > contents.size() &&
      ftruncate(fd, static_cast<off_t>(contents.size())) != 0) {
    const int error = Errno();
    close(fd);
    return error;
  }
  const int synced = fsync(fd) == 0 || errno == EINVAL ? 0 : Errno();
  close(fd);
  if (synced == 0) g_unsynced.erase(it);
  return synced;
}

int GetAttr(const char* path, struct stat* st) {
  if (lstat(Real(path).c_str(), st) != 0) return Errno();
  auto it = g_unsynced.find(path);
  if (it != g_unsynced.end()) st->st_size = static_cast<off_t>(it->second.size());
  return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*) {
  // A medium that gives read errors: while the file that
  // QLM_WRITECACHE_FAIL_LISTING names exists, no folder can be listed.
  const char* failing = getenv("QLM_WRITECACHE_FAIL_LISTING");
  if (failing != nullptr && access(failing, F_OK) == 0) return -EIO;
  DIR* dir = opendir(Real(path).c_str());
  if (dir == nullptr) return Errno();
  while (const dirent* entry = readdir(dir)) fill(buffer, entry->d_name, nullptr, 0);
  closedir(dir);
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  if (access(Real(path).c_str(), F_OK) != 0) return Errno();
  if ((fi->flags & O_TRUNC) != 0) g_unsynced[path].clear();
  return 0;
}

int Create(const char* path, mode_t mode, fuse_file_info* fi) {
  const int fd = open(Real(path).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return Errno();
  close(fd);
  // A new name is on the medium at once; what it holds is not.
  g_unsynced[path].clear();
  (void)fi;
  return 0;
}

int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info*) {
  auto it = g_unsynced.find(path);
  if (it != g_unsynced.end()) {
    const std::string& contents = it->second;
    if (static_cast<size_t>(offset) >= contents.size()) return 0;
    const size_t n = std::min(size, contents.size() - static_cast<size_t>(offset));
    std::memcpy(buffer, contents.data() + offset, n);
    return static_cast<int>(n);
  }
  const int fd = open(Real(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Errno();
  const ssize_t n = pread(fd, buffer, size, offset);
  const int result = n < 0 ? Errno() : static_cast<int>(n);
  close(fd);
  return result;
}

int Write(const char* path, const char* data, size_t size, off_t offset, fuse_file_info*) {
  std::string* contents = Cached(path);
  if (contents == nullptr) return Errno();
  const size_t end = static_cast<size_t>(offset) + size;
  if (contents->size() < end) contents->resize(end);
  std::memcpy(contents->data() + offset, data, size);
  return static_cast<int>(size);
}

int Truncate(const char* path, off_t size) {
  std::string* contents = Cached(path);
  if (contents == nullptr) return Errno();
  contents->resize(static_cast<size_t>(size));
  return 0;
}

int FTruncate(const char* path, off_t size, fuse_file_info*) { return Truncate(path, size); }

// Closing a file pushes nothing: only a sync does.
int Flush(const char*, fuse_file_info*) { return 0; }

int FSync(const char* path, int, fuse_file_info*) { return WriteBack(path); }

int FSyncDir(const char* path, int, fuse_file_info*) {
  const int fd = open(Real(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Errno();
  const int result = fsync(fd) == 0 || errno == EINVAL ? 0 : Errno();
  close(fd);
  return result;
}

int Rename(const char* from, const char* to) {
  if (rename(Real(from).c_str(), Real(to).c_str()) != 0) return Errno();
  g_unsynced.erase(to);
  auto node = g_unsynced.extract(from);
  if (!node.empty()) {
    node.key() = to;
    g_unsynced.insert(std::move(node));
  }
  return 0;
}

int Unlink(const char* path) {
  if (unlink(Real(path).c_str()) != 0) return Errno();
  g_unsynced.erase(path);
  return 0;
}

int MkDir(const char* path, mode_t mode) {
  return mkdir(Real(path).c_str(), mode) == 0 ? 0 : Errno();
}

int RmDir(const char* path) { return rmdir(Real(path).c_str()) == 0 ? 0 : Errno(); }

// FAT keeps no owners or modes.
int ChMod(const char*, mode_t) { return 0; }
int ChOwn(const char*, uid_t, gid_t) { return 0; }

int UTimens(const char* path, const timespec times[2]) {
  return utimensat(AT_FDCWD, Real(path).c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : Errno();
}

int StatFs(const char* path, struct statvfs* st) {
  return statvfs(Real(path).c_str(), st) == 0 ? 0 : Errno();
}

// A clean unmount writes everything back, as a drive does when it is
// ejected properly.
void Destroy(void*) {
  std::vector<std::string> names;
  for (const auto& item : g_unsynced) names.push_back(item.first);
  for (const auto& name : names) WriteBack(name);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FOLDER MOUNTPOINT [FUSE OPTIONS]\n", argv[0]);
    return 2;
  }
  char real[PATH_MAX];
  if (realpath(argv[1], real) == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  g_folder = real;

  fuse_operations ops{};
  ops.getattr = GetAttr;
  ops.readdir = ReadDir;
  ops.open = Open;
  ops.create = Create;
  ops.read = Read;
  ops.write = Write;
  ops.truncate = Truncate;
  ops.ftruncate = FTruncate;
  ops.flush = Flush;
  ops.fsync = FSync;
  ops.fsyncdir = FSyncDir;
  ops.rename = Rename;
  ops.unlink = Unlink;
  ops.mkdir = MkDir;
  ops.rmdir = RmDir;
  ops.chmod = ChMod;
  ops.chown = ChOwn;
  ops.utimens = UTimens;
  ops.statfs = StatFs;
  ops.destroy = Destroy;

  // The folder goes; single-threaded, in the foreground, and every stat
  // asked of this process, so that sizes follow the cache.
  std::vector<char*> args = {argv[0]};
  for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
  static char single[] = "-s", foreground[] = "-f", options[] = "-o",
              fresh[] = "attr_timeout=0,entry_timeout=0,negative_timeout=0,hard_remove";
  for (char* a : {single, foreground, options, fresh}) args.push_back(a);
  return fuse_main(static_cast<int>(args.size()), args.data(), &ops, nullptr);
}
