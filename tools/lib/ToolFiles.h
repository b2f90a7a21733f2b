#pragma once

#include <string>

#include "core/Bytes.h"

namespace qlm::tools {

// Whole files in and out, for the command-line tools. False when the file
// cannot be read or written.
bool ReadWholeFile(const std::string& path, std::string& out);
bool ReadWholeFile(const std::string& path, core::Bytes& out);
bool WriteWholeFile(const std::string& path, core::ByteSpan bytes);

// A whole decimal (or 0x hexadecimal) number within min..max.
bool ParseNumber(const std::string& text, long min, long max, long& out);

}  // namespace qlm::tools
