/*
 * Keeps files as shared nodes in a map from name to node, and folder names in a set, all behind
 * one recursive mutex. MemoryFile handles hold the node itself, not the name. Opening a name for
 * writing puts a fresh node in the map, so handles opened earlier keep the old bytes, while Remove
 * and Rename move only names. In write-back mode a node carries `bytes`, which reads and listings
 * see, and `medium`, which Get returns until Flush clears the dirty flag. Every change of names or
 * bytes bumps the generation counter.
 */
#include "platform/sim/MemoryFileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qlm::platform {

class MemoryFile final : public File {
 public:
  MemoryFile(MemoryFileSystem& fs, std::string path, std::shared_ptr<MemoryFileSystem::Node> node,
             bool writable, bool append)
      : fs_(fs), path_(std::move(path)), node_(std::move(node)), writable_(writable) {
    // Append starts at the current end and other modes at zero; the position belongs to this
    // handle, so Seek changes it without the lock.
    if (append) pos_ = node_->bytes.size();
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
    const auto& bytes = node_->bytes;
    // A position at or past the end gives got 0 with kFileOk, which is how the end of the file
    // shows.
    if (pos_ < bytes.size()) {
      got = std::min(len, bytes.size() - static_cast<size_t>(pos_));
      std::memcpy(buf, bytes.data() + pos_, got);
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
    // The first write to a clean node saves the bytes it is about to change into `medium`, so Get
    // keeps returning them until Flush.
    if (fs_.writeBack && !node_->dirty) {
      node_->medium = node_->bytes;
      node_->dirty = true;
    }
    auto& bytes = node_->bytes;
    // Writing past the end grows the file with zero bytes: at position 10 in a 4-byte file,
    // writing 2 bytes gives 12 bytes, with bytes 4 through 9 zero.
    if (bytes.size() < pos_ + len) bytes.resize(pos_ + len);
    if (len > 0) std::memcpy(bytes.data() + pos_, buf, len);
    pos_ += len;
    put = len;
    ++fs_.generation_;
    return kFileOk;
  }

  int Seek(uint64_t offset) override {
    pos_ = offset;
    return kFileOk;
  }

  int64_t Size() override {
    std::lock_guard lock(fs_.mutex_);
    return static_cast<int64_t>(node_->bytes.size());
  }

  int Flush() override {
    // The error returns before anything changes, so the node stays dirty and the medium keeps its
    // old bytes.
    if (fs_.flushError != 0) return fs_.flushError;
    std::lock_guard lock(fs_.mutex_);
    if (node_->dirty) {
      node_->dirty = false;
      node_->medium.clear();
      ++fs_.generation_;
    }
    return kFileOk;
  }

 private:
  MemoryFileSystem& fs_;
  std::string path_;
  std::shared_ptr<MemoryFileSystem::Node> node_;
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
  // A folder name can't be opened in any mode.
  if (folders_.count(path)) return EISDIR;
  auto it = files_.find(path);
  switch (mode) {
    case OpenMode::kRead:
    case OpenMode::kReadWrite:
      if (it == files_.end()) return ENOENT;
      break;
    case OpenMode::kWrite: {
      auto fresh = std::make_shared<Node>();
      if (writeBack) {
        // The name is new or emptied; the medium keeps the old bytes.
        fresh->dirty = true;
        // A node that is already dirty passes on its medium, not its unflushed bytes, so the
        // medium stays what was last flushed.
        if (it != files_.end())
          fresh->medium = it->second->dirty ? it->second->medium : it->second->bytes;
      }
      if (it == files_.end())
        it = files_.emplace(path, fresh).first;
      else
        it->second = fresh;
      ++generation_;
      break;
    }
    case OpenMode::kAppend:
      // Appending to a missing name creates it; under write-back its medium starts empty, so Get
      // gives no bytes until a flush.
      if (it == files_.end()) {
        auto fresh = std::make_shared<Node>();
        fresh->dirty = writeBack;
        it = files_.emplace(path, fresh).first;
        ++generation_;
      }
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
  if (!files_.erase(path)) return ENOENT;
  ++generation_;
  return kFileOk;
}

int MemoryFileSystem::Rename(const std::string& from, const std::string& to) {
  {
    std::lock_guard lock(mutex_);
    auto it = files_.find(from);
    if (it != files_.end()) {
      // Renaming a file over an existing file replaces it; only a folder at `to` refuses.
      if (folders_.count(to)) return EISDIR;
      auto node = it->second;
      files_.erase(it);
      files_[to] = std::move(node);
    } else if (folders_.count(from)) {
      if (files_.count(to) || folders_.count(to)) return EEXIST;
      // Matching on the name plus "/" leaves siblings that share the prefix alone: renaming "a/b"
      // to "c" turns "a/b/x" into "c/x" and keeps "a/bc".
      const std::string inside = from + "/";
      auto moved = [&](const std::string& name) { return to + name.substr(from.size()); };
      std::map<std::string, std::shared_ptr<Node>> files;
      for (auto& [name, node] : files_) {
        files[name.rfind(inside, 0) == 0 ? moved(name) : name] = node;
      }
      std::set<std::string> folders;
      for (const auto& name : folders_) {
        folders.insert(name == from || name.rfind(inside, 0) == 0 ? moved(name) : name);
      }
      files_ = std::move(files);
      folders_ = std::move(folders);
    } else {
      return ENOENT;
    }
    ++generation_;
  }
  // Runs after the lock is released, and only on success.
  if (renameHook) renameHook(from, to);
  return kFileOk;
}

int MemoryFileSystem::MakeFolder(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (files_.count(path) || folders_.count(path)) return EEXIST;
  folders_.insert(path);
  ++generation_;
  return kFileOk;
}

int MemoryFileSystem::RemoveFolder(const std::string& path) {
  std::lock_guard lock(mutex_);
  // Only the name goes; files under it remain, and List still finds the folder through them.
  if (!folders_.erase(path)) return ENOENT;
  ++generation_;
  return kFileOk;
}

int MemoryFileSystem::List(const std::string& folder, std::vector<DirEntry>& out) {
  out.clear();
  if (listHook) {
    if (const int code = listHook(folder); code != 0) return code;
  }
  std::lock_guard lock(mutex_);
  std::string dir = folder;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (!dir.empty() && !folders_.count(dir)) {
    // A folder never made still lists when some file sits directly in it; a file deeper down does
    // not count, and such deeper folders are not listed.
    bool implied = std::any_of(files_.begin(), files_.end(),
                               [&](const auto& f) { return Parent(f.first) == dir; });
    if (!implied) return ENOENT;
  }
  for (const auto& f : files_) {
    if (Parent(f.first) == dir) {
      out.push_back(
          {f.first.substr(dir.empty() ? 0 : dir.size() + 1), false, f.second->bytes.size()});
    }
  }
  for (const auto& d : folders_) {
    if (Parent(d) == dir && d != dir)
      out.push_back({d.substr(dir.empty() ? 0 : dir.size() + 1), true, 0});
  }
  return kFileOk;
}

int MemoryFileSystem::SyncFolder(const std::string& folder) {
  std::lock_guard lock(mutex_);
  // Records the name without checking that the folder exists.
  if (folderSyncError != 0) return folderSyncError;
  foldersSynced.push_back(folder);
  return kFileOk;
}

void MemoryFileSystem::Put(const std::string& path, Bytes bytes) {
  std::lock_guard lock(mutex_);
  // A fresh node is clean, so Put reaches the medium at once, even in write-back mode.
  auto node = std::make_shared<Node>();
  node->bytes = std::move(bytes);
  files_[path] = std::move(node);
  ++generation_;
}

bool MemoryFileSystem::Get(const std::string& path, Bytes& out) const {
  std::lock_guard lock(mutex_);
  auto it = files_.find(path);
  if (it == files_.end()) return false;
  out = it->second->dirty ? it->second->medium : it->second->bytes;
  return true;
}

std::vector<std::string> MemoryFileSystem::Files() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& f : files_) names.push_back(f.first);
  return names;
}

uint64_t MemoryFileSystem::Generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

}  // namespace qlm::platform
