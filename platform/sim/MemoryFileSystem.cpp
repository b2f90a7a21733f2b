#include "platform/sim/MemoryFileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qlm::platform {

class MemoryFile final : public File {
 public:
  MemoryFile(MemoryFileSystem& fs, std::string path, std::shared_ptr<MemoryFileSystem::Bytes> data,
             bool writable, bool append)
      : fs_(fs), path_(std::move(path)), data_(std::move(data)), writable_(writable) {
    if (append) pos_ = data_->size();
  }
  ~MemoryFile() override {
    if (writable_ && fs_.closeHook) fs_.closeHook(path_);
  }

  int Read(void* buf, size_t len, size_t& got) override {
    got = 0;
    if (fs_.ioHook) {
      if (int code = fs_.ioHook(path_, false)) return code;
    }
    std::lock_guard lock(fs_.mutex_);
    if (pos_ < data_->size()) {
      got = std::min(len, data_->size() - static_cast<size_t>(pos_));
      std::memcpy(buf, data_->data() + pos_, got);
      pos_ += got;
    }
    return kFileOk;
  }

  int Write(const void* buf, size_t len, size_t& put) override {
    put = 0;
    if (!writable_) return EBADF;
    if (fs_.ioHook) {
      if (int code = fs_.ioHook(path_, true)) return code;
    }
    std::lock_guard lock(fs_.mutex_);
    if (data_->size() < pos_ + len) data_->resize(pos_ + len);
    if (len > 0) std::memcpy(data_->data() + pos_, buf, len);
    pos_ += len;
    put = len;
    return kFileOk;
  }

  int Seek(uint64_t offset) override {
    pos_ = offset;
    return kFileOk;
  }

  int64_t Size() override {
    std::lock_guard lock(fs_.mutex_);
    return static_cast<int64_t>(data_->size());
  }

  int Flush() override { return kFileOk; }

 private:
  MemoryFileSystem& fs_;
  std::string path_;
  std::shared_ptr<MemoryFileSystem::Bytes> data_;
  bool writable_;
  uint64_t pos_ = 0;
};

std::string MemoryFileSystem::Parent(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

int MemoryFileSystem::Open(const std::string& path, OpenMode mode, std::unique_ptr<File>& out) {
  if (openHook) {
    if (int code = openHook(path, mode)) return code;
  }
  std::lock_guard lock(mutex_);
  if (folders_.count(path)) return EISDIR;
  auto it = files_.find(path);
  switch (mode) {
    case OpenMode::kRead:
    case OpenMode::kReadWrite:
      if (it == files_.end()) return ENOENT;
      break;
    case OpenMode::kWrite:
      if (it == files_.end()) it = files_.emplace(path, std::make_shared<Bytes>()).first;
      else it->second = std::make_shared<Bytes>();
      break;
    case OpenMode::kAppend:
      if (it == files_.end()) it = files_.emplace(path, std::make_shared<Bytes>()).first;
      break;
  }
  out = std::make_unique<MemoryFile>(*this, path, it->second, mode != OpenMode::kRead,
                                     mode == OpenMode::kAppend);
  return kFileOk;
}

bool MemoryFileSystem::Exists(const std::string& path) {
  std::lock_guard lock(mutex_);
  return files_.count(path) != 0 || folders_.count(path) != 0;
}

bool MemoryFileSystem::IsFolder(const std::string& path) {
  std::lock_guard lock(mutex_);
  return folders_.count(path) != 0;
}

int MemoryFileSystem::Remove(const std::string& path) {
  std::lock_guard lock(mutex_);
  return files_.erase(path) ? kFileOk : ENOENT;
}

int MemoryFileSystem::Rename(const std::string& from, const std::string& to) {
  {
    std::lock_guard lock(mutex_);
    auto it = files_.find(from);
    if (it == files_.end()) return ENOENT;
    auto data = it->second;
    files_.erase(it);
    files_[to] = std::move(data);
  }
  if (renameHook) renameHook(from, to);
  return kFileOk;
}

int MemoryFileSystem::MakeFolder(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (files_.count(path) || folders_.count(path)) return EEXIST;
  folders_.insert(path);
  return kFileOk;
}

int MemoryFileSystem::RemoveFolder(const std::string& path) {
  std::lock_guard lock(mutex_);
  return folders_.erase(path) ? kFileOk : ENOENT;
}

int MemoryFileSystem::List(const std::string& folder, std::vector<DirEntry>& out) {
  out.clear();
  std::lock_guard lock(mutex_);
  std::string dir = folder;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (!dir.empty() && !folders_.count(dir)) {
    bool implied = std::any_of(files_.begin(), files_.end(),
                               [&](const auto& f) { return Parent(f.first) == dir; });
    if (!implied) return ENOENT;
  }
  for (const auto& f : files_) {
    if (Parent(f.first) == dir) out.push_back({f.first.substr(dir.empty() ? 0 : dir.size() + 1), false, f.second->size()});
  }
  for (const auto& d : folders_) {
    if (Parent(d) == dir && d != dir) out.push_back({d.substr(dir.empty() ? 0 : dir.size() + 1), true, 0});
  }
  return kFileOk;
}

void MemoryFileSystem::Put(const std::string& path, Bytes bytes) {
  std::lock_guard lock(mutex_);
  files_[path] = std::make_shared<Bytes>(std::move(bytes));
}

bool MemoryFileSystem::Get(const std::string& path, Bytes& out) const {
  std::lock_guard lock(mutex_);
  auto it = files_.find(path);
  if (it == files_.end()) return false;
  out = *it->second;
  return true;
}

std::vector<std::string> MemoryFileSystem::Files() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& f : files_) names.push_back(f.first);
  return names;
}

}  // namespace qlm::platform
