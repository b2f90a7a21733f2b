#include "platform/linux/LinuxDriveSystem.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/FatVolume.h"
#include "platform/linux/MountTable.h"

extern char** environ;

namespace qlm::platform {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The file system tools live in the administrators' folders, which a user's
// PATH often leaves out.
std::string DefaultToolFolders() {
  std::string dirs = getenv("PATH") != nullptr ? getenv("PATH") : "";
  return dirs + ":/usr/sbin:/sbin:/usr/bin:/bin";
}

// The path of a program in the folders (a colon-separated list); the bare
// name when none holds it.
std::string FindTool(const std::string& name, const std::string& dirs) {
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string dir = dirs.substr(start, end - start);
    if (!dir.empty()) {
      const std::string path = dir + "/" + name;
      if (access(path.c_str(), X_OK) == 0) return path;
    }
    start = end + 1;
  }
  return name;
}

// Runs a program and waits for it; true when it exited with 0.
bool Run(const std::vector<std::string>& args, const std::string& toolFolders) {
  const std::string program = FindTool(args.front(), toolFolders);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The tools talk on their own streams; nobody reads them.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The raw-disk devices answer some sectors with new data on every read (the
// read answer sector gives the next page each time), so no read may be
// served from the kernel's block cache: the volume is opened for direct
// I/O through an aligned page, or, where that is refused, the cached sector
// is dropped before each read.
class FdSectors final : public RawSectors {
 public:
  FdSectors(int fd, bool direct) : fd_(fd), direct_(direct) {}
  ~FdSectors() override { close(fd_); }
  bool ReadSector(uint64_t sector, uint8_t* buffer) override {
    const off_t offset = static_cast<off_t>(sector * kSectorSize);
    if (!direct_) posix_fadvise(fd_, offset, kSectorSize, POSIX_FADV_DONTNEED);
    if (pread(fd_, page_, kSectorSize, offset) != static_cast<ssize_t>(kSectorSize)) return false;
    std::memcpy(buffer, page_, kSectorSize);
    return true;
  }
  bool ReadSectors(uint64_t first, uint32_t count, uint8_t* buffer) override {
    if (count == 0) return true;
    const size_t length = size_t{count} * kSectorSize;
    const off_t offset = static_cast<off_t>(first * kSectorSize);
    if (!direct_) posix_fadvise(fd_, offset, static_cast<off_t>(length), POSIX_FADV_DONTNEED);
    // Direct I/O reads into memory aligned as the device wants it.
    if (run_.size() < length) {
      void* memory = nullptr;
      if (posix_memalign(&memory, 4096, length) != 0) return false;
      run_ = Aligned(static_cast<uint8_t*>(memory), length);
    }
    if (pread(fd_, run_.data(), length, offset) != static_cast<ssize_t>(length)) return false;
    std::memcpy(buffer, run_.data(), length);
    return true;
  }
  bool WriteSector(uint64_t sector, const uint8_t* buffer) override {
    std::memcpy(page_, buffer, kSectorSize);
    if (pwrite(fd_, page_, kSectorSize, static_cast<off_t>(sector * kSectorSize)) !=
        static_cast<ssize_t>(kSectorSize)) {
      return false;
    }
    // The device acts on the sector as soon as it arrives; no cache between.
    return fdatasync(fd_) == 0;
  }

 private:
  // A buffer from posix_memalign, freed with free.
  class Aligned {
   public:
    Aligned() = default;
    Aligned(uint8_t* data, size_t size) : data_(data, &std::free), size_(size) {}
    uint8_t* data() const { return data_.get(); }
    size_t size() const { return size_; }

   private:
    std::unique_ptr<uint8_t, void (*)(void*)> data_{nullptr, &std::free};
    size_t size_ = 0;
  };

  int fd_;
  bool direct_;
  alignas(4096) uint8_t page_[kSectorSize];
  Aligned run_;
};

}  // namespace

std::string SysfsText(const std::string& raw) {
  if (!raw.empty() && raw.back() == '\n') return raw.substr(0, raw.size() - 1);
  return raw;
}

std::vector<DriveEntry> AssignLetters(const std::vector<BlockDevice>& devices,
                                      std::map<std::string, char>& letters) {
  std::vector<const BlockDevice*> present;
  for (const auto& d : devices) {
    if (d.removable && d.hasMedium) present.push_back(&d);
  }
  std::sort(present.begin(), present.end(),
            [](const BlockDevice* a, const BlockDevice* b) { return a->name < b->name; });
  for (auto it = letters.begin(); it != letters.end();) {
    const bool still = std::any_of(present.begin(), present.end(),
                                   [&](const BlockDevice* d) { return d->name == it->first; });
    it = still ? std::next(it) : letters.erase(it);
  }
  std::vector<DriveEntry> out;
  for (const BlockDevice* d : present) {
    auto found = letters.find(d->name);
    char letter = found == letters.end() ? 0 : found->second;
    if (letter == 0) {
      for (char l = 'D'; l <= 'Z' && letter == 0; ++l) {
        const bool used = std::any_of(letters.begin(), letters.end(),
                                      [&](const auto& e) { return e.second == l; });
        if (!used) letter = l;
      }
      if (letter == 0) continue;  // more removable disks than letters
      letters[d->name] = letter;
    }
    DriveEntry e;
    e.letter = letter;
    e.disk = d->name;
    e.volume = d->partitions.empty() ? d->name : d->partitions.front();
    e.vendor = d->vendor;
    e.product = d->model;
    out.push_back(std::move(e));
  }
  std::sort(out.begin(), out.end(),
            [](const DriveEntry& a, const DriveEntry& b) { return a.letter < b.letter; });
  return out;
}

bool FatLabelFromBootSector(std::span<const uint8_t> sector, std::string& label) {
  if (sector.size() < kSectorSize || sector[510] != 0x55 || sector[511] != 0xAA) return false;
  return FatBootSectorLabel(sector.data(), std::memcmp(sector.data() + 82, "FAT32   ", 8) == 0,
                            label);
}

bool FatLabelOfVolume(const std::function<bool(uint64_t, uint8_t*)>& readSector,
                      std::string& label) {
  FatVolume volume(readSector);
  return volume.Label(label);
}

DriveRoots ParseDriveRoots(const std::string& text) {
  DriveRoots roots;
  std::string* const fields[] = {&roots.sysRoot, &roots.mountsPath, &roots.devRoot};
  size_t start = 0;
  for (std::string* field : fields) {
    if (start > text.size()) break;
    const size_t end = std::min(text.find(':', start), text.size());
    if (end > start) *field = text.substr(start, end - start);
    start = end + 1;
  }
  return roots;
}

LinuxDriveSystem::LinuxDriveSystem(std::string sysRoot, std::string mountsPath, std::string devRoot)
    : sysRoot_(std::move(sysRoot)),
      mountsPath_(std::move(mountsPath)),
      devRoot_(std::move(devRoot)) {}

std::vector<BlockDevice> LinuxDriveSystem::ProbeBlockDevices() const {
  std::vector<BlockDevice> out;
  std::error_code ec;
  const fs::path block = fs::path(sysRoot_) / "block";
  for (const auto& entry : fs::directory_iterator(block, ec)) {
    BlockDevice d;
    d.name = entry.path().filename().string();
    const fs::path dir = entry.path();
    d.removable = SysfsText(ReadText(dir / "removable")) == "1";
    const std::string size = SysfsText(ReadText(dir / "size"));
    d.hasMedium = size.empty() || size != "0";
    d.vendor = SysfsText(ReadText(dir / "device" / "vendor"));
    d.model = SysfsText(ReadText(dir / "device" / "model"));
    std::error_code ec2;
    for (const auto& part : fs::directory_iterator(dir, ec2)) {
      if (fs::exists(part.path() / "partition"))
        d.partitions.push_back(part.path().filename().string());
    }
    std::sort(d.partitions.begin(), d.partitions.end());
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<DriveEntry> LinuxDriveSystem::Scan() {
  const std::vector<BlockDevice> devices = ProbeBlockDevices();
  std::lock_guard lock(mutex_);
  return AssignLetters(devices, letters_);
}

bool LinuxDriveSystem::Find(char letter, DriveEntry& out) {
  for (auto& e : Scan()) {
    if (e.letter == letter) {
      out = std::move(e);
      return true;
    }
  }
  return false;
}

uint32_t LinuxDriveSystem::PresentDrives() {
  uint32_t bits = 0;
  for (const auto& e : Scan()) bits |= 1u << (e.letter - 'A');
  return bits;
}

DriveType LinuxDriveSystem::TypeOf(char letter) {
  DriveEntry e;
  return Find(letter, e) ? DriveType::kRemovable : DriveType::kNoRoot;
}

bool LinuxDriveSystem::StorageIdentity(char letter, std::string& vendor, std::string& product) {
  DriveEntry e;
  if (!Find(letter, e)) return false;
  vendor = e.vendor;
  product = e.product;
  return true;
}

std::string LinuxDriveSystem::MountPointOf(const DriveEntry& entry) {
  const std::string device = DevicePath(entry.volume);
  for (const auto& m : ParseMounts(ReadText(mountsPath_))) {
    if (m.device == device || fs::path(m.device).filename() == entry.volume) return m.mountPoint;
  }
  return {};
}

std::string LinuxDriveSystem::RootPath(char letter) {
  DriveEntry e;
  return Find(letter, e) ? MountPointOf(e) : std::string();
}

std::string LinuxDriveSystem::DiskNode(char letter) {
  DriveEntry e;
  return Find(letter, e) ? DevicePath(e.disk) : std::string();
}

bool LinuxDriveSystem::VolumeLabel(char letter, std::string& label) {
  DriveEntry e;
  if (!Find(letter, e)) return false;
  {
    // A volume being formatted has no label to give yet, and a formatted
    // one only once it is mounted again: until then its files cannot be
    // reached, whatever label the medium already carries.
    std::lock_guard lock(formatting_->mutex);
    auto it = formatting_->volumes.find(e.volume);
    if (it != formatting_->volumes.end()) {
      if (it->second || MountPointOf(e).empty()) return false;
      formatting_->volumes.erase(it);
    }
  }
  const int fd = open(DevicePath(e.volume).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ReportOpenFailure(DevicePath(e.volume), "read", errno);
    return false;
  }
  const bool found = FatLabelOfVolume(
      [fd](uint64_t sector, uint8_t* buffer) {
        const off_t offset = static_cast<off_t>(sector * kSectorSize);
        // The device may have renamed itself since the last look.
        posix_fadvise(fd, offset, kSectorSize, POSIX_FADV_DONTNEED);
        return pread(fd, buffer, kSectorSize, offset) == static_cast<ssize_t>(kSectorSize);
      },
      label);
  close(fd);
  return found;
}

bool LinuxDriveSystem::SetVolumeLabel(char letter, const std::string& label) {
  DriveEntry e;
  if (!Find(letter, e)) return false;
  CheckToolAccess(DevicePath(e.volume));
  return Run({"fatlabel", DevicePath(e.volume), label}, ToolFolders());
}

void LinuxDriveSystem::ReportOpenFailure(const std::string& node, const char* access,
                                         int error) const {
  if (report_) report_(OpenFailureText(node, access, error));
}

void LinuxDriveSystem::CheckToolAccess(const std::string& node) const {
  if (access(node.c_str(), R_OK | W_OK) != 0) ReportOpenFailure(node, "read/write", errno);
}

bool LinuxDriveSystem::OpenRaw(char letter, std::unique_ptr<RawSectors>& out) {
  DriveEntry e;
  if (!Find(letter, e)) return false;
  const std::string path = DevicePath(e.volume);
  bool direct = true;
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_DIRECT);
  if (fd < 0 && errno == EINVAL) {
    direct = false;
    fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  }
  if (fd < 0) {
    ReportOpenFailure(path, "read/write", errno);
    return false;
  }
  out = std::make_unique<FdSectors>(fd, direct);
  return true;
}

bool LinuxDriveSystem::StartFormat(char letter, const FormatRequest& request) {
  DriveEntry e;
  if (!Find(letter, e)) return false;
  if (request.clusterBytes < kSectorSize || request.label.empty()) return false;
  std::vector<std::string> mkfs = {"mkfs.fat"};
  if (request.fileSystem == "FAT32") mkfs.insert(mkfs.end(), {"-F", "32"});
  mkfs.insert(mkfs.end(), {"-S", "512", "-s", std::to_string(request.clusterBytes / kSectorSize),
                           "-n", request.label, DevicePath(e.volume)});
  const std::string device = DevicePath(e.volume);
  CheckToolAccess(device);
  {
    std::lock_guard lock(formatting_->mutex);
    auto [it, added] = formatting_->volumes.try_emplace(e.volume, true);
    if (!added && it->second) return false;  // already under way
    it->second = true;
  }
  // The caller watches the label, as it would watch a formatter window: the
  // label reads only once the drive is formatted and mounted again, so
  // that its files can be written as soon as the new label shows. A drive
  // that a desktop mounted for its user is unmounted and mounted through
  // udisks; "umount" serves where that is missing. Whether the mount worked
  // is seen in the mount table when the label is next asked for.
  std::thread([state = formatting_, volume = e.volume, device, mkfs, tools = ToolFolders()] {
    if (!Run({"udisksctl", "unmount", "--no-user-interaction", "-b", device}, tools)) {
      Run({"umount", device}, tools);
    }
    Run(mkfs, tools);
    Run({"udisksctl", "mount", "--no-user-interaction", "-b", device}, tools);
    std::lock_guard lock(state->mutex);
    auto it = state->volumes.find(volume);
    if (it != state->volumes.end()) it->second = false;
  }).detach();
  return true;
}

std::string LinuxDriveSystem::ToolFolders() const {
  return toolFolders_.empty() ? DefaultToolFolders() : toolFolders_;
}

std::string LinuxDriveSystem::MissingFormatPackage() {
  // Without udisks a drive the desktop mounted for its user can be neither
  // unmounted for the format nor mounted again after it by that user.
  static constexpr struct {
    const char* program;
    const char* package;
  } kNeeds[] = {{"mkfs.fat", "dosfstools"}, {"fatlabel", "dosfstools"}, {"udisksctl", "udisks2"}};
  const std::string folders = ToolFolders();
  for (const auto& need : kNeeds) {
    if (access(FindTool(need.program, folders).c_str(), X_OK) != 0) return need.package;
  }
  return {};
}

}  // namespace qlm::platform
