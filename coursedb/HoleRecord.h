#pragma once

#include <array>
#include <cstdint>

#include "core/Bytes.h"

namespace qlm::coursedb {

// A point of a hole: latitude offset A and longitude offset B, coordinate units.
struct HolePoint {
  int16_t A = 0;
  int16_t B = 0;
  bool operator==(const HolePoint&) const = default;
};

// Point slots of a hole record.
enum HolePointIndex { kLeftGreenPoint = 0, kRightGreenPoint = 1, kFirstTeePoint = 2 };

struct HoleRecord {
  uint8_t H = 0;  // head value, carried unchanged
  uint8_t K = 0;  // key selector, 3 bits
  HolePoint point[8];
  uint8_t value[8] = {};  // 5-bit point values V0..V7
  HolePoint leftFront, leftBack, rightFront, rightBack;
  HolePoint pin[2];

  bool operator==(const HoleRecord&) const = default;
};

// Number of points in the tee chain for `flags`: points 2..n-1 are stored.
constexpr int TeeChainEnd(uint8_t flags) {
  return ((flags >> 4) & 3) + 5;
}

uint32_t HoleRecordBits(uint8_t flags);
// The record's size in whole bytes; a table lookup, as image builders ask
// it for every club.
extern const std::array<uint8_t, 256> kHoleRecordSizes;
inline uint32_t HoleRecordSize(uint8_t flags) {
  return kHoleRecordSizes[flags];
}

// Decodes one record of HoleRecordSize(flags) bytes. False, with `out` left
// at what could be read, when the bytes are too few.
bool DecodeHoleRecord(core::ByteSpan bytes, uint8_t flags, HoleRecord& out);
// Decodes `count` consecutive records, as DecodeHoleRecord would one by one;
// false, decoding nothing, when `records` holds fewer.
bool DecodeHoleRecords(core::ByteSpan records, uint8_t flags, size_t count, HoleRecord* out);

struct EncodedHole {
  core::Bytes bytes;  // HoleRecordSize(flags) bytes, unused bits 0
  uint32_t bits = 0;
  // False when a stored field did not fit its width, so decoding would not
  // give the record back.
  bool fits = true;
};
EncodedHole EncodeHoleRecord(const HoleRecord& record, uint8_t flags);

}  // namespace qlm::coursedb
