/*
 * Checks the byte layout of the serial protocol's outgoing frames and how its reply readers parse
 * incoming ones. Each builder fills a fixed-size std::array: command frames, 1024-byte data
 * blocks, and firmware pages. Reader tests feed a byte buffer through BufferByteSource into
 * ReadAckFrom, ReadValueFrom, ReadValuesFrom or ReadBlockFrom. They compare the returned code (0
 * success, 1 timeout, 2 checksum, 3 flash failure) and the lines a CapturingSink collected.
 * ValueFrame and Cat build the reply inputs.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/Bytes.h"
#include "core/Log.h"
#include "links/SerialLinkFrames.h"

using namespace qlm;
using core::Bytes;

namespace {

TEST(SerialFramesTest, CommandFrames) {
  std::array<uint8_t, links::kCommandFrameSize> frame{};
  ASSERT_TRUE(links::BuildCommandFrame(links::kCommandCourseQuery, 0, 0, frame));
  // The zero argument bytes add nothing to the XOR, so the check byte reduces to 0xCA ^ 0xC3 ^
  // 0xFF.
  const uint8_t query[12] = {0xCA, 0xC3, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xCA ^ 0xC3 ^ 0xFF};
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), query));

  ASSERT_TRUE(links::BuildCommandFrame(links::kCommandDownload, 0x01020304, 0x0A0B0C0D, frame));
  // Both 32-bit arguments go out high byte first: 0x01020304 becomes 1, 2, 3, 4.
  const uint8_t download[11] = {0xCA, 0x33, 1, 2, 3, 4, 0x0A, 0x0B, 0x0C, 0x0D, 0xFF};
  EXPECT_TRUE(std::equal(download, download + 11, frame.begin()));
  EXPECT_EQ(frame[11], links::XorOf(download, 11));

  ASSERT_TRUE(links::BuildCommandFrame(links::kCommandFirmwareVersion, 0, 0, frame));
  EXPECT_EQ(frame[0], 'F');
  EXPECT_EQ(frame[1], 'W');
  ASSERT_TRUE(links::BuildCommandFrame(links::kCommandLoader, 0, 0x1200, frame));
  EXPECT_EQ(frame[0], 0xCC);
  EXPECT_EQ(frame[1], 0xBB);
  // Codes that are not known commands are refused, including negative and out-of-byte values.
  for (int code : {-1, 1, 3, 4, 7, 255}) EXPECT_FALSE(links::BuildCommandFrame(code, 0, 0, frame));
}

TEST(SerialFramesTest, BlockAndPageFrames) {
  Bytes data(1024);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
  std::array<uint8_t, links::kBlockFrameSize> block;
  links::BuildDataBlock(data.data(), block);
  EXPECT_EQ(block[0], 0xCA);
  EXPECT_EQ(block[1], 0xAA);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), block.begin() + 2));
  // Two header bytes plus 1024 data bytes put the 0xFF marker at index 1026, and the XOR of
  // everything before it at 1027.
  EXPECT_EQ(block[1026], 0xFF);
  EXPECT_EQ(block[1027], links::XorOf(block.data(), 1027));

  std::array<uint8_t, links::kPageFrameSize> page;
  // Page 0x0105 is written high byte first.
  links::BuildFirmwarePage(0x0105, data.data(), page);
  EXPECT_EQ(page[0], 0x01);
  EXPECT_EQ(page[1], 0x05);
  unsigned sum = 0;
  for (int i = 0; i < 256; ++i) sum += data[i];
  // Unlike the XOR-checked frames, a page's check byte is the byte sum of its 256 data bytes,
  // modulo 256.
  EXPECT_EQ(page[258], sum % 256);
}

// Builds a device reply: 0xCA 0x55, the body, 0x00, then the XOR of all of those. With goodXor
// false, the low bit of the check byte is flipped so the check fails.
Bytes ValueFrame(std::initializer_list<uint8_t> body, bool goodXor = true) {
  Bytes f = {0xCA, 0x55};
  for (uint8_t b : body) f.push_back(b);
  f.push_back(0x00);
  uint8_t x = links::XorOf(f.data(), f.size());
  f.push_back(goodXor ? x : static_cast<uint8_t>(x ^ 1));
  return f;
}

Bytes Cat(Bytes a, const Bytes& b) {
  for (uint8_t x : b) a.push_back(x);
  return a;
}

// The reader skips noise until 0xCA is followed by a reply byte. A second 0xCA restarts the match,
// and 0x66, 0x99 and 0x69 map to codes 0, 2 and 3. A reply byte without the 0xCA before it, or an
// exhausted buffer, reads as a timeout.
TEST(SerialFramesTest, ShortReplies) {
  struct Case {
    Bytes input;
    int result;
    const char* line;
  } cases[] = {
      {{0xCA, 0x66}, 0, nullptr},
      {{'>', '+', 0x12, 0xCA, 0x66}, 0, nullptr},
      {{0xCA, 0x12, 0xCA, 0x66}, 0, nullptr},
      {{0xCA, 0xCA, 0x66}, 0, nullptr},
      {{0xCA, 0x99}, 2, "*** ReadACK(): ERR_CHECKSUM\r\n"},
      {{0xCA, 0x69}, 3, "*** ReadACK(): ERR_FLASH_FAIL\r\n"},
      {{0x66, 0x99}, 1, "*** ReadACK(): TIME_OUT\r\n"},
      {{0xCA}, 1, "*** ReadACK(): TIME_OUT\r\n"},
      {{}, 1, "*** ReadACK(): TIME_OUT\r\n"},
  };
  for (const Case& c : cases) {
    core::CapturingSink sink;
    core::Log log{&sink};
    links::BufferByteSource source(c.input.data(), c.input.size());
    EXPECT_EQ(links::ReadAckFrom(source, log, 1000), c.result);
    EXPECT_EQ(sink.Lines(), c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
  }
}

// The four body bytes form the value high byte first. On any failure the caller's value keeps its
// 7. A bare acknowledgement where a value frame is due counts as a timeout.
TEST(SerialFramesTest, ValueReplies) {
  struct Case {
    Bytes input;
    int result;
    uint32_t value;
    const char* line;
  } cases[] = {
      {ValueFrame({0x31, 0x45, 0x35, 0x32}), 0, 0x31453532, nullptr},
      // Noise and a false start before the frame.
      {Cat({0x3E, 0xCA, 0x12, 0xCA}, ValueFrame({0, 0, 1, 0})), 0, 0x100, nullptr},
      {ValueFrame({1, 2, 3, 4}, false), 2, 7, "*** ReadACK(): ERR_CHECKSUM\r\n"},
      {Bytes{0xCA, 0x55, 1, 2, 3}, 1, 7, "*** ReadACK(): TIME_OUT\r\n"},
      {Bytes{0xCA, 0x66}, 1, 7, "*** ReadACK(): TIME_OUT\r\n"},
  };
  for (const Case& c : cases) {
    core::CapturingSink sink;
    core::Log log{&sink};
    links::BufferByteSource source(c.input.data(), c.input.size());
    uint32_t value = 7;
    EXPECT_EQ(links::ReadValueFrom(source, log, 1000, value), c.result);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(sink.Lines(), c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
  }

  core::Log quiet;
  // Eight body bytes give two big-endian values, 0x00010000 and 0x00002000. Consumed shows the
  // check byte was read too.
  Bytes two = ValueFrame({0, 1, 0, 0, 0, 0, 0x20, 0});
  links::BufferByteSource source(two.data(), two.size());
  uint32_t a = 0, b = 0;
  EXPECT_EQ(links::ReadValuesFrom(source, quiet, 1000, a, b), 0);
  EXPECT_EQ(a, 0x10000u);
  EXPECT_EQ(b, 0x2000u);
  EXPECT_EQ(source.Consumed(), two.size());
}

TEST(SerialFramesTest, DeviceBlocks) {
  Bytes frame = {0xCA, 0x55};
  for (int i = 0; i < 1024; ++i) frame.push_back(static_cast<uint8_t>(i ^ 0x5A));
  frame.push_back(0);
  frame.push_back(links::XorOf(frame.data(), frame.size()));

  core::CapturingSink sink;
  core::Log log{&sink};
  Bytes block(1024, 0xEE);
  links::BufferByteSource good(frame.data(), frame.size());
  ASSERT_EQ(links::ReadBlockFrom(good, log, 1000, block.data()), 0);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), frame.begin() + 2));

  Bytes bad = frame;
  // Index 500 is a data byte, so flipping one of its bits breaks only the XOR.
  bad[500] ^= 0x80;
  Bytes untouched(1024, 0xEE);
  links::BufferByteSource corrupt(bad.data(), bad.size());
  EXPECT_EQ(links::ReadBlockFrom(corrupt, log, 1000, untouched.data()), 2);
  links::BufferByteSource cut(frame.data(), 1000);
  EXPECT_EQ(links::ReadBlockFrom(cut, log, 1000, untouched.data()), 1);
  // Neither the checksum failure nor the cut frame wrote into the caller's block.
  EXPECT_EQ(untouched, Bytes(1024, 0xEE));
  EXPECT_EQ(sink.Lines(), (std::vector<std::string>{"*** ReadBLK(): ERR_CHECKSUM\r\n",
                                                    "*** ReadBLK(): TIME_OUT\r\n"}));
}

}  // namespace
