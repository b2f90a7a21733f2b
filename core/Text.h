#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/Log.h"

namespace qlm::core {

// UTF-8 to the program's 16-bit text. A text that needs more than 2047 units
// is refused: logged, `failed` set, and the result empty. Each call has its
// own buffer, so any thread may convert.
std::u16string UTF8_CStr(Log& log, std::string_view utf8, bool& failed);

// 16-bit text to UTF-8 for a destination of `capacity` bytes that must also
// hold a terminator: a text of `capacity` bytes or more is refused, logged,
// `failed` set, and the result empty.
std::string CStr_UTF8(Log& log, std::u16string_view text, size_t capacity, bool& failed);

// Plain conversions without limits; malformed input becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view text);
// Appends one code point (at most U+10FFFF) as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

// Name order: at most 80 units, 'A'..'Z' as 'a'..'z'; bytes compare as signed
// 8-bit values (so non-ASCII UTF-8 sorts before ASCII), 16-bit units as
// unsigned. A name that ends first (at its end or a NUL) sorts first.
int CompareNameBytes(std::string_view a, std::string_view b);
int CompareNameWide(std::u16string_view a, std::u16string_view b);

// Copies until the terminator or n-1 bytes and always terminates (n > 0);
// returns the length copied.
size_t CopyBounded(char* destination, const char* source, size_t n);

// Zero runs: a 0 byte followed by a count c stands for c zero bytes. True on
// failure: the output would pass `capacity`, or a final 0 lacks its count.
bool ExpandZeroRuns(const uint8_t* source, size_t length, uint8_t* destination, size_t capacity,
                    size_t& written);
// The inverse, for tools that write such files.
std::string CompressZeroRuns(std::string_view bytes);

}  // namespace qlm::core
