#include "coursedb/HoleRecord.h"

#include <array>

#include "coursedb/ClubRecord.h"
#include "coursedb/Keys.h"

namespace qlm::coursedb {

namespace {

uint32_t LowBits(uint32_t v, unsigned width) {
  return width >= 32 ? v : v & ((1u << width) - 1);
}

// Reads the fields of one record in their stored order, most significant
// bit first. Fields are at most 16 bits wide, so a 32-bit window over the
// bytes holds any of them; reading by window rather than bit by bit matters
// when a whole catalogue is decoded.
class FieldReader {
 public:
  explicit FieldReader(core::ByteSpan bytes) : bytes_(bytes) {}
  void SetKey(uint16_t key) { key_ = key; }
  uint32_t Plain(unsigned width) { return Read(width); }
  int32_t Signed(unsigned width) { return core::FromSignMagnitude(Read(width), width); }
  int32_t Keyed(unsigned width) {
    return core::FromSignMagnitude(Read(width) ^ LowBits(key_, width), width);
  }
  bool ok() const { return ok_; }

 private:
  uint32_t Read(unsigned width) {
    if (width == 0) return 0;
    if (!ok_ || bit_ + width > uint64_t{bytes_.size()} * 8) {
      ok_ = false;  // a read past the end fails, and so does every later one
      return 0;
    }
    const size_t at = static_cast<size_t>(bit_ >> 3);
    uint32_t window = 0;
    for (size_t i = 0; i < 4; ++i) {
      window = (window << 8) | (at + i < bytes_.size() ? bytes_[at + i] : 0u);
    }
    const uint32_t value = (window << (bit_ & 7)) >> (32 - width);
    bit_ += width;
    return value;
  }

  core::ByteSpan bytes_;
  uint64_t bit_ = 0;
  uint16_t key_ = 0;
  bool ok_ = true;
};

class FieldWriter {
 public:
  void SetKey(uint16_t key) { key_ = key; }
  void Plain(uint32_t v, unsigned width) {
    if (v != LowBits(v, width)) fits_ = false;
    bits_.Write(v, width);
  }
  void Signed(int32_t v, unsigned width) { bits_.Write(Magnitude(v, width), width); }
  void Keyed(int32_t v, unsigned width) {
    bits_.Write(Magnitude(v, width) ^ LowBits(key_, width), width);
  }
  core::BitWriter& bits() { return bits_; }
  bool fits() const { return fits_; }

 private:
  uint32_t Magnitude(int32_t v, unsigned width) {
    const int64_t limit = (int64_t{1} << (width - 1)) - 1;
    if (v > limit || v < -limit) fits_ = false;
    return core::ToSignMagnitude(v, width);
  }
  core::BitWriter bits_;
  uint16_t key_ = 0;
  bool fits_ = true;
};

int16_t Add(int32_t base, int32_t delta) {
  return static_cast<int16_t>(base + delta);
}

constexpr std::array<uint16_t, 256> MakeBitTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned f = 0; f < 256; ++f) {
    const unsigned teeBits = (f & kWideTeeDeltas) ? 23 : 19;
    const unsigned extraTees = ((f >> 4) & 3) + 1;  // n - 4
    unsigned bits = 93;
    if (f & kRightGreen) bits += 23;
    if (f & kWideSecondTee) bits += 4;
    bits += extraTees * teeBits;
    if (f & kGreenOffsets) bits += (f & kRightGreen) ? 68 : 34;
    if (f & kPins) bits += 50;
    if (f & kExplicitValues) bits += 10 + 5 * ((f >> 4) & 3) + ((f & kRightGreen) ? 5 : 0);
    table[f] = static_cast<uint16_t>(bits);
  }
  return table;
}

constexpr std::array<uint16_t, 256> kBits = MakeBitTable();

void ReadOffsets(FieldReader& in, HolePoint& front, HolePoint& back) {
  front.A = static_cast<int16_t>(in.Signed(8));
  front.B = static_cast<int16_t>(in.Signed(9));
  back.A = static_cast<int16_t>(in.Signed(8));
  back.B = static_cast<int16_t>(in.Signed(9));
}

void WriteOffsets(FieldWriter& out, const HolePoint& front, const HolePoint& back) {
  out.Signed(front.A, 8);
  out.Signed(front.B, 9);
  out.Signed(back.A, 8);
  out.Signed(back.B, 9);
}

}  // namespace

uint32_t HoleRecordBits(uint8_t flags) {
  return kBits[flags];
}

uint32_t HoleRecordSize(uint8_t flags) {
  return (kBits[flags] + 7) / 8;
}

bool DecodeHoleRecord(core::ByteSpan bytes, uint8_t flags, HoleRecord& r) {
  r = HoleRecord{};
  FieldReader in(bytes);
  r.H = static_cast<uint8_t>(in.Plain(5));
  r.K = static_cast<uint8_t>(in.Plain(3));
  in.SetKey(kHoleKeys[r.K % 3]);
  const int n = TeeChainEnd(flags);
  HolePoint* p = r.point;

  p[kLeftGreenPoint].A = static_cast<int16_t>(in.Keyed(15));
  p[kLeftGreenPoint].B = static_cast<int16_t>(in.Keyed(16));
  r.value[0] = static_cast<uint8_t>(in.Plain(5));
  p[kFirstTeePoint].A = Add(p[kLeftGreenPoint].A, in.Keyed(12));
  p[kFirstTeePoint].B = Add(p[kLeftGreenPoint].B, in.Keyed(13));
  r.value[2] = static_cast<uint8_t>(in.Plain(5));
  const unsigned secondA = (flags & kWideSecondTee) ? 11 : 9;
  p[3].A = Add(p[2].A, in.Keyed(secondA));
  p[3].B = Add(p[2].B, in.Keyed(secondA + 1));
  const unsigned teeA = (flags & kWideTeeDeltas) ? 11 : 9;
  for (int i = 4; i < n; ++i) {
    p[i].A = Add(p[i - 1].A, in.Keyed(teeA));
    p[i].B = Add(p[i - 1].B, in.Keyed(teeA + 1));
  }
  for (int i = n; i < 8; ++i) p[i] = p[n - 1];
  if (flags & kGreenOffsets) ReadOffsets(in, r.leftFront, r.leftBack);
  p[kRightGreenPoint] = p[kLeftGreenPoint];
  if (flags & kRightGreen) {
    p[kRightGreenPoint].A = Add(p[kLeftGreenPoint].A, in.Keyed(11));
    p[kRightGreenPoint].B = Add(p[kLeftGreenPoint].B, in.Keyed(12));
    if (flags & kGreenOffsets) ReadOffsets(in, r.rightFront, r.rightBack);
  }

  // Values that are not stored follow from the points: a green or tee that
  // repeats the previous point has none.
  bool stored[8] = {true, false, true, false, false, false, false, false};
  if (flags & kExplicitValues) {
    for (int i = 3; i < n; ++i) {
      r.value[i] = static_cast<uint8_t>(in.Plain(5));
      stored[i] = true;
    }
    if (flags & kRightGreen) {
      r.value[1] = static_cast<uint8_t>(in.Plain(5));
      stored[1] = true;
    }
  }
  if (!stored[1]) r.value[1] = p[kRightGreenPoint] == p[kLeftGreenPoint] ? 0 : r.value[0];
  for (int i = 3; i < 8; ++i) {
    if (!stored[i]) r.value[i] = p[i] == p[i - 1] ? 0 : r.value[2];
  }

  if (flags & kPins) {
    for (auto& pin : r.pin) {
      pin.A = static_cast<int16_t>(in.Signed(12));
      pin.B = static_cast<int16_t>(in.Signed(13));
    }
  }
  return in.ok();
}

EncodedHole EncodeHoleRecord(const HoleRecord& r, uint8_t flags) {
  FieldWriter out;
  const int n = TeeChainEnd(flags);
  const HolePoint* p = r.point;
  auto delta = [](int32_t to, int32_t from) { return to - from; };

  out.Plain(r.H, 5);
  out.Plain(r.K, 3);
  out.SetKey(kHoleKeys[r.K % 3]);
  out.Keyed(p[kLeftGreenPoint].A, 15);
  out.Keyed(p[kLeftGreenPoint].B, 16);
  out.Plain(r.value[0], 5);
  out.Keyed(delta(p[2].A, p[0].A), 12);
  out.Keyed(delta(p[2].B, p[0].B), 13);
  out.Plain(r.value[2], 5);
  const unsigned secondA = (flags & kWideSecondTee) ? 11 : 9;
  out.Keyed(delta(p[3].A, p[2].A), secondA);
  out.Keyed(delta(p[3].B, p[2].B), secondA + 1);
  const unsigned teeA = (flags & kWideTeeDeltas) ? 11 : 9;
  for (int i = 4; i < n; ++i) {
    out.Keyed(delta(p[i].A, p[i - 1].A), teeA);
    out.Keyed(delta(p[i].B, p[i - 1].B), teeA + 1);
  }
  if (flags & kGreenOffsets) WriteOffsets(out, r.leftFront, r.leftBack);
  if (flags & kRightGreen) {
    out.Keyed(delta(p[1].A, p[0].A), 11);
    out.Keyed(delta(p[1].B, p[0].B), 12);
    if (flags & kGreenOffsets) WriteOffsets(out, r.rightFront, r.rightBack);
  }
  if (flags & kExplicitValues) {
    for (int i = 3; i < n; ++i) out.Plain(r.value[i], 5);
    if (flags & kRightGreen) out.Plain(r.value[1], 5);
  }
  if (flags & kPins) {
    for (const auto& pin : r.pin) {
      out.Signed(pin.A, 12);
      out.Signed(pin.B, 13);
    }
  }

  EncodedHole result;
  result.bits = static_cast<uint32_t>(out.bits().bits());
  result.bytes = out.bits().bytes();
  result.bytes.resize(HoleRecordSize(flags), 0);
  // Whatever the flags leave out must be what decoding derives, or the
  // record would not come back as it went in.
  HoleRecord back;
  result.fits = out.fits() && DecodeHoleRecord(result.bytes, flags, back) && back == r;
  return result;
}

}  // namespace qlm::coursedb
