#pragma once

#include <array>
#include <cstdint>

#include "core/Bytes.h"
#include "coursedb/ClubRecord.h"
#include "coursedb/HoleRecord.h"

namespace qlm::coursedb {

// Club and hole records of the older device image versions. DB20 and DB25
// images use the catalogue's own records (ClubRecord.h, HoleRecord.h).

inline constexpr size_t kClubRecord15Size = 22;
inline constexpr size_t kClubRecord16Size = 21;
inline constexpr size_t kHoleRecord15Size = 36;
inline constexpr size_t kHoleRecord16Size = 36;

// What DB15 and DB16 records decode to in the fields they do not carry.
inline constexpr uint32_t kDb15ClubCode = 15;
inline constexpr uint8_t kDb15Flags = 0x70;
inline constexpr uint8_t kDb16Flags = 0x78;

// DB15 club record, little-endian: latitude ^ k, longitude ^ k, GCCOS, CBLAT,
// CBLON, GCPTR, S = CBLAT + YYMM; k is the legacy key of S mod 3. It carries
// no code and no flags.
std::array<uint8_t, kClubRecord15Size> EncodeClubRecord15(const ClubRecord& record);
ClubRecord DecodeClubRecord15(const uint8_t* bytes);

// DB16 club record, a bit stream: CCODE 30, YYMM 13, latitude 27 and
// longitude 27 (keyed, sign-magnitude), GCCOS 19, CBLAT 14, CBLON 14, then
// GCPTR as 3 bytes big-endian. CBLON is stored as min(CBLON, 16383), and
// never 0, which devices read as a removed club.
std::array<uint8_t, kClubRecord16Size> EncodeClubRecord16(const ClubRecord& record);
ClubRecord DecodeClubRecord16(const uint8_t* bytes);

// DB15 hole record: H, K, the eight points as little-endian 16-bit A ^ k,
// B ^ k, then V2 and V0. Decoding leaves the other values, the offsets and
// the pins at 0.
std::array<uint8_t, kHoleRecord15Size> EncodeHoleRecord15(const HoleRecord& hole);
bool DecodeHoleRecord15(core::ByteSpan bytes, HoleRecord& out);

// DB16 hole record, a bit stream: H 5, K 3, V0..V7 5 each, then A and B of
// every point in 15 bits: the signed value XOR the hole key, stored
// sign-magnitude (sign in bit 14). False when a keyed value does not fit
// (|value XOR key| > 16383).
bool EncodeHoleRecord16(const HoleRecord& hole, std::array<uint8_t, kHoleRecord16Size>& out);
bool DecodeHoleRecord16(core::ByteSpan bytes, HoleRecord& out);

// Rewrites a hole record of `flags` (with 0x80) as the record of the same hole
// without its green offsets: the offset fields are cut out of the bit stream,
// which is what decoding and encoding again with flags & ~0x80 would give.
// `record` holds HoleRecordSize(flags) bytes, `out` HoleRecordSize(flags &
// ~0x80); false when `record` is shorter.
bool StripGreenOffsets(core::ByteSpan record, uint8_t flags, uint8_t* out);

// One UTF-16 unit as the one or two ASCII bytes DB25 names are written in;
// returns how many bytes it put in `out`.
int FoldToAscii(char16_t unit, char out[2]);

}  // namespace qlm::coursedb
