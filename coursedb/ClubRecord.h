#pragma once

#include <array>
#include <cstdint>

#include "core/Bytes.h"

namespace qlm::coursedb {

// Per-club flags byte: shapes every hole record of the club.
enum ClubFlags : uint8_t {
  kWideTeeDeltas = 0x01,   // tees T3..T6 as 11+12-bit deltas instead of 9+10
  kWideSecondTee = 0x02,   // tee T2 as an 11+12-bit delta instead of 9+10
  kPins = 0x04,            // pin points P1 and P2 present
  kExplicitValues = 0x08,  // every point value stored
  kTeeCountMask = 0x30,    // number of tees minus 3
  kRightGreen = 0x40,      // right green present
  kGreenOffsets = 0x80,    // front and back offsets of the green(s) present
};

inline constexpr size_t kClubRecordSize = 22;

// One decoded club record. Coordinates are in 1/360000 degree. The wider
// types leave room for the older device formats, whose fields are wider.
struct ClubRecord {
  uint32_t CCODE = 0;
  uint8_t flags = 0;
  uint16_t YYMM = 0;
  int32_t GCLAT = 0;
  int32_t GCLON = 0;
  int32_t GCCOS = 0;
  uint16_t CBLAT = 0;
  uint16_t CBLON = 0;
  uint32_t GCPTR = 0;

  bool operator==(const ClubRecord&) const = default;
};

// Decodes 22 bytes; the caller guarantees they are there.
ClubRecord DecodeClubRecord(const uint8_t* bytes);
// Decodes the record at `offset`; false when it does not lie inside `image`.
bool DecodeClubRecordAt(core::ByteSpan image, uint64_t offset, ClubRecord& out);
std::array<uint8_t, kClubRecordSize> EncodeClubRecord(const ClubRecord& record);
// What EncodeClubRecord gives for the record at `from` decoded and given
// GCPTR `pointer`, without decoding it: the bytes are copied and the pointer
// replaced. An image builder writes every kept club this way.
void RepointClubRecord(const uint8_t* from, uint32_t pointer, uint8_t* to);
// The flags of the record at `bytes` (22 bytes the caller guarantees).
inline uint8_t ClubRecordFlags(const uint8_t* bytes) {
  return static_cast<uint8_t>(((bytes[3] >> 6) << 6) | (bytes[7] >> 2));
}
// The GCPTR of the record at `bytes`, the same way.
inline uint32_t ClubRecordPointer(const uint8_t* bytes) {
  return (bytes[12] | bytes[13] << 8 | bytes[14] << 16 | static_cast<uint32_t>(bytes[15]) << 24) &
         0x0FFFFFFF;
}
// True when every field of `record` survives EncodeClubRecord unchanged.
bool ClubRecordFits(const ClubRecord& record);

// Month numbers: YYMM from 1101 (January 2011) <-> 9-bit month index.
uint16_t MonthIndexToYYMM(uint32_t index);
uint32_t YYMMToMonthIndex(uint16_t yymm);

// Codes 999, 999xxx and 999xxxxxx mark test clubs.
bool IsTestClub(uint32_t ccode);

}  // namespace qlm::coursedb
