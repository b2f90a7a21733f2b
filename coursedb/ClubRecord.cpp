/*
 * Packs and unpacks the 22-byte club record. Little-endian words at bytes 0, 4, 8, 12 and 16 carry
 * CCODE, the split flags byte, a split 9-bit month index, latitude and longitude, GCPTR and GCCOS.
 * Latitude and longitude are sign-magnitude fields XORed with a key chosen by the month, so the
 * month is decoded first. Bytes 18..21 also hold the extents CBLAT and CBLON. ClubRecordFits
 * accepts a record only if it survives an encode and decode round trip. RepointClubRecord patches
 * stored bytes directly instead of decoding and encoding them.
 */
#include "coursedb/ClubRecord.h"

#include <cstring>

#include "coursedb/Keys.h"

namespace qlm::coursedb {

namespace {

// Field widths in words 1 and 2; the bits above them hold flag and month bits.
constexpr uint32_t kLatBits = 26;
constexpr uint32_t kLonBits = 27;

// The key is picked by YYMM mod 3: 1101 uses entry 0, 1102 entry 1.
uint32_t CoordinateKey(uint16_t yymm) {
  return kCoordinateKeys[yymm % 3];
}

// Undoes Scramble in reverse order: sign-magnitude first, then the XOR.
int32_t Unscramble(uint32_t field, unsigned width, uint32_t key) {
  return static_cast<int32_t>(static_cast<uint32_t>(core::FromSignMagnitude(field, width)) ^ key);
}

uint32_t Scramble(int32_t value, unsigned width, uint32_t key) {
  return core::ToSignMagnitude(static_cast<int32_t>(static_cast<uint32_t>(value) ^ key), width);
}

}  // namespace

uint16_t MonthIndexToYYMM(uint32_t index) {
  // Twelve indices per year from 1101. Example: index 23 gives 1101 + 100 + 11 = 1212.
  return static_cast<uint16_t>(1101 + 100 * (index / 12) + index % 12);
}

uint32_t YYMMToMonthIndex(uint16_t yymm) {
  // Example: 1212 gives 144 + 12 - 133 = 23. 5308 gives 511, the largest 9-bit index. The mask
  // wraps anything outside that range.
  return static_cast<uint32_t>((yymm / 100) * 12 + yymm % 100 - 133) & 0x1FF;
}

ClubRecord DecodeClubRecord(const uint8_t* b) {
  auto word = [b](int i) { return core::LoadU32LE(b + 4 * i); };
  const uint32_t w0 = word(0), w1 = word(1), w2 = word(2), w3 = word(3), w4 = word(4);
  ClubRecord r;
  r.CCODE = w0 & 0x3FFFFFFF;
  // Flags: top 2 bits from word 0 bits 30..31, low 6 bits from word 1 bits 26..31.
  r.flags = static_cast<uint8_t>(((w0 >> 30) << 6) | (w1 >> 26));
  // Month index: high 5 bits from word 2 bits 27..31, low 4 bits from word 3 bits 28..31.
  r.YYMM = MonthIndexToYYMM(((w2 >> 27) << 4) | (w3 >> 28));
  const uint32_t key = CoordinateKey(r.YYMM);
  r.GCLAT = Unscramble(w1 & 0x03FFFFFF, kLatBits, key);
  r.GCLON = Unscramble(w2 & 0x07FFFFFF, kLonBits, key);
  r.GCPTR = w3 & 0x0FFFFFFF;
  // GCCOS takes 19 bits, which ends in byte 18 below CBLAT's five bits.
  r.GCCOS = static_cast<int32_t>(w4 & 0x7FFFF);
  // CBLAT is 14 bits: the top 5 of byte 18, all of byte 19, and the top bit of byte 21. CBLON is
  // 15 bits: byte 20 plus the low 7 bits of byte 21.
  r.CBLAT = static_cast<uint16_t>((b[18] >> 3) | (b[19] << 5) | ((b[21] >> 7) << 13));
  r.CBLON = static_cast<uint16_t>(b[20] | ((b[21] & 0x7F) << 8));
  return r;
}

bool DecodeClubRecordAt(core::ByteSpan image, uint64_t offset, ClubRecord& out) {
  if (!core::InBounds(image, offset, kClubRecordSize)) return false;
  out = DecodeClubRecord(image.data() + offset);
  return true;
}

std::array<uint8_t, kClubRecordSize> EncodeClubRecord(const ClubRecord& r) {
  const uint32_t month = YYMMToMonthIndex(r.YYMM);
  const uint32_t key = CoordinateKey(r.YYMM);
  // Each field goes back to the same bits DecodeClubRecord reads from.
  const uint32_t w0 = (r.CCODE & 0x3FFFFFFF) | (static_cast<uint32_t>(r.flags >> 6) << 30);
  const uint32_t w1 =
      Scramble(r.GCLAT, kLatBits, key) | (static_cast<uint32_t>(r.flags & 0x3F) << 26);
  const uint32_t w2 = Scramble(r.GCLON, kLonBits, key) | ((month >> 4) << 27);
  const uint32_t w3 = (r.GCPTR & 0x0FFFFFFF) | ((month & 0xF) << 28);
  std::array<uint8_t, kClubRecordSize> out{};
  core::PutU32LE(&out[0], w0);
  core::PutU32LE(&out[4], w1);
  core::PutU32LE(&out[8], w2);
  core::PutU32LE(&out[12], w3);
  core::PutU32LE(&out[16], static_cast<uint32_t>(r.GCCOS) & 0x7FFFF);
  // Bytes 18..21 share GCCOS's top bits with the extents.
  out[18] = static_cast<uint8_t>(out[18] | ((r.CBLAT & 0x1F) << 3));
  out[19] = static_cast<uint8_t>(r.CBLAT >> 5);
  out[20] = static_cast<uint8_t>(r.CBLON);
  out[21] = static_cast<uint8_t>(((r.CBLON >> 8) & 0x7F) | (((r.CBLAT >> 13) & 1) << 7));
  return out;
}

void RepointClubRecord(const uint8_t* from, uint32_t pointer, uint8_t* to) {
  std::memcpy(to, from, kClubRecordSize);
  auto word = [from](int at) {
    return from[at] | (from[at + 1] << 8) | (from[at + 2] << 16) |
           (static_cast<uint32_t>(from[at + 3]) << 24);
  };
  const uint32_t w1 = word(4), w2 = word(8), w3 = word(12);
  // Every field comes back from decoding as it was stored, except a
  // coordinate stored as minus zero, which encodes as plain zero.
  if ((w1 & 0x03FFFFFF) == (1u << (kLatBits - 1))) core::PutU32LE(to + 4, w1 & ~0x03FFFFFFu);
  if ((w2 & 0x07FFFFFF) == (1u << (kLonBits - 1))) core::PutU32LE(to + 8, w2 & ~0x07FFFFFFu);
  // The top 4 bits of word 3 are the month's low bits and are kept; only the 28 pointer bits
  // change.
  core::PutU32LE(to + 12, (w3 & 0xF0000000u) | (pointer & 0x0FFFFFFF));
}

bool ClubRecordFits(const ClubRecord& record) {
  // Refuses YYMM outside 1101..5308 or a month part outside 1..12. The round trip then catches any
  // field too wide for its bits.
  if (record.YYMM < 1101 || record.YYMM > 5308 || record.YYMM % 100 < 1 || record.YYMM % 100 > 12) {
    return false;
  }
  return DecodeClubRecord(EncodeClubRecord(record).data()) == record;
}

bool IsTestClub(uint32_t ccode) {
  // Example: 999123 / 1000 is 999, so 999123 is a test club.
  return ccode == 999 || ccode / 1000 == 999 || ccode / 1000000 == 999;
}

}  // namespace qlm::coursedb
