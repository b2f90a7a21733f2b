#include "tools/lib/ToolFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace qlm::tools {

bool ReadWholeFile(const std::string& path, std::string& out) {
  // Every read is checked: a stream hides a read error (a folder, a disk
  // that fails) as an early end, or throws it out of the iterator, so a
  // folder passed for an empty file or ended the program.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  out.clear();
  if (ok && S_ISREG(st.st_mode)) out.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  while (ok) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return ok;
}

bool ReadWholeFile(const std::string& path, core::Bytes& out) {
  std::string text;
  if (!ReadWholeFile(path, text)) return false;
  out.assign(text.begin(), text.end());
  return true;
}

namespace {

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

}  // namespace

bool WriteWholeFile(const std::string& path, core::ByteSpan bytes) {
  // A regular file is written beside and moved over the old one, so that a
  // full disk or a crash leaves the old file whole rather than a cut one
  // that the next step (a server, a device write) would take for whole.
  // A link to a regular file (a served name pointing at the current
  // version) has its file replaced so, and stays a link. What is no regular
  // file (a device, a pipe) is written in place.
  std::string file = path;
  bool inPlace = false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // A link to nothing yet gets its file made through it.
    char* resolved = ::realpath(path.c_str(), nullptr);
    inPlace = resolved == nullptr;
    if (resolved != nullptr) file = resolved;
    std::free(resolved);
  }
  inPlace = inPlace || (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode));
  const std::string target = inPlace ? file : file + ".tmp";
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, bytes) && (inPlace || ::fsync(fd) == 0);
  // Every write is checked, and the close too: what a full disk refuses may
  // only show there.
  ok = ::close(fd) == 0 && ok;
  if (inPlace) return ok;
  ok = ok && std::rename(target.c_str(), file.c_str()) == 0;
  if (!ok) ::unlink(target.c_str());
  return ok;
}

bool ParseNumber(const std::string& text, long min, long max, long& out) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0' || v < min || v > max) return false;
  out = v;
  return true;
}

}  // namespace qlm::tools
