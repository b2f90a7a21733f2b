#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/Bytes.h"
#include "core/Context.h"
#include "platform/FileSystem.h"

namespace qlm::core {

inline constexpr char kPathSeparator = '/';

// The text after the last separator, or the whole path.
std::string FileNameOf(const std::string& path);
// The text after the last '.', or the whole path.
std::string ExtensionOf(const std::string& path);
// Joins a folder and a name with one separator.
std::string JoinPath(const std::string& folder, const std::string& name);
// The text before the last separator, or empty.
std::string FolderOf(const std::string& path);

// Where this user's program keeps state between runs:
// "$XDG_STATE_HOME/qlmanager", or "$HOME/.local/state/qlmanager" when the
// first is unset or not absolute; empty when neither can be told.
std::string UserStateFolder(const char* xdgStateHome, const char* home);
std::string UserStateFolder();

// True for an existing file or folder; logs "*** FILE IS NOT FOUND" when
// absent and `logIt` is set.
bool FileExists(Context& ctx, const std::string& path, bool logIt);
// Deletes an existing file and returns false; true when there was nothing.
bool RemoveFile(Context& ctx, const std::string& path);
// Creates a missing folder and returns false; true when it already existed.
bool CreateFolder(Context& ctx, const std::string& path);
// Creates a folder and every missing folder above it; true when the folder
// is there afterwards.
bool CreateFolders(Context& ctx, const std::string& path);
// Deletes a folder with everything in it; true when it is gone.
bool RemoveFolderTree(Context& ctx, const std::string& path);
// Pushes the entries of the folder that holds `path` to the medium; 0 or the
// failure code.
int SyncFolderOf(Context& ctx, const std::string& path);

// 0, or the file system's failure code.
int OpenFile(Context& ctx, std::unique_ptr<platform::File>& file, const std::string& path,
             platform::OpenMode mode, bool logIt);
// Up to 5 attempts, 500 ms apart; 0 or the last failure code. A short read
// or write counts as a failure.
int ReadWithRetry(Context& ctx, platform::File& file, void* buffer, size_t length);
int WriteWithRetry(Context& ctx, platform::File& file, const void* buffer, size_t length);

enum SaveResult : int { kSaveOk = 0, kSaveCannotOpen = 1, kSaveWriteFailed = 2 };
// Writes a file whole and waits until it and its folder entry are on the
// medium; a failure of any of these is a write failure.
int SaveFileBin(Context& ctx, size_t length, const uint8_t* bytes, const std::string& path,
                bool logIt);

// As SaveFileBin, but written beside under the name with `kPartSuffix` added
// and then renamed: a write cut short never leaves a shortened file under the
// name, where it would pass for the whole one.
inline constexpr const char* kPartSuffix = ".qlm-part";
int SaveFileWhole(Context& ctx, size_t length, const uint8_t* bytes, const std::string& path,
                  bool logIt);

// The whole file, zero-padded to a multiple of `roundTo` when that is not 0.
// Empty when the file is missing, empty or unreadable.
Bytes ReadFileNewByte(Context& ctx, uint32_t roundTo, const std::string& path);

// Several files in one buffer, and back. See FileHelpers.cpp for the layout.
Bytes PackFolder(Context& ctx, const std::string& folder, const std::string& extension);
// True on failure: a damaged buffer, or a file that could not be written
// (the others are still written); each file is written whole or not at all,
// and a leftover of one cut short (packed from a drive) is not written. Names that would leave the
// folder are skipped, which is no failure.
bool RestoreFolder(Context& ctx, ByteSpan buffer, const std::string& folder);

}  // namespace qlm::core
