#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace qlm::platform {

// Files held in memory, with hooks to make them fail on purpose. Paths are
// plain strings; folders exist once made (or implied by a file in them).
class MemoryFileSystem : public FileSystem {
 public:
  using Bytes = std::vector<uint8_t>;

  int Open(const std::string& path, OpenMode mode, std::unique_ptr<File>& out) override;
  bool Exists(const std::string& path) override;
  bool IsFolder(const std::string& path) override;
  int Remove(const std::string& path) override;
  int Rename(const std::string& from, const std::string& to) override;
  int MakeFolder(const std::string& path) override;
  int RemoveFolder(const std::string& path) override;
  int List(const std::string& folder, std::vector<DirEntry>& out) override;

  // Direct access for tests and simulated devices.
  void Put(const std::string& path, Bytes bytes);
  bool Get(const std::string& path, Bytes& out) const;
  std::vector<std::string> Files() const;

  // Called before every open; a non-zero return fails the open with that code.
  std::function<int(const std::string& path, OpenMode mode)> openHook;
  // Called before every read or write of an open file; a non-zero return
  // fails the call with that code.
  std::function<int(const std::string& path, bool write)> ioHook;
  // Called after a file opened for writing is closed.
  std::function<void(const std::string& path)> closeHook;
  // Called after a successful rename.
  std::function<void(const std::string& from, const std::string& to)> renameHook;

 private:
  friend class MemoryFile;
  static std::string Parent(const std::string& path);
  mutable std::recursive_mutex mutex_;
  std::map<std::string, std::shared_ptr<Bytes>> files_;
  std::set<std::string> folders_;
};

}  // namespace qlm::platform
