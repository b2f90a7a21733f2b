#pragma once

#include <cstdint>

#include "core/Bytes.h"
#include "web/WebAccess.h"

namespace qlm::coursedb {

// The language information file, carried unread into DB25 images. The buffer
// is the downloaded file zero-padded to a multiple of 512; `length` is the
// part in use.
struct LanguageInformation {
  core::Bytes buffer;
  uint32_t length = 0;

  bool Loaded() const { return length != 0; }
};

// The used length of a file whose counts are A and B.
inline uint64_t LanguageInformationLength(uint32_t a, uint32_t b) {
  return 24 + 11 * uint64_t{a} + 10 * uint64_t{b};
}

// 0 loaded (or already loaded), 1 failure.
int LoadLINF(web::WebAccess& web, LanguageInformation& info, uint8_t serverChoice);
void ReleaseLINF(LanguageInformation& info);

}  // namespace qlm::coursedb
