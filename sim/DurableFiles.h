#pragma once

#include <cstdio>
#include <string>

#include "core/Bytes.h"

// How the simulated devices keep their memory on the computer's disk. A
// device that the test or the user cuts off must leave what it had taken,
// and a disk that is full or read-only must show as a failing device, never
// as a saved one: every write, flush and rename is checked.
namespace qlm::sim {

// Writes `bytes` beside `path`, pushes them to the disk, then moves them
// over `path`, so that `path` is always either the old file or the new one.
// On failure the old file stays and nothing is left beside it.
bool WriteFileAtomically(const std::string& path, core::ByteSpan bytes);

// Appends `bytes` to `path` (made when missing) and pushes them to the disk.
// On failure the file is cut back to what it held before.
bool AppendDurably(const std::string& path, core::ByteSpan bytes);

// Pushes the names in a folder to the disk (a rename or a new file is not
// kept by a crash until its folder is).
bool SyncFolder(const std::string& folder);

// Opens a kept file for reading when it is a regular file (a link to one
// included). Anything else a folder may hold (a link to /dev/zero, a FIFO)
// would never end or never answer: null, without waiting for it.
std::FILE* OpenKeptFile(const std::string& path);

}  // namespace qlm::sim
