#include "coursedb/HoleRecord.h"

#include <array>
#include <cstring>
#include <utility>

#include "coursedb/ClubRecord.h"
#include "coursedb/Keys.h"

namespace qlm::coursedb {

namespace {

uint32_t LowBits(uint32_t v, unsigned width) {
  return width >= 32 ? v : v & ((1u << width) - 1);
}

// Reads the fields of one record in their stored order, most significant
// bit first, from bytes that may be too few: a read past the end fails, and
// so does every later one. Fields are at most 16 bits wide, so a 32-bit
// window over the bytes holds any of them.
class CheckedBits {
 public:
  explicit CheckedBits(core::ByteSpan bytes) : bytes_(bytes) {}
  uint32_t Read(unsigned width) {
    if (width == 0) return 0;
    if (!ok_ || bit_ + width > uint64_t{bytes_.size()} * 8) {
      ok_ = false;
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
  bool ok() const { return ok_; }

 private:
  core::ByteSpan bytes_;
  uint64_t bit_ = 0;
  bool ok_ = true;
};

// The same over bytes known to hold the whole record and 7 more, so that no
// read can pass the end: each field is one unaligned 64-bit load and two
// shifts. Decoding every hole of a catalogue spends most of its time here,
// which is why the reader stays inline.
constexpr size_t kMaxHoleRecordSize = 45;
constexpr size_t kReadSlack = 7;

class RecordBits {
 public:
  explicit RecordBits(const uint8_t* bytes) : bytes_(bytes) {}
  [[gnu::always_inline]] uint32_t Read(unsigned width) {
    uint64_t window;
    std::memcpy(&window, bytes_ + (bit_ >> 3), 8);
    window = __builtin_bswap64(window);
    const auto value = static_cast<uint32_t>((window << (bit_ & 7)) >> (63 - width) >> 1);
    bit_ += width;
    return value;
  }
  bool ok() const { return true; }

 private:
  const uint8_t* bytes_;
  uint32_t bit_ = 0;
};

template <typename Bits>
class FieldReader {
 public:
  template <typename... Args>
  explicit FieldReader(Args&&... args) : bits_(std::forward<Args>(args)...) {}
  void SetKey(uint16_t key) { key_ = key; }
  [[gnu::always_inline]] uint32_t Plain(unsigned width) { return bits_.Read(width); }
  [[gnu::always_inline]] int32_t Signed(unsigned width) {
    return core::FromSignMagnitude(bits_.Read(width), width);
  }
  [[gnu::always_inline]] int32_t Keyed(unsigned width) {
    return core::FromSignMagnitude(bits_.Read(width) ^ LowBits(key_, width), width);
  }
  bool ok() const { return bits_.ok(); }

 private:
  Bits bits_;
  uint16_t key_ = 0;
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
static_assert(
    [] {
      for (uint16_t bits : kBits) {
        if (bits > 8 * kMaxHoleRecordSize) return false;
      }
      return true;
    }(),
    "RecordBits holds the longest record");

template <typename Reader>
[[gnu::always_inline]] inline void ReadOffsets(Reader& in, HolePoint& front, HolePoint& back) {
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

namespace {

// `flags` is a byte, or a std::integral_constant for the copies made for
// each flags value: with the flags known every field lies at a fixed bit,
// so each read is a load and constant shifts and the chains unroll.
template <typename Reader, typename Flags>
[[gnu::always_inline]] inline bool Decode(Reader& in, Flags flags, HoleRecord& r) {
  r = HoleRecord{};
  r.H = static_cast<uint8_t>(in.Plain(5));
  r.K = static_cast<uint8_t>(in.Plain(3));
  in.SetKey(kHoleKeys[r.K % 3]);
  const int n = TeeChainEnd(flags);
  HolePoint* p = r.point;
  // The chain is built in locals, and whether each point repeats the one
  // before is noted as it is made: reading the points back from the record
  // just after storing them half by half stalls the store buffer.
  bool repeats[8] = {};
  auto next = [&in](const HolePoint& from, unsigned widthA) {
    const int32_t a = in.Keyed(widthA);
    const int32_t b = in.Keyed(widthA + 1);
    return HolePoint{Add(from.A, a), Add(from.B, b)};
  };

  HolePoint green;
  green.A = static_cast<int16_t>(in.Keyed(15));
  green.B = static_cast<int16_t>(in.Keyed(16));
  p[kLeftGreenPoint] = green;
  r.value[0] = static_cast<uint8_t>(in.Plain(5));
  HolePoint last = next(green, 12);
  p[kFirstTeePoint] = last;
  r.value[2] = static_cast<uint8_t>(in.Plain(5));
  const unsigned secondA = (flags & kWideSecondTee) ? 11 : 9;
  const unsigned teeA = (flags & kWideTeeDeltas) ? 11 : 9;
#pragma GCC unroll 8
  for (int i = 3; i < n; ++i) {
    const HolePoint point = next(last, i == 3 ? secondA : teeA);
    repeats[i] = point == last;
    p[i] = last = point;
  }
#pragma GCC unroll 8
  for (int i = n; i < 8; ++i) {
    p[i] = last;
    repeats[i] = true;
  }
  if (flags & kGreenOffsets) ReadOffsets(in, r.leftFront, r.leftBack);
  HolePoint right = green;
  if (flags & kRightGreen) {
    right = next(green, 11);
    if (flags & kGreenOffsets) ReadOffsets(in, r.rightFront, r.rightBack);
  }
  p[kRightGreenPoint] = right;
  repeats[kRightGreenPoint] = right == green;

  // Values that are not stored follow from the points: a green or tee that
  // repeats the previous point has none.
  bool stored[8] = {true, false, true, false, false, false, false, false};
  if (flags & kExplicitValues) {
#pragma GCC unroll 8
    for (int i = 3; i < n; ++i) {
      r.value[i] = static_cast<uint8_t>(in.Plain(5));
      stored[i] = true;
    }
    if (flags & kRightGreen) {
      r.value[1] = static_cast<uint8_t>(in.Plain(5));
      stored[1] = true;
    }
  }
  if (!stored[1]) r.value[1] = repeats[1] ? 0 : r.value[0];
#pragma GCC unroll 8
  for (int i = 3; i < 8; ++i) {
    if (!stored[i]) r.value[i] = repeats[i] ? 0 : r.value[2];
  }

  if (flags & kPins) {
    for (auto& pin : r.pin) {
      pin.A = static_cast<int16_t>(in.Signed(12));
      pin.B = static_cast<int16_t>(in.Signed(13));
    }
  }
  return in.ok();
}

// Decodes `count` records of the flags' size from `records`, which holds at
// least that many; the last ones, which have too few bytes after them for
// the reader's loads, are decoded from a padded copy.
using FixedDecoder = void (*)(core::ByteSpan records, size_t count, HoleRecord* out);

template <uint8_t kFlags>
void DecodeFixed(core::ByteSpan records, size_t count, HoleRecord* out) {
  constexpr std::integral_constant<uint8_t, kFlags> flags;
  constexpr size_t size = (kBits[kFlags] + 7) / 8;
  uint8_t padded[kMaxHoleRecordSize + kReadSlack] = {};
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* from = records.data() + i * size;
    if (records.size() - i * size < size + kReadSlack) {
      std::memcpy(padded, from, size);
      from = padded;
    }
    FieldReader<RecordBits> in(from);
    Decode(in, flags, out[i]);
  }
}

template <size_t... kFlags>
constexpr std::array<FixedDecoder, 256> MakeFixedDecoders(std::index_sequence<kFlags...>) {
  return {&DecodeFixed<static_cast<uint8_t>(kFlags)>...};
}

constexpr std::array<FixedDecoder, 256> kFixedDecoders =
    MakeFixedDecoders(std::make_index_sequence<256>{});

}  // namespace

bool DecodeHoleRecord(core::ByteSpan bytes, uint8_t flags, HoleRecord& r) {
  if (bytes.size() >= HoleRecordSize(flags)) {
    kFixedDecoders[flags](bytes, 1, &r);
    return true;
  }
  FieldReader<CheckedBits> in(bytes);
  return Decode(in, flags, r);
}

bool DecodeHoleRecords(core::ByteSpan records, uint8_t flags, size_t count, HoleRecord* out) {
  if (records.size() / HoleRecordSize(flags) < count) return false;
  kFixedDecoders[flags](records, count, out);
  return true;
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
