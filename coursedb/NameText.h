#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/Bytes.h"

namespace qlm::coursedb {

// The five parts of a club or course name text. Each part is a view into the
// bytes that were parsed: part 0 the default (English) name, part 1 the name
// in the club's home language, parts 2..4 tagged names ("#" + two-letter
// language code + name).
struct NameParts {
  std::array<std::string_view, 5> part;
  size_t consumed = 0;  // input bytes the parse looked at
};

inline constexpr size_t kNamePartMax = 80;
inline constexpr size_t kNameTextMax = 160;

// Name texts end at '@', '^' or NUL (or the end of the bytes).
inline bool EndsNameText(uint8_t byte) {
  return byte == '@' || byte == '^' || byte == 0;
}

NameParts ParseNameText(core::ByteSpan text);
NameParts ParseNameText(std::string_view text);
// ParseNameText(text).part[0] without the other parts.
std::string_view DefaultNamePart(std::string_view text);

// Display-language indices 0..16 and their two-letter codes.
inline constexpr int kLanguageCount = 17;
const char* LanguageCode(int language);  // "" outside 0..16

// The display language of a club's country, from its code.
int HomeLanguage(uint32_t ccode);

// The name shown for `language` (-1: the club's home language).
std::string_view SelectDisplayName(const NameParts& parts, uint32_t ccode, int language);

}  // namespace qlm::coursedb
