#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/Bytes.h"

// What a simulated device learns from the images it is given: firmware images
// begin with "QLnnn FIRMWARE Vx.yy", voice data with "VOICE ggg/lll" (voice
// group and language index), at the start of the image proper. Each family
// receives a different wrapping, so the callers say where the image starts.
namespace qlm::sim {

struct FirmwareTitle {
  int32_t model = 0;
  int32_t version = 0;  // version x 100
};

// Where the title sits in what each family's loader receives.
inline constexpr size_t kRawDiskTitleAt = 0;      // the stream's payload, after its header
inline constexpr size_t kMassStorageTitleAt = 12;  // after the "K2FF" head
inline constexpr size_t kSerialTitleAt = 0;       // the loader takes the plain image
inline constexpr size_t kUsbPipeTitleAt = 0;      // what follows the 1024-byte header

// False when `bytes` hold no firmware title at `at`.
bool ParseFirmwareTitle(core::ByteSpan bytes, size_t at, FirmwareTitle& out);
// False when `bytes` hold no voice title at `at`.
bool ParseVoiceTitle(core::ByteSpan bytes, size_t at, int32_t& group, int32_t& language);

// The voice version a device reports after taking the voice data of language
// `index`: the language's numeric code x 100 + 1; 0 for an unknown index.
int32_t VoiceVersionOfLanguage(int32_t index);

// "1.05" for 105.
std::string FirmwareText(int32_t version);
// 105 for "1.05"; -1 when the text is not a digit, a dot and two digits.
int32_t FirmwareFromText(const std::string& text);

}  // namespace qlm::sim
