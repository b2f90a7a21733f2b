#include "tests/kernel/LoopFatVolume.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace qlm::kernel {
namespace {

namespace fs = std::filesystem;

// The path of a program in PATH and the administrators' folders; empty when
// none holds it.
std::string FindProgram(const std::string& name) {
  std::string dirs = getenv("PATH") != nullptr ? getenv("PATH") : "";
  dirs += ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::istringstream list(dirs);
  for (std::string dir; std::getline(list, dir, ':');) {
    const std::string path = dir + "/" + name;
    if (!dir.empty() && access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

// Starts `args` with its output thrown away; -1 when it could not start.
// The child ends with us, so a test killed halfway leaves no FUSE process
// (and with it no mount) behind.
pid_t Start(const std::vector<std::string>& args) {
  const std::string program =
      args.front().find('/') != std::string::npos ? args.front() : FindProgram(args.front());
  if (program.empty()) return -1;
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(127);
  const int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(null, 1);
  dup2(null, 2);
  execv(program.c_str(), argv.data());
  _exit(127);
}

bool Run(const std::vector<std::string>& args) {
  const pid_t pid = Start(args);
  if (pid < 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool MountedAt(const std::string& point) {
  std::ifstream mounts("/proc/self/mounts");
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string device, at;
    if (fields >> device >> at && at == point) return true;
  }
  return false;
}

// Starts a FUSE process that mounts on `point` and waits until the mount
// table shows it; -1, with the reason in `error`, when it does not.
pid_t StartMount(const std::vector<std::string>& args, const std::string& point,
                 std::string& error) {
  const pid_t pid = Start(args);
  if (pid < 0) {
    error = args.front() + " did not start";
    return -1;
  }
  for (int i = 0; i < 500; ++i) {
    if (MountedAt(point)) return pid;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      error = args.front() + " ended without mounting on " + point;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  error = point + " did not show up in the mount table";
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// Unmounts `point` and waits for its FUSE process to end; a stuck one is
// ended for it.
void StopMount(pid_t& pid, const std::string& point) {
  if (pid <= 0) return;
  if (MountedAt(point) && umount2(point.c_str(), 0) != 0) umount2(point.c_str(), MNT_DETACH);
  int status = 0;
  for (int i = 0; i < 300 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  pid = -1;
}

void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

}  // namespace

std::string LoopFatVolume::Unavailable() {
  if (geteuid() != 0) return "not root: loop devices and mounts need root";
  if (access("/dev/loop-control", R_OK | W_OK) != 0) return "/dev/loop-control is missing";
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse is missing";
  if (FindProgram("fusefat").empty()) return "fusefat is not installed (scripts/install-deps)";
  if (FindProgram("mkfs.fat").empty()) return "mkfs.fat is not installed (dosfstools)";
  return {};
}

void LoopFatVolume::RemoveLeftovers(const fs::path& parent, const std::string& prefix) {
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(parent, ec)) {
    const std::string name = item.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
    if (pid <= 0 || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    if (MountedAt((item.path() / "mnt").string())) continue;
    fs::remove_all(item.path(), ec);
  }
}

bool LoopFatVolume::Create(const fs::path& folder, uint32_t megabytes,
                           const std::vector<std::string>& mkfsOptions, const std::string& vendor,
                           const std::string& model, std::string& error) {
  folder_ = folder;
  image_ = folder / "medium.img";
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder / "mnt", ec);
  { std::ofstream(image_, std::ios::binary).close(); }
  fs::resize_file(image_, uint64_t{megabytes} << 20, ec);
  if (ec) {
    error = "no image file: " + ec.message();
    return false;
  }
  std::vector<std::string> mkfs = {"mkfs.fat"};
  mkfs.insert(mkfs.end(), mkfsOptions.begin(), mkfsOptions.end());
  mkfs.push_back(image_.string());
  if (!Run(mkfs)) {
    error = "mkfs.fat failed on the image";
    return false;
  }
  backing_ = open(image_.c_str(), O_RDWR | O_CLOEXEC);
  const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (backing_ < 0 || control < 0) {
    if (control >= 0) close(control);
    error = "cannot open the image or /dev/loop-control";
    return false;
  }
  // Another test may take the same free device between the two calls; the
  // configure then fails with EBUSY and the next free one is tried.
  for (int attempt = 0; attempt < 8 && loop_ < 0; ++attempt) {
    const int number = ioctl(control, LOOP_CTL_GET_FREE);
    if (number < 0) break;
    node_ = "/dev/loop" + std::to_string(number);
    const int fd = open(node_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    loop_config config{};
    config.fd = static_cast<uint32_t>(backing_);
    config.block_size = 512;
    // Gone by itself once nobody has it open, however this test ends.
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    if (ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
      loop_ = fd;
    } else {
      close(fd);
    }
  }
  close(control);
  if (loop_ < 0) {
    error = "no loop device could be attached";
    return false;
  }
  direct_ = open(node_.c_str(), O_RDWR | O_CLOEXEC | O_DIRECT);
  if (direct_ < 0) {
    error = "the loop device refuses direct I/O";
    return false;
  }
  const fs::path block = folder / "sys" / "block" / name();
  Write(block / "removable", "1\n");
  Write(block / "size", std::to_string((uint64_t{megabytes} << 20) / 512) + "\n");
  Write(block / "device" / "vendor", vendor + "\n");
  Write(block / "device" / "model", model + "\n");
  return true;
}

bool LoopFatVolume::Mount(std::string& error) {
  // The mount table names the loop device as the source, as it would a
  // kernel mount, so that the drive system finds the folder for the disk.
  // fusefat cannot write a file it was asked to truncate apart from the open
  // (it writes into the clusters it just freed, and fails): with the
  // truncation passed in the open it keeps the old length instead, which
  // the devices' files, written whole at their own size, do not mind.
  fuse_ = StartMount({"fusefat", "-f", "-o", "rw+,atomic_o_trunc,fsname=" + node_, node_,
                      mountPoint()},
                     mountPoint(), error);
  return fuse_ > 0;
}

bool LoopFatVolume::MountWriteCache(const std::string& program, std::string& error) {
  std::error_code ec;
  fs::create_directories(cachedPoint(), ec);
  cache_ = StartMount({program, mountPoint(), cachedPoint(), "-o", "fsname=" + node_},
                      cachedPoint(), error);
  return cache_ > 0;
}

void LoopFatVolume::Unmount() {
  StopMount(cache_, cachedPoint());
  StopMount(fuse_, mountPoint());
}

LoopFatVolume::~LoopFatVolume() {
  Unmount();
  for (int fd : {direct_, backing_}) {
    if (fd >= 0) close(fd);
  }
  if (loop_ >= 0) {
    ioctl(loop_, LOOP_CLR_FD, 0);
    close(loop_);
  }
  std::error_code ec;
  if (!folder_.empty()) fs::remove_all(folder_, ec);
}

bool LoopFatVolume::ReadMedium(uint64_t sector, uint8_t* buffer, uint32_t count) {
  // Direct I/O wants an aligned buffer.
  const size_t length = size_t{count} * 512;
  ++mediumReads;
  void* page = nullptr;
  if (posix_memalign(&page, 4096, length) != 0) return false;
  const bool ok = pread(direct_, page, length, static_cast<off_t>(sector * 512)) ==
                  static_cast<ssize_t>(length);
  if (ok) std::memcpy(buffer, page, length);
  free(page);
  return ok;
}

bool LoopFatVolume::WriteMedium(uint64_t offset, const void* data, size_t length) {
  ++mediumWrites;
  return pwrite(backing_, data, length, static_cast<off_t>(offset)) == static_cast<ssize_t>(length);
}

void LoopFatVolume::FlushHost() {
  fsync(loop_);
}

}  // namespace qlm::kernel
