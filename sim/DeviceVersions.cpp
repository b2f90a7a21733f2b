/*
 * Reads the fixed-position titles at the start of firmware and voice images, and converts firmware
 * versions between the integer form (major x 100 + minor) and the "x.yy" text. All matching goes
 * through the bounds-checked helpers Digits and Text, so a short or malformed image gives false
 * instead of a read past the span.
 */
#include "sim/DeviceVersions.h"

#include <cstdio>
#include <cstring>

namespace qlm::sim {
namespace {

// The numeric codes of the voice languages, by language index. The device
// layer keeps the full table; the simulated firmware only needs the numbers
// it puts into its voice version.
constexpr int32_t kVoiceNumericCodes[] = {1,  82, 81,  86, 34,  49,  33,  39,  66,
                                          46, 60, 101, 47, 504, 514, 524, 534};

// Reads exactly `count` ASCII digits from `at` into `value`, and is false when the span is too
// short or any byte is not a digit. The bounds test subtracts rather than adding, so a large `at`
// cannot overflow. For example, "105" builds 1, then 10, then 105.
bool Digits(core::ByteSpan bytes, size_t at, size_t count, int32_t& value) {
  if (at > bytes.size() || bytes.size() - at < count) return false;
  value = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t c = bytes[at + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// True when the bytes at `at` equal `text` without its terminator; the length check comes before
// memcmp.
bool Text(core::ByteSpan bytes, size_t at, const char* text) {
  const size_t n = std::strlen(text);
  return at <= bytes.size() && bytes.size() - at >= n && std::memcmp(&bytes[at], text, n) == 0;
}

}  // namespace

bool ParseFirmwareTitle(core::ByteSpan bytes, size_t at, FirmwareTitle& out) {
  // "QLnnn FIRMWARE Vx.yy"
  int32_t model = 0, major = 0, minor = 0;
  // The fields sit at fixed offsets: model digits at 2..4, " FIRMWARE V" at 5..15, major at 16,
  // the dot at 17 and the minor at 18..19. For example, "QL724 FIRMWARE V1.05" gives model 724 and
  // version 105.
  if (!Text(bytes, at, "QL") || !Digits(bytes, at + 2, 3, model) ||
      !Text(bytes, at + 5, " FIRMWARE V") || !Digits(bytes, at + 16, 1, major) ||
      !Text(bytes, at + 17, ".") || !Digits(bytes, at + 18, 2, minor)) {
    return false;
  }
  out.model = model;
  out.version = major * 100 + minor;
  return true;
}

bool ParseVoiceTitle(core::ByteSpan bytes, size_t at, int32_t& group, int32_t& language) {
  // "VOICE ggg/lll"
  return Text(bytes, at, "VOICE ") && Digits(bytes, at + 6, 3, group) &&
         Text(bytes, at + 9, "/") && Digits(bytes, at + 10, 3, language);
}

int32_t VoiceVersionOfLanguage(int32_t index) {
  constexpr int32_t n = sizeof kVoiceNumericCodes / sizeof kVoiceNumericCodes[0];
  if (index < 0 || index >= n) return 0;
  // For example, index 1 gives 82 x 100 + 1 = 8201.
  return kVoiceNumericCodes[index] * 100 + 1;
}

std::string FirmwareText(int32_t version) {
  // Anything outside 0..999 would not fit the one-digit major, so it prints as "0.00"; the 8-byte
  // buffer holds "9.99" and its terminator.
  if (version < 0 || version > 999) version = 0;
  char text[8];
  std::snprintf(text, sizeof text, "%d.%02d", static_cast<int>(version / 100),
                static_cast<int>(version % 100));
  return text;
}

int32_t FirmwareFromText(const std::string& text) {
  const core::ByteSpan bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  int32_t major = 0, minor = 0;
  // The exact size of 4 rejects "10.05" and "1.050" as well as text that is too short.
  if (text.size() != 4 || !Digits(bytes, 0, 1, major) || text[1] != '.' ||
      !Digits(bytes, 2, 2, minor)) {
    return -1;
  }
  return major * 100 + minor;
}

}  // namespace qlm::sim
