/*
 * Builds the byte records the host sends to raw-disk devices and checks or parses what they hand
 * back. Request records, reset and boot pages, sector read requests and download headers are fresh
 * zero-filled buffers with fields at fixed offsets. The signature, header and information-block
 * checks only compare fixed bytes. All functions are stateless and independent of one another.
 */
#include "links/RawDiskFormats.h"

#include <cstring>

namespace qlm::links::rawdisk {
namespace {

// Shared by MakeDownloadHeader and CheckDownloadHeader, so a header built here always passes the
// prefix test.
constexpr uint8_t kHeaderPrefix[12] = {'B', 'R', 'M', 'S', 'C', 0, 0, 'd', 0x84, 0x75, 0x55, 0x82};

// 48 is '0'; no range check, so a non-digit byte gives a value outside 0..9.
int Digit(uint8_t c) {
  return static_cast<int>(c) - 48;
}

}  // namespace

// The result indexes kMemoryMaps and is never 0: 504 and above give 2, exactly 434 gives 3,
// everything else gives 1.
uint32_t MemoryMapOfModel(int32_t model) {
  if (model >= 504) return 2;
  if (model == 434) return 3;
  return 1;
}

// Record layout: a 2048-byte zeroed buffer, the type at byte 130, and two little-endian words at
// 131 and 135.
core::Bytes MakeRequestRecord(uint8_t type, uint32_t first, uint32_t second) {
  core::Bytes record(kRequestSize, 0);
  std::memcpy(record.data(), "QLMSC", 5);
  record[130] = type;
  core::PutU32LE(&record[131], first);
  core::PutU32LE(&record[135], second);
  return record;
}

// The text "boot" overwrites the four bytes of the first word.
core::Bytes MakeBootRequestRecord() {
  core::Bytes record = MakeRequestRecord(kRequestBoot, 0, 0);
  std::memcpy(&record[131], "boot", 4);
  return record;
}

Page MakeResetBlock() {
  Page page{};
  const uint8_t mark[4] = {0x42, 0x52, 0x5A, 0xA5};
  std::memcpy(page.data(), mark, 4);
  core::PutU16LE(&page[4], 3);
  return page;
}

Page MakeBootText() {
  Page page{};
  std::memcpy(page.data(), "boot", 4);
  return page;
}

// Address 0x11000 gives 0 for bits 23 and up, 1 for bits 16 and up, and 0x88 & 0x7F = 8 for the
// 512-byte page.
Page MakeSectorReadRequest(uint32_t address, uint16_t pages) {
  Page page{};
  core::PutU16LE(&page[0], 1);
  core::PutU16LE(&page[2], (address >> 23) & 0xFFFF);
  core::PutU16LE(&page[4], (address >> 16) & 0xFFFF);
  core::PutU16LE(&page[6], (address >> 9) & 0x7F);
  core::PutU16LE(&page[8], pages);
  return page;
}

core::Bytes MakeDownloadHeader(uint8_t type, uint32_t address, uint32_t length) {
  core::Bytes header(kHeaderSize, 0);
  std::memcpy(header.data(), kHeaderPrefix, sizeof kHeaderPrefix);
  header[kHeaderMark] = '$';
  header[kHeaderType] = type;
  core::PutU32LE(&header[kHeaderAddress], address);
  core::PutU32LE(&header[kHeaderLength], length);
  return header;
}

// Byte 257 is left zero by MakeDownloadHeader, so its output passes this check.
bool CheckDownloadHeader(core::ByteSpan image) {
  return image.size() >= kHeaderSize &&
         std::memcmp(image.data(), kHeaderPrefix, sizeof kHeaderPrefix) == 0 &&
         image[kHeaderMark] == '$' && image[kHeaderMark + 1] == 0;
}

bool HasSignature(core::ByteSpan sector) {
  static constexpr char kSignature[] = "BRMSC";
  return sector.size() >= sizeof kSignature &&
         std::memcmp(sector.data(), kSignature, sizeof kSignature) == 0;
}

bool InfoBlockValid(core::ByteSpan block) {
  return block.size() > 11 && block[0] == 'Q' && block[1] == 'L' && block[6] == 'V' &&
         block[11] == 'V';
}

// Blocks shorter than 128 bytes are rejected, which keeps every offset read here in range. Bytes
// "504" at 2..4 give model 504. In the voice field, non-digits count as 0. Memory codes other than
// 22..25 leave memoryMB at its default.
bool ParseInfoBlock(core::ByteSpan block, core::DeviceInfo& info, std::string& identity) {
  if (!InfoBlockValid(block) || block.size() < kInfoKept) return false;
  core::DeviceInfo out;
  out.model = 100 * Digit(block[2]) + 10 * Digit(block[3]) + Digit(block[4]);
  out.fwVersion = 100 * Digit(block[12]) + 10 * Digit(block[14]) + Digit(block[15]);
  int32_t voice = 0;
  for (size_t i = 18; i < 23; ++i) {
    voice = voice * 10 + (block[i] >= '0' && block[i] <= '9' ? block[i] - '0' : 0);
  }
  out.voiceVersion = voice;
  switch (block[37]) {
    case 22:
      out.memoryMB = 4;
      break;
    case 23:
      out.memoryMB = 8;
      break;
    case 24:
      out.memoryMB = 16;
      break;
    case 25:
      out.memoryMB = 32;
      break;
    default:
      break;
  }
  out.dbByte6 = block[38];
  out.dbByte7 = block[39];
  uint32_t address = 0, count = 0;
  core::ReadU32LE(block, 40, address);
  core::ReadU32LE(block, 44, count);
  out.dbAddress = static_cast<int32_t>(address);
  out.courseCount = static_cast<int32_t>(count);
  out.dbVersion = 10 * Digit(block[25]) + Digit(block[27]);
  info = out;
  const std::string id = core::PrintableText(block.subspan(kInfoIdOffset, kInfoIdLength));
  identity = id.rfind("nrvV", 0) == 0 ? id : std::string();
  return true;
}

}  // namespace qlm::links::rawdisk
