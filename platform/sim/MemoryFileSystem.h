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
  // Moves a file, or a folder with everything in it.
  int Rename(const std::string& from, const std::string& to) override;
  int MakeFolder(const std::string& path) override;
  int RemoveFolder(const std::string& path) override;
  int List(const std::string& folder, std::vector<DirEntry>& out) override;
  int SyncFolder(const std::string& folder) override;

  // Direct access for tests and simulated devices. `Get` gives what the
  // medium holds, which differs from what the files show only in the
  // write-back mode below.
  void Put(const std::string& path, Bytes bytes);
  bool Get(const std::string& path, Bytes& out) const;
  std::vector<std::string> Files() const;
  // Counts every change of names or bytes, so that a device can tell when
  // what it shows must be made again.
  uint64_t Generation() const;

  // Called before every open; a non-zero return fails the open with that code.
  std::function<int(const std::string& path, OpenMode mode)> openHook;
  // Called before every read or write of an open file; a non-zero return
  // fails the call with that code.
  std::function<int(const std::string& path, bool write)> ioHook;
  // Called before every listing; a non-zero return fails it with that code.
  std::function<int(const std::string& folder)> listHook;
  // Called after a file opened for writing is closed.
  std::function<void(const std::string& path)> closeHook;
  // Called after a successful rename.
  std::function<void(const std::string& from, const std::string& to)> renameHook;

  // --- the medium behind a cache, as a real system has it
  // Written bytes stay in the cache until their file is flushed: reads
  // through this file system see them, the medium (`Get`, and so a device)
  // keeps what it had.
  bool writeBack = false;
  // Non-zero: every Flush fails with this code, as a write error that shows
  // only at write-back.
  int flushError = 0;
  // Non-zero: every SyncFolder fails with this code.
  int folderSyncError = 0;
  // The folders synced, in order.
  std::vector<std::string> foldersSynced;

 private:
  friend class MemoryFile;
  // One file: its bytes as the files show them, and, while a write has not
  // reached the medium, what the medium still holds.
  struct Node {
    Bytes bytes;
    Bytes medium;
    bool dirty = false;
  };
  static std::string Parent(const std::string& path);
  mutable std::recursive_mutex mutex_;
  std::map<std::string, std::shared_ptr<Node>> files_;
  std::set<std::string> folders_;
  uint64_t generation_ = 0;
};

}  // namespace qlm::platform
