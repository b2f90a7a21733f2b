#pragma once

// Builds device images of the Selected clubs as the manager does.

#include "core/Log.h"
#include "coursedb/CatalogueFile.h"
#include "coursedb/DeviceImage.h"
#include "coursedb/Keys.h"

namespace qlm::coursedb::testing {

// The image (EA bytes), or nothing when sizing or building failed.
inline core::Bytes BuildImage(core::Log& log, const CourseDatabase& db, int version,
                              bool keepOffsets, const ImageSources& sources = {},
                              core::DatabaseSummary* summaryOut = nullptr,
                              uint8_t deviceByte = 0x5A) {
  core::DatabaseSummary summary;
  if (SizeBDB(log, db, version, summary, keepOffsets, false, sources.linf)) return {};
  core::Bytes buffer(static_cast<size_t>(summary.EA));
  if (MakeBDB(log, db, version, summary, keepOffsets, false, buffer, deviceByte, sources)) {
    return {};
  }
  buffer.resize(static_cast<size_t>(summary.EA));
  if (summaryOut) *summaryOut = summary;
  return buffer;
}

// A language information file with A and B records of filler bytes.
inline core::Bytes LanguageInformationFile(uint32_t a, uint32_t b, size_t extra = 0) {
  const size_t used = 24 + 11 * a + 10 * b;
  core::Bytes file(used + extra, 0x11);
  file[0] = 'A';
  file[1] = 'L';
  file[2] = 'H';
  file[3] = 'E';
  core::PutU32LE(&file[8], a);
  core::PutU32LE(&file[12], b);
  file[used - 8] = 'A';
  file[used - 7] = 'L';
  file[used - 6] = 'T';
  file[used - 5] = 'A';
  return file;
}

// Halves every point of a club's holes so that they fit the 15-bit fields of
// DB16 images, keeping the point values that decoding derives consistent.
// A DB16 field holds the point XORed with the hole key, and a halved point
// of -16384..-8193 can come out as -16384, one past what the field holds:
// such a point moves one unit towards zero.
inline void FitDb16(CatalogueClub& club) {
  const uint8_t flags = club.record.flags;
  const int n = TeeChainEnd(flags);
  for (HoleRecord& h : club.holes) {
    const uint32_t key = kHoleKeys[h.K % 3];
    auto fit = [key](int16_t v) {
      auto half = static_cast<int16_t>(v / 2);
      if (static_cast<int32_t>(static_cast<uint32_t>(half) ^ key) < -16383) ++half;
      return half;
    };
    for (HolePoint& p : h.point) p = {fit(p.A), fit(p.B)};
    if (!(flags & kExplicitValues) || !(flags & kRightGreen)) {
      h.value[1] = h.point[1] == h.point[0] ? 0 : h.value[0];
    }
    for (int i = 3; i < 8; ++i) {
      const bool stored = (flags & kExplicitValues) && i < n;
      if (!stored) h.value[i] = h.point[i] == h.point[i - 1] ? 0 : h.value[2];
    }
  }
}

}  // namespace qlm::coursedb::testing
