/*
 * Converts text between UTF-8 and 16-bit units. NextUtf8 decodes and AppendUtf8 encodes for both
 * directions, and malformed input becomes U+FFFD. The bounded wrappers log and return empty text
 * when a size limit is passed. Names compare through one template that folds ASCII capitals. The
 * same file also has a bounded C-string copy and a pair of functions that pack and unpack runs of
 * zero bytes.
 */
#include "core/Text.h"

#include <cstring>

namespace qlm::core {
namespace {

// Counts 16-bit units, with the terminator counted, so the longest accepted text is 2047 units.
constexpr size_t kWideBuffer = 2048;  // units, terminator included
constexpr size_t kNameCompareLimit = 80;
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point; advances `i`. Malformed input gives U+FFFD.
char32_t NextUtf8(std::string_view s, size_t& i) {
  // The caller must ensure i < s.size(). A lead byte that fits no pattern consumes only itself.
  const auto b0 = static_cast<uint8_t>(s[i++]);
  if (b0 < 0x80) return b0;
  int extra;
  char32_t cp;
  if ((b0 & 0xE0) == 0xC0) extra = 1, cp = b0 & 0x1F;
  else if ((b0 & 0xF0) == 0xE0) extra = 2, cp = b0 & 0x0F;
  else if ((b0 & 0xF8) == 0xF0) extra = 3, cp = b0 & 0x07;
  else return kReplacement;
  for (int k = 0; k < extra; ++k) {
    // A missing or wrong continuation byte is not consumed, so the next call decodes it on its
    // own.
    if (i >= s.size() || (static_cast<uint8_t>(s[i]) & 0xC0) != 0x80) return kReplacement;
    cp = (cp << 6) | (static_cast<uint8_t>(s[i++]) & 0x3F);
  }
  // Rejects overlong forms: C0 80 decodes to 0, which is below the 0x80 a two-byte form needs, so
  // it gives U+FFFD.
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  return cp;
}


template <typename Unit, typename Key>
int CompareNames(const Unit* a, size_t na, const Unit* b, size_t nb, Key key) {
  for (size_t i = 0; i < kNameCompareLimit; ++i) {
    const bool endA = i >= na || a[i] == 0;
    const bool endB = i >= nb || b[i] == 0;
    // Only names compared up to their ends or NULs can differ by length: "ab" against "abc" gives
    // -1. Names that agree on their first 80 units compare equal.
    if (endA || endB) return endA == endB ? 0 : (endA ? -1 : 1);
    const auto ka = key(a[i]), kb = key(b[i]);
    if (ka != kb) return ka < kb ? -1 : 1;
  }
  return 0;
}

}  // namespace

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp = NextUtf8(utf8, i);
    // Code points above the BMP become a surrogate pair: U+1F600 gives D83D DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 | (cp >> 10));
      out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    // Only a high surrogate directly followed by a low one is joined; a lone surrogate becomes
    // U+FFFD.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::u16string UTF8_CStr(Log& log, std::string_view utf8, bool& failed) {
  utf8 = utf8.substr(0, utf8.find('\0'));  // the text ends at its terminator
  std::u16string wide = Utf8ToUtf16(utf8);
  // The size in the log includes the terminator, matching the limit it is checked against.
  failed = wide.size() + 1 > kWideBuffer;
  if (failed) {
    log.LogLine("*** UTF8_CStr(): ERR_BUFFER_OVERFLOW! (size=%ld, buff=%ld)",
                static_cast<long>(wide.size() + 1), static_cast<long>(kWideBuffer));
    return {};
  }
  return wide;
}

std::string CStr_UTF8(Log& log, std::u16string_view text, size_t capacity, bool& failed) {
  std::string utf8 = Utf16ToUtf8(text);
  // The terminator must fit too, so a capacity of 0 refuses even empty text.
  failed = utf8.size() >= capacity;
  if (failed) {
    log.LogLine("*** CStr_UTF8(): ERR_BUFFER_OVERFLOW! (size=%ld, buff=%ld)",
                static_cast<long>(utf8.size() + 1), static_cast<long>(capacity));
    return {};
  }
  return utf8;
}

int CompareNameBytes(std::string_view a, std::string_view b) {
  auto key = [](char c) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Signed bytes put UTF-8 lead bytes such as 0xC3 (-61) before any ASCII letter.
    return static_cast<int8_t>(c);
  };
  return CompareNames(a.data(), a.size(), b.data(), b.size(), key);
}

int CompareNameWide(std::u16string_view a, std::u16string_view b) {
  auto key = [](char16_t c) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return static_cast<uint16_t>(c);
  };
  return CompareNames(a.data(), a.size(), b.data(), b.size(), key);
}

size_t CopyBounded(char* destination, const char* source, size_t n) {
  if (n == 0) return 0;
  size_t i = 0;
  // With n 4 and "hello", "hel" is copied and terminated, and 3 is returned.
  for (; i + 1 < n && source[i] != '\0'; ++i) destination[i] = source[i];
  destination[i] = '\0';
  return i;
}

bool ExpandZeroRuns(const uint8_t* source, size_t length, uint8_t* destination, size_t capacity,
                    size_t& written) {
  written = 0;
  for (size_t i = 0; i < length;) {
    if (source[i] != 0) {
      if (written >= capacity) return true;
      destination[written++] = source[i++];
      continue;
    }
    if (i + 1 >= length) return true;  // a zero without its count
    // Source {5, 0, 3, 7} expands to 5 0 0 0 7 with written 5. A count of 0 adds nothing. On
    // failure, `written` holds the bytes already written.
    const size_t run = source[i + 1];
    if (run > capacity - written) return true;
    if (run > 0) std::memset(destination + written, 0, run);
    written += run;
    i += 2;
  }
  return false;
}

std::string CompressZeroRuns(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size();) {
    if (bytes[i] != 0) {
      out += bytes[i++];
      continue;
    }
    size_t run = 0;
    while (i < bytes.size() && bytes[i] == 0 && run < 255) ++run, ++i;
    out += '\0';
    out += static_cast<char>(run);
  }
  return out;
}

}  // namespace qlm::core
