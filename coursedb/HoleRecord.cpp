#include "coursedb/HoleRecord.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "coursedb/ClubRecord.h"
#include "coursedb/Keys.h"

namespace qlm::coursedb {

namespace {

constexpr uint32_t LowBits(uint32_t v, unsigned width) {
  return width >= 32 ? v : v & ((1u << width) - 1);
}

// A bit of a record, counted from its first, most significant bit, as the
// byte that holds it and the bit within the byte.
struct BitAt {
  uint8_t byte = 0;
  uint8_t shift = 0;
  constexpr BitAt() = default;
  constexpr explicit BitAt(unsigned bit)
      : byte(static_cast<uint8_t>(bit / 8)), shift(static_cast<uint8_t>(bit % 8)) {}
};

// Where the parts of a record lie for one flags value. The head, the left
// green, T1 and T2 come first at fixed bits, then the tees after T2, whose
// positions depend only on the two tee delta widths; the parts after them
// move with the flags.
struct HoleLayout {
  uint16_t bits = 0;
  uint8_t size = 0;  // whole bytes
  uint8_t tees = 0;  // tees after T2, 1..4
  BitAt leftOffsets;
  BitAt right;  // the right green
  BitAt rightOffsets;
  BitAt values;
  BitAt pins;
  bool offsets = false;
  bool rightGreen = false;
  bool explicitValues = false;
  bool hasPins = false;
};

constexpr unsigned kSecondTeeBit = 74;
constexpr unsigned kOffsetsBits = 8 + 9 + 8 + 9;
constexpr unsigned kRightGreenBits = 11 + 12;
constexpr unsigned kPinsBits = 2 * (12 + 13);

constexpr HoleLayout MakeLayout(uint8_t flags) {
  HoleLayout l;
  const unsigned secondA = (flags & kWideSecondTee) ? 11 : 9;
  const unsigned teeA = (flags & kWideTeeDeltas) ? 11 : 9;
  l.tees = static_cast<uint8_t>(TeeChainEnd(flags) - 4);
  l.offsets = flags & kGreenOffsets;
  l.rightGreen = flags & kRightGreen;
  l.explicitValues = flags & kExplicitValues;
  l.hasPins = flags & kPins;
  unsigned at = kSecondTeeBit + 2 * secondA + 1;
  at += l.tees * (2 * teeA + 1);
  l.leftOffsets = BitAt(at);
  if (l.offsets) at += kOffsetsBits;
  l.right = BitAt(at);
  l.rightOffsets = BitAt(at + kRightGreenBits);
  if (l.rightGreen) at += kRightGreenBits + (l.offsets ? kOffsetsBits : 0);
  l.values = BitAt(at);
  if (l.explicitValues) at += 5 * (l.tees + 1) + (l.rightGreen ? 5 : 0);
  l.pins = BitAt(at);
  if (l.hasPins) at += kPinsBits;
  l.bits = static_cast<uint16_t>(at);
  l.size = static_cast<uint8_t>((at + 7) / 8);
  return l;
}

constexpr std::array<HoleLayout, 256> kLayouts = [] {
  std::array<HoleLayout, 256> table{};
  for (unsigned f = 0; f < 256; ++f) table[f] = MakeLayout(static_cast<uint8_t>(f));
  return table;
}();

// Records are decoded straight from the block's bytes while at least this
// many follow a record's start, so that every 8-byte load stays inside; the
// last records of a block are decoded from a padded copy.
constexpr size_t kMaxHoleRecordSize = 45;
constexpr size_t kReadSlack = 7;
static_assert(
    [] {
      for (const HoleLayout& l : kLayouts) {
        if (l.size > kMaxHoleRecordSize) return false;
      }
      return true;
    }(),
    "the padded copy holds the longest record");

// Reads the fields of one record in their stored order, most significant
// bit first, from bytes that may be too few: a read past the end fails, and
// so does every later one. Only truncated records come this way.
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

class FieldReader {
 public:
  explicit FieldReader(core::ByteSpan bytes) : bits_(bytes) {}
  void SetKey(uint16_t key) { key_ = key; }
  uint32_t Plain(unsigned width) { return bits_.Read(width); }
  int32_t Signed(unsigned width) { return core::FromSignMagnitude(bits_.Read(width), width); }
  int32_t Keyed(unsigned width) {
    return core::FromSignMagnitude(bits_.Read(width) ^ LowBits(key_, width), width);
  }
  bool ok() const { return bits_.ok(); }

 private:
  CheckedBits bits_;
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

// Field by field in stored order, for records cut short: everything before
// the cut is decoded, everything after it left as a default record has it.
bool DecodeChecked(core::ByteSpan bytes, uint8_t flags, HoleRecord& r) {
  FieldReader in(bytes);
  r = HoleRecord{};
  r.H = static_cast<uint8_t>(in.Plain(5));
  r.K = static_cast<uint8_t>(in.Plain(3));
  in.SetKey(kHoleKeys[r.K % 3]);
  const int n = TeeChainEnd(flags);
  HolePoint* p = r.point;
  auto next = [&in](const HolePoint& from, unsigned widthA) {
    const int32_t a = in.Keyed(widthA);
    const int32_t b = in.Keyed(widthA + 1);
    return HolePoint{Add(from.A, a), Add(from.B, b)};
  };

  p[kLeftGreenPoint].A = static_cast<int16_t>(in.Keyed(15));
  p[kLeftGreenPoint].B = static_cast<int16_t>(in.Keyed(16));
  r.value[0] = static_cast<uint8_t>(in.Plain(5));
  p[kFirstTeePoint] = next(p[kLeftGreenPoint], 12);
  r.value[2] = static_cast<uint8_t>(in.Plain(5));
  const unsigned secondA = (flags & kWideSecondTee) ? 11 : 9;
  const unsigned teeA = (flags & kWideTeeDeltas) ? 11 : 9;
  for (int i = 3; i < n; ++i) p[i] = next(p[i - 1], i == 3 ? secondA : teeA);
  for (int i = n; i < 8; ++i) p[i] = p[n - 1];
  if (flags & kGreenOffsets) ReadOffsets(in, r.leftFront, r.leftBack);
  p[kRightGreenPoint] = p[kLeftGreenPoint];
  if (flags & kRightGreen) {
    p[kRightGreenPoint] = next(p[kLeftGreenPoint], 11);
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
  if (!stored[1]) r.value[1] = p[1] == p[0] ? 0 : r.value[0];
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

// The fast path, for records known to have kReadSlack bytes after them.
// A field is taken from a 64-bit big-endian load shifted so that the
// field's first bit is the top one; fields that lie together share a load.

[[gnu::always_inline]] inline uint64_t Window(const uint8_t* record, BitAt at) {
  uint64_t word;
  std::memcpy(&word, record + at.byte, 8);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word << at.shift;
}
[[gnu::always_inline]] inline uint64_t Window(const uint8_t* record, unsigned bit) {
  return Window(record, BitAt(bit));
}

// The `width`-bit field at bit `at` of a top-aligned window.
[[gnu::always_inline]] inline uint32_t Field(uint64_t window, unsigned at, unsigned width) {
  return static_cast<uint32_t>((window << at) >> (64 - width));
}

// The signed fields are decoded eight at a time, as 16-bit lanes: a point
// is the lane pair A, B, which is how HolePoint lies in memory.
using Lanes = uint16_t __attribute__((vector_size(16)));
using Pairs = uint32_t __attribute__((vector_size(16)));
using Halves = uint64_t __attribute__((vector_size(16)));
using Bytes8 = uint8_t __attribute__((vector_size(8)));

static_assert(std::endian::native == std::endian::little,
              "a lane pair's low lane is A, the first member of HolePoint");
static_assert(sizeof(HolePoint) == 4 && offsetof(HolePoint, B) == 2);
static_assert(offsetof(HoleRecord, K) == offsetof(HoleRecord, H) + 1);
static_assert(offsetof(HoleRecord, leftBack) == offsetof(HoleRecord, leftFront) + 4 &&
                  offsetof(HoleRecord, rightFront) == offsetof(HoleRecord, leftFront) + 8 &&
                  offsetof(HoleRecord, rightBack) == offsetof(HoleRecord, leftFront) + 12,
              "the four offsets are stored as one run of lanes");

[[gnu::always_inline]] inline Lanes LanesOf(uint64_t low, uint64_t high) {
  return std::bit_cast<Lanes>(Halves{low, high});
}

// Sign and magnitude to two's complement in each lane, `sign` holding each
// lane's sign bit; -0 comes out as 0.
[[gnu::always_inline]] inline Lanes FromSignMagnitude(Lanes fields, Lanes sign) {
  const Lanes magnitude = fields & (sign - 1);
  const auto negative = std::bit_cast<Lanes>((fields & sign) == sign);
  return (magnitude ^ negative) - negative;
}

// A pair field of A then B, B one bit wider, at bit `at` of a top-aligned
// window, as the lane pair A, B. Each lane holds its field in its low bits;
// what lies above a field in its lane is left for the sign-magnitude step,
// which masks it off, so each field costs a shift.
template <unsigned kWidthA>
[[gnu::always_inline]] inline uint32_t Pair(uint64_t window, unsigned at) {
  const auto a = static_cast<uint16_t>(window >> (64 - at - kWidthA));
  const auto b = static_cast<uint32_t>(window >> (64 - at - 2 * kWidthA - 1));
  return a | b << 16;
}

// A pair field as it is stored, in the low bits of the result and with
// whatever followed it above: SplitPairs turns four of them into lanes.
template <unsigned kWidthA>
[[gnu::always_inline]] inline uint32_t RawPair(uint64_t window, unsigned at) {
  return static_cast<uint32_t>(window >> (64 - at - 2 * kWidthA - 1));
}
template <unsigned kWidthA>
[[gnu::always_inline]] inline Pairs SplitPairs(Pairs raw) {
  return (raw >> (kWidthA + 1) & 0xFFFF) | raw << 16;
}

// Four 8- or 12-bit A, 9- or 13-bit B fields as lanes: green offsets or pins.
template <unsigned kWidthA>
[[gnu::always_inline]] inline uint64_t Quad(uint64_t window) {
  const uint64_t first = Pair<kWidthA>(window, 0);
  const uint64_t second = Pair<kWidthA>(window, 2 * kWidthA + 1);
  return first | second << 32;
}

constexpr uint32_t SignPair(unsigned widthA) {
  return (1u << (widthA - 1)) | (1u << widthA) << 16;
}
constexpr uint32_t KeyPair(uint16_t key, unsigned widthA) {
  return LowBits(key, widthA) | LowBits(key, widthA + 1) << 16;
}

// Lanes of the point chain: left green, right green, T1, T2, then the four
// tees after T2. The left green is stored whole, every other point as a
// delta from the one it follows.
template <unsigned kSecondA, unsigned kTeeA>
struct ChainLanes {
  static constexpr unsigned kWidthA[8] = {15, 11, 12, kSecondA, kTeeA, kTeeA, kTeeA, kTeeA};
  static constexpr std::array<uint32_t, 8> Signs() {
    std::array<uint32_t, 8> v{};
    for (unsigned i = 0; i < 8; ++i) v[i] = SignPair(kWidthA[i]);
    return v;
  }
  // Indexed by K.
  static constexpr std::array<std::array<uint32_t, 8>, 8> Keys() {
    std::array<std::array<uint32_t, 8>, 8> v{};
    for (unsigned k = 0; k < 8; ++k) {
      for (unsigned i = 0; i < 8; ++i) v[k][i] = KeyPair(kHoleKeys[k % 3], kWidthA[i]);
    }
    return v;
  }
};

// Four of the lane pairs of a table, from `first` on.
[[gnu::always_inline]] inline Pairs Load4(const uint32_t* first) {
  Pairs v;
  std::memcpy(&v, first, sizeof v);
  return v;
}

// HolePoint has default member values, so it is not trivial; its bytes are
// still plain lanes.
template <typename T>
[[gnu::always_inline]] inline void StoreLanes(void* to, const T& lanes, size_t bytes) {
  std::memcpy(to, &lanes, bytes);
}

// What a block's records share beyond their layout: which chain lanes they
// hold, so that the key never turns an absent delta into a step, and which
// values an explicit-values record stores.
struct BlockShape {
  Pairs present[2];
  uint64_t storedValues = 0;
  explicit BlockShape(const HoleLayout& l) {
    const uint32_t all = ~0u;
    present[0] = Pairs{all, l.rightGreen ? all : 0, all, all};
    for (unsigned t = 0; t < 4; ++t) present[1][t] = t < l.tees ? all : 0;
    for (unsigned i = 3; i < l.tees + 4u; ++i) storedValues |= uint64_t{0xFF} << (8 * i);
  }
};

// T2's and the later tees' delta widths are the template arguments: with
// them fixed every chain field lies at a fixed bit. The other flags move
// parts of the record or leave them out; they are tested per record, which
// costs little as every record of a block takes the same way.
template <unsigned kSecondA, unsigned kTeeA>
[[gnu::always_inline]] inline void DecodeFast(const uint8_t* record, const HoleLayout& l,
                                              const BlockShape& shape, HoleRecord& r) {
  using Chain = ChainLanes<kSecondA, kTeeA>;
  alignas(16) static constexpr auto kSigns = Chain::Signs();
  alignas(16) static constexpr auto kKeys = Chain::Keys();
  constexpr unsigned kFirstTee = kSecondTeeBit + 2 * kSecondA + 1;
  constexpr unsigned kTeeBits = 2 * kTeeA + 1;

  const uint64_t head = Window(record, 0);     // bits 0..63
  const uint64_t middle = Window(record, 40);  // bits 40..103
  const unsigned k = record[0] & 7;
  r.H = static_cast<uint8_t>(record[0] >> 3);
  r.K = static_cast<uint8_t>(k);

  // The chain's fields, key and sign still on.
  uint64_t right = 0, teesLow = 0, teesHigh = 0;
  if (l.rightGreen) right = Pair<11>(Window(record, l.right), 0);
  {
    // One or two tees after T2 lie in the first load, three or four need
    // the second, which may be past a short record's end otherwise.
    const uint64_t window = Window(record, kFirstTee);
    teesLow = RawPair<kTeeA>(window, 0) | uint64_t{RawPair<kTeeA>(window, kTeeBits)} << 32;
    if (l.tees > 2) {
      const uint64_t more = Window(record, kFirstTee + 2 * kTeeBits);
      teesHigh = RawPair<kTeeA>(more, 0) | uint64_t{RawPair<kTeeA>(more, kTeeBits)} << 32;
    }
  }
  const Lanes fields0 = LanesOf(Pair<15>(head, 8) | right << 32,
                                Pair<12>(middle, 4) | uint64_t{Pair<kSecondA>(middle, 34)} << 32);
  const Lanes fields1 =
      std::bit_cast<Lanes>(SplitPairs<kTeeA>(std::bit_cast<Pairs>(LanesOf(teesLow, teesHigh))));
  const Pairs keyed0 = (std::bit_cast<Pairs>(fields0) ^ Load4(&kKeys[k][0])) & shape.present[0];
  const Pairs keyed1 = (std::bit_cast<Pairs>(fields1) ^ Load4(&kKeys[k][4])) & shape.present[1];
  const Pairs signs0 = Load4(&kSigns[0]), signs1 = Load4(&kSigns[4]);
  const Pairs magnitudes0 = std::bit_cast<Pairs>(std::bit_cast<Lanes>(signs0) - 1);
  const Pairs magnitudes1 = std::bit_cast<Pairs>(std::bit_cast<Lanes>(signs1) - 1);
  const auto deltas0 = std::bit_cast<Pairs>(
      FromSignMagnitude(std::bit_cast<Lanes>(keyed0), std::bit_cast<Lanes>(signs0)));
  const auto deltas1 = std::bit_cast<Pairs>(
      FromSignMagnitude(std::bit_cast<Lanes>(keyed1), std::bit_cast<Lanes>(signs1)));

  // Green, right green, T1 and T2 from green and the deltas; then the tees,
  // by a running sum over the four, from T2.
  const Pairs none{};
  const Pairs green = __builtin_shufflevector(deltas0, none, 4, 0, 0, 0);
  const Pairs t1 = __builtin_shufflevector(deltas0, none, 4, 4, 4, 2);
  const Lanes points0 =
      std::bit_cast<Lanes>(deltas0) + std::bit_cast<Lanes>(green) + std::bit_cast<Lanes>(t1);
  Lanes points1 = std::bit_cast<Lanes>(deltas1) +
                  std::bit_cast<Lanes>(__builtin_shufflevector(deltas1, none, 4, 0, 1, 2));
  points1 += std::bit_cast<Lanes>(
      __builtin_shufflevector(std::bit_cast<Pairs>(points1), none, 4, 4, 0, 1));
  points1 += std::bit_cast<Lanes>(
      __builtin_shufflevector(std::bit_cast<Pairs>(points0), none, 3, 3, 3, 3));
  StoreLanes(&r.point[0], points0, 16);
  StoreLanes(&r.point[4], points1, 16);

  // Values not stored follow the points: a green or tee that repeats the
  // point before it, its delta zero, has none; absent points repeat the
  // last one. A delta is zero when its magnitude bits are, which is known
  // before the deltas themselves. A zero delta is all-ones in the
  // comparison; its low byte becomes the value's mask.
  const uint64_t v0 = Field(head, 39, 5);
  const uint64_t v2 = Field(middle, 29, 5);
  const auto zero0 = (keyed0 & magnitudes0) == 0;
  const auto zero1 = (keyed1 & magnitudes1) == 0;
#if defined(__SSE2__)
  // Narrowing by signed saturation keeps all-ones and zero as they are.
  const __m128i narrow =
      _mm_packs_epi32(std::bit_cast<__m128i>(zero0), std::bit_cast<__m128i>(zero1));
  const auto still = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_packs_epi16(narrow, narrow)));
#else
  const Lanes stillLanes = __builtin_shufflevector(
      std::bit_cast<Lanes>(zero0), std::bit_cast<Lanes>(zero1), 0, 2, 4, 6, 8, 10, 12, 14);
  const auto still = std::bit_cast<uint64_t>(__builtin_convertvector(stillLanes, Bytes8));
#endif
  // The left green and T1, lanes 0 and 2, always have theirs.
  uint64_t values = (v0 * 0x0101u | v2 * 0x0101010101010000u) & ~(still & 0xFFFFFFFFFF00FF00u);
  if (l.explicitValues) {
    // T2 and the tees after it, in order, then the right green's.
    const uint64_t window = Window(record, l.values);
    uint64_t stored = 0;
    for (unsigned i = 0; i < 5; ++i) stored |= uint64_t{Field(window, 5 * i, 5)} << (8 * (i + 3));
    values = (values & ~shape.storedValues) | (stored & shape.storedValues);
    if (l.rightGreen) {
      values = (values & ~uint64_t{0xFF00}) | uint64_t{Field(window, 5 * (l.tees + 1), 5)} << 8;
    }
  }
  std::memcpy(r.value, &values, 8);

  // Offsets of both greens and the pins: plain signed fields.
  Lanes offsets{}, pins{};
  if (l.offsets) {
    constexpr uint64_t kSigns = uint64_t{SignPair(8)} * 0x100000001u;
    const uint64_t left = Quad<8>(Window(record, l.leftOffsets));
    const uint64_t right = l.rightGreen ? Quad<8>(Window(record, l.rightOffsets)) : 0;
    offsets = FromSignMagnitude(LanesOf(left, right), LanesOf(kSigns, kSigns));
  }
  if (l.hasPins) {
    constexpr uint64_t kSigns = uint64_t{SignPair(12)} * 0x100000001u;
    pins = FromSignMagnitude(LanesOf(Quad<12>(Window(record, l.pins)), 0), LanesOf(kSigns, 0));
  }
  StoreLanes(&r.leftFront, offsets, 16);
  StoreLanes(&r.pin[0], pins, 8);
}

// Decodes `count` records of the layout's size from `records`, which holds
// at least that many.
template <unsigned kSecondA, unsigned kTeeA>
void DecodeBlock(core::ByteSpan records, const HoleLayout& l, size_t count, HoleRecord* out) {
  const BlockShape shape(l);
  const size_t size = l.size;
  const size_t direct =
      records.size() < kReadSlack ? 0 : std::min(count, (records.size() - kReadSlack) / size);
  const uint8_t* from = records.data();
  for (size_t i = 0; i < direct; ++i) {
    DecodeFast<kSecondA, kTeeA>(from + i * size, l, shape, out[i]);
  }
  for (size_t i = direct; i < count; ++i) {
    uint8_t padded[kMaxHoleRecordSize + kReadSlack] = {};
    std::memcpy(padded, from + i * size, size);
    DecodeFast<kSecondA, kTeeA>(padded, l, shape, out[i]);
  }
}

void DecodeBlock(core::ByteSpan records, uint8_t flags, size_t count, HoleRecord* out) {
  const HoleLayout& l = kLayouts[flags];
  switch (flags & (kWideSecondTee | kWideTeeDeltas)) {
    case 0:
      return DecodeBlock<9, 9>(records, l, count, out);
    case kWideTeeDeltas:
      return DecodeBlock<9, 11>(records, l, count, out);
    case kWideSecondTee:
      return DecodeBlock<11, 9>(records, l, count, out);
    default:
      return DecodeBlock<11, 11>(records, l, count, out);
  }
}

}  // namespace

uint32_t HoleRecordBits(uint8_t flags) {
  return kLayouts[flags].bits;
}

constinit const std::array<uint8_t, 256> kHoleRecordSizes = [] {
  std::array<uint8_t, 256> sizes{};
  for (size_t f = 0; f < sizes.size(); ++f) sizes[f] = static_cast<uint8_t>(kLayouts[f].size);
  return sizes;
}();

bool DecodeHoleRecord(core::ByteSpan bytes, uint8_t flags, HoleRecord& r) {
  if (bytes.size() >= HoleRecordSize(flags)) {
    DecodeBlock(bytes, flags, 1, &r);
    return true;
  }
  return DecodeChecked(bytes, flags, r);
}

bool DecodeHoleRecords(core::ByteSpan records, uint8_t flags, size_t count, HoleRecord* out) {
  if (records.size() / HoleRecordSize(flags) < count) return false;
  DecodeBlock(records, flags, count, out);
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
