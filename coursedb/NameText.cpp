#include "coursedb/NameText.h"

#include <algorithm>

#include "coursedb/ByteScan.h"

namespace qlm::coursedb {

namespace {

constexpr const char* kLanguageCodes[kLanguageCount] = {"EN", "KR", "JP", "CH", "SP", "GE",
                                                        "FR", "IT", "TH", "SW", "MA", "EM",
                                                        "NO", "US", "AU", "CN", "SD"};

constexpr size_t kTaggedNameMax = 76;

}  // namespace

NameParts ParseNameText(std::string_view text) {
  NameParts out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const size_t limit = std::min(text.size(), kNameTextMax);
  size_t index = 0;
  size_t start = 0;  // where the current part begins in `text`
  size_t i = 0;
  auto close = [&](size_t end) { out.part[index] = text.substr(start, end - start); };
  // Only '|', '#' and the end marks change the parse; the plain bytes
  // between them are skipped sixteen at a time. A part that reaches
  // kNamePartMax bytes ends the whole text; here i <= start + kNamePartMax - 1.
  while (i < limit) {
    const size_t lastPlain = start + kNamePartMax - 1;
    const size_t at = FindFirstOf<'|', '#', '@', '^', 0>(bytes, i, limit);
    if (lastPlain < at) {
      i = lastPlain + 1;
      break;
    }
    i = at;
    if (i >= limit) break;
    const uint8_t c = bytes[i];
    if (EndsNameText(c)) break;
    if (c == '|' && index == 0) {
      close(i);
      index = 1;
      start = ++i;
      continue;
    }
    if (c == '#') {
      const size_t next = index == 0 ? 2 : index + 1;
      if (next >= out.part.size()) break;
      close(i);
      index = next;
      start = i;  // a tagged part keeps its '#'
    }
    if (i + 1 - start >= kNamePartMax) {
      ++i;
      break;
    }
    ++i;
  }
  close(i);
  out.consumed = i;
  return out;
}

std::string_view DefaultNamePart(std::string_view text) {
  // The default part ends at the first mark of any kind, or at its limit.
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  return text.substr(
      0, FindFirstOf<'|', '#', '@', '^', 0>(bytes, 0, std::min(text.size(), kNamePartMax)));
}

NameParts ParseNameText(core::ByteSpan text) {
  return ParseNameText(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

const char* LanguageCode(int language) {
  return language >= 0 && language < kLanguageCount ? kLanguageCodes[language] : "";
}

int HomeLanguage(uint32_t ccode) {
  switch (ccode / 1000000) {
    case 82:
      return 1;
    case 81:
      return 2;
    case 86:
    case 852:
    case 853:
    case 886:
      return 3;
    case 34:
    case 52:
    case 54:
      return 4;
    case 43:
    case 49:
      return 5;
    case 33:
      return 6;
    case 66:
      return 8;
    case 46:
      return 9;
    case 60:
      return 10;
    case 47:
      return 12;
    default:
      return 0;
  }
}

std::string_view SelectDisplayName(const NameParts& parts, uint32_t ccode, int language) {
  if (language == 0) return parts.part[0];
  if (language == -1 || language == HomeLanguage(ccode)) {
    return parts.part[1].empty() ? parts.part[0] : parts.part[1];
  }
  const char* code = LanguageCode(language);
  if (*code != '\0') {
    for (size_t k = 2; k < parts.part.size(); ++k) {
      std::string_view p = parts.part[k];
      if (p.size() >= 3 && p[0] == '#' && p[1] == code[0] && p[2] == code[1]) {
        return p.substr(3, kTaggedNameMax);
      }
    }
  }
  return parts.part[0];
}

}  // namespace qlm::coursedb
