#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "coursedb/ClubRecord.h"
#include "coursedb/HoleRecord.h"
#include "coursedb/Keys.h"
#include "tests/coursedb/CatalogueFixtures.h"

namespace qlm::coursedb {
namespace {

TEST(HoleRecordSize, KnownSizes) {
  EXPECT_EQ(HoleRecordSize(0x00), 14u);
  EXPECT_EQ(HoleRecordBits(0x00), 112u);
  EXPECT_EQ(HoleRecordSize(0xFF), 45u);
  EXPECT_EQ(HoleRecordBits(0xFF), 360u);
  // Right green (23) + 4 tees (1 wide extra + 3 × 19) + values (10 + 15 + 5).
  EXPECT_EQ(HoleRecordBits(0x78), 93u + 23 + 4 * 19 + 30);
}

TEST(HoleRecord, EveryFlagsValueRoundTrips) {
  std::mt19937 rng(7);
  for (int flags = 0; flags < 256; ++flags) {
    for (int trial = 0; trial < 8; ++trial) {
      const HoleRecord hole = testing::RandomHole(rng, static_cast<uint8_t>(flags));
      const EncodedHole encoded = EncodeHoleRecord(hole, static_cast<uint8_t>(flags));
      ASSERT_TRUE(encoded.fits) << "flags " << flags;
      ASSERT_EQ(encoded.bits, HoleRecordBits(static_cast<uint8_t>(flags)));
      ASSERT_EQ(encoded.bytes.size(), HoleRecordSize(static_cast<uint8_t>(flags)));
      const unsigned spare = encoded.bytes.size() * 8 - encoded.bits;
      EXPECT_EQ(encoded.bytes.back() & ((1u << spare) - 1), 0u) << "unused bits must be 0";
      HoleRecord back;
      ASSERT_TRUE(DecodeHoleRecord(encoded.bytes, static_cast<uint8_t>(flags), back));
      ASSERT_EQ(back, hole) << "flags " << flags;
    }
  }
}

// Writes the fields of a flags-0 record in the documented order by hand, so
// that a field out of place shows even though encoder and decoder agree.
TEST(HoleRecord, FlagsZeroLayout) {
  HoleRecord h;
  h.H = 0x15;
  h.K = 4;  // key word 1
  h.point[0] = {-300, 1200};
  h.point[2] = {-300 + 100, 1200 - 40};
  h.point[3] = {-200 + 7, 1160 + 9};
  h.point[4] = {-193 - 3, 1169 + 2};
  for (int i = 5; i < 8; ++i) h.point[i] = h.point[4];
  h.point[1] = h.point[0];
  h.value[0] = 4;
  h.value[2] = 3;
  h.value[3] = 3;
  h.value[4] = 3;

  auto keyed = [](int32_t v, unsigned width) {
    return core::ToSignMagnitude(v, width) ^ (kHoleKeys[1] & ((1u << width) - 1));
  };
  core::BitWriter expected;
  expected.Write(0x15, 5);
  expected.Write(4, 3);
  expected.Write(keyed(-300, 15), 15);
  expected.Write(keyed(1200, 16), 16);
  expected.Write(4, 5);
  expected.Write(keyed(100, 12), 12);
  expected.Write(keyed(-40, 13), 13);
  expected.Write(3, 5);
  expected.Write(keyed(7, 9), 9);
  expected.Write(keyed(9, 10), 10);
  expected.Write(keyed(-3, 9), 9);
  expected.Write(keyed(2, 10), 10);
  ASSERT_EQ(expected.bits(), 112u);

  const EncodedHole encoded = EncodeHoleRecord(h, 0);
  EXPECT_TRUE(encoded.fits);
  EXPECT_EQ(encoded.bytes, expected.bytes());
}

// The optional parts in their documented order: left green offsets, right
// green, right green offsets, stored values, pins.
TEST(HoleRecord, OptionalPartsLayout) {
  const uint8_t flags = 0xCC;  // offsets, right green, values, pins; 3 tees
  HoleRecord h;
  h.H = 3;
  h.K = 2;  // key word 2
  h.point[0] = {100, -200};
  h.point[1] = {110, -230};
  h.point[2] = {600, 100};
  h.point[3] = {610, 90};
  for (int i = 4; i < 8; ++i) h.point[i] = {615, 80};
  h.leftFront = {5, -6};
  h.leftBack = {-7, 8};
  h.rightFront = {9, 10};
  h.rightBack = {-11, -12};
  h.pin[0] = {-13, 14};
  h.pin[1] = {15, -16};
  h.value[0] = 1;
  h.value[1] = 17;
  h.value[2] = 2;
  h.value[3] = 18;
  h.value[4] = 19;
  for (int i = 5; i < 8; ++i) h.value[i] = 0;  // absent tees repeat the last one

  auto keyed = [](int32_t v, unsigned width) {
    return core::ToSignMagnitude(v, width) ^ (kHoleKeys[2] & ((1u << width) - 1));
  };
  auto plain = [](int32_t v, unsigned width) { return core::ToSignMagnitude(v, width); };
  core::BitWriter expected;
  expected.Write(3, 5);
  expected.Write(2, 3);
  expected.Write(keyed(100, 15), 15);
  expected.Write(keyed(-200, 16), 16);
  expected.Write(1, 5);
  expected.Write(keyed(500, 12), 12);
  expected.Write(keyed(300, 13), 13);
  expected.Write(2, 5);
  expected.Write(keyed(10, 9), 9);
  expected.Write(keyed(-10, 10), 10);
  expected.Write(keyed(5, 9), 9);
  expected.Write(keyed(-10, 10), 10);
  for (const HolePoint& o : {h.leftFront, h.leftBack}) {
    expected.Write(plain(o.A, 8), 8);
    expected.Write(plain(o.B, 9), 9);
  }
  expected.Write(keyed(10, 11), 11);
  expected.Write(keyed(-30, 12), 12);
  for (const HolePoint& o : {h.rightFront, h.rightBack}) {
    expected.Write(plain(o.A, 8), 8);
    expected.Write(plain(o.B, 9), 9);
  }
  expected.Write(18, 5);
  expected.Write(19, 5);
  expected.Write(17, 5);
  for (const HolePoint& pin : h.pin) {
    expected.Write(plain(pin.A, 12), 12);
    expected.Write(plain(pin.B, 13), 13);
  }
  ASSERT_EQ(expected.bits(), HoleRecordBits(flags));

  const EncodedHole encoded = EncodeHoleRecord(h, flags);
  EXPECT_TRUE(encoded.fits);
  core::Bytes bytes = expected.bytes();
  bytes.resize(HoleRecordSize(flags), 0);
  EXPECT_EQ(encoded.bytes, bytes);
  HoleRecord back;
  ASSERT_TRUE(DecodeHoleRecord(bytes, flags, back));
  EXPECT_EQ(back, h);
}

TEST(HoleRecord, ValuesNotStoredFollowThePoints) {
  // Flags 0x50: right green and four tees, values derived.
  HoleRecord h;
  h.point[0] = {10, 10};
  h.point[1] = {20, 30};
  h.point[2] = {500, 600};
  h.point[3] = {520, 610};
  h.point[4] = h.point[3];  // repeats: no value
  h.point[5] = {540, 640};
  h.point[6] = h.point[7] = h.point[5];
  h.value[0] = 9;
  h.value[2] = 5;
  HoleRecord back;
  ASSERT_TRUE(DecodeHoleRecord(EncodeHoleRecord(h, 0x50).bytes, 0x50, back));
  EXPECT_EQ(back.value[1], 9);
  EXPECT_EQ(back.value[3], 5);
  EXPECT_EQ(back.value[4], 0);
  EXPECT_EQ(back.value[5], 5);
  EXPECT_EQ(back.value[6], 0);
  EXPECT_EQ(back.value[7], 0);
  EXPECT_EQ(back.point[6], h.point[5]) << "absent tees repeat the last one";
}

TEST(HoleRecord, EncodeReportsWhatTheFlagsCannotHold) {
  std::mt19937 rng(3);
  const HoleRecord good = testing::RandomHole(rng, 0x00);
  ASSERT_TRUE(EncodeHoleRecord(good, 0x00).fits);

  HoleRecord wideDelta = good;
  // T2 moves 300 units further from T1 (9 bits hold ±255); the tees after
  // it move along, so only that one delta grows.
  for (int i = 3; i < 8; ++i)
    wideDelta.point[i].A = static_cast<int16_t>(wideDelta.point[i].A + 300);
  EXPECT_FALSE(EncodeHoleRecord(wideDelta, 0x00).fits);
  EXPECT_TRUE(EncodeHoleRecord(wideDelta, 0x02).fits) << "the wide second tee holds it";

  HoleRecord rightGreen = good;
  rightGreen.point[1].B = static_cast<int16_t>(rightGreen.point[0].B + 5);
  EXPECT_FALSE(EncodeHoleRecord(rightGreen, 0x00).fits) << "no right green without 0x40";

  HoleRecord pins = good;
  pins.pin[0].A = 12;
  EXPECT_FALSE(EncodeHoleRecord(pins, 0x00).fits) << "no pins without 0x04";

  HoleRecord head = good;
  head.H = 32;
  EXPECT_FALSE(EncodeHoleRecord(head, 0x00).fits);
}

TEST(HoleRecord, TruncatedBytesFailToDecode) {
  std::mt19937 rng(5);
  const HoleRecord hole = testing::RandomHole(rng, 0xFF);
  const core::Bytes bytes = EncodeHoleRecord(hole, 0xFF).bytes;
  HoleRecord out;
  EXPECT_FALSE(DecodeHoleRecord(core::ByteSpan(bytes).first(44), 0xFF, out));
  // Everything before the cut still reads: only the last pin is lost.
  HoleRecord expected = hole;
  expected.pin[1].B = 0;
  EXPECT_EQ(out, expected);
  EXPECT_FALSE(DecodeHoleRecord({}, 0xFF, out));
}

// A block is decoded straight from its bytes while they go on past a record,
// and from a padded copy for the records at its end; both must give every
// record back, for every flags value, whatever follows the block.
TEST(HoleRecord, BlocksDecodeLikeSingleRecords) {
  std::mt19937 rng(11);
  for (int f = 0; f < 256; ++f) {
    const auto flags = static_cast<uint8_t>(f);
    std::vector<HoleRecord> holes;
    core::Bytes block;
    for (int i = 0; i < 5; ++i) {
      holes.push_back(testing::RandomHole(rng, flags));
      const core::Bytes bytes = EncodeHoleRecord(holes.back(), flags).bytes;
      block.insert(block.end(), bytes.begin(), bytes.end());
    }
    for (uint8_t filler : {0x00, 0xFF}) {
      core::Bytes followed = block;
      followed.insert(followed.end(), 9, filler);
      for (const core::Bytes* bytes : {&block, &followed}) {
        std::vector<HoleRecord> back(holes.size());
        ASSERT_TRUE(DecodeHoleRecords(*bytes, flags, back.size(), back.data()));
        ASSERT_EQ(back, holes) << "flags " << f;
      }
    }
    std::vector<HoleRecord> back(holes.size() + 1);
    EXPECT_FALSE(DecodeHoleRecords(block, flags, back.size(), back.data()));
  }
}

// The record layout read the plainest way, one bit at a time, to hold the
// decoder to on any bytes. A read past the end gives 0 and fails, and so
// does every read after it; keyed fields are XORed with the key either way.
class ReferenceHole {
 public:
  ReferenceHole(core::ByteSpan bytes, uint8_t flags) : bytes_(bytes) {
    HoleRecord& r = record;
    r.H = static_cast<uint8_t>(Read(5));
    r.K = static_cast<uint8_t>(Read(3));
    key_ = kHoleKeys[r.K % 3];
    const int n = ((flags >> 4) & 3) + 5;
    HolePoint* p = r.point;
    p[0] = {static_cast<int16_t>(Keyed(15)), static_cast<int16_t>(Keyed(16))};
    r.value[0] = static_cast<uint8_t>(Read(5));
    p[2] = Step(p[0], 12);
    r.value[2] = static_cast<uint8_t>(Read(5));
    for (int i = 3; i < n; ++i) {
      const bool wide = flags & (i == 3 ? kWideSecondTee : kWideTeeDeltas);
      p[i] = Step(p[i - 1], wide ? 11 : 9);
    }
    for (int i = n; i < 8; ++i) p[i] = p[n - 1];
    if (flags & kGreenOffsets) Offsets(r.leftFront, r.leftBack);
    p[1] = p[0];
    if (flags & kRightGreen) {
      p[1] = Step(p[0], 11);
      if (flags & kGreenOffsets) Offsets(r.rightFront, r.rightBack);
    }
    r.value[1] = p[1] == p[0] ? 0 : r.value[0];
    for (int i = 3; i < 8; ++i) r.value[i] = p[i] == p[i - 1] ? 0 : r.value[2];
    if (flags & kExplicitValues) {
      for (int i = 3; i < n; ++i) r.value[i] = static_cast<uint8_t>(Read(5));
      if (flags & kRightGreen) r.value[1] = static_cast<uint8_t>(Read(5));
    }
    if (flags & kPins) {
      for (HolePoint& pin : r.pin) {
        pin.A = static_cast<int16_t>(Signed(Read(12), 12));
        pin.B = static_cast<int16_t>(Signed(Read(13), 13));
      }
    }
  }

  HoleRecord record;
  bool ok = true;

 private:
  uint32_t Read(unsigned width) {
    uint32_t v = 0;
    for (unsigned i = 0; i < width && ok; ++i, ++bit_) {
      ok = bit_ < bytes_.size() * 8;
      v = v << 1 | (ok ? (bytes_[bit_ / 8] >> (7 - bit_ % 8)) & 1u : 0u);
    }
    return ok ? v : 0;
  }
  static int32_t Signed(uint32_t field, unsigned width) {
    const auto magnitude = static_cast<int32_t>(field & ((1u << (width - 1)) - 1));
    return field >> (width - 1) ? -magnitude : magnitude;
  }
  int32_t Keyed(unsigned width) {
    return Signed(Read(width) ^ (key_ & ((1u << width) - 1)), width);
  }
  HolePoint Step(HolePoint from, unsigned widthA) {
    const int32_t a = Keyed(widthA);
    const int32_t b = Keyed(widthA + 1);
    return {static_cast<int16_t>(from.A + a), static_cast<int16_t>(from.B + b)};
  }
  void Offsets(HolePoint& front, HolePoint& back) {
    for (HolePoint* o : {&front, &back}) {
      o->A = static_cast<int16_t>(Signed(Read(8), 8));
      o->B = static_cast<int16_t>(Signed(Read(9), 9));
    }
  }

  core::ByteSpan bytes_;
  size_t bit_ = 0;
  uint16_t key_ = 0;
};

// Random bytes reach what encoded records never do: minus zero, deltas that
// wrap a coordinate, repeated points next to stored values, and whatever
// bytes follow a block or cut it short.
TEST(HoleRecord, DecodesAnyBytesAsTheLayoutReads) {
  std::mt19937 rng(13);
  auto randomBytes = [&rng](size_t n) {
    core::Bytes bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng());
    return bytes;
  };
  for (int f = 0; f < 256; ++f) {
    const auto flags = static_cast<uint8_t>(f);
    const size_t size = HoleRecordSize(flags);
    for (int trial = 0; trial < 40; ++trial) {
      const size_t count = 1 + rng() % 5;
      const core::Bytes block = randomBytes(count * size + rng() % 10);
      std::vector<HoleRecord> back(count);
      ASSERT_TRUE(DecodeHoleRecords(block, flags, count, back.data()));
      for (size_t i = 0; i < count; ++i) {
        const ReferenceHole expected(core::ByteSpan(block).subspan(i * size, size), flags);
        ASSERT_EQ(back[i], expected.record) << "flags " << f << " record " << i;
      }

      const core::ByteSpan cut =
          core::ByteSpan(block).first(std::min<size_t>(rng() % (size + 2), block.size()));
      const ReferenceHole expected(cut, flags);
      HoleRecord out;
      ASSERT_EQ(DecodeHoleRecord(cut, flags, out), expected.ok) << "flags " << f;
      ASSERT_EQ(out, expected.record) << "flags " << f << ", " << cut.size() << " bytes";
    }
  }
}

// Image builders copy kept records and change only the pointer; that must
// give what decoding and encoding them would, for any bytes a file holds,
// minus-zero coordinates included.
TEST(ClubRecord, RepointingMatchesDecodeAndEncode) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 2000; ++trial) {
    std::array<uint8_t, kClubRecordSize> bytes;
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    if (trial % 4 == 1) {  // latitude field: sign bit only
      core::PutU32LE(&bytes[4], (bytes[7] & 0xFCu) << 24 | 1u << 25);
    }
    if (trial % 4 == 2) {  // longitude field: sign bit only
      core::PutU32LE(&bytes[8], (bytes[11] & 0xF8u) << 24 | 1u << 26);
    }
    const uint32_t pointer = rng();
    ClubRecord record = DecodeClubRecord(bytes.data());
    EXPECT_EQ(ClubRecordFlags(bytes.data()), record.flags);
    EXPECT_EQ(ClubRecordPointer(bytes.data()), record.GCPTR);
    record.GCPTR = pointer;
    std::array<uint8_t, kClubRecordSize> repointed;
    RepointClubRecord(bytes.data(), pointer, repointed.data());
    ASSERT_EQ(repointed, EncodeClubRecord(record)) << "trial " << trial;
  }
}

TEST(ClubRecord, RoundTripsAtTheEdgesOfEveryField) {
  const ClubRecord cases[] = {
      {0x3FFFFFFF, 0xFF, 5308, 32400000, 64800000, 0x7FFFF, 0x3FFF, 0x7FFF, 0x0FFFFFFF},
      {15, 0x00, 1101, -32400000, -64800000, 0, 0, 0, 0},
      {82001234, 0x5A, 1102, -1, 1, 309225, 8193, 256, 12},
      {81000777, 0xA5, 1103, 12345678, -45678901, 1, 1, 1, 4096},
      {999000001, 0x30, 2612, 0, 0, 123456, 0x2000, 0x4000, 0x0800000},
  };
  for (const auto& r : cases) {
    const auto bytes = EncodeClubRecord(r);
    EXPECT_EQ(DecodeClubRecord(bytes.data()), r) << r.CCODE;
    EXPECT_TRUE(ClubRecordFits(r)) << r.CCODE;
  }
}

TEST(ClubRecord, FieldsLieWhereTheFileHasThem) {
  ClubRecord r;
  r.CCODE = 0x2ABCDEF1;
  r.flags = 0xC1;     // bits 6-7 in word 0, bits 0-5 in word 1
  r.YYMM = 5308;      // month index 511: 5 bits in word 2, 4 in word 3
  r.CBLAT = 0x2001;   // bit 0 in byte 18 bit 3, bit 13 in byte 21 bit 7
  r.CBLON = 0x4080;   // byte 20 = 0x80, byte 21 bits 0-6 = 0x40
  r.GCCOS = 0x40001;  // 19 bits in word 4
  r.GCPTR = 0x0123456;
  const auto b = EncodeClubRecord(r);
  uint32_t w0 = 0, w1 = 0, w2 = 0, w3 = 0;
  core::ReadU32LE(b, 0, w0);
  core::ReadU32LE(b, 4, w1);
  core::ReadU32LE(b, 8, w2);
  core::ReadU32LE(b, 12, w3);
  EXPECT_EQ(w0, 0x2ABCDEF1u | (3u << 30));
  EXPECT_EQ(w1 >> 26, 0x01u);
  EXPECT_EQ(w2 >> 27, 0x1Fu);
  EXPECT_EQ(w3 >> 28, 0xFu);
  EXPECT_EQ(w3 & 0x0FFFFFFF, 0x0123456u);
  EXPECT_EQ(b[16], 0x01);
  EXPECT_EQ(b[17], 0x00);
  EXPECT_EQ(b[18], 0x04 | (1 << 3));
  EXPECT_EQ(b[19], 0x00);
  EXPECT_EQ(b[20], 0x80);
  EXPECT_EQ(b[21], 0x80 | 0x40);
  // Latitude: the plain value XOR the key of YYMM % 3, then sign-magnitude.
  r.GCLAT = -1000;
  const auto scrambled = EncodeClubRecord(r);
  core::ReadU32LE(scrambled, 4, w1);
  const auto expected = core::ToSignMagnitude(
      static_cast<int32_t>(static_cast<uint32_t>(-1000) ^ kCoordinateKeys[5308 % 3]), 26);
  EXPECT_EQ(w1 & 0x03FFFFFF, expected);
}

TEST(ClubRecord, MonthNumbers) {
  const struct {
    uint16_t yymm;
    uint32_t index;
  } cases[] = {{1101, 0}, {1112, 11}, {1201, 12}, {2612, 191}, {5308, 511}};
  for (const auto& c : cases) {
    EXPECT_EQ(YYMMToMonthIndex(c.yymm), c.index);
    EXPECT_EQ(MonthIndexToYYMM(c.index), c.yymm);
  }
  ClubRecord r;
  r.YYMM = 1113;  // no such month
  EXPECT_FALSE(ClubRecordFits(r));
}

TEST(IsTestClub, Codes) {
  const struct {
    uint32_t code;
    bool test;
  } cases[] = {{999, true},       {999123, true},   {999000123, true}, {998, false},
               {82999123, false}, {1999000, false}, {0, false},        {999999999, true}};
  for (const auto& c : cases) EXPECT_EQ(IsTestClub(c.code), c.test) << c.code;
}

}  // namespace
}  // namespace qlm::coursedb
