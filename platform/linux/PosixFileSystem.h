/*
 * The FileSystem of POSIX calls. Its int results are kFileOk or an errno value (kFileBusy when the
 * call set none), and Open returns the opened file through `out`.
 */
#pragma once

#include "platform/FileSystem.h"

namespace qlm::platform {

class PosixFileSystem final : public FileSystem {
 public:
  int Open(const std::string& path, OpenMode mode, std::unique_ptr<File>& out) override;
  bool Exists(const std::string& path) override;
  bool IsFolder(const std::string& path) override;
  int Remove(const std::string& path) override;
  int Rename(const std::string& from, const std::string& to) override;
  int MakeFolder(const std::string& path) override;
  int RemoveFolder(const std::string& path) override;
  int List(const std::string& folder, std::vector<DirEntry>& out) override;
  int SyncFolder(const std::string& folder) override;
};

}  // namespace qlm::platform
