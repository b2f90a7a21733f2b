/*
 * Converts club and hole records to and from the DB15 and DB16 device formats, cuts green offsets
 * out of catalogue hole records, and folds UTF-16 name units to ASCII. DB15 records are
 * little-endian bytes whose coordinates are XORed with a key chosen by some value mod 3. DB16
 * records are bit streams, most significant bit first: PackedBits writes them into fixed arrays
 * and core::BitReader reads them back in the same field order. StripGreenOffsets copies the wanted
 * bit ranges of a record through BitsAt and BitSplicer.
 */
#include "coursedb/DeviceRecords.h"

#include "coursedb/Keys.h"

namespace qlm::coursedb {

namespace {

constexpr unsigned kDb16Coordinate = 27;
constexpr unsigned kDb16Point = 15;
// 16383, the largest magnitude a 15-bit sign-magnitude field can hold.
constexpr int32_t kDb16PointLimit = (1 << (kDb16Point - 1)) - 1;

uint32_t HoleKey(uint8_t k) {
  // K is taken mod 3, so every K selects one of the three hole keys.
  return kHoleKeys[k % 3];
}

// DB16 points XOR the signed value with the whole key and store the result
// sign-magnitude: the reverse order of the catalogue's hole fields. The same
// XOR takes a decoded field back to the point.
int32_t KeyedPoint16(int32_t value, uint8_t k) {
  return static_cast<int32_t>(static_cast<uint32_t>(value) ^ HoleKey(k));
}

uint32_t Low(uint32_t value, unsigned width) {
  // Width must stay below 32, since a 32-bit shift is undefined; the callers here use at most 30.
  return value & ((1u << width) - 1);
}

// Packs fields most significant bit first into a record of fixed size; the
// image builder writes hundreds of thousands of them, so it avoids the
// growing buffer of a general bit writer.
template <size_t N>
class PackedBits {
 public:
  explicit PackedBits(std::array<uint8_t, N>& out) : out_(out) { out_.fill(0); }
  void Write(uint32_t value, unsigned width) {
    // Fewer than 8 bits remain pending after each Write, so at most 37 bits of acc_ matter; older
    // bits are dropped by the uint8_t cast.
    acc_ = (acc_ << width) | Low(value, width);
    pending_ += width;
    // Bytes beyond N are dropped. DB16 club fields add up to 30+13+27+27+19+14+14+24 = 168 bits,
    // exactly 21 bytes, and a DB16 hole to 5+3+8*5+16*15 = 288 bits, exactly 36 bytes.
    while (pending_ >= 8 && at_ < N) {
      pending_ -= 8;
      out_[at_++] = static_cast<uint8_t>(acc_ >> pending_);
    }
  }
  void Finish() {
    // The last partial byte is left-aligned: the pending bits 101 become 10100000.
    if (pending_ > 0 && at_ < N) out_[at_++] = static_cast<uint8_t>(acc_ << (8 - pending_));
  }

 private:
  std::array<uint8_t, N>& out_;
  uint64_t acc_ = 0;
  unsigned pending_ = 0;
  size_t at_ = 0;
};

// `width` (1..24) bits at a bit offset, most significant first; bytes past
// the end read as 0.
uint32_t BitsAt(core::ByteSpan b, uint64_t bit, unsigned width) {
  const uint64_t at = bit >> 3;
  uint32_t v = 0;
  for (uint64_t i = at; i < at + 4; ++i) v = (v << 8) | (i < b.size() ? b[i] : 0u);
  // After dropping up to 7 leading bits, 25 valid bits are left at the top, which is enough for
  // 24. A width of 0 would shift by 32, and Copy never passes it.
  return (v << (bit & 7)) >> (32 - width);
}

// Appends bit ranges to a buffer of known size.
class BitSplicer {
 public:
  BitSplicer(uint8_t* out, size_t size) : out_(out), size_(size) {}
  void Copy(core::ByteSpan from, uint64_t bit, uint64_t count) {
    while (count > 0) {
      // Long ranges are copied in 24-bit pieces, so 34 bits go as 24 and then 10.
      const unsigned width = count > 24 ? 24 : static_cast<unsigned>(count);
      Write(BitsAt(from, bit, width), width);
      bit += width;
      count -= width;
    }
  }
  // Pads the partial byte, then zero-fills up to size_, so the output always has the stripped
  // record's full size.
  void Finish() {
    if (pending_ > 0 && at_ < size_) out_[at_++] = static_cast<uint8_t>(acc_ << (8 - pending_));
    while (at_ < size_) out_[at_++] = 0;
  }

 private:
  void Write(uint32_t value, unsigned width) {
    // BitsAt returns only `width` bits, so no masking is needed here.
    acc_ = (acc_ << width) | value;
    pending_ += width;
    while (pending_ >= 8 && at_ < size_) {
      pending_ -= 8;
      out_[at_++] = static_cast<uint8_t>(acc_ >> pending_);
    }
  }
  uint8_t* out_;
  size_t size_;
  size_t at_ = 0;
  uint64_t acc_ = 0;
  unsigned pending_ = 0;
};

}  // namespace

bool StripGreenOffsets(core::ByteSpan record, uint8_t flags, uint8_t* out) {
  const uint8_t stripped = static_cast<uint8_t>(flags & ~kGreenOffsets);
  if (record.size() < HoleRecordSize(flags)) return false;
  BitSplicer w(out, HoleRecordSize(stripped));
  if (!(flags & kGreenOffsets)) {
    w.Copy(record, 0, HoleRecordBits(flags));
    w.Finish();
    return true;
  }
  // Layout: head, greens and tee chain; left green offsets (34 bits); right
  // green (23 bits) and its offsets (34 bits) when present; the rest.
  constexpr uint64_t kOffsetBits = 34, kRightGreenBits = 23;
  const uint64_t teeBits = (flags & kWideTeeDeltas) ? 23 : 19;
  // 93 bits reach the end of T2 with 9-bit deltas, or 97 with 11, and each later tee adds 19 or 23
  // bits. With no wide flags and TeeChainEnd 6, chain is 93+2*19 = 131.
  const uint64_t chain = 93 + ((flags & kWideSecondTee) ? 4 : 0) +
                         static_cast<uint64_t>(TeeChainEnd(flags) - 4) * teeBits;
  uint64_t from = 0;
  w.Copy(record, from, chain);
  from = chain + kOffsetBits;
  // Continuing that example with a right green: bits 131..164 are skipped, 165..187 copied,
  // 188..221 skipped, and the rest copied from 222.
  if (flags & kRightGreen) {
    w.Copy(record, from, kRightGreenBits);
    from += kRightGreenBits + kOffsetBits;
  }
  w.Copy(record, from, HoleRecordBits(flags) - from);
  w.Finish();
  return true;
}

std::array<uint8_t, kClubRecord15Size> EncodeClubRecord15(const ClubRecord& r) {
  // The sum wraps at 16 bits and decoding subtracts CBLAT again: CBLAT 40000 with YYMM 30000
  // stores 4464, which decodes back to 30000.
  const uint16_t sum = static_cast<uint16_t>(r.CBLAT + r.YYMM);
  const uint32_t key = kLegacyKeys[sum % 3];
  std::array<uint8_t, kClubRecord15Size> out{};
  core::PutU32LE(&out[0], static_cast<uint32_t>(r.GCLAT) ^ key);
  core::PutU32LE(&out[4], static_cast<uint32_t>(r.GCLON) ^ key);
  core::PutU32LE(&out[8], static_cast<uint32_t>(r.GCCOS));
  core::PutU16LE(&out[12], r.CBLAT);
  core::PutU16LE(&out[14], r.CBLON);
  core::PutU32LE(&out[16], r.GCPTR);
  core::PutU16LE(&out[20], sum);
  return out;
}

ClubRecord DecodeClubRecord15(const uint8_t* b) {
  auto u16 = [b](int at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); };
  auto u32 = [b](int at) {
    return static_cast<uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16)) |
           (static_cast<uint32_t>(b[at + 3]) << 24);
  };
  const uint16_t sum = u16(20);
  const uint32_t key = kLegacyKeys[sum % 3];
  ClubRecord r;
  // The record stores neither a code nor flags, so every decoded DB15 club gets these constants.
  r.CCODE = kDb15ClubCode;
  r.flags = kDb15Flags;
  r.GCLAT = static_cast<int32_t>(u32(0) ^ key);
  r.GCLON = static_cast<int32_t>(u32(4) ^ key);
  r.GCCOS = static_cast<int32_t>(u32(8));
  r.CBLAT = u16(12);
  r.CBLON = u16(14);
  r.GCPTR = u32(16);
  r.YYMM = static_cast<uint16_t>(sum - r.CBLAT);
  return r;
}

std::array<uint8_t, kClubRecord16Size> EncodeClubRecord16(const ClubRecord& r) {
  const uint32_t key = kCoordinateKeys[r.YYMM % 3];
  auto keyed = [key](int32_t v) {
    return core::ToSignMagnitude(static_cast<int32_t>(static_cast<uint32_t>(v) ^ key),
                                 kDb16Coordinate);
  };
  uint16_t cblon = r.CBLON > 16383 ? 16383 : r.CBLON;
  if (cblon == 0) cblon = 1;
  std::array<uint8_t, kClubRecord16Size> out{};
  PackedBits<kClubRecord16Size> w(out);
  w.Write(r.CCODE, 30);
  w.Write(r.YYMM, 13);
  w.Write(keyed(r.GCLAT), kDb16Coordinate);
  w.Write(keyed(r.GCLON), kDb16Coordinate);
  w.Write(static_cast<uint32_t>(r.GCCOS), 19);
  w.Write(r.CBLAT, 14);
  w.Write(cblon, 14);
  w.Write(r.GCPTR, 24);
  w.Finish();
  return out;
}

ClubRecord DecodeClubRecord16(const uint8_t* b) {
  core::BitReader bits(core::ByteSpan(b, kClubRecord16Size));
  ClubRecord r;
  r.CCODE = bits.Read(30);
  r.YYMM = static_cast<uint16_t>(bits.Read(13));
  // YYMM comes before the coordinates, so the key is known before they are read.
  const uint32_t key = kCoordinateKeys[r.YYMM % 3];
  auto unkeyed = [key](uint32_t field) {
    return static_cast<int32_t>(
        static_cast<uint32_t>(core::FromSignMagnitude(field, kDb16Coordinate)) ^ key);
  };
  r.GCLAT = unkeyed(bits.Read(kDb16Coordinate));
  r.GCLON = unkeyed(bits.Read(kDb16Coordinate));
  r.GCCOS = static_cast<int32_t>(bits.Read(19));
  r.CBLAT = static_cast<uint16_t>(bits.Read(14));
  r.CBLON = static_cast<uint16_t>(bits.Read(14));
  r.GCPTR = bits.Read(24);
  r.flags = kDb16Flags;
  return r;
}

std::array<uint8_t, kHoleRecord15Size> EncodeHoleRecord15(const HoleRecord& h) {
  const uint16_t key = static_cast<uint16_t>(HoleKey(h.K));
  std::array<uint8_t, kHoleRecord15Size> out{};
  out[0] = h.H;
  out[1] = h.K;
  for (int i = 0; i < 8; ++i) {
    // Points start at byte 2, A then B for each point; point 7 ends at byte 33, just before V2 and
    // V0.
    core::PutU16LE(&out[2 + 4 * i], static_cast<uint16_t>(h.point[i].A) ^ key);
    core::PutU16LE(&out[4 + 4 * i], static_cast<uint16_t>(h.point[i].B) ^ key);
  }
  out[34] = h.value[2];
  out[35] = h.value[0];
  return out;
}

bool DecodeHoleRecord15(core::ByteSpan bytes, HoleRecord& out) {
  out = HoleRecord{};
  if (bytes.size() < kHoleRecord15Size) return false;
  out.H = bytes[0];
  out.K = bytes[1];
  // The key stays 32-bit, but the int16_t casts keep only the low 16 bits, which match the
  // encoder's 16-bit key.
  const uint32_t key = HoleKey(out.K);
  for (int i = 0; i < 8; ++i) {
    uint32_t a = 0, b = 0;
    core::ReadU16LE(bytes, 2 + 4 * i, a);
    core::ReadU16LE(bytes, 4 + 4 * i, b);
    out.point[i] = {static_cast<int16_t>(a ^ key), static_cast<int16_t>(b ^ key)};
  }
  out.value[2] = bytes[34];
  out.value[0] = bytes[35];
  return true;
}

bool EncodeHoleRecord16(const HoleRecord& h, std::array<uint8_t, kHoleRecord16Size>& out) {
  PackedBits<kHoleRecord16Size> w(out);
  w.Write(h.H, 5);
  w.Write(h.K, 3);
  for (uint8_t v : h.value) w.Write(v, 5);
  // Every field is still written when one does not fit, so out is complete either way; only the
  // result tells the caller.
  bool fits = true;
  for (const HolePoint& p : h.point) {
    for (int32_t v : {int32_t{p.A}, int32_t{p.B}}) {
      // What the field holds is the keyed value, so that is what must fit.
      const int32_t keyed = KeyedPoint16(v, h.K);
      if (keyed > kDb16PointLimit || keyed < -kDb16PointLimit) fits = false;
      w.Write(core::ToSignMagnitude(keyed, kDb16Point), kDb16Point);
    }
  }
  w.Finish();
  return fits;
}

bool DecodeHoleRecord16(core::ByteSpan bytes, HoleRecord& out) {
  out = HoleRecord{};
  if (bytes.size() < kHoleRecord16Size) return false;
  core::BitReader bits(bytes.first(kHoleRecord16Size));
  out.H = static_cast<uint8_t>(bits.Read(5));
  out.K = static_cast<uint8_t>(bits.Read(3));
  for (auto& v : out.value) v = static_cast<uint8_t>(bits.Read(5));
  for (HolePoint& p : out.point) {
    p.A = static_cast<int16_t>(
        KeyedPoint16(core::FromSignMagnitude(bits.Read(kDb16Point), kDb16Point), out.K));
    p.B = static_cast<int16_t>(
        KeyedPoint16(core::FromSignMagnitude(bits.Read(kDb16Point), kDb16Point), out.K));
  }
  return bits.ok();
}

int FoldToAscii(char16_t u, char out[2]) {
  struct Range {
    char16_t from, to;
    const char* fold;
  };
  static constexpr Range kFolds[] = {
      {192, 197, "A"}, {200, 203, "E"}, {204, 207, "I"}, {208, 208, "D"},  {209, 209, "N"},
      {210, 214, "O"}, {217, 220, "U"}, {221, 221, "Y"}, {223, 223, "ss"}, {224, 229, "a"},
      {232, 235, "e"}, {236, 239, "i"}, {240, 240, "d"}, {241, 241, "n"},  {242, 246, "o"},
      {249, 252, "u"}, {253, 253, "y"}, {255, 255, "y"},
  };
  // Units up to 126 pass unchanged, including NUL and '_'.
  if (u <= 126) {
    out[0] = static_cast<char>(u);
    return 1;
  }
  // Letters with marks in this range fold to their base letter: 233 lies in 232..235 and gives
  // "e", while 223 gives the two bytes "ss".
  for (const Range& r : kFolds) {
    if (u >= r.from && u <= r.to) {
      out[0] = r.fold[0];
      if (r.fold[1] == 0) return 1;
      out[1] = r.fold[1];
      return 2;
    }
  }
  // Every other unit, 127 included, becomes '*'.
  out[0] = '*';
  return 1;
}

}  // namespace qlm::coursedb
