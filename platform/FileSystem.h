#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qlm::platform {

// Result codes of the file system: 0 for success, otherwise the system's
// error number. A failure without a specific cause is reported as
// kFileBusy, the code the manager has always shown for "cannot open".
inline constexpr int kFileOk = 0;
inline constexpr int kFileBusy = 32;

enum class OpenMode {
  kRead,       // existing file, read only
  kWrite,      // create or truncate, write only
  kReadWrite,  // existing file, read and write
  kAppend,     // create if missing, writes go to the end
};

class File {
 public:
  virtual ~File() = default;
  // Reads up to `len` bytes; `got` receives the count (0 at end of file).
  virtual int Read(void* buf, size_t len, size_t& got) = 0;
  // Writes `len` bytes; `put` receives the count written.
  virtual int Write(const void* buf, size_t len, size_t& put) = 0;
  virtual int Seek(uint64_t offset) = 0;
  // Length of the file, or -1 when it cannot be told.
  virtual int64_t Size() = 0;
  // Pushes the written data to the medium and waits until it is there
  // (fsync); a write error that the system kept back shows here.
  virtual int Flush() = 0;
};

struct DirEntry {
  std::string name;
  bool isFolder = false;
  uint64_t size = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual int Open(const std::string& path, OpenMode mode, std::unique_ptr<File>& out) = 0;
  // True for a file or a folder of that name.
  virtual bool Exists(const std::string& path) = 0;
  virtual bool IsFolder(const std::string& path) = 0;
  virtual int Remove(const std::string& path) = 0;
  // Replaces `to` atomically when it exists.
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  virtual int MakeFolder(const std::string& path) = 0;
  virtual int RemoveFolder(const std::string& path) = 0;
  // Entries of a folder in the system's listing order, without "." and "..".
  virtual int List(const std::string& folder, std::vector<DirEntry>& out) = 0;
  // Pushes a folder's entries (new names, renames, sizes) to the medium and
  // waits until they are there.
  virtual int SyncFolder(const std::string& folder) = 0;
};

}  // namespace qlm::platform
