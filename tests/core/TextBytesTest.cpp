/*
 * Tests the byte and text helpers: zero-run expansion against its compressor, name ordering, UTF-8
 * and UTF-16 conversion limits, bounded copying, and the bounds-checked byte, bit and
 * sign-magnitude readers.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/Bytes.h"
#include "core/Log.h"
#include "core/Text.h"

namespace qlm::core {
namespace {

// A zero byte is followed by a count of zeros to emit. A count of 0 emits nothing, a zero with no
// count fails, and output beyond the capacity fails.
TEST(ExpandZeroRuns, Cases) {
  struct Case {
    std::vector<uint8_t> src;
    size_t capacity;
    bool fails;
    std::vector<uint8_t> out;
  } cases[] = {
      {{0x41, 0x00, 0x03, 0x42}, 16, false, {0x41, 0, 0, 0, 0x42}},
      {{0x00, 0x00}, 16, false, {}},
      {{0x00}, 16, true, {}},
      {{0x00, 0x04}, 3, true, {}},
      {{0x00, 0x03}, 3, false, {0, 0, 0}},
      {{}, 0, false, {}},
      {{0x41, 0x42}, 1, true, {}},
  };
  for (const auto& c : cases) {
    // Four guard bytes of 0xEE past the capacity catch any write beyond it, failing cases
    // included.
    std::vector<uint8_t> dst(c.capacity + 4, 0xEE);
    size_t written = 99;
    EXPECT_EQ(ExpandZeroRuns(c.src.data(), c.src.size(), dst.data(), c.capacity, written), c.fails);
    for (size_t i = c.capacity; i < dst.size(); ++i) EXPECT_EQ(dst[i], 0xEE) << "wrote past capacity";
    // written is compared only on success, so its value after a failure is not checked.
    if (!c.fails) {
      EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + written), c.out);
    }
  }
}

TEST(ExpandZeroRuns, InvertsCompressZeroRuns) {
  std::string plain("ab\0\0\0c", 6);
  // The 600-zero run sits beside a 3-zero run, so the round trip covers a long run as well as a
  // short one.
  plain += std::string(600, '\0') + "z";
  std::string packed = CompressZeroRuns(plain);
  std::vector<uint8_t> out(plain.size());
  size_t written = 0;
  ASSERT_FALSE(ExpandZeroRuns(reinterpret_cast<const uint8_t*>(packed.data()), packed.size(),
                              out.data(), out.size(), written));
  EXPECT_EQ(std::string(out.begin(), out.begin() + written), plain);
}

TEST(CompareName, OrderRules) {
  // ASCII case is ignored, and the empty name sorts before any other.
  EXPECT_EQ(CompareNameBytes("Apple", "apple"), 0);
  EXPECT_EQ(CompareNameBytes("", "a"), -1);
  EXPECT_EQ(CompareNameBytes("a", ""), 1);
  // Non-ASCII UTF-8 sorts before ASCII; a name that ends first sorts first.
  EXPECT_EQ(CompareNameBytes("\xEA\xB0\x80", "Zebra"), -1);
  EXPECT_EQ(CompareNameBytes("ab", "ab\xEA\xB0\x80"), -1);
  // The embedded NUL ends the first name, so it compares equal to ab.
  EXPECT_EQ(CompareNameBytes(std::string_view("ab\0x", 4), "ab"), 0);
  // Only 80 bytes count.
  EXPECT_EQ(CompareNameBytes(std::string(80, 'a') + "b", std::string(80, 'a') + "c"), 0);
  EXPECT_EQ(CompareNameWide(u"\uAC00", u"a"), 1);  // unsigned 16-bit units
  EXPECT_EQ(CompareNameWide(u"ABC", u"abd"), -1);
  EXPECT_EQ(CompareNameWide(u"ab", u"ab\u00E9"), -1);
}

TEST(TextConversion, LimitsAndRoundTrip) {
  CapturingSink sink;
  Log log(&sink);
  bool failed = true;
  const std::string korean = "\xED\x95\x9C\xEA\xB8\x80 Golf \xF0\x9F\x8F\x8C";
  // failed starts out true, so the call itself must clear it.
  std::u16string wide = UTF8_CStr(log, korean, failed);
  EXPECT_FALSE(failed);
  EXPECT_EQ(wide.size(), 10u);  // the emoji takes two units
  EXPECT_EQ(CStr_UTF8(log, wide, 64, failed), korean);
  EXPECT_FALSE(failed);

  // Exactly 10 bytes do not fit 10 bytes of room: the terminator must fit too.
  EXPECT_EQ(CStr_UTF8(log, u"0123456789", 10, failed), "");
  EXPECT_TRUE(failed);
  EXPECT_TRUE(sink.Contains("*** CStr_UTF8(): ERR_BUFFER_OVERFLOW! (size=11, buff=10)"));
  EXPECT_EQ(CStr_UTF8(log, u"012345678", 10, failed), "012345678");
  EXPECT_FALSE(failed);

  // 2047 bytes plus the terminator fill the 2048 room exactly. One more byte fails, and the log
  // reports size 2049.
  EXPECT_EQ(UTF8_CStr(log, std::string(2047, 'a'), failed).size(), 2047u);
  EXPECT_FALSE(failed);
  EXPECT_EQ(UTF8_CStr(log, std::string(2048, 'a'), failed), u"");
  EXPECT_TRUE(failed);
  EXPECT_TRUE(sink.Contains("*** UTF8_CStr(): ERR_BUFFER_OVERFLOW! (size=2049, buff=2048)"));

  EXPECT_EQ(UTF8_CStr(log, std::string_view(), failed), u"");
  EXPECT_FALSE(failed);

  // Malformed input never reads past the end.
  EXPECT_EQ(Utf8ToUtf16("\xE0\x80"), u"\uFFFD");
}

TEST(CopyBounded, AlwaysTerminates) {
  char dst[4];
  std::memset(dst, 'x', sizeof dst);
  // Copies size minus one bytes (3 here), always writes the terminator, and returns the count
  // copied.
  EXPECT_EQ(CopyBounded(dst, "abcdef", sizeof dst), 3u);
  EXPECT_STREQ(dst, "abc");
  EXPECT_EQ(CopyBounded(dst, "", sizeof dst), 0u);
  EXPECT_STREQ(dst, "");
}

TEST(Bytes, BoundsAndBitFields) {
  const uint8_t raw[] = {0x12, 0x34, 0x56, 0x78};
  ByteSpan b(raw);
  uint32_t v = 7;
  EXPECT_TRUE(ReadU32LE(b, 0, v));
  // Little-endian order: the bytes 12 34 56 78 read as 0x78563412.
  EXPECT_EQ(v, 0x78563412u);
  EXPECT_TRUE(ReadU24BE(b, 1, v));
  EXPECT_EQ(v, 0x345678u);
  // Offset 3 leaves one byte for a two-byte read, so the read fails.
  EXPECT_FALSE(ReadU16BE(b, 3, v));
  // An offset near UINT64_MAX must fail, not wrap around the bounds check.
  EXPECT_FALSE(ReadU32LE(b, UINT64_MAX - 1, v));
  ByteReader r(b);
  r.U24BE();
  r.U16LE();
  // After the three-byte read only one byte is left, so the two-byte read puts the reader in its
  // failed state.
  EXPECT_FALSE(r.ok());

  BitWriter w;
  w.Write(0x15, 5);
  w.Write(0x3, 3);
  w.Write(0x1ABC, 13);
  // 5 + 3 + 13 = 21 bits.
  EXPECT_EQ(w.bits(), 21u);
  BitReader br(w.bytes());
  EXPECT_EQ(br.Read(5), 0x15u);
  EXPECT_EQ(br.Read(3), 0x3u);
  EXPECT_EQ(br.Read(13), 0x1ABCu);
  // 21 bits fill three bytes and leave 3 padding bits, so the single bit after them lies past the
  // end.
  EXPECT_EQ(br.Read(3), 0u);  // padding bits are zero
  EXPECT_TRUE(br.ok());
  br.Read(1);
  EXPECT_FALSE(br.ok());

  for (int32_t value : {0, 1, -1, 16383, -16383}) {
    // The 15-bit form round-trips 0, plus and minus one, and the largest 14-bit magnitude, 16383.
    EXPECT_EQ(FromSignMagnitude(ToSignMagnitude(value, 15), 15), value);
  }
  // 0x4005 has bit 14 set as the sign and a magnitude of 5, giving -5.
  EXPECT_EQ(FromSignMagnitude(0x4005, 15), -5);
}

}  // namespace
}  // namespace qlm::core
