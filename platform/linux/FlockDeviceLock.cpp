/*
 * Keeps one program at a time on a device through an exclusive flock on a per-key file in a
 * private folder of the user. TryLock checks the folder, opens or creates the key's file and tries
 * the lock without waiting. When it gets the lock, it writes "<program> <pid>" into the file and
 * hands the open descriptor to a FlockLock, whose destruction closes it and so lets go. When
 * another program holds it, it reads that line back so the refusal can name the holder.
 */
#include "platform/linux/FlockDeviceLock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qlm::platform {

namespace {

// Closing the file is what lets go of the lock.
class FlockLock final : public DeviceLock {
 public:
  explicit FlockLock(int fd) : fd_(fd) {}
  ~FlockLock() override { ::close(fd_); }
  FlockLock(const FlockLock&) = delete;
  FlockLock& operator=(const FlockLock&) = delete;

 private:
  int fd_;
};

// Reads from offset 0 with pread, leaving the file position alone; stops at the end, on an error,
// or once more than 4096 bytes are in.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[256];
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n <= 0 || text.size() > 4096) break;
    text.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  return text;
}

// 64-bit FNV-1a of the key, used only to keep apart keys whose file names come out the same.
uint64_t Fnv1a(const std::string& text) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace

// A runtime folder that is not an absolute path is ignored; the /tmp fallback carries the user id,
// and PrepareFolder checks either one.
std::string DefaultDeviceLockFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/qlmanager";
  return "/tmp/qlmanager-" + std::to_string(static_cast<unsigned long>(::getuid()));
}

// Only the first line counts, and the pid is the text after its last space, so a program name may
// hold spaces: "tool 4242\n" gives "tool" and 4242, while "4242", " 4242" and "tool " are refused.
// At most nine digits, so the value fits in a long.
bool ParseDeviceHolder(const std::string& text, DeviceHolder& holder) {
  holder = DeviceHolder{};
  const size_t end = text.find('\n');
  const std::string line = text.substr(0, end);
  const size_t space = line.rfind(' ');
  if (space == std::string::npos || space == 0 || space + 1 >= line.size()) return false;
  const std::string digits = line.substr(space + 1);
  if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  holder.program = line.substr(0, space);
  holder.pid = std::strtol(digits.c_str(), nullptr, 10);
  return true;
}

FlockDeviceLocks::FlockDeviceLocks(std::string folder, std::string program)
    : folder_(std::move(folder)),
      program_(program.empty() ? std::string(program_invocation_short_name) : std::move(program)) {
  // One word, so the file reads back as "<program> <pid>".
  for (char& c : program_) {
    if (c == ' ' || c == '\n' || c == '\r') c = '_';
  }
}

// Letters, digits, '-' and '.' stay and all else becomes '_', so "/dev/ttyUSB0" gives
// "_dev_ttyUSB0-" plus 16 hex digits and ".lock". Since "a/b" and "a_b" share a name, the hash of
// the unaltered key keeps their files apart.
std::string FlockDeviceLocks::PathOf(const std::string& key) const {
  std::string name;
  for (char c : key) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.';
    name += plain ? c : '_';
  }
  // The tail of a long key (a simulated device's folder) says the most.
  if (name.size() > 96) name = name.substr(name.size() - 96);
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(key)));
  return folder_ + "/" + name + "-" + hash + ".lock";
}

// lstat rather than stat, so a symbolic link in the folder's place is no folder. It must belong to
// this user and be closed to everyone else, so no other user can create, replace or remove its
// lock files. The reason for any failure is left in failure_.
bool FlockDeviceLocks::PrepareFolder() {
  if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
    failure_ = folder_ + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::lstat(folder_.c_str(), &st) != 0) {
    failure_ = folder_ + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    failure_ = folder_ + ": not a private folder of this user";
    return false;
  }
  return true;
}

DeviceLockResult FlockDeviceLocks::TryLock(const std::string& key,
                                           std::unique_ptr<DeviceLock>& lock,
                                           DeviceHolder& holder) {
  lock.reset();
  holder = DeviceHolder{};
  failure_.clear();
  if (!PrepareFolder()) return DeviceLockResult::kFailed;
  const std::string path = PathOf(key);
  // O_NOFOLLOW refuses a symbolic link at the lock's path; O_CLOEXEC keeps the descriptor, and
  // with it the lock, from passing to programs this process starts.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    failure_ = path + ": " + std::strerror(errno);
    return DeviceLockResult::kFailed;
  }
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK; any other error is a plain failure.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error != EWOULDBLOCK) {
      failure_ = path + ": " + std::strerror(error);
      ::close(fd);
      return DeviceLockResult::kFailed;
    }
    // The holder writes its name just after it took the lock; a reader
    // that came in between gives it a moment.
    for (int attempt = 0; attempt < 5 && !ParseDeviceHolder(ReadAll(fd), holder); ++attempt) {
      ::usleep(20000);
    }
    ::close(fd);
    // Held even when the holder's line never became readable within the five 20 ms tries; `holder`
    // is then left empty.
    return DeviceLockResult::kHeld;
  }
  // The file is emptied first so that a longer line left by an earlier holder does not trail
  // behind the new one.
  const std::string text = program_ + " " + std::to_string(static_cast<long>(::getpid())) + "\n";
  // The name is only for the refusal message: a lock whose name could not
  // be written still holds the device.
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] const ssize_t written = ::pwrite(fd, text.data(), text.size(), 0);
  }
  // The descriptor now belongs to the lock and must stay open as long as the device is held.
  lock = std::make_unique<FlockLock>(fd);
  return DeviceLockResult::kTaken;
}

}  // namespace qlm::platform
