/*
 * Builds the byte images that simulated devices serve: a config file, a database, a 512-byte info
 * block and a download header. Each has text and numbers at fixed offsets, with numbers
 * little-endian and text cut to its field's width.
 */
#include "sim/DeviceImages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qlm::sim {
namespace {

void PutText(core::Bytes& bytes, size_t offset, const std::string& text, size_t width) {
  const size_t n = std::min(text.size(), width);
  // Text that would run past the end is dropped whole, not cut short.
  if (offset + n <= bytes.size()) std::memcpy(bytes.data() + offset, text.data(), n);
}

std::string ModelDigits(int32_t model) {
  char digits[16];
  // Only the model's last three digits show, zero-padded: 7 gives "007", and 1154 gives "154".
  std::snprintf(digits, sizeof digits, "%03d", static_cast<int>(model % 1000));
  return digits;
}

}  // namespace

core::Bytes MakeConfigSys(int32_t model, const std::string& firmware, const std::string& identity,
                          size_t length) {
  core::Bytes bytes(length, ' ');
  PutText(bytes, 0, "QL" + ModelDigits(model), 5);
  PutText(bytes, 12, firmware, 4);
  const size_t idOffset = model >= 700 ? 24 : 274;
  // The 16 zeros pad an identity that is shorter than its field.
  if (idOffset + 16 <= bytes.size()) std::fill_n(bytes.begin() + idOffset, 16, 0);
  PutText(bytes, idOffset, identity, 16);
  return bytes;
}

core::Bytes MakeDatabaseImage(uint32_t courses, uint8_t byte6, uint8_t byte7, uint32_t nameBytes,
                              const char* version) {
  // 12 equals the header written before the course index: 4 + 2 + 1 + 1 + 4 bytes.
  constexpr uint32_t kCa = 12;
  core::ByteWriter w;
  w.Append(std::string_view("NRQL"));
  w.Append(std::string_view(version, 2));
  w.U8(byte6);
  w.U8(byte7);
  w.U32LE(kCa);
  w.U16LE(courses);  // the course index: count, four spare bytes, 22-byte entries
  w.Zeros(4 + 22 * size_t{courses});
  w.Zeros(4 * size_t{courses});  // region table
  w.U32LE(nameBytes);
  w.Zeros(nameBytes);
  w.Zeros(courses);  // one flags byte per course
  w.Zeros(2);
  w.U8(0);  // the ten mark bytes: 0, "ND25", five zero bytes
  w.Append(std::string_view("ND25"));
  w.Zeros(5);
  // With 2 courses and 10 name bytes, the image is 98 bytes long.
  return std::move(w.bytes());
}

core::Bytes MakeInfoBlock(const InfoBlockFields& f) {
  core::Bytes block(512, 0);
  std::fill_n(block.begin(), 32, ' ');
  PutText(block, 0, "QL" + ModelDigits(f.model), 5);
  block[6] = 'V';
  block[11] = 'V';
  PutText(block, 12, f.firmware, 4);
  PutText(block, 18, f.voice, 5);
  PutText(block, 24, f.database, 4);
  block[37] = f.memoryCode;
  block[38] = f.byte6;
  block[39] = f.byte7;
  core::PutU32LE(&block[40], f.courseArea);
  core::PutU32LE(&block[44], f.courseCount);
  PutText(block, 100, f.identity, 15);
  return block;
}

core::Bytes MakeDownloadHeader(uint8_t type, uint32_t address, uint32_t length) {
  core::ByteWriter w;
  w.Append(std::string_view("BRMSC\0\0d", 8));
  w.U8(0x84);
  w.U8(0x75);
  w.U8(0x55);
  w.U8(0x82);
  w.Zeros(244);
  // "$" lands at offset 256, the type at 258, the address at 259 and the length at 263; the
  // trailing zeros bring the header to 1024 bytes.
  w.Append(std::string_view("$"));
  w.U8(0);
  w.U8(type);
  w.U32LE(address);
  w.U32LE(length);
  w.Zeros(757);
  return std::move(w.bytes());
}

}  // namespace qlm::sim
